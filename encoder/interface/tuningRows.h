// The rows of the SBR tuning table that the encoder reaches: those of its 22050 Hz core,
// each with its index in the full table. The rows of other core rates are not carried;
// a search for them finds nothing.
#pragma once

#include <cstdint>

struct sbrTuningRow {
    int32_t index;       // position in the full table
    int32_t tableSet;
    int32_t fromRate;    // bit/s, inclusive
    int32_t toRate;      // bit/s, exclusive
    int32_t optionKey;
    int32_t coreRate;
    int32_t channelClass;
    int32_t startFreq;
    int32_t startFreqAlt;
    int32_t stopFreq;
    int32_t stopFreqAlt;
    int32_t noiseBands;
    int32_t noiseFloorFactor;
    int32_t noiseFloorParam;
    int32_t stereoMode;
    int32_t freqScale;
    int32_t xoverBand;
};

inline constexpr int32_t SBR_TUNING_TABLE_ROWS = 117;

inline constexpr sbrTuningRow sbrTuningRows[] = {
    {18, 0, 8000, 11369, 0, 22050, 1, 1, 1, 1, 1, 1, 0, 6, 0, 3, 0},
    {19, 0, 11369, 16000, 0, 22050, 1, 3, 1, 4, 4, 1, 0, 6, 0, 3, 0},
    {20, 0, 16000, 18000, 0, 22050, 1, 3, 1, 5, 4, 1, 0, 6, 0, 3, 0},
    {21, 0, 18000, 22000, 0, 22050, 1, 4, 4, 8, 5, 2, 0, 6, 0, 2, 0},
    {22, 0, 22000, 28000, 0, 22050, 1, 7, 6, 8, 6, 2, 0, 6, 0, 2, 0},
    {23, 0, 28000, 36000, 0, 22050, 1, 10, 10, 9, 9, 2, 0, 3, 0, 2, 0},
    {24, 0, 36000, 44000, 0, 22050, 1, 11, 11, 10, 10, 2, 0, 3, 0, 1, 0},
    {25, 0, 44000, 64001, 0, 22050, 1, 13, 13, 12, 12, 2, 0, 3, 0, 1, 0},
    {77, 0, 16000, 24000, 0, 22050, 2, 2, 1, 1, 0, 1, 0, -3, 3, 3, 0},
    {78, 0, 24000, 28000, 0, 22050, 2, 5, 4, 6, 5, 1, 0, -3, 3, 3, 0},
    {79, 0, 28000, 32000, 0, 22050, 2, 5, 4, 8, 7, 2, 0, -3, 3, 2, 0},
    {80, 0, 32000, 36000, 0, 22050, 2, 7, 6, 8, 7, 2, 0, -3, 3, 2, 0},
    {81, 0, 36000, 44000, 0, 22050, 2, 10, 10, 9, 9, 2, 0, -3, 3, 2, 0},
    {82, 0, 44000, 52000, 0, 22050, 2, 12, 12, 9, 9, 3, 0, -3, 3, 2, 0},
    {83, 0, 52000, 60000, 0, 22050, 2, 13, 13, 10, 10, 3, 0, -3, 3, 1, 0},
    {84, 0, 60000, 76000, 0, 22050, 2, 14, 14, 12, 12, 3, 0, -3, 1, 1, 0},
    {85, 0, 76000, 128001, 0, 22050, 2, 14, 14, 12, 12, 3, 0, -3, 1, 1, 0},
};
