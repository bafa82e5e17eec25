// Coding of a channel's quantised SBR envelope and noise-floor values as differences along
// frequency or along time, each envelope in the cheaper direction by Huffman code length,
// and the choice of the code tables by amplitude resolution.
#pragma once

#include "encoder/base/errorDescriptor.h"
#include "encoder/sbr/sbrHuffman.h"

#include <cstdint>
#include <memory>

struct sbrChannelData;

inline constexpr int32_t SBR_CODER_PREVIOUS = 48;
// The cost of a difference beyond the table's range: such a direction is never chosen.
inline constexpr int32_t SBR_CLAMPED_DELTA_BITS = 10000;

// One per channel for the envelopes and one for the noise floors. A plain value record:
// the switched-stereo decision saves and restores coders by copying them.
struct sbrCoder {
    int32_t offset;         // 2 x lowBands - highBands: low-resolution bands on the high-resolution layout
    int32_t prevAvailable;  // the previous values may be used for time-direction coding
    int32_t lowBands, highBands;
    int32_t previous[SBR_CODER_PREVIOUS];  // the last coded envelope, high-resolution layout
    int32_t deltaTimeAllowed;
    float biasStart, biasIncrement;        // first-envelope bias against time direction
    int32_t biasCounter;    // frames in a row whose first envelope was time-coded
    int32_t lavTime, lavFreq;
    int32_t lavTimeLevel, lavFreqLevel;
    int32_t lavTimeBalance, lavFreqBalance;
    int32_t startBits, balanceStartBits;
    const int32_t* lenTime;
    const int32_t* lenFreq;
    const int32_t* lenTimeLevel;
    const int32_t* lenTimeBalance;
    const int32_t* lenFreqLevel;
    const int32_t* lenFreqBalance;
};

// Table sets of the channel data: time level, frequency level, time balance, frequency balance.
enum sbrTableSlot : int32_t { SBR_TABLE_TIME, SBR_TABLE_FREQ, SBR_TABLE_TIME_BALANCE, SBR_TABLE_FREQ_BALANCE };

// counts: bands at low and at high frequency resolution.
const errorDescriptor* sbrCoderCreate(std::unique_ptr<sbrCoder>* out, const int32_t counts[2],
                                      int32_t deltaTimeAllowed, float biasStart, float biasIncrement);
// Selects the envelope tables of ampRes (0: 1.5 dB, 1: 3.0 dB) and the noise tables for both
// coders and the channel data; keepPrevious 0 clears both coders' prevAvailable.
const errorDescriptor* sbrCodeTablesInit(sbrChannelData* data, sbrCoder* envelopeCoder, sbrCoder* noiseCoder,
                                         int32_t ampRes, int32_t keepPrevious);
// Replaces count envelopes of quantised values by the symbols to send; df[e] is 1 where
// envelope e is coded along time. For noise floors freqRes holds ones.
void sbrCodeEnvelope(int32_t* values, const int32_t* freqRes, sbrCoder* coder, int32_t* df, int32_t coupled,
                     int32_t count, int32_t balanceChannel, int32_t headerSent);
void sbrStorePrevious(int32_t value, int32_t* previous, int32_t offset, int32_t band, int32_t freqRes);
// Code length of *delta; a delta beyond the table is clamped in place and costs
// SBR_CLAMPED_DELTA_BITS.
int32_t sbrDeltaCodeBits(int32_t* delta, int32_t lav, int32_t balanceLav, const int32_t* lengths,
                         const int32_t* balanceLengths, int32_t coupled, int32_t balanceChannel);
