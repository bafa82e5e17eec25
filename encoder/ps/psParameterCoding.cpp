// Parametric stereo parameter coding: the measured values quantised by their band's class,
// each set coded as differences along frequency or in time, whichever takes fewer bits,
// and the payload: ICC present, IID present, then each present set's direction and codes.
#include "encoder/ps/psEncoder.h"

namespace {

// The number of thresholds at or below v: 0..7.
int32_t thresholdsBelow(const float* thresholds, float v) {
    // The thresholds ascend, so the scan can stop at the first one above v. A value equal to a
    // threshold counts as having passed it.
    int32_t index = 0;
    while (index < PS_QUANT_STEPS && thresholds[index] <= v) ++index;
    return index;
}

// The first threshold needs its own test: thresholdsBelow would give 1 for a value equal to t[0],
// while here that value still belongs to index 0.
int32_t iccIndex(float v, int32_t band) {
    const float* t = psIccValues[psIccClass[band]];
    return v <= t[0] ? 0 : thresholdsBelow(t, v);
}

// Quantises the magnitude and puts the sign back, with a dead zone from -t[0] to t[0] inclusive.
// With the class 0 thresholds, -0.3 passes 0.0830 and 0.2491 in magnitude and becomes -2.
int32_t iidIndex(float v, int32_t band) {
    const float* t = psIidThresholds[psIidClass[band]];
    if (v > t[0]) return thresholdsBelow(t, v);
    if (v < -t[0]) return -thresholdsBelow(t, -v);
    return 0;
}

int32_t codeLength(const psCode& code, int32_t difference) { return code.codes[difference + code.lav].length; }

// One parameter set of one envelope: its indices, both kinds of differences, and the
// direction that codes it in fewer bits.
struct codedSet {
    int32_t count;
    int32_t index[PS_IID_BANDS];
    int32_t freqDiff[PS_IID_BANDS];
    int32_t timeDiff[PS_IID_BANDS];
    // Set when at least one index is not 0. A set of zeros costs only its cleared presence bit.
    bool present;
    bool inTime;
};

// Quantises the bands in rising order and prices both directions in the same pass. Time coding
// must be strictly cheaper to win, so a tie goes to frequency coding, as does a non-zero
// forceFrequency.
codedSet codeSet(const float* values, int32_t count, int32_t (*quantise)(float, int32_t), int32_t* previous,
                 const psCode& freqCode, const psCode& timeCode, int32_t forceFrequency) {
    codedSet set{};
    set.count = count;
    int32_t freqBits = 0;
    int32_t timeBits = 0;
    for (int32_t b = 0; b < count; ++b) {
        const int32_t j = quantise(values[b], b);
        set.index[b] = j;
        // Band 0 is coded against 0, so indices 2, 3, 3 give the differences 2, 1, 0.
        set.freqDiff[b] = j - (b > 0 ? set.index[b - 1] : 0);
        set.timeDiff[b] = j - previous[b];
        // Replaced only after the time difference has been taken. This happens even if the set
        // turns out to be all zeros, so the next set is then measured against those zeros.
        previous[b] = j;
        freqBits += codeLength(freqCode, set.freqDiff[b]);
        timeBits += codeLength(timeCode, set.timeDiff[b]);
        set.present = set.present || j != 0;
    }
    set.inTime = timeBits < freqBits && forceFrequency == 0;
    return set;
}

void writeSet(bitBuf* b, const codedSet& set, const psCode& freqCode, const psCode& timeCode) {
    bitBufWriteBits(b, set.inTime ? 1u : 0u, 1);
    const psCode& code = set.inTime ? timeCode : freqCode;
    for (int32_t i = 0; i < set.count; ++i) {
        const int32_t d = set.inTime ? set.timeDiff[i] : set.freqDiff[i];
        const huffCodeword& word = code.codes[d + code.lav];
        bitBufWriteBits(b, word.code, word.length);
    }
}

}  // namespace

// Returns the payload's size in bits, or -1 without writing when the buffer still holds bits.
int32_t psWriteParameters(psEncoder* ps, int32_t forceFrequency) {
    bitBuf* b = ps->payload.get();
    if (bitBufGetBitCount(b) > 0) return -1;
    const int32_t h = ps->codingDelay;
    for (int32_t e = 0; e < ps->envelopes[h]; ++e) {
        float icc[PS_ICC_BANDS];
        float iid[PS_IID_BANDS];
        for (int32_t i = 0; i < PS_ICC_BANDS; ++i) icc[i] = ps->icc[e][i][h];
        for (int32_t i = 0; i < PS_IID_BANDS; ++i) iid[i] = ps->iid[e][i][h];
        // A parameter that is switched off keeps this zeroed set, so its presence bit is written
        // as 0 and its previous indices stay as they were.
        codedSet iccSet{};
        codedSet iidSet{};
        if (ps->iccOn)
            iccSet = codeSet(icc, PS_ICC_BANDS, iccIndex, ps->prevIccIndex, psIccFreqCode, psIccTimeCode,
                             forceFrequency);
        if (ps->iidOn)
            iidSet = codeSet(iid, PS_IID_BANDS, iidIndex, ps->prevIidIndex, psIidFreqCode, psIidTimeCode,
                             forceFrequency);
        bitBufWriteBits(b, iccSet.present ? 1u : 0u, 1);
        bitBufWriteBits(b, iidSet.present ? 1u : 0u, 1);
        if (iccSet.present) writeSet(b, iccSet, psIccFreqCode, psIccTimeCode);
        if (iidSet.present) writeSet(b, iidSet, psIidFreqCode, psIidTimeCode);
    }
    return bitBufGetBitCount(b);
}

// Without a target the payload is discarded, but its size is still returned.
int32_t psCopyPayload(psEncoder* ps, bitBuf* target) {
    if (!ps) return 0;
    const int32_t bits = bitBufGetBitCount(ps->payload.get());
    if (target) {
        bitBufCopyBits(target, ps->payload.get(), bits);
    } else {
        bitBufReset(ps->payload.get());
    }
    return bits;
}
