// SBR element configuration, tuning table searches, element tuning and the completion of
// an encoder configuration.
#include "encoder/interface/tuningTables.h"

#include "encoder/sbr/sbrBandTables.h"
#include "encoder/interface/tuningRows.h"

#include <algorithm>
#include <cstring>

namespace {

// Turns a configuration's frame budgets and channel modes into SBR settings by searching a static
// table of tuning rows. ruqcEncDefaultConfig fills a configuration and hands it to
// ruqcEncCompleteConfig, which settles the channel mode and probes the table for a usable row.
// sbrTuneElement converts the budgets to bit rates and runs sbrConfigTune once per stream on the
// same sbrConfig, then merges the second result with words saved from the first. sbrConfigDefaults
// has to come before tuning, which reads the variant and split mode and can clear the low-rate
// switches but not set them again.
constexpr int32_t TUNING_VARIANT_FAIL = 99;
constexpr int32_t TUNING_REFERENCE_RATE = 24000;

// Compares the index stored in the row, not its array position; a failed search's -1 gives null as
// long as no row carries it.
const sbrTuningRow* rowAt(int32_t index) {
    for (const sbrTuningRow& row : sbrTuningRows) {
        if (row.index == index) return &row;
    }
    return nullptr;
}

// The SBR check of the completion: SBR can run at the rate with a 22050 Hz core.
bool sbrRunsAt(uint32_t bitRate, int32_t tuningCode) {
    int32_t coreRate = 0;
    // At 44100 Hz output the search starts with 22050 but may fall through to a lower rate, so a
    // match alone is not enough.
    return sbrTuningFindCoreRate(0, bitRate, tuningCode, 44100, &coreRate, 0) == 1 && coreRate == 22050;
}

}  // namespace

int32_t ruqcEncModeChannels(int32_t channelMode) {
    switch (channelMode) {
        case 1:
        case 4: return 1;
        case 2:
        case 3:
        case 5: return 2;
        default: return 0;
    }
}

// Modes 3 and 5 share code 4, which makes the row search halve the rate and look among class 1
// rows.
int32_t ruqcEncTuningCode(int32_t channelMode) {
    switch (channelMode) {
        case 1: return 1;
        case 2: return 3;
        case 3:
        case 5: return 4;
        case 4: return 2;
        default: return 0;
    }
}

int32_t ruqcEncTuningClass(int32_t tuningCode) {
    if (tuningCode == 1 || tuningCode == 2) return 1;
    if (tuningCode == 3 || tuningCode == 4) return 2;
    return 0;
}

int32_t ruqcEncDefaultChannelMode(int32_t channels) { return channels == 1 || channels == 2 ? channels : 0; }

int32_t ruqcEncDefaultBitRate(int32_t sampleRate, int32_t channels) {
    int32_t perChannel = 0;
    switch (sampleRate) {
        case 8000: perChannel = 8000; break;
        case 11025:
        case 12000: perChannel = 16000; break;
        case 16000:
        case 22050:
        case 24000:
        case 32000: perChannel = 24000; break;
        case 44100:
        case 48000: perChannel = 28000; break;
        default: return 0;
    }
    // Below 22050 Hz the rate is not scaled by channels: stereo gets 24000 in total at 16000 Hz
    // but 56000 at 44100 Hz.
    return sampleRate >= 22050 ? perChannel * channels : perChannel;
}

int32_t sbrConfigDefaults(sbrConfig* cfg, int32_t variant, int32_t rateRatio, int32_t coreFrameLength) {
    // Checked before the memset, so a refused call leaves cfg untouched.
    if ((rateRatio != 1 && rateRatio != 2) || variant != 0) return -1;
    std::memset(cfg, 0, sizeof *cfg);
    cfg->referenceBitRate = TUNING_REFERENCE_RATE;
    cfg->coreFrameLength = coreFrameLength;
    cfg->variant = variant;
    cfg->headerPeriod = 1.0f;
    cfg->headerOffset = 0.0f;
    cfg->bandwidthAdaptationAllowed = 1;
    cfg->lowRateSwitchA = 1;
    cfg->staticFraming = 1;
    cfg->transientThreshold = 6000.0f;
    cfg->rateRatio = rateRatio;
    cfg->ampRes = 1;
    cfg->noiseFloorParam = 6;
    cfg->reserved26 = 1;
    const int32_t frameGen[5] = {1, 0, 1, 1, 1};
    std::copy(frameGen, frameGen + 5, cfg->frameGenSettings);
    cfg->stereoMode = 3;
    cfg->deltaTimeCoding = 1;
    cfg->deltaFreqBiasStart = 0.3f;
    cfg->deltaFreqBiasStep = 0.3f;
    cfg->inverseFilteringSetting = 4;
    cfg->harmonicsDetection = 2;
    cfg->patchMode = 2;
    cfg->startFreq = 5;
    cfg->stopFreq = 9;
    cfg->psSetting = 3;
    cfg->freqScale = 2;
    cfg->alterScale = 1;
    cfg->noiseBands = 2;
    cfg->limiterBands = 2;
    cfg->limiterGains = 2;
    cfg->interpolFreq = 1;
    return 0;
}

int32_t sbrTuningFindRow(int32_t tableSet, uint32_t bitRate, int32_t channelClass, int32_t coreRate,
                         int32_t halving, int32_t optionKey) {
    // A stereo rate of 64000 is looked up as 32000 in class 1.
    if (halving) {
        bitRate /= 2;
        channelClass = 1;
    }
    const int32_t option = optionKey != 0 ? 1 : 0;
    for (const sbrTuningRow& row : sbrTuningRows) {
        // The upper bound is exclusive, so a rate on the border of two adjoining ranges belongs to
        // the higher one.
        if (row.tableSet == tableSet && row.channelClass == channelClass && row.optionKey == option &&
            row.coreRate == coreRate && bitRate >= static_cast<uint32_t>(row.fromRate) &&
            bitRate < static_cast<uint32_t>(row.toRate))
            return row.index;
    }
    return -1;
}

int32_t sbrTuningFindCoreRate(int32_t tableSet, uint32_t bitRate, int32_t tuningCode, int32_t outputRate,
                              int32_t* coreRate, int32_t optionKey) {
    if (outputRate < 16000) return 0;
    const int32_t channelClass = ruqcEncTuningClass(tuningCode);
    for (int32_t candidate : {48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000}) {
        // Candidates fall in rate, so those too high are skipped until one fits: for 44100 Hz
        // output, 24000 fails (48000 > 44100) and 22050 is tried first.
        if (2 * candidate > outputRate) continue;
        if (sbrTuningFindRow(tableSet, bitRate, channelClass, candidate, tuningCode == 4, optionKey) >= 0) {
            *coreRate = candidate;
            return 1;
        }
    }
    return 0;
}

const int32_t* sbrTuningFindListEntry(const sbrTuningListEntry* list, int32_t count, uint32_t bitRate,
                                      int32_t coreRate, int32_t option, int32_t key) {
    const int32_t wanted = option != 0 ? 1 : 0;
    for (int32_t i = 0; i < count; ++i) {
        const sbrTuningListEntry& e = list[i];
        if (e.key != key || e.option != wanted || e.coreRate != coreRate ||
            bitRate < static_cast<uint32_t>(e.lowerRate) || bitRate >= static_cast<uint32_t>(e.upperRate))
            continue;
        // The first matching entry decides; an unusable record ends the search instead of trying
        // later entries.
        return e.record && e.record[0] == coreRate ? e.record : nullptr;
    }
    return nullptr;
}

int32_t sbrConfigTune(sbrConfig* cfg, uint32_t bitRate, int32_t tuningCode, int32_t elementChannels, int32_t coreRate,
                      int32_t referenceBitRate, int32_t /*quality*/, int32_t alternative, int32_t /*rateRatio*/,
                      int32_t /*optionKey*/) {
    if (cfg->variant == TUNING_VARIANT_FAIL) return -1;
    const int32_t channelClass = ruqcEncTuningClass(tuningCode);
    if (channelClass == 0) return -1;
    // Divides by the code's class, not the element's channels: code 3 at 64000 gives 32000 per
    // channel, so a one-channel element totals 32000.
    const int32_t perChannel = static_cast<int32_t>(bitRate / static_cast<uint32_t>(channelClass));
    cfg->totalBitRate = perChannel * elementChannels;
    cfg->channels = elementChannels;
    cfg->coreRate = coreRate;
    cfg->referenceBitRate = referenceBitRate;

    const sbrTuningRow* row = rowAt(sbrTuningFindRow(0, bitRate, channelClass, coreRate, tuningCode == 4, 0));
    if (!row) return -1;
    const bool alternativeColumns = cfg->variant == 0 && alternative;
    cfg->startFreq = alternativeColumns ? row->startFreqAlt : row->startFreq;
    cfg->stopFreq = alternativeColumns ? row->stopFreqAlt : row->stopFreq;
    cfg->xoverBand = row->xoverBand;
    cfg->noiseBands = row->noiseBands;
    std::fill(cfg->noiseFloorFactors, cfg->noiseFloorFactors + 5, row->noiseFloorFactor);
    cfg->noiseFloorParam = row->noiseFloorParam;
    cfg->stereoMode = row->stereoMode;
    cfg->freqScale = row->freqScale;

    if (tuningCode == 4 && elementChannels == 2) cfg->stereoMode = 1;
    // Split mode has the last word on the stereo mode and also keeps the framing settings from
    // being cleared for low rates.
    if (cfg->splitMode) {
        cfg->stereoMode = 2;
    } else {
        // Code 3 counts as low up to 13999 per channel, so 28000 in total (14000 each) is not low.
        // Other codes are low below 20000, or up to and including 24000 with the alternative
        // columns.
        const bool lowRate = tuningCode == 3 ? perChannel <= 13999
                                             : perChannel < 20000 || (alternativeColumns && perChannel <= 24000);
        if (lowRate) {
            cfg->staticFraming = 0;
            cfg->frameGenSettings[3] = 0;
            cfg->frameGenSettings[4] = 0;
        }
    }
    if (cfg->variant == 0 && (alternative || perChannel < (tuningCode == 3 ? 10000 : 16000))) cfg->lowRateSwitchA = 0;
    cfg->optionFlag = alternative;
    return 0;
}

int32_t sbrTuneElement(sbrConfig* cfg, const ruqcEncConfig* config, int32_t channels1, int32_t channels2,
                       sbrTuningCaller caller) {
    const uint32_t sampleRate = config->sampleRate;
    const int32_t coreRate = static_cast<int32_t>(sampleRate / 2);
    const int32_t alternative = config->optionWord == 1 ? 1 : 0;
    const bool psCore = config->channelMode[0] == 4;

    uint32_t bitRate = ruqcEncStreamBitRate(config->frameBits[0], sampleRate);
    cfg->parametricStereo = 0;
    if (psCore) {
        const uint32_t floor = caller == sbrTuningCaller::create ? 16000u : 8000u;
        // Testing against floor + 2000 first keeps the unsigned subtraction from wrapping and the
        // result from dropping under the floor: on create, 40000 becomes 38000 and 17000 becomes
        // 16000.
        bitRate = bitRate > floor + 2000u ? bitRate - 2000u : floor;
        cfg->parametricStereo = 1;
    }
    if (sbrConfigTune(cfg, bitRate, ruqcEncTuningCode(config->channelMode[0]), channels1, coreRate,
                      TUNING_REFERENCE_RATE, 0, alternative, 2, 0) != 0)
        return -1;
    if (config->frameBits[1] == 0) return 0;

    // The second tuning overwrites these words in the same cfg, so they are saved for the merge.
    const int32_t startFirst = cfg->startFreq;
    const int32_t scaleFirst = cfg->freqScale;
    const int32_t noiseBandsFirst = cfg->noiseBands;
    bitRate = ruqcEncStreamBitRate(config->frameBits[0] + config->frameBits[1], sampleRate);
    if (psCore) bitRate -= 2000u;
    cfg->parametricStereo = config->channelMode[1] == 4 ? 1 : 0;
    // Set before the second tuning because sbrConfigTune reads it to choose the stereo mode. In
    // the 1-to-2 channel case the rate is also cut to nine tenths, 64000 to 57600.
    cfg->splitMode = 0;
    if (channels1 == 1 && channels2 == 2) {
        cfg->splitMode = 1;
        bitRate = static_cast<uint32_t>(static_cast<double>(bitRate) * 0.9);
    }
    if (sbrConfigTune(cfg, bitRate, ruqcEncTuningCode(config->channelMode[1]), channels2, coreRate,
                      TUNING_REFERENCE_RATE, 0, alternative, 2, 0) != 0)
        return -1;
    // Keeps stream 2's own start index before the next line lowers startFreq to the smaller of the
    // two.
    cfg->lowestStartFreq = cfg->startFreq;
    cfg->startFreq = std::min(startFirst, cfg->startFreq);
    // Has to follow the start merge, since the highest allowed stop index is computed from the
    // merged start.
    cfg->stopFreq =
        std::min(cfg->stopFreq, sbrMaxStopIndex(cfg->startFreq, static_cast<int32_t>(sampleRate), cfg->variant));
    // Scale 1 gives way to 2 when the first tuning had 2 or 3; a first scale of 3 is restored only
    // if the merged start index is at most 1.
    if (cfg->freqScale == 1 && scaleFirst > 1) cfg->freqScale = 2;
    if (scaleFirst == 3 && cfg->startFreq <= 1) cfg->freqScale = 3;
    if (cfg->noiseBands == 3 && noiseBandsFirst <= 2) cfg->noiseBands = 2;
    return 0;
}

int32_t ruqcEncCompleteConfig(int32_t inputChannels, int32_t inputRate, ruqcEncConfig* config) {
    if (config->frameBits[0] < 376 || config->frameBits[0] > 4496 || config->codingMode != 1 ||
        config->channelMode[0] < 0 || config->channelMode[0] > 5 || inputRate != 44100 ||
        config->sampleRate != 44100 || config->quality != 0)
        return 0;
    const uint32_t bitRate = config->frameBits[0] * 44100u / 2048u;
    bool sbrCheck = sbrRunsAt(bitRate, 1);
    // A reference, so the mode chosen below is written into config and stays there even when a
    // later check returns 0.
    int32_t& mode = config->channelMode[0];
    if (mode == 4 && (!sbrCheck || inputChannels != 2)) return 0;
    if (mode == 0) {
        if (inputChannels == 1) {
            mode = 1;
        } else if (inputChannels == 2) {
            // Two channels become stereo only above the threshold: at 34000 with SBR available,
            // option word 1 gives mono and other values give stereo.
            const uint32_t stereoAbove = !sbrCheck ? 39999u : (config->optionWord == 1 ? 35999u : 31999u);
            mode = bitRate > stereoAbove ? 2 : 1;
        } else {
            return 0;
        }
    }
    config->channelMode[1] = 2;
    // The first check used class 1 rows; modes 2 and 3 replace its result with a class 2 search,
    // so they can pass where mono failed.
    if (mode == 2 || mode == 3) sbrCheck = sbrRunsAt(bitRate, 3);
    if (!sbrCheck) return 0;
    if ((mode == 1 || mode == 4) && bitRate > 160000u) return 0;
    return 1;
}

int32_t ruqcEncDefaultConfig(int32_t inputRate, int32_t inputChannels, int32_t streams, ruqcEncConfig* config) {
    std::memset(config, 0, sizeof *config);
    const int32_t defaultRate = ruqcEncDefaultBitRate(inputRate, inputChannels);
    if (inputRate <= 0) return 0;
    // A stream beyond the requested count keeps a budget of 0, which sbrTuneElement takes as no
    // second stream. An unknown input rate also gives 0 bits, which the completion refuses as
    // below 376.
    for (int32_t s = 0; s < streams && s < 2; ++s) {
        config->frameBits[s] = static_cast<uint32_t>(defaultRate * 1024 / inputRate);
    }
    config->codingMode = 1;
    config->sampleRate = 44100;
    return ruqcEncCompleteConfig(inputChannels, inputRate, config);
}
