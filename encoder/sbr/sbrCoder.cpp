// SBR envelope and noise-floor coding: differences in time or frequency, whichever costs
// fewer bits, with a bias that keeps the first envelope of a frame from drifting along time.
#include "encoder/sbr/sbrCoder.h"

#include "encoder/sbr/sbrChannel.h"
#include "encoder/base/sbrStageAlloc.h"

#include <cstring>

namespace {

// One amplitude resolution's tables together with their ranges. The length tables are indexed by
// difference plus range, so ids and ranges must stay matched: with lav 60 the differences -60 to
// 60 use entries 0 to 120.
struct tableSet {
    sbrHuffmanTableId ids[4];  // in sbrTableSlot order
    int32_t lav, balanceLav;
    int32_t startBits, balanceStartBits;
};

// sbrCodeTablesInit indexes this array directly with ampRes, so the 1.5 dB set must stay first.
constexpr tableSet envelopeSets[2] = {
    {{SBR_T_HUFFMAN_ENV_1_5DB, SBR_F_HUFFMAN_ENV_1_5DB, SBR_T_HUFFMAN_ENV_BAL_1_5DB, SBR_F_HUFFMAN_ENV_BAL_1_5DB},
     60, 24, 7, 6},
    {{SBR_T_HUFFMAN_ENV_3_0DB, SBR_F_HUFFMAN_ENV_3_0DB, SBR_T_HUFFMAN_ENV_BAL_3_0DB, SBR_F_HUFFMAN_ENV_BAL_3_0DB},
     31, 12, 6, 5},
};
// The frequency direction borrows the 3.0 dB envelope tables, so the ranges must equal that set's
// 31 and 12; the start bits differ.
constexpr tableSet noiseSet = {
    {SBR_T_HUFFMAN_NOISE_3_0DB, SBR_F_HUFFMAN_ENV_3_0DB, SBR_T_HUFFMAN_NOISE_BAL_3_0DB, SBR_F_HUFFMAN_ENV_BAL_3_0DB},
    31, 12, 5, 5};

// Fills the channel data's table slots and points the coder at the length arrays of the same
// tables, so that the bits counted here match the tables used for writing. The coder holds
// pointers into the shared tables and owns none of them.
void selectTables(sbrCoder* c, const tableSet& set, const sbrHuffmanTable** slots) {
    for (int32_t i = 0; i < 4; ++i) slots[i] = &sbrHuffmanTables[set.ids[i]];
    c->lavTime = c->lavFreq = c->lavTimeLevel = c->lavFreqLevel = set.lav;
    c->lavTimeBalance = c->lavFreqBalance = set.balanceLav;
    c->startBits = set.startBits;
    c->balanceStartBits = set.balanceStartBits;
    c->lenTime = c->lenTimeLevel = slots[SBR_TABLE_TIME]->length;
    c->lenFreq = c->lenFreqLevel = slots[SBR_TABLE_FREQ]->length;
    c->lenTimeBalance = slots[SBR_TABLE_TIME_BALANCE]->length;
    c->lenFreqBalance = slots[SBR_TABLE_FREQ_BALANCE]->length;
}

// The first high-resolution position of band b at resolution freqRes.
int32_t previousIndex(int32_t b, int32_t offset, int32_t freqRes) {
    // At high resolution the band number is already the position in the stored layout.
    if (freqRes == 1) return b;
    // With 6 low and 10 high bands the offset is 2: bands 0 and 1 map to themselves, band 2 to
    // position 2, band 3 to 4 and band 5 to 8.
    if (offset >= 0) return b < offset ? b : 2 * b - offset;
    // With 5 low and 11 high bands the offset is -1: band 0 covers positions 0 to 2, band 1 starts
    // at 3 and band 4 at 9.
    return b < -offset ? 3 * b : 2 * b - offset;
}

}  // namespace

// Sets the band layout and bias only. The length pointers and ranges come from sbrCodeTablesInit,
// which must run before sbrCodeEnvelope. Neither band count may exceed SBR_CODER_PREVIOUS, the
// size of the history and of the work arrays.
const errorDescriptor* sbrCoderCreate(std::unique_ptr<sbrCoder>* out, const int32_t counts[2],
                                      int32_t deltaTimeAllowed, float biasStart, float biasIncrement) {
    *out = zeroedRecord<sbrCoder>();
    if (!*out) return &genericError;
    sbrCoder* c = out->get();
    c->offset = 2 * counts[0] - counts[1];
    c->lowBands = counts[0];
    c->highBands = counts[1];
    c->deltaTimeAllowed = deltaTimeAllowed;
    c->biasStart = biasStart;
    c->biasIncrement = biasIncrement;
    return nullptr;
}

const errorDescriptor* sbrCodeTablesInit(sbrChannelData* data, sbrCoder* envelopeCoder, sbrCoder* noiseCoder,
                                         int32_t ampRes, int32_t keepPrevious) {
    // ampRes is checked before it serves as an array index.
    if (!data || !envelopeCoder || !noiseCoder || (ampRes != 0 && ampRes != 1)) return &genericError;
    const tableSet& set = envelopeSets[ampRes];
    selectTables(envelopeCoder, set, data->envelopeTables);
    // The noise coder gets the same set at either resolution; only the envelope tables depend on
    // ampRes.
    selectTables(noiseCoder, noiseSet, data->noiseTables);
    data->levelLav = set.lav;
    data->balanceLav = set.balanceLav;
    data->levelStartBits = set.startBits;
    data->balanceStartBits = set.balanceStartBits;
    data->noiseLevelStartBits = noiseSet.startBits;
    data->noiseBalanceStartBits = noiseSet.balanceStartBits;
    // describeFrame compares against this value to tell when the tables must be selected again.
    data->ampRes = ampRes;
    if (!keepPrevious) envelopeCoder->prevAvailable = noiseCoder->prevAvailable = 0;
    return nullptr;
}

// The counterpart of previousIndex: a low-resolution value is copied to each high-resolution
// position its band covers, so that the next envelope can be coded against it at either
// resolution. Both functions must keep the same mapping.
void sbrStorePrevious(int32_t value, int32_t* previous, int32_t offset, int32_t band, int32_t freqRes) {
    if (freqRes == 1) {
        previous[band] = value;
    } else if (offset >= 0 && band < offset) {
        previous[band] = value;
    } else if (offset < 0 && band < -offset) {
        previous[3 * band] = previous[3 * band + 1] = previous[3 * band + 2] = value;
    } else {
        // With offset 2, band 3 fills positions 4 and 5; with offset -1, band 1 fills positions 3
        // and 4.
        previous[2 * band - offset] = previous[2 * band - offset + 1] = value;
    }
}

int32_t sbrDeltaCodeBits(int32_t* delta, int32_t lav, int32_t balanceLav, const int32_t* lengths,
                         const int32_t* balanceLengths, int32_t coupled, int32_t balanceChannel) {
    // The balance table and range apply only when both flags are 1; the level channel of a coupled
    // pair uses the ordinary ones.
    const bool balance = coupled == 1 && balanceChannel == 1;
    const int32_t clamp = balance ? balanceLav : lav;
    if (*delta < -clamp || *delta > clamp) {
        *delta = *delta < 0 ? -clamp : clamp;
        return SBR_CLAMPED_DELTA_BITS;
    }
    // Adding the range moves the most negative difference to entry 0: with range 31, a difference
    // of -2 reads entry 29.
    return (balance ? balanceLengths : lengths)[*delta + clamp];
}

// Works in place on envelopes stored back to back, each as long as its resolution's band count.
// For each envelope both directions are coded in full, the cheaper one replaces the values, and
// its rebuilt values become the history for the next envelope.
void sbrCodeEnvelope(int32_t* values, const int32_t* freqRes, sbrCoder* c, int32_t* df, int32_t coupled,
                     int32_t count, int32_t balanceChannel, int32_t headerSent) {
    // A header frame must not lean on earlier frames, so its first envelope goes along frequency.
    // Later envelopes may still refer to the first, because the flag is set again at the end of
    // each pass.
    if (c->deltaTimeAllowed == 0 || headerSent == 1) c->prevAvailable = 0;
    const bool balance = coupled == 1 && balanceChannel == 1;
    // Balance values are sent at half their resolution, so symbols are shifted down by one and
    // rebuilt values are doubled again.
    const int32_t shift = balance ? 1 : 0;
    const int32_t lavFreq = coupled ? c->lavFreqLevel : c->lavFreq;
    const int32_t lavTime = coupled ? c->lavTimeLevel : c->lavTime;
    const int32_t* lenFreq = coupled ? c->lenFreqLevel : c->lenFreq;
    const int32_t* lenTime = coupled ? c->lenTimeLevel : c->lenTime;
    int32_t* v = values;
    for (int32_t e = 0; e < count; ++e) {
        const int32_t n = freqRes[e] == 1 ? c->highBands : c->lowBands;
        // Symbols of each direction and the values a decoder rebuilds from them: where a
        // difference is clamped, the following ones start from the rebuilt value, so that
        // encoder and decoder never drift apart.
        int32_t freqSymbols[SBR_CODER_PREVIOUS];
        int32_t freqValues[SBR_CODER_PREVIOUS];
        int32_t timeSymbols[SBR_CODER_PREVIOUS];
        int32_t timeValues[SBR_CODER_PREVIOUS];
        // The first band has no lower neighbour, so it is sent as an absolute value with a fixed
        // number of start bits.
        freqSymbols[0] = v[0] >> shift;
        freqValues[0] = v[0];
        int32_t freqBits = balance ? c->balanceStartBits : c->startBits;
        for (int32_t b = 1; b < n; ++b) {
            // Takes the difference from the rebuilt neighbour, not the original. With range 31 and
            // values 10, 50, 52 the second symbol is clamped from 40 to 31 and rebuilds 41, so the
            // third becomes 11 instead of 2.
            freqSymbols[b] = (v[b] - freqValues[b - 1]) >> shift;
            freqBits += sbrDeltaCodeBits(&freqSymbols[b], lavFreq, c->lavFreqBalance, lenFreq, c->lenFreqBalance,
                                         coupled, balanceChannel);
            freqValues[b] = freqValues[b - 1] + freqSymbols[b] * (1 << shift);
        }
        const bool timePossible = c->prevAvailable != 0;
        int32_t timeBits = 0;
        if (timePossible) {
            for (int32_t b = 0; b < n; ++b) {
                // The history is always in high-resolution layout, so a low-resolution band is
                // compared with the first position it covers.
                const int32_t reference = c->previous[previousIndex(b, c->offset, freqRes[e])];
                timeSymbols[b] = (v[b] - reference) >> shift;
                timeBits += sbrDeltaCodeBits(&timeSymbols[b], lavTime, c->lavTimeBalance, lenTime, c->lenTimeBalance,
                                             coupled, balanceChannel);
                timeValues[b] = reference + timeSymbols[b] * (1 << shift);
            }
        }
        bool useTime = false;
        if (timePossible) {
            // Only the first envelope is biased, since it alone refers to the previous frame. With
            // start 0, increment 0.3 and a counter of 2, time bits weigh 1.6 times: 50 count as 80
            // and lose to 75 frequency bits.
            const float bias = e == 0 ? static_cast<float>(c->biasCounter) * c->biasIncrement + c->biasStart : 0.0f;
            // The comparison is strict, so a tie goes to the frequency direction.
            useTime = static_cast<float>(timeBits) * (bias + 1.0f) < static_cast<float>(freqBits);
        }
        df[e] = useTime ? 1 : 0;
        const int32_t* rebuilt = useTime ? timeValues : freqValues;
        // Stores the rebuilt values and must come before v is overwritten by symbols only in
        // meaning, not in data: the history never holds symbols.
        for (int32_t b = 0; b < n; ++b) sbrStorePrevious(rebuilt[b], c->previous, c->offset, b, freqRes[e]);
        std::memcpy(v, useTime ? timeSymbols : freqSymbols, static_cast<std::size_t>(n) * sizeof(int32_t));
        c->prevAvailable = c->deltaTimeAllowed != 0 ? 1 : 0;
        // Envelopes differ in length with their resolution, so the step is this envelope's own
        // band count.
        v += n;
    }
}
