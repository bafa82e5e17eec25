// Set-up of the psychoacoustic model for every element of the last stream: the rates of
// both streams, the tunings of both block types with their TNS, and the channels' state.
#include "encoder/psy/psyModel.h"

#include <algorithm>
#include <cstring>

namespace {

// The check that no element's bandwidth lies above the Nyquist frequency; with the
// dynamic core bandwidth the last stream's first long bandwidth follows its widest line.
int32_t dynamicBandwidthSetup(psyModel* model, int32_t sampleRate, const psyStreamLayout* layouts,
                              float* lastBandwidths, int32_t sbrActive, const psyDynamicBandwidth* dynamic,
                              int32_t lastChannels) {
    float check = std::max(lastBandwidths[0], lastBandwidths[1]);
    model->bandwidthFollowsPe = 0;
    if (sbrActive != 0 && dynamic != nullptr && dynamic->enable != 0) {
        model->bandwidthFollowsPe = 1;
        // Without a control, or when its initialisation fails, the flag is taken back and the
        // bandwidth stays as the caller gave it.
        if (model->bandwidthControl != nullptr &&
            coreBandwidthInit(model->bandwidthControl, sampleRate, layouts[0].bitRate, lastChannels, dynamic->minBandwidth,
                              dynamic->allowedBandwidths, dynamic->allowedCount) == 0) {
            // Writes into the caller's bandwidth table, so the tunings built afterwards use it. A
            // maxLine of 80 at 24000 Hz stands for 640 long-block lines, or 7500 Hz.
            lastBandwidths[0] = static_cast<float>(model->bandwidthControl->maxLine) * 8.0f *
                                static_cast<float>(sampleRate) / 2048.0f;
        } else {
            model->bandwidthFollowsPe = 0;
        }
        // The long bandwidth now has to keep a 5 percent margin, also after a fallback: at 48000
        // Hz it may reach about 22857 Hz.
        check = 1.05f * lastBandwidths[0];
    }
    return check > static_cast<float>(sampleRate) / 2.0f ? 1 : 0;
}

}  // namespace

int32_t psyElementInit(psyModel* model, int32_t sampleRate, const psyStreamLayout* layouts, int32_t tnsEnableMask,
                       float (*bandwidths)[4], int32_t sbrActive, int32_t independentChannels, int32_t optionWord,
                       const psyDynamicBandwidth* dynamic, int32_t streamCount, int32_t monoCoreStereoEnh,
                       int32_t parametricStereo) {
    const int32_t last = streamCount - 1;
    const psyStreamLayout& lastLayout = layouts[last];
    int32_t lastChannels = 0;
    for (int32_t e = 0; e < lastLayout.elementCount; ++e) {
        lastChannels += lastLayout.element[e].channels;
    }
    // Runs before the loop because it may replace bandwidths[last][0], which the maximum and the
    // tunings below read.
    if (dynamicBandwidthSetup(model, sampleRate, layouts, bandwidths[last], sbrActive, dynamic, lastChannels) != 0) {
        return 1;
    }

    for (int32_t i = 0; i < lastLayout.elementCount; ++i) {
        const psyElementLayout& core = layouts[0].element[i];
        const psyElementLayout& element = lastLayout.element[i];
        const bool withSbr = sbrActive != 0 && element.kind != PSY_ELEMENT_LFE;
        int32_t r0 = core.bitRate;
        if (withSbr) {
            // Rate withheld from the core while SBR is active: a pair at 48000 bit/s keeps 43000,
            // a single channel with parametric stereo at 24000 keeps 19500.
            r0 -= 2500 * core.channels + (parametricStereo != 0 ? 2000 : 0);
        }
        int32_t rT = r0;
        for (int32_t s = 1; s < streamCount; ++s) {
            rT += layouts[s].element[i].bitRate;
        }
        // A mono core at 24000 with a stereo enhancement of 24000 and SBR gives r0 21500 and rT
        // 43000, so both per-channel rates come to 21500.
        if (withSbr && monoCoreStereoEnh != 0) {
            rT -= 2500;
        }
        const int32_t coreRate = r0 / core.channels;
        const int32_t totalRate = rT / element.channels;

        psyTuning* config = model->config[i];
        // Taken over both block types so that long and short blocks share one lowpass frequency.
        const float bwMax = std::max(bandwidths[last][2 * i], bandwidths[last][2 * i + 1]);
        for (int32_t type = 0; type < 2; ++type) {
            const int32_t blockType = type == 0 ? 0 : PSY_BLOCK_SHORT;
            psyTuning& t = config[type];
            // psyTuningInit clears the whole record and sets the band layout, so it has to run
            // before the TNS set-up that is handed t; the order of the || operands ensures this.
            // Mask value 2 stands for long blocks and 1 for short ones.
            if (psyTuningInit(coreRate, totalRate, sampleRate, bandwidths[0][2 * i + type],
                              bandwidths[last][2 * i + type], streamCount, bwMax, blockType, independentChannels,
                              optionWord, &t) != 0 ||
                tnsConfigInit(rT, sampleRate, element.channels, blockType, &t.tnsChannel, t, -1,
                              tnsEnableMask & (type == 0 ? 2 : 1)) != 0) {
                return 1;
            }
        }
        if (streamCount >= 2 && monoCoreStereoEnh != 0) {
            // The mid signal's filter serves the core band; the channels' own filters
            // work only above it, and not at all when too few bands lie there.
            for (int32_t type = 0; type < 2; ++type) {
                psyTuning& t = config[type];
                if (tnsConfigInit(r0, sampleRate, 1, type == 0 ? 0 : PSY_BLOCK_SHORT, &t.tnsMid, t,
                                  t.bandsBelowCoreLimit, tnsEnableMask & (type == 0 ? 2 : 1)) != 0) {
                    return 1;
                }
                t.tnsMid.adaptiveStart = 0;
                tnsConfig& own = t.tnsChannel;
                own.startBand = own.analysisStartBand = own.lowFactorBand = t.bandsBelowCoreLimit;
                own.startLine = own.analysisStartLine = t.swbOffset[t.bandsBelowCoreLimit];
                // With a core limit of 37 bands, an enhanced limit of 40 switches the filters off
                // and 41 leaves them as they were.
                if (t.bandsBelowEnhLimit - t.bandsBelowCoreLimit <= 3) {
                    own.active = 0;
                }
            }
        }
        for (int32_t c = 0; c < element.channels; ++c) {
            psyChannelWork* ch = model->channel[element.firstChannel + c];
            std::fill(ch->delayLine, ch->delayLine + PSY_DELAY_LENGTH, 0.0f);
            transientInit(&ch->transient, rT, element.channels);
            // The first block has no predecessor, so the pre-echo memory starts from the long
            // blocks' thresholds in quiet, also when that block turns out short.
            std::copy(config[0].bandQuietThreshold, config[0].bandQuietThreshold + 64, ch->prevThreshold);
        }
    }
    return 0;
}
