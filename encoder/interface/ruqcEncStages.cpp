// The encoder instance's life: creation with its default records, the stage build that
// turns the records into rings, converters, SBR elements and a core, and the release.
#include "encoder/base/sbrStageAlloc.h"
#include "encoder/interface/ruqcEncoder.h"

#include "encoder/psy/psyConfig.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr uint32_t INPUT_RATES[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
constexpr uint32_t MAX_INPUT_CHANNELS = 6;
constexpr int32_t SBR_PAYLOAD_BITS = 4096;
constexpr int32_t CANDIDATE_FLOATS = 48;
constexpr float LOW_FREQUENCY_CROSSOVER = 1000.0f;
constexpr int32_t SCRATCH_SAMPLES = 4096;

// The values are positional, so a reordered field silently changes a default: ADTS without a check
// word, and a configuration interval of one second for LATM.
constexpr ruqcEncTransport DEFAULT_TRANSPORT{0, 0, 0, 0, 0, 0, 1, 0, 0, 1, 1.0f, 0, 0};
// Automatic tool mode, TNS and stereo preprocessing on, and a requested bandwidth of 0, which
// leaves the choice open.
constexpr ruqcEncBandwidth DEFAULT_BANDWIDTH{2, 1, 1, 1, 0.0f, 0, 0.0f};

bool elementIsLowFrequency(const ruqcEncElement& element) { return element.kind == ELEMENT_LOW_FREQUENCY; }

// Modes 1 and 4 code one channel. Mode 5 codes two channels as two single elements with half the
// rate each, so 64000 bit/s gives 32000 per element. Other modes become one channel pair with the
// whole rate.
void buildLayout(ruqcEncLayout* layout, int32_t channelMode, uint32_t bitRate, bool downmix) {
    *layout = ruqcEncLayout{};
    layout->channelMode = channelMode;
    const bool single = channelMode == 1 || channelMode == 4;
    // A single coded channel still counts two inputs when stereo is to be mixed down.
    layout->inputChannels = single ? (downmix ? 2 : 1) : 2;
    auto element = [&](int32_t e, int32_t channels, int32_t first, int32_t second, float share, int32_t kind) {
        ruqcEncElement& el = layout->element[e];
        el.channels = channels;
        el.firstChannel = first;
        el.secondChannel = second;
        el.share = share;
        el.bitRate = static_cast<int32_t>(share * static_cast<float>(bitRate));
        el.kind = kind;
    };
    if (channelMode == 5) {
        layout->elementCount = 2;
        element(0, 1, 0, 0, 0.5f, ELEMENT_SINGLE);
        element(1, 1, 1, 1, 0.5f, ELEMENT_SINGLE);
    } else {
        layout->elementCount = 1;
        element(0, single ? 1 : 2, 0, single ? 0 : 1, 1.0f, single ? ELEMENT_SINGLE : ELEMENT_PAIR);
    }
    layout->codedChannels = single ? 1 : 2;
    layout->totalChannels = layout->codedChannels;
}

// Mode 4 counts as one channel because its core carries a downmix. The result 0 marks an unknown
// mode, which the stage build refuses for the last stream.
int32_t modeChannels(int32_t channelMode) {
    if (channelMode == 1 || channelMode == 4) return 1;
    if (channelMode == 2 || channelMode == 3 || channelMode == 5) return 2;
    return 0;
}

// Step 6 of the build: how the input reaches the SBR elements and the core.
void chooseInputPath(ruqcEncoder* enc, int32_t lastMode, int32_t elementChannels[LAYOUT_MAX_ELEMENTS]) {
    // The SBR settings outlive a rebuild, so a flag set for an earlier mode 4 must be cleared
    // before the new path is chosen.
    for (auto& cfg : enc->sbrConfigs) cfg->parametricStereo = 0;
    elementChannels[0] = elementChannels[1] = 0;
    // One-channel input takes this branch whatever the mode says. The caller has already set the
    // input kind to "as given", which the branches that don't assign it rely on.
    if (enc->inputChannels == 1 || lastMode == 1) {
        elementChannels[0] = 1;
        enc->coreInputKind = CORE_INPUT_MONO;
    } else if (lastMode == 2 || lastMode == 3) {
        elementChannels[0] = 2;
        // This needs two streams: the first is parametric while the last is coded in stereo. The
        // element gets the parametric flag, but the core input stays as given.
        if (enc->config.channelMode[0] == 4) enc->sbrConfigs[0]->parametricStereo = 1;
    } else if (lastMode == 4) {
        enc->sbrConfigs[0]->parametricStereo = 1;
        // The element analyses both channels even though the core codes one.
        elementChannels[0] = 2;
        enc->coreInputKind = CORE_INPUT_PARAMETRIC;
    } else if (lastMode == 5) {
        elementChannels[0] = elementChannels[1] = 1;
    }
}

// Step 7: payloads and SBR encoders of stream 1's elements; the effective bandwidth.
int32_t buildSbrElements(ruqcEncoder* enc, float* sbrBandwidth) {
    const ruqcEncLayout& layout = enc->layout[0];
    *sbrBandwidth = 0.0f;
    for (int32_t e = 0; e < layout.elementCount; ++e) {
        if (elementIsLowFrequency(layout.element[e])) continue;
        sbrConfig* cfg = enc->sbrConfigs[e].get();
        // The payload is made first because the SBR encoder is created with a raw pointer to it.
        enc->sbrPayload[e] = sbrPayloadCreate(SBR_PAYLOAD_BITS);
        if (!enc->sbrPayload[e]) return 0;
        if (layout.channelMode == 3) sbrConfigSetIndependentStereo(cfg);
        if (enc->transport.syntax == 0) cfg->crcFlag |= enc->transport.crcFlag;
        // A non-null result signals an error, and a missing encoder counts as one too.
        if (sbrEncCreate(&enc->sbr[e], cfg, enc->sbrPayload[e].get()) != nullptr || !enc->sbr[e]) return 0;
    }
    for (int32_t e = 0; e < layout.elementCount; ++e) {
        if (!enc->sbr[e]) continue;
        // The call works on a copy, so the user's request stays intact for the next build. The
        // largest value that comes back over the elements becomes the SBR bandwidth.
        float bandwidth = enc->bandwidth.requestedBandwidth;
        if (sbrEncAdjustStopFreq(enc->sbr[e].get(), &bandwidth, enc->sbrConfigs[e].get()) != nullptr) return 0;
        *sbrBandwidth = std::max(*sbrBandwidth, bandwidth);
    }
    return 1;
}

// Step 8: the crossover pair of every element of every stream.
void crossovers(const ruqcEncoder* enc, int32_t coreRate, bool withSbr, float (*out)[2][2]) {
    for (int32_t s = 0; s < enc->streamCount; ++s) {
        const ruqcEncLayout& layout = enc->layout[s];
        for (int32_t e = 0; e < layout.elementCount; ++e) {
            float* pair = out[s][e];
            if (elementIsLowFrequency(layout.element[e])) {
                pair[0] = pair[1] = LOW_FREQUENCY_CROSSOVER;
                continue;
            }
            // Without SBR there is no payload to take a crossover from, and the requested
            // bandwidth goes to the core instead, 0 included.
            const sbrPayloadInfo* payload = withSbr ? enc->sbrPayload[e].get() : nullptr;
            if (!payload) {
                pair[0] = pair[1] = enc->bandwidth.requestedBandwidth;
                continue;
            }
            // Stream 1 uses the payload's crossover for both block kinds. The second stream has to
            // find its own below.
            if (s == 0) {
                pair[0] = pair[1] = payload->crossover;
                continue;
            }
            const float x = payload->lowestStartHz;
            // Set before the search so that the start frequency stands when no band edges are
            // found around it.
            pair[0] = pair[1] = x;
            psyBandEdges edges[2];
            if (bandEdgesAround(coreRate, x, &edges[0], &edges[1]) != 0) continue;
            // Each block kind has its own band edges, so the two crossovers of one element can
            // differ.
            for (int32_t kind = 0; kind < 2; ++kind) {
                const sbrEncoder* sbr = enc->sbr[e].get();
                pair[kind] = ruqcEncSnapCrossover(sbrSnapToLowResBorder(sbr, edges[kind].below),
                                                  sbrSnapToLowResBorder(sbr, edges[kind].at),
                                                  sbrSnapToLowResBorder(sbr, edges[kind].above), x, coreRate);
            }
        }
    }
}

coreConfig coreConfigFor(const ruqcEncoder* enc, int32_t coreRate, int32_t nch, const float (*pairs)[2][2]) {
    const ruqcEncConfig& c = enc->config;
    const int32_t last = enc->streamCount - 1;
    // Value initialisation matters: the header bits and LATM fields of syntaxes not selected below
    // stay 0.
    coreConfig core{};
    core.sampleRate = coreRate;
    for (int32_t s = 0; s < CORE_MAX_STREAMS; ++s) {
        core.frameBits[s] = static_cast<int32_t>(c.frameBits[s]);
        core.maxFrameBits[s] = static_cast<int32_t>(c.maxFrameBits[s]);
    }
    core.inputChannels = core.codedChannels = nch;
    std::memcpy(core.bandwidth, pairs, sizeof core.bandwidth);
    core.lastStreamChannels = enc->layout[last].elementCount;
    core.stereoModeFlag = c.channelMode[0] == 3 || c.channelMode[0] == 5 ? 1 : 0;
    core.tnsEnable = enc->bandwidth.tnsEnable;
    core.estimatorSwitch = enc->bandwidth.toolMode != 0 ? 1 : 0;
    // The sizes add up over the streams, so the second is judged by the rate of both. With 800 and
    // 600 bits at 44100 Hz it is tested at 1400 * 44100 / 2048 = 30146 bit/s, which is under 32000
    // and sets the flag for one channel but would also do so for two, where the limit is 64000.
    uint32_t bitsSoFar = 0;
    for (int32_t s = 0; s < enc->streamCount; ++s) {
        bitsSoFar += c.frameBits[s];
        // Widened to 64 bits because the product of bits and sample rate can pass the 32-bit
        // range.
        const uint64_t rate = static_cast<uint64_t>(bitsSoFar) * c.sampleRate / 2048u;
        core.lowRateFlag[s] = enc->bandwidth.toolMode == 2 &&
                                      rate < 32000u * static_cast<uint64_t>(enc->layout[s].totalChannels)
                                  ? 1
                                  : 0;
    }
    // Applies when the last stream codes two channels and the first stream's mode is neither 3 nor
    // 5.
    core.stereoPreProcessing =
        enc->layout[last].codedChannels == 2 && core.stereoModeFlag == 0 ? enc->bandwidth.stereoPreProcessing : 0;
    const ruqcEncTransport& t = enc->transport;
    core.transportMode = t.syntax;
    // ADTS and ADIF keep their copy and home bits in separate fields of the record, so the syntax
    // decides which pair reaches the core.
    if (t.syntax == 0) {
        core.adtsCrc = t.crcFlag;
        core.copyBit = t.adtsCopyBit;
        core.homeBit = t.adtsHomeBit;
    } else if (t.syntax == 1) {
        core.copyBit = t.adifCopyBit;
        core.homeBit = t.adifHomeBit;
    }
    if (t.syntax == 2) core.latmConfigOutOfBand = t.latmConfigOutOfBand;
    // Seconds become whole core frames: one second at 22050 Hz is 22050 / 1024, cut to 21. A tiny
    // interval is raised to 1, while an interval of exactly 0 leaves the period at 0.
    if ((t.syntax == 2 || t.syntax == 3) && t.configInterval != 0.0f)
        core.latmConfigPeriod = std::max(1, static_cast<int32_t>(t.configInterval * static_cast<float>(coreRate) / 1024.0f));
    core.optionByte = c.optionByte;
    core.sbrActive = c.codingMode == 1 ? 1 : 0;
    core.optionWord = c.optionWord;
    core.streamCount = enc->streamCount;
    for (int32_t s = 0; s < CORE_MAX_STREAMS; ++s) core.parametricStereo[s] = c.channelMode[s] == 4 ? 1 : 0;
    return core;
}

// Builds in dependency order: layouts, SBR elements, crossovers, core, then converters and rings,
// whose cut-offs and sizes need the bandwidth and delay of what came before. A failure returns at
// once and leaves the finished parts in place for the next release.
int32_t buildStages(ruqcEncoder* enc) {
    const ruqcEncConfig& c = enc->config;
    const int32_t last = enc->streamCount - 1;
    const int32_t lastMode = c.channelMode[last];
    const int32_t nch = modeChannels(lastMode);
    if (nch == 0 || c.quality != 0) return 0;
    const bool sbrMode = c.codingMode == 1;
    const bool downmix = nch == 1 && enc->inputChannels == 2;
    const int32_t coreRate = static_cast<int32_t>(sbrMode ? c.sampleRate / 2 : c.sampleRate);
    // A check word in the SBR payload has no place in the frame syntax.
    if (sbrMode && enc->transport.syntax == 0 && enc->transport.crcFlag != 0) return 0;

    for (int32_t s = 0; s < enc->streamCount; ++s) {
        // Frame bits turn into bit/s over 1024 core samples: 1486 bits at 22050 Hz give 31998.
        const uint32_t bitRate = (static_cast<uint32_t>(coreRate) * c.frameBits[s]) >> 10;
        buildLayout(&enc->layout[s], c.channelMode[s], bitRate, downmix);
    }
    enc->flushing = 0;
    enc->frameRate = c.sampleRate;
    // With SBR a frame spans twice as many samples at the full rate, because the core runs at half
    // of it.
    enc->frameLength = sbrMode ? 2048 : 1024;
    enc->frameBuffer.samples = zeroedArray<float>(nch * CORE_FRAME_SAMPLES);
    if (!enc->frameBuffer.samples) return 0;
    enc->frameBuffer.channels = nch;
    enc->frameBuffer.capacity = CORE_FRAME_SAMPLES;
    enc->frameBuffer.gain = 1.0f;
    enc->autoTool = enc->bandwidth.toolMode == 2 ? 1 : 0;
    enc->coreInputKind = CORE_INPUT_AS_GIVEN;

    int32_t elementChannels[LAYOUT_MAX_ELEMENTS] = {};
    if (sbrMode) {
        // The automatic low-pass belongs to core-only coding, so it is switched off here before
        // the converter decision reads it.
        enc->autoTool = 0;
        chooseInputPath(enc, lastMode, elementChannels);
    } else if (enc->inputChannels == 2 && nch == 1) {
        enc->coreInputKind = CORE_INPUT_MONO;
    }
    // Core-only coding in automatic tool mode needs the converter even at equal rates, since it
    // then serves as the low-pass.
    const bool withInputConverter = enc->inputRate != enc->frameRate || (!sbrMode && enc->autoTool);
    const bool withSbr = sbrMode && enc->inputRate >= 32000;
    // Creation admits 44100 Hz input only, so the converter's output never has to feed SBR
    // elements: the converter serves the core-only low-pass.
    if (withInputConverter && withSbr) return 0;
    float sbrBandwidth = 0.0f;
    // Must come before the crossovers, which read the payloads these elements own.
    if (withSbr && !buildSbrElements(enc, &sbrBandwidth)) return 0;

    float pairs[CORE_MAX_STREAMS][2][2] = {};
    crossovers(enc, coreRate, withSbr, pairs);
    const coreConfig core = coreConfigFor(enc, coreRate, nch, pairs);
    if (coreEncOpen(&enc->core, nullptr, core, enc->layout) != 0 || !enc->core) return 0;
    // Read back from the opened core rather than from the request, because the converters'
    // cut-offs below are derived from these values.
    for (int32_t s = 0; s < CORE_MAX_STREAMS; ++s) enc->coreBandwidth[s] = enc->core->config.bandwidth[s][0][0];
    enc->coreDelay = enc->core->delaySamples;

    // One field serves all streams, so without SBR the last stream's bandwidth is the one that
    // remains.
    for (int32_t s = 0; s < enc->streamCount; ++s)
        enc->bandwidth.effectiveBandwidth = withSbr ? sbrBandwidth : enc->coreBandwidth[s];

    const bool parametric = enc->coreInputKind == CORE_INPUT_PARAMETRIC;
    int32_t delay = enc->coreDelay;
    int32_t pathDelay = 0;
    if (sbrMode) {
        // The core counts its delay in core samples. At 44100 Hz over a 22050 Hz core the factor
        // is 2.
        delay *= static_cast<int32_t>(enc->frameRate) / coreRate;
        if (!ruqcEncRateStageCreate(&enc->sbrDownsampler, nch, nch * CORE_FRAME_SAMPLES,
                                    static_cast<int32_t>(enc->frameRate), coreRate,
                                    enc->coreBandwidth[last] * 1.15f))
            return 0;
        // The parametric path replaces the converter's delay with its own, 577 + 384 = 961
        // samples.
        pathDelay = parametric ? PARAMETRIC_PATH_DELAY : ruqcEncRateStageDelay(&enc->sbrDownsampler);
        delay += pathDelay;
    }
    for (int32_t e = 0; e < LAYOUT_MAX_ELEMENTS; ++e) {
        if (!enc->sbr[e]) continue;
        const int32_t lead = sbrEncGetAnalysisLead(enc->sbr[e].get());
        // The prefill uses the delay before this element's own share is added, so the addition at
        // the end of the loop must stay there. A delay of 3000, a lead of 100 and a span of 640
        // give 2461 frames. A negative result fails the build.
        const int32_t prefill = parametric ? 0 : delay + lead - sbrEncGetAnalysisSpan(enc->sbr[e].get()) + 1;
        if (prefill < 0 || !ruqcEncRingCreate(&enc->elementRing[e], enc->frameLength + prefill, enc->frameLength,
                                              elementChannels[e], prefill))
            return 0;
        delay += SBR_ELEMENT_DELAY + lead + enc->frameLength;
    }
    if (!sbrMode) delay += enc->layout[0].elementCount * CORE_FRAME_SAMPLES;
    int32_t pad = 0;
    // On the parametric path the pad is 1982 - 961 = 1021, which makes the input ring 3069 frames
    // long. The pad also counts in the reported delay. Core-only coding has none.
    if (sbrMode && pathDelay < INPUT_ALIGNMENT) {
        pad = INPUT_ALIGNMENT - pathDelay;
        delay += pad;
    }
    if (!ruqcEncRingCreate(&enc->inputRing, 2048 + pad, 2048, static_cast<int32_t>(enc->inputChannels), pad))
        return 0;
    if (withInputConverter) {
        // Half the lower of the two rates is the highest frequency both can carry: 22050 Hz when
        // going from 48000 to 44100. The automatic low-pass cuts at the core's bandwidth instead.
        const uint32_t lowerRate = std::min(enc->inputRate, enc->frameRate);
        const float cutoff = enc->autoTool ? enc->coreBandwidth[last] : 0.5f * static_cast<float>(lowerRate);
        // Stereo averaged to mono before the converter is converted as one channel.
        const int32_t channels = enc->coreInputKind == CORE_INPUT_MONO ? 1 : static_cast<int32_t>(enc->inputChannels);
        if (!ruqcEncRateStageCreate(&enc->inputConverter, channels, channels * enc->frameLength,
                                    static_cast<int32_t>(enc->inputRate), static_cast<int32_t>(enc->frameRate), cutoff))
            return 0;
        // The delay so far counts samples at the frame rate and is reported in input samples,
        // rounded up. A delay of 1000 at 44100 Hz becomes 1089 at 48000 Hz, and the converter's
        // own delay is then added unscaled.
        const uint64_t scaled = static_cast<uint64_t>(enc->inputRate) * static_cast<uint64_t>(delay);
        delay = static_cast<int32_t>((scaled + enc->frameRate - 1) / enc->frameRate) +
                ruqcEncRateStageDelay(&enc->inputConverter);
    }

    enc->scratch = zeroedArray<int16_t>(SCRATCH_SAMPLES);
    if (!enc->scratch) return 0;
    enc->delay = delay;
    enc->bandwidth.delayOut = delay;
    enc->frameCounter = 0;
    enc->finished = 0;
    return 1;
}

}  // namespace

sbrPayloadOwner sbrPayloadCreate(int32_t capacityBits) {
    sbrPayloadOwner payload = zeroedRecord<sbrPayloadStore>();
    if (!payload) return nullptr;
    payload->ownCoreBuffer = bitBufCreate(capacityBits);
    payload->ownEnhancedBuffer = bitBufCreate(capacityBits);
    payload->ownCandidates = zeroedArray<float>(CANDIDATE_FLOATS);
    // Returning null here frees whichever parts were made, since the record owns them.
    if (!payload->ownCoreBuffer || !payload->ownEnhancedBuffer || !payload->ownCandidates) return nullptr;
    // The base record holds plain pointers into the owned blocks, so they stay valid for as long
    // as this record lives.
    payload->coreBuffer = payload->ownCoreBuffer.get();
    payload->enhancedBuffer = payload->ownEnhancedBuffer.get();
    payload->candidates = payload->ownCandidates.get();
    return payload;
}

void ruqcEncReleaseStages(ruqcEncoder* enc) {
    // The configuration, transport, bandwidth and SBR settings are kept, so the stages can be
    // rebuilt from them.
    enc->built = 0;
    enc->scratch.reset();
    coreEncClose(&enc->core);
    enc->inputRing = ruqcEncRing{};
    for (auto& ring : enc->elementRing) ring = ruqcEncRing{};
    ruqcEncRateStageRelease(&enc->inputConverter);
    ruqcEncRateStageRelease(&enc->sbrDownsampler);
    for (int32_t e = 0; e < LAYOUT_MAX_ELEMENTS; ++e) {
        // The SBR encoder was created with a pointer to its payload, so it goes first.
        enc->sbr[e].reset();
        enc->sbrPayload[e].reset();
    }
    enc->frameBuffer = ruqcEncFrameBuffer{};
}

int32_t ruqcEncBuildStages(ruqcEncoder* enc) {
    // Without this a core-only build after an SBR one would still find the old SBR elements and
    // make rings for them.
    ruqcEncReleaseStages(enc);
    enc->built = buildStages(enc);
    return enc->built;
}

float ruqcEncSnapCrossover(float below, float at, float above, float x, int32_t coreRate) {
    const float lo = below;
    // When both lower edges were moved down to the same border, the next one up serves as the
    // upper candidate. For 5000, 5000 and 5500 around 5300 the choice is between 5000 and 5500,
    // and 5500 wins at 200 Hz against 300.
    const float hi = at < lo + 1.0f ? above : at;
    const float toHi = std::fabs(hi - x);
    const float toLo = std::fabs(x - lo);
    if (std::fabs(toHi - toLo) >= 10.0f) return toHi < toLo ? hi : lo;
    // Nearly equal distances favour the upper border. At a core rate of 22050 Hz an upper border
    // of 11024 Hz or more gives way to the lower.
    return hi >= static_cast<float>(coreRate) * 0.5f - 1.0f ? lo : hi;
}

// Left to themselves, members are destroyed in reverse order of declaration, which would free the
// payloads before the SBR encoders created with them.
ruqcEncoder::~ruqcEncoder() { ruqcEncReleaseStages(this); }

ruqcEncoder* ruqcEncCreate(uint32_t inputRate, uint32_t inputChannels, int32_t streams) {
    if (std::find(std::begin(INPUT_RATES), std::end(INPUT_RATES), inputRate) == std::end(INPUT_RATES) ||
        inputChannels > MAX_INPUT_CHANNELS)
        return nullptr;
    // The owner frees the half-made instance on each early return below. On success it is handed
    // to the caller as a raw pointer.
    std::unique_ptr<ruqcEncoder> enc = zeroedRecord<ruqcEncoder>();
    if (!enc) return nullptr;
    // Settings are made for each possible element, so a later change to two elements needs no
    // allocation.
    for (auto& cfg : enc->sbrConfigs) {
        cfg = zeroedRecord<sbrConfig>();
        if (!cfg) return nullptr;
        sbrConfigDefaults(cfg.get(), 0, 2, CORE_FRAME_SAMPLES);
    }
    // Values other than 2 mean one stream.
    enc->streamCount = streams == 2 ? 2 : 1;
    enc->inputRate = inputRate;
    enc->inputChannels = inputChannels;
    enc->transport = DEFAULT_TRANSPORT;
    enc->bandwidth = DEFAULT_BANDWIDTH;
    if (!ruqcEncDefaultConfig(static_cast<int32_t>(inputRate), static_cast<int32_t>(inputChannels),
                              enc->streamCount, &enc->config))
        return nullptr;
    // Tuning fills the SBR settings that the stage build passes to the element encoders, so it has
    // to run first.
    if (enc->config.codingMode == 1 && !ruqcEncTuneElements(enc.get(), sbrTuningCaller::create)) return nullptr;
    if (enc->config.frameBits[0] == 0 || !ruqcEncBuildStages(enc.get())) return nullptr;
    // strncpy also zeroes the rest of the field.
    std::strncpy(enc->dateText, "Jul  4 2008", sizeof enc->dateText);
    std::strncpy(enc->versionText, "1.7.4", sizeof enc->versionText);
    return enc.release();
}

int32_t ruqcEncTuneElements(ruqcEncoder* enc, sbrTuningCaller caller) {
    const ruqcEncConfig& c = enc->config;
    const int32_t channels1 = modeChannels(c.channelMode[0]);
    const int32_t channels2 = modeChannels(c.channelMode[1]);
    // In mode 5 two elements are tuned as one channel each. Otherwise a single element is tuned
    // with the channel counts of both streams.
    const int32_t elements = c.channelMode[0] == 5 ? 2 : 1;
    for (int32_t e = 0; e < elements; ++e) {
        const int32_t perElement1 = elements == 2 ? 1 : channels1;
        const int32_t perElement2 = elements == 2 ? 1 : channels2;
        if (sbrTuneElement(enc->sbrConfigs[e].get(), &c, perElement1, perElement2, caller) != 0) return 0;
    }
    return 1;
}

int32_t ruqcEncConfigure(ruqcEncoder* enc, ruqcEncConfig* config) {
    if (!enc || !config || config->quality != 0) return 0;
    // A nonzero second frame size is what marks a two-stream record here.
    const bool twoStreams = config->frameBits[1] != 0;
    auto sizesFit = [&]() {
        // The limits are bits per frame. With SBR at 44100 Hz, 376 bits per 2048 samples is about
        // 8096 bit/s. Coding modes other than 1 and 2 have no limit here.
        const uint32_t first = config->frameBits[0];
        if (config->codingMode == 1)
            return first >= 376 && first <= 4496 &&
                   (!twoStreams || (config->frameBits[1] >= 552 && config->frameBits[1] <= 3400));
        if (config->codingMode == 2) return first >= 2232 && first <= 3720;
        return true;
    };
    ruqcEncConfig effective = *config;
    if (config->frameBits[0] == 0 || (config->sampleRate != 0 && config->codingMode != 0)) {
        // The last stream decides how many input channels are needed, and a sample rate above the
        // input rate is refused.
        const int32_t lastMode = config->channelMode[twoStreams ? 1 : 0];
        if (!sizesFit() || static_cast<uint32_t>(modeChannels(lastMode)) > enc->inputChannels ||
            config->sampleRate > enc->inputRate)
            return 0;
    } else {
        // A record that leaves the rate or the coding mode open never completes: the
        // completion accepts only 44100 Hz with SBR.
        if (!sizesFit()) return 0;
        // Starting from an empty record, only the fields copied below survive from the caller; the
        // completion works from those.
        effective = ruqcEncConfig{};
        for (int32_t s = 0; s < 2; ++s) {
            effective.frameBits[s] = config->frameBits[s];
            effective.channelMode[s] = config->channelMode[s];
        }
        effective.sampleRate = config->sampleRate;
        effective.codingMode = config->codingMode;
        effective.optionWord = config->optionWord;
        if (!ruqcEncCompleteConfig(static_cast<int32_t>(enc->inputChannels), static_cast<int32_t>(enc->inputRate),
                                   &effective))
            return 0;
    }
    // Reset before the build because the crossovers read the requested bandwidth: a value set
    // earlier does not carry over to a new configuration.
    enc->bandwidth.requestedBandwidth = 0.0f;
    enc->bandwidth.delayOut = 0;
    enc->bandwidth.effectiveBandwidth = 0.0f;
    // Refusals above leave the instance as it was. From here the new record stays in place even
    // when tuning or the build fails.
    enc->config = effective;
    if (effective.codingMode == 1 && !ruqcEncTuneElements(enc, sbrTuningCaller::configure)) return 0;
    *config = effective;
    // The caller's record has already received the effective values, so it holds them even if this
    // build fails.
    return ruqcEncBuildStages(enc);
}
