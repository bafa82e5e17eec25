// One frame of one channel element through the psychoacoustic model, into the outputs of
// the last stream and, with two streams, of the core stream.
#include "encoder/psy/psyModel.h"

#include "encoder/filterbank/mdctFilterbank.h"
#include "encoder/psy/psyStages.h"

#include <algorithm>

namespace {

// Every other window sequence counts as long. The answer is settled only once transientPairSync
// has run.
bool isShortBlock(const psyChannelWork* ch) { return ch->transient.windowSequence == EIGHT_SHORT; }

int32_t bandsBelow(const int32_t* offsets, int32_t count, int32_t line) {
    int32_t n = 0;
    while (n < count && offsets[n] < line) {
        ++n;
    }
    return n;
}

// TNS of every analysed channel; a mono core under a stereo enhancement first takes the
// mid signal's filter into the core output, the channels' own filters then work above it.
void temporalNoiseShaping(int32_t coreChannels, int32_t lastChannels, int32_t n, psyChannelWork* const* ch,
                          tnsWork* const* tnsWorks, tnsWork* tnsWorkMid, const psyTuning* config,
                          psyChannelResult* coreOut, psyChannelResult* enhOut, float* scratch) {
    const bool monoCore = coreChannels == 1 && lastChannels == 2;
    if (monoCore) {
        const psyTuning& layout = config[isShortBlock(ch[0]) ? 1 : 0];
        if (isShortBlock(ch[0])) {
            tnsShortMid(ch[0], ch[1], layout.tnsMid, layout, tnsWorkMid, &coreOut[0].tnsResult, scratch);
        } else {
            tnsLongMid(ch[0], ch[1], layout.tnsMid, layout, tnsWorkMid, &coreOut[0].tnsResult, scratch);
        }
    }
    // A mono core's output already holds the mid filter, so the channels' own results go to the
    // enhanced outputs.
    psyChannelResult* out = monoCore ? enhOut : coreOut;
    for (int32_t c = 0; c < n; ++c) {
        const psyTuning& layout = config[isShortBlock(ch[c]) ? 1 : 0];
        // Channel 1 is handed channel 0's work when a common window is allowed, so channel 0 has
        // to be filtered first.
        const tnsWork* first = c == 1 && config[0].independentChannels == 0 ? tnsWorks[0] : nullptr;
        if (isShortBlock(ch[c])) {
            tnsShortChannel(ch[c], layout.tnsChannel, layout, tnsWorks[c], first, &out[c].tnsResult, scratch);
        } else {
            tnsLongChannel(ch[c], layout.tnsChannel, layout, tnsWorks[c], first, &out[c].tnsResult, scratch);
        }
    }
}

// The last stream's band layout of a long channel.
void longLayout(psyChannelWork* ch, const psyTuning& config) {
    ch->bandCount = config.bandCount;
    ch->bandsActive = ch->isLfe != 0 ? config.bandsBelowLfeLimit : config.bandsBelowEnhLimit;
    // Measured on the spectrum as it stands, so the bandwidth cut must already have been applied.
    ch->maxSfb = psyHighestUsedBand(ch->spectrum, config.swbOffset, config.bandCount);
    std::copy(config.swbOffset, config.swbOffset + config.bandCount + 1, ch->swbOffset);
    std::copy(config.bandMinSnrCore, config.bandMinSnrCore + 64, ch->bandMinSnrCore);
    std::copy(config.bandMinSnrEnh, config.bandMinSnrEnh + 64, ch->bandMinSnrEnh);
}

// The larger value is taken so that neither channel loses a band it uses: 40 and 36 both become
// 40.
void shareMaxSfb(psyChannelWork* const* ch) { ch[0]->maxSfb = ch[1]->maxSfb = std::max(ch[0]->maxSfb, ch[1]->maxSfb); }

void buildOutputs(psyChannelWork* const* ch, int32_t count, bool core, psyChannelResult* out) {
    for (int32_t c = 0; c < count; ++c) {
        // The layout is read from the channel as it is at this moment; only the minimum SNR
        // depends on the stream. That is why the enhanced outputs have to be built before the core
        // cut changes the channels.
        psyBuildOutput(ch[c], core ? ch[c]->bandMinSnrCore : ch[c]->bandMinSnrEnh, ch[c]->bandCount,
                       ch[c]->bandsActive, ch[c]->maxSfb, ch[c]->swbOffset, &out[c]);
    }
}

}  // namespace

// The stages work in place on the channel records: block switching, transform, TNS, energies and
// thresholds, then the cut to the last stream's bandwidth. Only after the enhanced outputs are
// built are the same records cut down for the core, so one analysis serves both streams.
int32_t psyMain(int32_t coreChannels, int32_t lastChannels, psyChannelWork* const* channels, tnsWork* const* tnsWorks,
                tnsWork* tnsWorkMid, psyTuning* config, psyChannelResult* coreOut, psyElementResult* coreElement,
                psyChannelResult* enhOut, psyElementResult* enhElement, float* scratch, int32_t bandwidthFollowsPe,
                coreBandwidthControl* bandwidthControl, int32_t streamCount) {
    psyChannelWork* const* ch = channels;
    psyTuning& longConfig = config[0];
    psyTuning& shortConfig = config[1];
    const bool twoStreams = streamCount >= 2;
    // With two streams the last one's channels are analysed, even if the core is mono; the core is
    // derived from them.
    const int32_t n = twoStreams ? lastChannels : coreChannels;
    const int32_t commonWindowAllowed = longConfig.independentChannels == 0 ? 1 : 0;

    for (int32_t c = 0; c < n; ++c) {
        ch[c]->transient.newestSamples = ch[c]->delayLine + PSY_DELAY_NEWEST;
        transientDecide(&ch[c]->transient, ch[c]->isLfe);
    }
    // Follows both channels' own decisions; from here on the window sequences choose the long or
    // short path of the stages.
    transientPairSync(&ch[0]->transient, n == 2 ? &ch[1]->transient : nullptr, n, commonWindowAllowed, ch[0]->isLfe);
    for (int32_t c = 0; c < n; ++c) {
        if (isShortBlock(ch[c])) {
            psyShortBlock(ch[c], shortConfig);
        } else {
            psyLongBlock(ch[c], longConfig);
        }
        // Moves the 1600 newest samples to the front once the block has been analysed, which frees
        // the place from PSY_DELAY_NEWEST on for the next 1024.
        std::copy(ch[c]->delayLine + 1024, ch[c]->delayLine + PSY_DELAY_LENGTH, ch[c]->delayLine);
    }

    temporalNoiseShaping(coreChannels, lastChannels, n, ch, tnsWorks, tnsWorkMid, config, coreOut, enhOut, scratch);

    for (int32_t c = 0; c < n; ++c) {
        // Waits for the second channel, because the mid and side energies need both, and the first
        // has been smeared in the pass before.
        const bool withMs = c == 1 && longConfig.independentChannels == 0;
        if (isShortBlock(ch[c])) {
            psySmearShort(ch[c], shortConfig);
            if (withMs) {
                psyMsEnergiesShort(ch[0], ch[1], shortConfig);
            }
        } else {
            psySmearLong(ch[c], longConfig);
            if (withMs) {
                psyMsEnergiesLong(ch[0], ch[1], longConfig);
            }
        }
    }

    if (bandwidthFollowsPe != 0 && bandwidthControl != nullptr) {
        int32_t allOnlyLong = 1;
        for (int32_t c = 0; c < n; ++c) {
            allOnlyLong &= ch[c]->transient.windowSequence == ONLY_LONG ? 1 : 0;
        }
        coreBandwidthUpdate(bandwidthControl, coreElement->peSmoothed, 8, allOnlyLong, &longConfig.coreBandwidthLine,
                            &shortConfig.coreBandwidthLine);
        // Both tunings are kept in step whatever this frame's block type, since they outlive the
        // frame.
        for (psyTuning* t : {&longConfig, &shortConfig}) {
            t->bandsBelowCoreLimit = bandsBelow(t->swbOffset, t->bandCount, t->coreBandwidthLine);
        }
    }

    for (int32_t c = 0; c < n; ++c) {
        if (isShortBlock(ch[c])) {
            // Short blocks are cut while the eight windows are still separate; grouping rearranges
            // the spectrum, so the later core cut uses the grouped variant.
            psyBandwidthCutShort(ch[c], shortConfig, shortConfig.enhBandwidthLine, shortConfig.bandsBelowEnhLimit);
            psyGroupShortWindows(ch[c], shortConfig, scratch);
        } else {
            psyBandwidthCutLong(ch[c], longConfig.swbOffset, longConfig.bandCount, longConfig.bandsBelowEnhLimit,
                                longConfig.enhBandwidthLine);
            longLayout(ch[c], longConfig);
        }
    }

    if (n == 2) {
        psyElementResult* element = twoStreams ? enhElement : coreElement;
        element->commonWindow = commonWindowAllowed;
        element->msMaskPresent = 0;
        if (commonWindowAllowed != 0) {
            shareMaxSfb(ch);
        }
        // For short blocks this is the count of one window, while ch[0]->bandCount covers the
        // grouped frame; for long blocks the two are equal.
        const int32_t perGroup = isShortBlock(ch[0]) ? shortConfig.bandCount : longConfig.bandCount;
        if (coreChannels == 2) {
            psyStereoDecision(ch[0], ch[1], ch[0]->bandCount, perGroup, ch[0]->maxSfb, ch[0]->swbOffset,
                              longConfig.independentChannels, tnsWorks[1]->mismatchFlag, element);
        } else if (twoStreams) {
            // The enhanced stream's mid/side choice waits until the core is quantised.
            std::fill(element->msUsed, element->msUsed + std::min(ch[0]->bandCount, int32_t{64}), 0);
            // Taken now, before the downmix and the core cut work on the same channel records.
            element->heldRatioWeight =
                psyStereoRatioWeight(ch[0]->bandEnergy, ch[1]->bandEnergy, ch[0]->bandEnergyMs, ch[1]->bandEnergyMs,
                                     ch[0]->bandThreshold, ch[1]->bandThreshold, ch[0]->bandCount, perGroup,
                                     ch[0]->maxSfb);
        }
    }

    if (twoStreams) {
        buildOutputs(ch, n, false, enhOut);
        *coreElement = *enhElement;
        if (coreChannels == 1 && lastChannels == 2) {
            psyMonoDownmix(ch[0], ch[1], *coreElement);
        }
        for (int32_t c = 0; c < coreChannels; ++c) {
            if (isShortBlock(ch[c])) {
                psyBandwidthCutGrouped(ch[c], shortConfig, shortConfig.coreBandwidthLine,
                                       shortConfig.bandsBelowCoreLimit);
            } else {
                psyBandwidthCutLong(ch[c], longConfig.swbOffset, longConfig.bandCount, longConfig.bandsBelowCoreLimit,
                                    longConfig.coreBandwidthLine);
                // The cut may have emptied upper bands, so the highest used band is searched
                // again.
                ch[c]->maxSfb = psyHighestUsedBand(ch[c]->spectrum, longConfig.swbOffset, longConfig.bandCount);
                ch[c]->bandsActive = ch[c]->isLfe != 0 ? longConfig.bandsBelowLfeLimit : longConfig.bandsBelowLowpass;
            }
        }
    }
    // The search after the core cut runs per channel and can leave different values, so they are
    // levelled again.
    if (coreChannels == 2) {
        shareMaxSfb(ch);
    }
    // With one stream this is the only output; with two it describes the channels after the core
    // cut.
    buildOutputs(ch, coreChannels, true, coreOut);
    return 0;
}
