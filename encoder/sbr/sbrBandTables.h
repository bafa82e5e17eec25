// The QMF band borders every SBR stage works on: start and stop bands, the master table,
// the high- and low-resolution envelope tables and the noise-floor table, and the
// conversions of start and stop indices to Hz.
#pragma once

#include "encoder/base/errorDescriptor.h"
#include "encoder/sbr/sbrHeader.h"

#include <cstdint>

inline constexpr int32_t SBR_MAX_MASTER_BORDERS = 49;
inline constexpr int32_t SBR_MAX_NOISE_BANDS = 5;

// A table of n bands holds n + 1 borders; every value is a QMF band number 0..64.
struct sbrBandTables {
    int32_t sbrRangeBands;  // k2 - kx
    int32_t kx;             // first QMF band of the SBR range
    int32_t k2;             // QMF band just above it
    int32_t masterTable[SBR_MAX_MASTER_BORDERS];
    int32_t masterBands;
    int32_t lowTable[SBR_MAX_MASTER_BORDERS];
    int32_t highTable[SBR_MAX_MASTER_BORDERS];
    int32_t lowBands;
    int32_t highBands;
    int32_t noiseTable[SBR_MAX_NOISE_BANDS + 1];
    int32_t noiseBandCount;
};

// k0 of a start index 0..15 at an SBR rate.
int32_t sbrStartBand(int32_t startFreq, int32_t sampleRate, int32_t variant);
// k2 of a stop index 0..13 at an SBR rate.
int32_t sbrStopBand(int32_t stopFreq, int32_t sampleRate);
// Band edges in Hz, rounded; -1 for a start index above 15 or a stop index above 13.
int32_t sbrStartFreqHz(uint32_t startFreq, int32_t sampleRate, int32_t variant);
int32_t sbrStopFreqHz(uint32_t stopFreq, int32_t sampleRate);

// k0 and k2 of a header's indices, with the range limits of the rate.
const errorDescriptor* sbrStartStopBands(int32_t sampleRate, int32_t startFreq, int32_t stopFreq, int32_t* k0,
                                         int32_t* k2, int32_t variant);
// The master borders from k0 to k2, linear (freqScale 0) or logarithmic.
const errorDescriptor* sbrMasterTable(int32_t* borders, int32_t* bandCount, int32_t k0, int32_t k2,
                                      int32_t freqScale, int32_t alterScale);
// The derived tables from the header; withMaster 0 keeps the master table as it stands.
// A refusal leaves the tables partly updated.
const errorDescriptor* sbrUpdateBandTables(sbrBandTables* tables, const sbrHeaderData* header, int32_t sampleRate,
                                           int32_t variant, int32_t withMaster);

// The first high-resolution band at or above the lower border of low-resolution band i.
int32_t sbrLowToHighBand(int32_t lowBand, const sbrBandTables* tables);

// The largest stop index (at most 13) whose SBR range still fits above start index s.
int32_t sbrMaxStopIndex(int32_t startFreq, int32_t sampleRate, int32_t variant);
