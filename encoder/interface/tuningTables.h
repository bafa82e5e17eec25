// The encoder's tuning: the SBR element configuration with its defaults, the channel-mode
// mappings, the default bit rates, the SBR tuning table with its searches, the tuning of
// one element and the completion of an encoder configuration.
#pragma once

#include "encoder/interface/ruqcEncConfig.h"

#include <cstdint>

// Configuration of one SBR element: 57 words. Words the tuning sets are marked T.
struct sbrConfig {
    int32_t totalBitRate;       // T: rate per channel x channels
    int32_t channels;           // T: 1 or 2
    int32_t coreRate;           // T: core sampling rate in Hz
    int32_t referenceBitRate;   // T: reference of the frame-split threshold's bit-rate ratio
    int32_t coreFrameLength;
    int32_t variant;            // table set; 99 makes the tuning fail
    float headerPeriod;         // seconds between SBR headers
    float headerOffset;         // phase of the header timer, seconds
    int32_t reserved8;
    int32_t crcFlag;
    int32_t bandwidthAdaptationAllowed;
    int32_t reserved11;
    int32_t lowRateSwitchA;     // harmonic compensation; cleared for low rates
    int32_t staticFraming;      // frequency resolution of FIXFIX frames; cleared for low rates
    float transientThreshold;
    float transientPeakFactor;
    int32_t noiseFloorFactors[5];
    int32_t optionFlag;         // T: the alternative thresholds are in force
    int32_t rateRatio;          // 1, or 2 for dual rate
    int32_t ampRes;
    int32_t noiseFloorParam;    // T
    int32_t explicitBandwidth;  // Hz; 0: from the stop frequency
    int32_t reserved26;
    int32_t frameGenSettings[5];  // spread, fixedGrid, fixed-grid envelope exponent, fill before, fill after
    int32_t stereoMode;         // T
    int32_t deltaTimeCoding;
    float deltaFreqBiasStart;
    float deltaFreqBiasStep;
    int32_t inverseFilteringSetting;
    int32_t harmonicsDetection;  // 2 on, 4 off
    int32_t patchMode;
    int32_t reserved39;
    int32_t startFreq;          // T
    int32_t stopFreq;           // T
    int32_t coreFlag;
    int32_t parametricStereo;
    int32_t psSetting;          // 1 coherence only, 2 intensity only, else both
    int32_t bandwidthAdaptation;
    int32_t lowestStartFreq;    // lowest start index for crossover candidates
    int32_t splitMode;          // 1: the element's SBR data is split between the two streams
    int32_t halfRateQmf;
    int32_t freqScale;          // T
    int32_t alterScale;
    int32_t xoverBand;          // T
    int32_t noiseBands;         // T
    int32_t limiterBands;
    int32_t limiterGains;
    int32_t interpolFreq;
    int32_t smoothingMode;
};
static_assert(sizeof(sbrConfig) == 57 * 4, "sbrConfig is 57 words");

// Channels a channel mode needs (0 for an unknown mode), its tuning code and the code's
// channel class (0: refused).
int32_t ruqcEncModeChannels(int32_t channelMode);
int32_t ruqcEncTuningCode(int32_t channelMode);
int32_t ruqcEncTuningClass(int32_t tuningCode);
// 1 channel: mono, 2: stereo, others 0.
int32_t ruqcEncDefaultChannelMode(int32_t channels);
// Default bit rate of a new instance by input rate; 0 for an unknown rate.
int32_t ruqcEncDefaultBitRate(int32_t sampleRate, int32_t channels);

// 0, or -1 when the rate ratio is not 1 or 2 or the variant not 0.
int32_t sbrConfigDefaults(sbrConfig* cfg, int32_t variant, int32_t rateRatio, int32_t coreFrameLength);

// The row of the tuning table for (table set, bit rate, class, core rate); with the
// halving switch the rate is halved and the class becomes 1. -1 when none matches.
int32_t sbrTuningFindRow(int32_t tableSet, uint32_t bitRate, int32_t channelClass, int32_t coreRate,
                         int32_t halving, int32_t optionKey);
// The first candidate core rate (48000 down to 8000, at most half the output rate) with a
// matching row: 1 and *coreRate, else 0.
int32_t sbrTuningFindCoreRate(int32_t tableSet, uint32_t bitRate, int32_t tuningCode, int32_t outputRate,
                              int32_t* coreRate, int32_t optionKey);

// An entry of a tuning list: a rate range, option and core rate, a key, and a record
// whose first word is its core rate (or null).
struct sbrTuningListEntry {
    int32_t lowerRate;   // inclusive
    int32_t upperRate;   // exclusive
    int32_t option;
    int32_t coreRate;
    int32_t key;
    const int32_t* record;
};
// The record of the first entry matching key, option, core rate and rate: null when the
// entry holds none, when its record is for another core rate, or when nothing matches.
const int32_t* sbrTuningFindListEntry(const sbrTuningListEntry* list, int32_t count, uint32_t bitRate,
                                      int32_t coreRate, int32_t option, int32_t key);

// Sets the tuned words of one element from its row. 0, or -1 for variant 99, code 0 or
// no row.
int32_t sbrConfigTune(sbrConfig* cfg, uint32_t bitRate, int32_t tuningCode, int32_t elementChannels, int32_t coreRate,
                      int32_t referenceBitRate, int32_t quality, int32_t alternative, int32_t rateRatio,
                      int32_t optionKey);

// Who tunes an element: the floor of a parametric-stereo stream's SBR rate differs.
enum class sbrTuningCaller { create, configure };

// Tunes one element of stream 1 (channels1 of its channels) for the configuration, and
// with two streams merges the tuning for stream 2 (channels2). 0, or -1.
int32_t sbrTuneElement(sbrConfig* cfg, const ruqcEncConfig* config, int32_t channels1, int32_t channels2,
                       sbrTuningCaller caller);

// Completes a coding-mode-1 configuration at 44100 Hz: decides channel mode 0 and checks
// that SBR can run at the rate. 1 or 0.
int32_t ruqcEncCompleteConfig(int32_t inputChannels, int32_t inputRate, ruqcEncConfig* config);

// The configuration a new instance starts from: default frame budgets per stream, SBR at
// 44100 Hz, then the completion. 1 or 0.
int32_t ruqcEncDefaultConfig(int32_t inputRate, int32_t inputChannels, int32_t streams, ruqcEncConfig* config);
