// Building and releasing the core coder: every stage in the order the frames need them.
#include "encoder/coreCoder/coreEncoder.h"

#include "encoder/base/sbrStageAlloc.h"
#include "encoder/bitstream/adtsHeader.h"
#include "encoder/psy/psyConfig.h"

#include <algorithm>
#include <utility>

namespace {

// Builds a core coder from a checked configuration and hands it over only when every stage exists.
// openStages runs the stages in order of need: stream buffers and bandwidths, the model, LATM,
// rate control, then stereo pre-processing. Each stage stores its results in the shared
// coreEncoder, where later stages read them, so the steps cannot be reordered freely. Any failure
// returns a nonzero code, and the unfinished encoder is released with all it owns.
constexpr int32_t STREAM_BUFFER_BITS_PER_CHANNEL = 64000;
constexpr int32_t RESERVOIR_BITS_PER_CHANNEL = 6144;
// The three constants belong together: 0x200 is bit 9, the top of a 10-bit register, and the
// polynomial leaves out the implied bit 10.
constexpr uint16_t SBR_CRC_POLY = 0x233;
constexpr uint16_t SBR_CRC_TOP_BIT = 0x200;
constexpr int32_t SBR_CRC_WIDTH = 10;
// The stereo pre-processing's demand scale takes a ratio of two values of the model's
// configuration; this coder's model gives it no weight of its own.
constexpr float STEREO_PRE_DEMAND_RATIO = 1.0f;

// Bit rate of a stream with frameBits per 1024 samples; 64-bit so that no product wraps.
int32_t streamBitRate(int32_t sampleRate, int32_t frameBits) {
    return static_cast<int32_t>(int64_t{sampleRate} * frameBits / CORE_FRAME_SAMPLES);
}

bool latmTransport(int32_t mode) { return mode == 2 || mode == 3; }

psyStreamLayout psyLayoutOf(const ruqcEncLayout& layout, int32_t bitRate) {
    psyStreamLayout out{};
    out.elementCount = layout.elementCount;
    for (int32_t e = 0; e < layout.elementCount; ++e) {
        const ruqcEncElement& element = layout.element[e];
        out.element[e] = {element.channels, element.firstChannel, element.bitRate, element.kind};
    }
    out.bitRate = bitRate;
    return out;
}

// The mean long bandwidth over the stream's channels.
float meanBandwidth(const float (&bandwidth)[2][2], const ruqcEncLayout& layout) {
    float sum = 0.0f;
    int32_t channels = 0;
    for (int32_t e = 0; e < layout.elementCount; ++e) {
        // Weighted by channel count: a two-channel element at 16000 adds 32000, and dividing by 2
        // gives 16000 again. A layout without channels gives 0 instead of a division by zero.
        sum += bandwidth[e][0] * static_cast<float>(layout.element[e].channels);
        channels += layout.element[e].channels;
    }
    return channels > 0 ? sum / static_cast<float>(channels) : 0.0f;
}

int32_t openStreamBuffers(coreEncoder* enc, int32_t s, ruqcEncLayout& layout) {
    const coreConfig& config = enc->config;
    enc->budget[s] = bitBudgetCreate(&layout, config.frameBits[s], config.maxFrameBits[s]);
    if (enc->budget[s] == nullptr) return 1;
    float requested[4];
    // The selected bandwidths are written over the requested ones in the configuration, so the
    // request is copied first to keep input and output apart.
    std::copy(&config.bandwidth[s][0][0], &config.bandwidth[s][0][0] + 4, requested);
    if (bandwidthSelect(&enc->config.bandwidth[s][0][0], requested, layout.elementCount,
                        streamBitRate(config.sampleRate, config.frameBits[s]), config.sampleRate,
                        layout.codedChannels) != 0) {
        return 1;
    }
    enc->streamBuf[s] = bitBufCreate(STREAM_BUFFER_BITS_PER_CHANNEL * layout.codedChannels);
    if (enc->streamBuf[s] == nullptr) return 1;
    for (int32_t e = 0; e < layout.elementCount; ++e) {
        // Low frequency elements carry no SBR, so their records stay null, which the frame code
        // passes on as it is.
        if (layout.element[e].kind == ELEMENT_LOW_FREQUENCY) continue;
        enc->sbr[s][e] = zeroedRecord<sbrFrame>();
        // The checksum is tied to the stream's bit buffer, so the buffer must be created before
        // it.
        enc->sbrCrc[s][e] =
            bitBufCrcCreate(enc->streamBuf[s].get(), SBR_CRC_POLY, SBR_CRC_TOP_BIT, 0, SBR_CRC_WIDTH, 1);
        if (!enc->sbr[s][e] || !enc->sbrCrc[s][e]) return 1;
    }
    return 0;
}

int32_t openModel(coreEncoder* enc, const psyDynamicBandwidth* dynamic, const ruqcEncLayout* layouts) {
    const coreConfig& config = enc->config;
    const int32_t last = config.streamCount - 1;
    enc->psy = zeroedRecord<corePsyStorage>();
    if (!enc->psy) return 1;
    corePsyStorage& p = *enc->psy;
    for (int32_t c = 0; c < QUANT_MAX_CHANNELS; ++c) {
        // The model points into the record that holds it, so that record must stay where it is.
        // Moving the unique_ptr keeps the address; copying the record would leave the pointers on
        // the old one.
        p.model.channel[c] = &p.channel[c];
        p.model.tnsChannel[c] = &p.tns[c];
    }
    const int32_t monoCore = last > 0 && layouts[0].codedChannels == 1 && layouts[last].codedChannels == 2 ? 1 : 0;
    // The extra TNS work area is handed out only when a mono core is extended to stereo by the
    // last stream.
    p.model.tnsWorkMid = monoCore != 0 ? &p.tnsMid : nullptr;
    p.model.scratch = p.scratch;
    p.model.bandwidthControl = &p.bandwidthControl;
    for (int32_t s = 0; s <= last; ++s) {
        enc->psyOut[s] = zeroedRecord<psyStreamOut>();
        if (!enc->psyOut[s]) return 1;
        // The smoothed value starts from 3500 rather than the 0 of a cleared record.
        for (psyElementResult& element : enc->psyOut[s]->element) element.peSmoothed = 3500.0f;
    }
    psyStreamLayout psyLayouts[CORE_MAX_STREAMS] = {};
    float bandwidths[CORE_MAX_STREAMS][4] = {};
    for (int32_t s = 0; s <= last; ++s) {
        psyLayouts[s] = psyLayoutOf(layouts[s], streamBitRate(config.sampleRate, config.frameBits[s]));
        std::copy(&config.bandwidth[s][0][0], &config.bandwidth[s][0][0] + 4, bandwidths[s]);
    }
    // The bandwidths go in as a local array and are copied back to the configuration below, so
    // that rate control works from the values the model ended up with.
    if (psyElementInit(&p.model, config.sampleRate, psyLayouts, config.tnsEnable != 0 ? 3 : 0, bandwidths,
                       config.sbrActive, config.stereoModeFlag, config.optionWord, dynamic, config.streamCount,
                       monoCore, config.parametricStereo[0]) != 0) {
        return 1;
    }
    for (int32_t s = 0; s <= last; ++s) {
        std::copy(bandwidths[s], bandwidths[s] + 4, &enc->config.bandwidth[s][0][0]);
    }
    // The residual work is used only between stream 1 and a second stream, so a single stream goes
    // without it.
    if (last > 0) {
        enc->residual = zeroedRecord<residualWork>();
        if (!enc->residual) return 1;
    }
    return 0;
}

int32_t openLatm(coreEncoder* enc, const ruqcEncLayout* layouts) {
    const coreConfig& config = enc->config;
    // The writer is created for every transport; only the staging array further down depends on
    // LATM or LOAS being selected.
    const errorDescriptor* error = latmWriterCreate(&enc->latm, 0, config.latmConfigOutOfBand,
                                                    config.latmConfigPeriod, 1, config.transportMode == 3 ? 1 : 0);
    if (error != nullptr) return errorCode(error);
    latmWriter& w = *enc->latm;
    w.sampleRate = config.sampleRate;
    w.bitRate = streamBitRate(config.sampleRate, config.frameBits[0]);
    w.frameLength = CORE_FRAME_SAMPLES;
    w.frameBits = config.frameBits[0];
    w.channels = config.codedChannels;
    w.audioObjectType = 2;
    // Measured only after the fields above are filled, because the sizes are taken from the writer
    // itself.
    w.headerBits = latmHeaderBits(&w);
    // The length field is reserved for a payload as large as the reservoir: two channels give
    // 12288 bits, or 1536 bytes. encodeStream returns what a shorter payload leaves unused.
    const int32_t reservoir = RESERVOIR_BITS_PER_CHANNEL * layouts[0].totalChannels;
    w.lengthBits = latmLengthBits(&w, static_cast<uint32_t>(reservoir));
    if (latmTransport(config.transportMode)) {
        // The whole wrapped frame is staged before its length is checked against the
        // caller's room.
        enc->latmFrameBytes = static_cast<uint32_t>(LATM_MUX_BUF_BITS / 8);
        // 65664 / 8 = 8208 bytes, room for the largest element the mux buffer holds.
        enc->latmFrame = zeroedArray<uint8_t>(static_cast<int32_t>(enc->latmFrameBytes));
        if (!enc->latmFrame) return 1;
    }
    return 0;
}

// Must run after openModel, which settles the bandwidths, and after openLatm, which sets the
// header and length bits read here.
int32_t openRateControl(coreEncoder* enc, const ruqcEncLayout* layouts) {
    const coreConfig& config = enc->config;
    const int32_t adts = config.transportMode == 0 ? 1 : 0;
    for (int32_t s = 0; s < config.streamCount; ++s) {
        const ruqcEncLayout& layout = layouts[s];
        if (quantOutCreate(&enc->quant[s], layout.codedChannels, layout.elementCount) != 0) return 1;
        sbrBitEstimateInit(enc->quant[s].get(), config.sampleRate, layout, config.sbrActive);
        if (rateStateCreate(&enc->rate[s], layout.elementCount) != 0) return 1;
        rateStreamSetup setup{};
        setup.frameBits = config.frameBits[s];
        setup.adtsFlag = adts;
        setup.crcFlag = config.adtsCrc;
        // An ADTS header takes 7 bytes, and the checksum adds 16 bits. ADIF and bare streams keep
        // the 0 from the cleared setup.
        if (adts != 0) setup.headerBits = config.adtsCrc != 0 ? 72 : 56;
        else if (latmTransport(config.transportMode)) setup.headerBits = enc->latm->headerBits + enc->latm->lengthBits;
        setup.independentChannels = config.stereoModeFlag;
        // Scales the mean bandwidth by its part of half the sample rate: 12000 Hz at 48000 Hz
        // gives 12000 * 10240 / 24000 = 5120.
        setup.meanPe = meanBandwidth(config.bandwidth[s], layout) * 10240.0f /
                       (static_cast<float>(config.sampleRate) / 2.0f);
        setup.estimatorMode = config.estimatorSwitch != 0 ? 2 : 0;
        setup.estimatorParam = config.lowRateFlag[s];
        setup.sampleRate = config.sampleRate;
        setup.sbrActive = config.sbrActive;
        rateStateInit(enc->rate[s].get(), setup, layout);
        // The header state is set up for every transport, with the adts flag telling whether it is
        // in use.
        if (adtsHeaderInit(&enc->quant[s]->header, config.sampleRate, layout, 1, adts, config.adtsCrc,
                           config.privateBit, config.copyBit, config.homeBit, ADTS_CRC_PARAMETERS,
                           &enc->crcTable[s]) != 0) {
            return 1;
        }
    }
    return 0;
}

int32_t openStereoPre(coreEncoder* enc, const ruqcEncLayout* layouts) {
    const coreConfig& config = enc->config;
    const int32_t last = config.streamCount - 1;
    // A copy, so that the frame size summed over the streams, such as 1000 + 600 = 1600, does not
    // reach the caller's layout.
    ruqcEncLayout layout = layouts[last];
    int32_t totalRate = 0;
    layout.frameBits = 0;
    for (int32_t s = 0; s <= last; ++s) {
        layout.frameBits += config.frameBits[s];
        totalRate += streamBitRate(config.sampleRate, config.frameBits[s]);
    }
    const int32_t monoCore = last > 0 && layouts[0].codedChannels == 1 && layouts[last].codedChannels == 2 ? 1 : 0;
    return stereoPreCreate(config.stereoPreProcessing, &enc->pre, config.sampleRate, totalRate,
                           STEREO_PRE_DEMAND_RATIO, layout, monoCore) != 0
               ? 1
               : 0;
}

int32_t openStages(coreEncoder* enc, const psyDynamicBandwidth* dynamic, ruqcEncLayout* layouts) {
    const coreConfig& config = enc->config;
    for (int32_t s = 0; s < config.streamCount; ++s) {
        if (openStreamBuffers(enc, s, layouts[s]) != 0) return 1;
    }
    if (openModel(enc, dynamic, layouts) != 0) return 1;
    // Only ADIF starts with its header still to be written; every other transport counts as done.
    enc->adifDone = config.transportMode == 1 ? 0 : 1;
    // This stage's own error code is passed on, where the other stages report a plain 1.
    if (const int32_t result = openLatm(enc, layouts); result != 0) return result;
    if (openRateControl(enc, layouts) != 0) return 1;
    if (openStereoPre(enc, layouts) != 0) return 1;
    for (int32_t s = 0; s < config.streamCount; ++s) {
        enc->adifSettings[s] = {layouts[s].codedChannels, config.frameBits[s], config.sampleRate, {1, 1}, 0,
                                config.homeBit, config.copyBit};
    }
    enc->stereoModeCopy = config.stereoModeFlag;
    enc->delaySamples = CORE_DELAY_SAMPLES;
    // Counts down while empty input drains the delay, whereas delaySamples keeps the full figure.
    enc->flushSamples = CORE_DELAY_SAMPLES;
    // Reported only: the reservoir of the last stream, the one with the most channels.
    enc->reservoirBits = RESERVOIR_BITS_PER_CHANNEL * layouts[config.streamCount - 1].totalChannels;
    // Set only when two input channels are coded as one. Two coded channels leave it 0 and give an
    // input channel count of 1 below.
    enc->downmix = config.inputChannels == 2 && config.codedChannels == 1 ? 1 : 0;
    enc->inputChannelCount = enc->downmix != 0 ? config.inputChannels : 1;
    enc->pattern = padPatternCreate();
    if (enc->pattern == nullptr) return 1;
    enc->streamConfig = coreStreamConfig(config, layouts);
    // A stream combination without an index cannot be announced in a frame, so opening fails even
    // though every stage was built.
    return enc->streamConfig == CORE_STREAM_CONFIG_NONE ? 1 : 0;
}

}  // namespace

int32_t coreEncOpen(std::unique_ptr<coreEncoder>* out, const psyDynamicBandwidth* dynamicBandwidth,
                    coreConfig config, ruqcEncLayout* layouts) {
    if (out == nullptr) return 1;
    // An encoder already held by the caller is released first, so a failed call leaves the pointer
    // empty rather than keeping the old one.
    out->reset();
    if (layouts == nullptr || coreConfigCheck(config) != 0 || config.streamCount < 1 ||
        config.streamCount > CORE_MAX_STREAMS) {
        return 1;
    }
    std::unique_ptr<coreEncoder> enc = zeroedRecord<coreEncoder>();
    if (!enc) return 1;
    // The encoder works on its own copy, which the stages update with the selected bandwidths; the
    // caller's configuration stays as it was.
    enc->config = config;
    if (const int32_t result = openStages(enc.get(), dynamicBandwidth, layouts); result != 0) return result;
    *out = std::move(enc);
    return 0;
}

// Accepts a null argument and an already empty pointer, so closing twice does nothing more.
void coreEncClose(std::unique_ptr<coreEncoder>* encoder) {
    if (encoder != nullptr) encoder->reset();
}
