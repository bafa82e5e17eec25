// The AAC core's per-rate band layout for both codecs: scalefactor band offsets and
// widths of the long and short windows, the TNS band limits and the prediction band
// limit, for the twelve sampling-frequency indexes.
#pragma once

#include <cstdint>

// Sampling-frequency indexes 0..11: 96000, 88200, 64000, 48000, 44100, 32000, 24000,
// 22050, 16000, 12000, 11025 and 8000 Hz.
constexpr int32_t AAC_RATE_COUNT = 12;
// Rows of aacRateTable; the rows from AAC_RATE_COUNT on are zero.
constexpr int32_t AAC_RATE_ROWS = 16;

struct aacRateRow {
    int32_t sampleRate;
    // Band b of a long window covers lines swbOffsetLong[b] .. swbOffsetLong[b + 1] - 1;
    // the offsets rise from 0 to 1024 over numSwbLong + 1 entries, and swbWidthLong[b] is
    // the band's number of lines. The short window likewise over 128 lines.
    int32_t numSwbLong;
    const int16_t* swbOffsetLong;
    const int16_t* swbWidthLong;
    int32_t numSwbShort;
    const int16_t* swbOffsetShort;
    const int16_t* swbWidthShort;
    int32_t predSfbMax;        // prediction band limit; kept for the record, no tool uses it
    int32_t tnsMaxBandsLong;   // TNS band limits of the Main and LC profiles
    int32_t tnsMaxBandsShort;
    int32_t tnsMaxBandsLongSsr;  // TNS band limits of the SSR profile
    int32_t tnsMaxBandsShortSsr;
};

extern const aacRateRow aacRateTable[AAC_RATE_ROWS];

// The sampling-frequency index of a rate, or -1 when it is none of the twelve.
int32_t aacRateIndex(int32_t sampleRate);

// The index of the first table rate not above sampleRate (0 for rates above 96000), as
// the transport headers code a rate; -1 below 8000 Hz.
int32_t aacRateIndexAtOrBelow(int32_t sampleRate);
