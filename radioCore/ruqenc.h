// Encoder glue: derives the frame budgets, bit rates and PDU layout of the audio streams
// from the PDU sizes the multiplexer grants, runs the audio encoder on every block, keeps
// its frames as packets and assembles them into audio transport PDUs, and on request
// decodes the new frames again with the monitor decoder.
#pragma once

#include <cstdint>

#include "radioCore/stfifo.h"
#include "radioCore/xprtasm.h"
#include "decoder/ruqcDec.h"
#include "encoder/ruqcEnc.h"

constexpr int32_t RUQENC_STREAMS = 2;  // 0 core, 1 enhanced
constexpr uint32_t RUQENC_FIFO_LOCS = 256;
constexpr uint32_t RUQENC_FIFO_BYTES = 131072;
constexpr uint32_t MAX_AUX_DATA_IN_BYTES = 128;  // PSD area of one PDU
constexpr uint32_t RUQENC_MAX_HDR_EXP = 16;
constexpr int32_t RUQENC_SAMPLES_PER_CHANNEL = 2048;  // one block
constexpr int32_t RUQENC_FRAME_BUFFER = 8192;         // each encoder output buffer

// The glue's context; one per core instance, in the pools' XL buffer. A stream is active
// when its framesPerPdu is not 0.
struct ruqenc_t {
    int32_t framesPerPdu[RUQENC_STREAMS];
    int32_t codecMode;
    ruqcEnc_t* encoder;  // null while not open
    int32_t openBytes[RUQENC_STREAMS];
    int32_t maxAvgBytes[RUQENC_STREAMS];  // frame budget
    int32_t channelMode[RUQENC_STREAMS];  // in force: 1, 2, 4, or 0 for none
    float openTuning;
    int32_t openFlags;
    int32_t openOut;
    int32_t bitRate[RUQENC_STREAMS];
    stfifo_t packetFifo[RUQENC_STREAMS];  // encoded frames waiting for a PDU
    int32_t frameCount[RUQENC_STREAMS];   // frames since the last PDU
    xprtasm_t xprt[RUQENC_STREAMS];
    uint8_t locatorBits[RUQENC_STREAMS];
    uint8_t hdrExp[RUQENC_STREAMS][RUQENC_MAX_HDR_EXP];
    uint8_t hdrExpLen[RUQENC_STREAMS];
    uint8_t nomPkts[RUQENC_STREAMS];
    uint8_t ancCapacity[RUQENC_STREAMS];  // PSD room of the ancillary region
    int32_t pduSize[RUQENC_STREAMS];
    uint8_t maxPsd[RUQENC_STREAMS];
    uint8_t auxData[RUQENC_STREAMS][MAX_AUX_DATA_IN_BYTES];  // PSD area, filled by the MPS
    int32_t auxTaken[RUQENC_STREAMS];     // PSD bytes the last PDU took from auxData
    int32_t elasticAcc[RUQENC_STREAMS];   // trace only: bytes above the budget
    uint8_t packetArea[RUQENC_STREAMS][RUQENC_FIFO_BYTES];
    float avgPsd[RUQENC_STREAMS];         // trace only
    int32_t reqChannelMode[RUQENC_STREAMS];
    int32_t reqSize[RUQENC_STREAMS];
    int32_t curSize[RUQENC_STREAMS];      // PDU sizes in force: each PDU element's size
    int32_t reSizeRequest;
    int32_t preDlySrc[RUQENC_STREAMS];
    int32_t postDlySrc;
    int32_t latencySrc;
    ruqcDec_t* monitorDecoder;  // null while not open
    uint8_t pduArea[RUQENC_STREAMS][RUQENC_FIFO_BYTES];
    stfifo_t pduFifo[RUQENC_STREAMS];  // assembled PDUs
    uint8_t openFlag;
};

// Opens FIFOs, rates, encoder, transport state, CRC and Reed-Solomon tables and the
// monitor decoder. preDlySrc[0] becomes corePreDlySrc. 1 or 2.
int ruqenc_encodeInit(ruqenc_t* ctx, int32_t codecMode, const int32_t pduSizes[2], int32_t preDlySrc[2],
                      int32_t postDlySrc, int32_t latencySrc, int32_t corePreDlySrc, uint8_t blendCtrl,
                      const int32_t framesPerPdu[2], int32_t reqCoreMode, int32_t reqEnhMode);
// Budgets, bit rates, layout constants and channel modes for the PDU sizes; clears a
// pending re-initialisation. 1, or 2 for an unknown codec mode or a PDU size outside what
// a transport record can describe.
int ruqenc_setupRates(ruqenc_t* ctx, int32_t codecMode, const int32_t pduSizes[2], const int32_t framesPerPdu[2]);
// Encodes one block of 2048 stereo words and assembles the PDUs that are due; with a
// monitor output the decoded block is written there, packed like the input. *reinitDone
// becomes 1 when the encoder was re-initialised. 1 or 2.
int ruqenc_encode(ruqenc_t* ctx, const uint8_t* words, int32_t* reinitDone, uint8_t* monitor);
// Runs the encoder on the block and, with a monitor output, the monitor decoder (silence
// without a decoder). The encoder's result: 1 all input consumed, 0 not.
int ruqenc_encodeFrame(ruqcEnc_t* encoder, ruqcDec_t* decoder, int16_t* pcm, int32_t samplesPerChannel,
                       uint8_t* outBuf[2], int32_t capacity[2], int32_t bytes[2], int32_t stats1[2],
                       int32_t stats2[2], int32_t stats3[2], int32_t stats4[2], int32_t elastic[2],
                       uint8_t* monitor);
// Records a re-initialisation for the next PDU boundary. 1.
int ruqenc_requestReinit(ruqenc_t* ctx, int32_t coreSize, int32_t enhSize, int32_t coreMode, int32_t enhMode);
// Applies the pending request: re-opens the encoder and the transport state with the
// sequence numbers continuing. 1 or 2.
int ruqenc_reinit(ruqenc_t* ctx);

// Field ids of ruqenc_setInfoField.
enum : int32_t {
    RUQENC_INFO_BLEND = 0,
    RUQENC_INFO_POST_DELAY = 2,
    RUQENC_INFO_PRE_DELAY = 3,
};
int ruqenc_setInfoField(ruqenc_t* ctx, int32_t fieldId, int32_t value);
// Header expansion of a stream: 1, or 2 when count exceeds 16 or the stream is not 0 or 1.
int ruqenc_setHeaderExpansion(ruqenc_t* ctx, const uint8_t* bytes, uint32_t count, int32_t stream);
// " Codec Date --> <date> :: Codec Version --> <version>" into text (size bytes, NUL
// terminated): 1, or 2 (text untouched) when the encoder gives no version.
int ruqenc_getVersionText(ruqenc_t* ctx, char* text, uint32_t size);
// Range flags of ruqenc_getChannelInfo.
enum : uint32_t {
    RUQENC_FLAG_MONO = 0,
    RUQENC_FLAG_STEREO = 2,
    RUQENC_FLAG_TWO_STREAMS = 3,
    RUQENC_FLAG_PARAMETRIC = 4,
    RUQENC_CHANNEL_FLAGS = 6,
};
int ruqenc_getChannelInfo(const ruqenc_t* ctx, int32_t* coreMode, int32_t* enhMode,
                          uint8_t flags[RUQENC_CHANNEL_FLAGS]);
// Closes the encoder and the monitor decoder and clears both handles: 1, or 2 when there
// was no encoder.
int ruqenc_destroy(ruqenc_t* ctx);

// Copies count 32-bit words; with swap set each word's 16-bit halves are exchanged.
// Returns count.
int32_t ruqenc_copyPcm(uint8_t* dest, const uint8_t* src, int32_t count, int swap);
// word[i] := (second[i] << 16) | first[i] when order is set, (first[i] << 16) | second[i]
// otherwise; each half 16 bits.
void ruqenc_interleave(uint8_t* dest, const int16_t* first, const int16_t* second, int32_t count, int order);

// The transport operations that can fail once a PDU element is reserved. The glue uses
// ruqencDefaultPduOps; tests put failing ones in their place.
struct ruqencPduOps_t {
    int (*addPacket)(const uint8_t* packet, uint32_t length, xprtasm_t* xprt, uint8_t* pdu, int* pduComplete);
    int (*assemblePdu)(xprtasm_t* xprt, const uint8_t* hdrExp, uint8_t hdrExpCount, const uint8_t* psd,
                       uint8_t psdCount, uint8_t* pdu);
};
extern const ruqencPduOps_t ruqencDefaultPduOps;
// Null restores the default.
void ruqenc_usePduOps(const ruqencPduOps_t* ops);

// The audio encoder's operations as the glue reaches them. The glue uses
// ruqencDefaultEncoderOps (the product's encoder); tests put a recording or failing
// encoder in its place.
struct ruqencEncoderOps_t {
    ruqcEnc_t* (*open)(int32_t frameBytesA[2], int32_t frameBytesB[2], int32_t channelMode[2], float* tuning,
                       int32_t flags, uint8_t flag, int32_t* out);
    int32_t (*encode)(ruqcEnc_t* encoder, int16_t pcm[], int32_t samplesPerChannel, uint8_t* outBuf[2],
                      int32_t outCapacity[2], int32_t outBytes[2], int32_t stats1[2], int32_t stats2[2],
                      int32_t stats3[2], int32_t stats4[2], int32_t stats5[2]);
    int32_t (*close)(ruqcEnc_t* encoder);
    int32_t (*getVersion)(ruqcEnc_t* encoder, char out[RUQC_ENC_VERSION_SIZE]);
    int32_t (*getNumChannels)(ruqcEnc_t* encoder, int32_t out[2]);
};
extern const ruqencEncoderOps_t ruqencDefaultEncoderOps;
// Null restores the default.
void ruqenc_useEncoderOps(const ruqencEncoderOps_t* ops);

// The monitor decoder's operations as the glue reaches them. The glue uses
// ruqencDefaultDecoderOps (the product's decoder); tests put a refusing one in its place.
struct ruqencDecoderOps_t {
    ruqcDec_t* (*open)(uint8_t fadeOutFrames, uint8_t fadeInFrames, uint8_t muteReleaseFrames, uint8_t holdOffFrames);
    int32_t (*decode)(ruqcDec_t* decoder, const uint8_t* stream1, uint16_t len1, char enable1, const uint8_t* stream2,
                      uint16_t len2, char enable2, int16_t out[RUQC_DEC_OUT_SAMPLES]);
    int32_t (*close)(ruqcDec_t** handle);
    void (*getVersion)(ruqcDecVersion_t* version);
};
extern const ruqencDecoderOps_t ruqencDefaultDecoderOps;
// Null restores the default.
void ruqenc_useDecoderOps(const ruqencDecoderOps_t* ops);
