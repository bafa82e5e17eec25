// Main programme service: audio to audio transport PDUs, programme service data, and the
// analog audio of the AM modes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "radioCore/hdrHdp.h"
#include "radioCore/moduleQueue.h"
#include "radioCore/psdHdlc.h"

struct eexpxState_t;
struct EEXPX_IO_t;
struct ruqenc_t;

// mpsState, the main programme service's part of the INIT image: 28 bytes, host order.
struct mpsState_t {
    int32_t stationInfoProgType;
    int32_t stationInfoProcessingInfo;
    int32_t analogSrcCfg;
    uint8_t decodeDigital;  // 1: the monitor-decoded audio of every digital block goes out
    uint8_t pad[3];
    int32_t core;  // requested channel mode of the core audio stream
    int32_t enh;   // of the enhanced stream
    int32_t logLevel;
};
static_assert(sizeof(mpsState_t) == 28, "mpsState layout");
static_assert(offsetof(mpsState_t, decodeDigital) == 12 && offsetof(mpsState_t, core) == 16,
              "mpsState layout");

// analogSrcCfg values.
enum : int32_t {
    EEXPX_RUQ = 1,
    EEXPX_RUQC = 2,
    EEXPX_PCMS = 3,  // analog audio as stereo PCM
    EEXPX_PCMM = 4,  // analog audio as mono PCM
    EEXPX_NONE = 5,
    EEXPX_DEF = 6,   // the carrier configuration's default, replaced at initialisation
};

// The MPS's CL messages beyond those the router knows.
enum : uint32_t {
    EEXPX_MPS_MSG_ESTATE_UPDATE_ID = 0x0401000D,
    EEXPX_MPS_MSG_SET_INFO_ID = 0x04020001,
    EEXPX_MPS_MSG_GET_INFO_ID = 0x04020002,
    EEXPX_MPS_MSG_STATUS_ID = 0x04020003,
    EEXPX_MPS_MSG_REINIT_RUQ_ID = 0x04020004,
    EEXPX_MPS_MSG_CHANMODE_ID = 0x04020005,
};

// PCM audio message bodies: a 32-byte header, then the samples.
constexpr uint32_t MPS_AUDIO_HDR_SIZE = 32;
constexpr uint32_t MPS_AUDIO_NUM_SAMPLES = 0, MPS_AUDIO_BLEND = 4, MPS_AUDIO_VOLUME = 8,
                   MPS_AUDIO_STEREO_MONO = 12, MPS_AUDIO_WORDS = 16;
constexpr uint32_t MPS_DIGITAL_SAMPLES = 2048;
// ID3 PSD body: a length word the MPS ignores, then the payload.
constexpr uint32_t MPS_PSD_LENGTH_WORD = 4;
constexpr uint32_t MPS_PSD_MAX_PAYLOAD = 1024;

// Reply sizes of the MPS commands.
constexpr uint32_t MPS_STATUS_REPLY_SIZE = 1300;
constexpr uint32_t MPS_STATUS_VERSION = 0, MPS_STATUS_VERSION_SIZE = 256, MPS_STATUS_PSD = 256,
                   MPS_STATUS_CORE_MODE = 1280, MPS_STATUS_ENH_MODE = 1284, MPS_STATUS_FLAGS = 1288,
                   MPS_STATUS_RET_CODE = 1296;
constexpr uint32_t MPS_GET_INFO_REPLY_SIZE = 8;

// Analog audio to the multiplexer: {sequence number, numSamples, analogSrcCfg, mono flag},
// then the samples.
constexpr uint32_t MPS_ANALOG_HDR_SIZE = 16;

// PSD: the framed copy of a payload, sized for the worst case in which every byte is
// escaped.
constexpr uint32_t MPS_PSD_OUT_BYTES = (psdFrameMaxBytes(MPS_PSD_MAX_PAYLOAD) + 3) & ~3u;
constexpr uint32_t MPS_PSD_PORT = 0x5100;
struct psdStream_t {
    uint8_t psdOut[MPS_PSD_OUT_BYTES];
    uint32_t psdOutSize;
    uint32_t psdSeq;  // frames built so far
    uint32_t psdPort;
};
struct psdState_t {
    uint8_t newPsd;      // an ID3 PSD waits to be framed
    uint8_t useDefault;  // no PSD configured: the PDUs' PSD areas hold flag bytes
    uint32_t psdNextOut[2];
    uint32_t psdAcc[2];  // bytes of the stream's PDU PSD area already filled
    uint8_t psdIn[2048];
    uint32_t psdInLen;
    psdStream_t stream[2];
};

// The MPS's packet-layer handle, a block from the pools.
struct mpsVars_t {
    hdpHandle_t* hdpHandle;  // CL, sequence checking off
    uint32_t hdrSize;
};

// The main programme service's part of the instance record.
struct mpstxState_t {
    mpsState_t mpsState;  // the image part as the commands change it; the state dump's part
    psdState_t* psdVars;  // null while not initialised
    ruqenc_t* ruqHdle;    // encoder glue, in the pools' XL buffer; null while not initialised
    mpsVars_t* mpsVarsPtr;
    int32_t preDlyInit[2];
    int32_t postDlySrc;
    int32_t holdBack[2];     // per stream: PDUs that must wait before one is answered
    int32_t reinitDone;      // the glue re-initialised the encoder
    int32_t audioWords[4];   // words 4 to 7 of the last digital audio body: the timing message
    moduleQueue_t mpsQueue;  // input: PSD, audio, MPS commands; derived: indications
};

// Each returns 1, or 2 on failure. A destroy also releases what an init that failed
// half-way had taken.
int mpstx_init(const mpsState_t* image, eexpxState_t* state);
int mpstx_process(eexpxState_t* state, EEXPX_IO_t* out);
int mpstx_destroy(eexpxState_t* state);

// Steps of a pass, each 1 or 2. `body` is the message's body in its queue buffer.
// A command; *changed is set when it changed mpsState.
int mpstx_cmdRsp(eexpxState_t* state, const uint8_t* msg, EEXPX_IO_t* out, bool* changed);
// Appends the state update message.
int mpstx_sendStateUpdate(eexpxState_t* state, EEXPX_IO_t* out);
int mpstx_digitalAudio(eexpxState_t* state, const clHdr_t& hdr, uint8_t* body, EEXPX_IO_t* out);
int mpstx_analogAudio(eexpxState_t* state, const clHdr_t& hdr);
int mpstx_psdInput(eexpxState_t* state, const clHdr_t& hdr);
// PSD of the core stream's PDU PSD area before the encoder runs on a block.
int updatePds(mpstxState_t* mps);
int mpstx_buildPsd(mpstxState_t* mps, int32_t stream);
int mpstx_framePsd(const uint8_t* payload, uint32_t length, psdStream_t* set);
// Mono samples (upper half + lower half) / 2 of count stereo words.
void mpstx_stereoToMono(const uint8_t* stereo, uint8_t* mono, uint32_t count);
// A channel mode the MPS requests and reports: 1, 2 or 4 as it stands, any other 0.
int32_t mpstx_knownChannelMode(int32_t mode);
// The header expansion of the core stream for a programme type.
int mpstx_setProgTypeExpansion(ruqenc_t* ctx, int32_t progType);
