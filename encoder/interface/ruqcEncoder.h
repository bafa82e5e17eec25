// The encoder instance behind the interface's handle: its records, the stages it builds
// from them (sample rings, the 2:1 converter, the SBR elements, the core) and the frame
// driver that moves each call's samples through those stages.
#pragma once

#include "encoder/coreCoder/coreEncoder.h"
#include "encoder/interface/ruqcEnc.h"
#include "encoder/interface/ruqcEncConfig.h"
#include "encoder/interface/ruqcEncLayout.h"
#include "encoder/sbr/sbrEncoder.h"
#include "encoder/sbr/sbrPayloadInfo.h"
#include "encoder/interface/tuningTables.h"
#include "encoder/resample/sampleRateConverter.h"

#include <cstdint>
#include <memory>

// Selects the frame syntax and its header bits; the words without a consumer are kept.
struct ruqcEncTransport {
    int32_t syntax;  // 0 ADTS, 1 ADIF, 2 LATM, 3 LOAS, other values bare frames
    int32_t adifCopyBit;
    int32_t adifHomeBit;
    int32_t crcFlag;
    int32_t adtsCopyBit;
    int32_t adtsHomeBit;
    int32_t unread7;
    int32_t latmConfigOutOfBand;
    int32_t unread9;
    int32_t unread10;
    float configInterval;  // seconds between LATM configurations
    int32_t unread12;
    int32_t unread13;
};
static_assert(sizeof(ruqcEncTransport) == 13 * 4, "the transport record is 13 words");

struct ruqcEncBandwidth {
    int32_t toolMode;  // 0, 1, or 2 automatic (low-rate streams below 32000 bit/s per channel)
    int32_t toolSwitch1;
    int32_t stereoPreProcessing;
    int32_t tnsEnable;
    float requestedBandwidth;  // Hz, 0 automatic
    int32_t delayOut;          // input samples
    float effectiveBandwidth;  // Hz
};
static_assert(sizeof(ruqcEncBandwidth) == 7 * 4, "the bandwidth record is 7 words");

// One converter with the input block it gathers.
struct ruqcEncRateStage {
    int32_t inUse;
    std::unique_ptr<resampler> converter;
    int32_t fill;      // samples gathered, all channels
    int32_t produced;  // samples of the last run
    float gain;
    std::unique_ptr<float[]> input;
    int32_t channels;
    int32_t capacity;  // samples, all channels
};

// Interleaved frames; the first `window` frames are mirrored behind the last one so that a
// window read from any position is contiguous.
struct ruqcEncRing {
    std::unique_ptr<float[]> samples;
    int32_t readFrame;
    int32_t writeFrame;
    int32_t length;
    int32_t window;
    int32_t channels;
};

struct ruqcEncFrameBuffer {
    float gain;
    std::unique_ptr<float[]> samples;
    int32_t channels;
    int32_t capacity;  // samples per channel
    int32_t fill;      // samples gathered when it is the frame target, all channels
};

// An element's payload record with the two bit buffers and the candidate block it points
// at, which live exactly as long as the record.
struct sbrPayloadStore : sbrPayloadInfo {
    bitBufOwner ownCoreBuffer;
    bitBufOwner ownEnhancedBuffer;
    std::unique_ptr<float[]> ownCandidates;
};
using sbrPayloadOwner = std::unique_ptr<sbrPayloadStore>;

struct ruqcEncoder {
    uint32_t inputRate;
    uint32_t inputChannels;
    std::unique_ptr<coreEncoder> core;
    float coreBandwidth[CORE_MAX_STREAMS];  // Hz, as the core reports them
    int32_t coreDelay;                      // core samples
    ruqcEncFrameBuffer frameBuffer;
    int32_t flushing;
    int32_t finished;
    ruqcEncTransport transport;
    ruqcEncConfig config;
    ruqcEncBandwidth bandwidth;
    int32_t autoTool;
    uint32_t frameRate;
    int32_t frameLength;
    ruqcEncRateStage sbrDownsampler;
    ruqcEncRateStage inputConverter;  // input rate to frame rate, or the core-only low-pass
    int32_t delay;
    ruqcEncRing inputRing;
    std::unique_ptr<sbrConfig> sbrConfigs[LAYOUT_MAX_ELEMENTS];
    ruqcEncLayout layout[CORE_MAX_STREAMS];
    std::unique_ptr<sbrEncoder> sbr[LAYOUT_MAX_ELEMENTS];
    ruqcEncRing elementRing[LAYOUT_MAX_ELEMENTS];
    sbrPayloadOwner sbrPayload[LAYOUT_MAX_ELEMENTS];
    int32_t coreInputKind;  // 0 as given, 1 stereo averaged to mono, 2 parametric-stereo downmix
    int32_t frameCounter;
    std::unique_ptr<int16_t[]> scratch;
    char dateText[RUQC_ENC_VERSION_FIELD];
    char versionText[RUQC_ENC_VERSION_FIELD];
    int32_t streamCount;
    int32_t built;  // the last build succeeded
    ~ruqcEncoder();
};

// Core input kinds.
constexpr int32_t CORE_INPUT_AS_GIVEN = 0;
constexpr int32_t CORE_INPUT_MONO = 1;
constexpr int32_t CORE_INPUT_PARAMETRIC = 2;

// Samples of delay the parametric-stereo path adds in place of the 2:1 converter: the
// 64-band analysis with the 32-band downmix synthesis (577), and the hybrid filterbank,
// whose downmix lags its input by 6 slots of 64 samples.
constexpr int32_t PARAMETRIC_PATH_DELAY = 577 + 6 * 64;
// The full-rate path is padded so the converter and this together reach the SBR analysis:
// the core's input lies this far behind the encoder's input in every layout.
constexpr int32_t INPUT_ALIGNMENT = 1982;
// Samples each SBR element adds to the reported delay besides its analysis lead and frame.
constexpr int32_t SBR_ELEMENT_DELAY = 578;

// A zeroed payload record with two bit buffers of capacityBits; null on failure.
sbrPayloadOwner sbrPayloadCreate(int32_t capacityBits);

// Stream 2's crossover for one block kind from the core's band edges around x (the last
// below, the first at or above, the one after), each already moved down to a
// low-resolution SBR border: the nearer of the two around x when they differ by 10 Hz or
// more (the lower on a tie), else the upper unless it reaches the top of the core band.
float ruqcEncSnapCrossover(float below, float at, float above, float x, int32_t coreRate);

ruqcEncoder* ruqcEncCreate(uint32_t inputRate, uint32_t inputChannels, int32_t streams);
int32_t ruqcEncConfigure(ruqcEncoder* encoder, ruqcEncConfig* config);
int32_t ruqcEncBuildStages(ruqcEncoder* encoder);
// Tunes the SBR settings of stream 1's elements for the configuration; 1, or 0.
int32_t ruqcEncTuneElements(ruqcEncoder* encoder, sbrTuningCaller caller);
void ruqcEncReleaseStages(ruqcEncoder* encoder);

int32_t ruqcEncGetTransport(const ruqcEncoder* encoder, ruqcEncTransport* out);
int32_t ruqcEncSetTransport(ruqcEncoder* encoder, const ruqcEncTransport* transport);
int32_t ruqcEncGetBandwidth(const ruqcEncoder* encoder, ruqcEncBandwidth* out);
int32_t ruqcEncSetBandwidth(ruqcEncoder* encoder, const ruqcEncBandwidth* bandwidth);
int32_t ruqcEncGetConfig(const ruqcEncoder* encoder, ruqcEncConfig* out);
// Copies the SBR settings of the elements that have an encoder, codes with SBR (sbr not 0)
// or core only, and rebuilds; the instance's pair of settings, or null when the build fails.
const std::unique_ptr<sbrConfig>* ruqcEncSetSbrConfigs(ruqcEncoder* encoder, const sbrConfig* first,
                                                       const sbrConfig* second, int32_t sbr);
// SBR element encoders present, counted from the first.
int32_t ruqcEncCountSbrElements(const ruqcEncoder* encoder);
// out[s]: the upper limit of stream s's bit-reservoir factor; both 0 for a null instance.
void ruqcEncGetRateValues(const ruqcEncoder* encoder, float out[2]);
// The stream configuration of stream 0 or 1 from the core's frame writer: its bits into
// output (padded to whole bytes), their count into *bits. 1, or 0.
int32_t ruqcEncGetStreamConfig(const ruqcEncoder* encoder, int32_t stream, uint8_t* output, int32_t* bits);
// Bytes of 16-bit input the frame being gathered still lacks.
int32_t ruqcEncGetInputNeeded(const ruqcEncoder* encoder);

// The frame driver: -1 on bad arguments or a failed stage, 0 once flushed, else stream 1's
// byte count. A count of 0 flushes.
int32_t ruqcEncProcess(ruqcEncoder* encoder, const int16_t* pcm, uint32_t count, uint32_t* consumed,
                       uint8_t* const outBuf[2], const int32_t capacity[2], int32_t bytesWritten[2],
                       const int32_t fillRequest[2], const int32_t fillEnable[2], int32_t fillGranted[2],
                       int32_t reservoirFree[2], int32_t extraBits, int32_t reservoirState[2]);

// Ring operations of the frame driver and the stage build.
int32_t ruqcEncRingCreate(ruqcEncRing* ring, int32_t length, int32_t window, int32_t channels, int32_t prefill);
void ruqcEncRingWrite(ruqcEncRing* ring, const float* frames, int32_t count);
void ruqcEncRingAdvance(ruqcEncRing* ring, int32_t count);
inline const float* ruqcEncRingRead(const ruqcEncRing& ring) {
    return ring.samples.get() + static_cast<size_t>(ring.readFrame) * static_cast<size_t>(ring.channels);
}

// The converter stage: created for channels and an output block of outBlock samples (all
// channels) from inRate to outRate with the cut-off in Hz; 1, or 0 on failure.
int32_t ruqcEncRateStageCreate(ruqcEncRateStage* stage, int32_t channels, int32_t outBlock, int32_t inRate,
                               int32_t outRate, float cutoff);
// Runs the gathered input into output; the samples produced land in stage->produced and
// what the converter did not take moves to the start of the input.
void ruqcEncRateStageRun(ruqcEncRateStage* stage, float* output);
int32_t ruqcEncRateStageDelay(const ruqcEncRateStage* stage);
void ruqcEncRateStageRelease(ruqcEncRateStage* stage);
