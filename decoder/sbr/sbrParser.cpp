// SBR payload syntax; see the header.
#include "decoder/sbr/sbrParser.h"

#include "decoder/sbr/sbrHuffmanTrees.h"

namespace {

// Reads SBR headers and channel data bit by bit into SbrHeader and SbrFrameData. Fields have no
// markers, so the order of the calls is the syntax: the grid fixes how many direction flags
// follow, and grid, flags and coupling word then fix the count and code trees of the envelope and
// noise values. The channel readers stop at the first reader that returns 0, leaving earlier
// fields already written. Envelope and noise values are stored as coded deltas, not summed here.
// The band counts must be set before the channel data is read.
int32_t get(CSbrBitReader& r, int32_t n) { return static_cast<int32_t>(r.getBits(n)); }

// Bits needed to write v: 1 gives 1, 3 gives 2, 4 gives 3, and 0 gives 0.
int32_t bitLength(int32_t v) {
    int32_t n = 0;
    for (; v > 0; v >>= 1) ++n;
    return n;
}

constexpr SbrFrameGrid FIXFIX_GRIDS[3] = {
    {1, {0, 16}, {1}, -1, 1, {0, 16}},
    {2, {0, 8, 16}, {1, 1}, -1, 2, {0, 8, 16}},
    {4, {0, 4, 8, 12, 16}, {1, 1, 1, 1}, -1, 2, {0, 8, 16}},
};

uint8_t slot(int32_t value) { return static_cast<uint8_t>(value); }

// Relative borders of 2 * value + 2 slots.
int32_t relativeBorder(CSbrBitReader& r) { return 2 * get(r, 2) + 2; }

int32_t readFixFix(SbrFrameGrid* g, CSbrBitReader& r) {
    const int32_t raw = get(r, 2);
    const int32_t freqRes = get(r, 1);
    // Both fields are consumed before the refusal, and the old grid stays untouched. Codes 0, 1
    // and 2 give 1, 2 and 4 envelopes.
    if (raw == 3) return 0;
    *g = FIXFIX_GRIDS[raw];
    // The table rows carry high resolution, so a 0 bit has to clear the flags; one bit serves the
    // whole frame.
    if (freqRes == 0) {
        for (uint8_t& res : g->freqRes) res = 0;
    }
    return 1;
}

// The noise grid of the variable classes, from the envelope grid and the pointer.
void setNoiseGrid(SbrFrameGrid* g, int32_t frameClass, int32_t pointer) {
    const int32_t envelopes = g->envelopes;
    g->noiseEnvelopes = envelopes == 1 ? 1 : 2;
    g->noiseBorders[0] = g->borders[0];
    g->noiseBorders[g->noiseEnvelopes] = g->borders[envelopes];
    if (g->noiseEnvelopes == 1) return;
    // The middle border must lie strictly inside the frame, and with two or more envelopes and a
    // pointer of at most the envelope count every branch gives 1 to envelopes - 1. The other
    // classes read transientEnvelope, so it must be set before this call: 4 envelopes and pointer
    // 3 give envelope 2.
    int32_t middle = 0;
    if (frameClass == SBR_CLASS_VARFIX) {
        middle = pointer == 0 ? 1 : (pointer == 1 ? envelopes - 1 : pointer - 1);
    } else {
        middle = pointer <= 1 ? envelopes - 1 : g->transientEnvelope;
    }
    g->noiseBorders[1] = g->borders[middle];
}

void setFrameError(SbrFrameData* a, SbrFrameData* b) {
    if (a) a->header.frameError = 1;
    if (b) b->header.frameError = 1;
}

int32_t readInvf(SbrFrameData* target, CSbrBitReader& r) {
    // Checked before the loop, since the count indexes invfMode.
    if (target->noiseBands < 0 || target->noiseBands > SBR_NOISE_BANDS_MAX) return 0;
    for (int32_t i = 0; i < target->noiseBands; ++i) target->invfMode[i] = get(r, 2);
    return 1;
}

void copyInvf(const SbrFrameData* from, SbrFrameData* to) {
    for (int32_t i = 0; i < from->noiseBands && i < SBR_NOISE_BANDS_MAX; ++i) to->invfMode[i] = from->invfMode[i];
}

int32_t readSinusoids(SbrFrameData* d, CSbrBitReader& r) {
    if (d->highBands < 0 || d->highBands > SBR_HIGH_BANDS_MAX) return 0;
    // Cleared first so that a 0 presence bit, or bands above highBands, leave no flags from an
    // earlier frame.
    for (int32_t& flag : d->addHarmonic) flag = 0;
    if (get(r, 1)) {
        for (int32_t i = 0; i < d->highBands; ++i) d->addHarmonic[i] = get(r, 1);
    }
    return 1;
}

void readDataExtra(CSbrBitReader& r) {
    if (get(r, 1)) {
        get(r, 4);
        get(r, 4);
    }
}

// Deltas of n values: a plain start value in the frequency direction, codes otherwise.
void readDeltas(CSbrBitReader& r, float* out, int32_t n, bool timeDirection, int32_t startBits, SbrHuffmanTree time,
                SbrHuffmanTree frequency, int32_t shift) {
    int32_t k = 0;
    if (!timeDirection && n > 0) {
        out[k++] = static_cast<float>(get(r, startBits) << shift);
    }
    // Multiplied rather than shifted because decoded deltas can be negative. With shift 1, used
    // for balance data, a decoded -3 is stored as -6.
    for (; k < n; ++k) out[k] = static_cast<float>(sbrHuffmanDecode(r, timeDirection ? time : frequency) * (1 << shift));
}

}  // namespace

int32_t readSbrHeader(SbrHeader* h, CSbrBitReader& r) {
    // Kept because the fields are overwritten in place and then compared with their old values.
    const SbrHeader previous = *h;
    h->bs_amp_res = get(r, 1);
    h->bs_start_freq = get(r, 4);
    h->bs_stop_freq = get(r, 4);
    h->bs_xover_band = get(r, 3);
    get(r, 2);
    // Both presence bits come before either optional group. An absent group takes the fixed
    // defaults, not the previous header's values.
    const int32_t extra1 = get(r, 1);
    const int32_t extra2 = get(r, 1);
    h->bs_freq_scale = extra1 ? get(r, 2) : 2;
    h->bs_alter_scale = extra1 ? get(r, 1) : 1;
    h->bs_noise_bands = extra1 ? get(r, 2) : 2;
    h->bs_limiter_bands = extra2 ? get(r, 2) : 2;
    h->bs_limiter_gains = extra2 ? get(r, 2) : 2;
    h->bs_interpol_freq = extra2 ? get(r, 1) : 1;
    h->bs_smoothing_mode = extra2 ? get(r, 1) : 1;
    const bool first = previous.changed == SBR_HEADER_NONE_YET;
    const bool master = h->bs_start_freq != previous.bs_start_freq || h->bs_stop_freq != previous.bs_stop_freq ||
                        h->bs_freq_scale != previous.bs_freq_scale || h->bs_alter_scale != previous.bs_alter_scale;
    const bool tables =
        master || h->bs_xover_band != previous.bs_xover_band || h->bs_noise_bands != previous.bs_noise_bands;
    // reset covers the master table fields alone; changed also covers the crossover and noise
    // bands. Thus a new bs_xover_band gives changed 1 and reset 0, while a new amplitude
    // resolution or limiter setting raises neither.
    h->reset = first || master ? 1 : 0;
    h->changed = first || tables ? 1 : 0;
    return h->changed;
}

int32_t readSbrGrid(SbrFrameData* d, CSbrBitReader& r) {
    SbrFrameGrid* g = &d->grid;
    d->frameClass = get(r, 2);
    d->slots = SBR_SLOTS;
    if (d->frameClass == SBR_CLASS_FIXFIX) return readFixFix(g, r);
    int32_t envelopes = 0;
    int32_t lead = 0;
    int32_t trail = SBR_SLOTS;
    int32_t relLead[3] = {};
    int32_t relTrail[3] = {};
    int32_t leadCount = 0;
    int32_t trailCount = 0;
    if (d->frameClass == SBR_CLASS_FIXVAR) {
        trail += get(r, 2);
        trailCount = get(r, 2);
        for (int32_t i = 0; i < trailCount; ++i) relTrail[i] = relativeBorder(r);
    } else if (d->frameClass == SBR_CLASS_VARFIX) {
        lead = get(r, 2);
        leadCount = get(r, 2);
        for (int32_t i = 0; i < leadCount; ++i) relLead[i] = relativeBorder(r);
    } else {
        lead = get(r, 2);
        trail += get(r, 2);
        leadCount = get(r, 2);
        trailCount = get(r, 2);
        for (int32_t i = 0; i < leadCount; ++i) relLead[i] = relativeBorder(r);
        for (int32_t i = 0; i < trailCount; ++i) relTrail[i] = relativeBorder(r);
    }
    // Lead and trail borders are joined by one envelope between them, hence the extra 1.
    envelopes = leadCount + trailCount + 1;
    if (envelopes > SBR_MAX_ENVELOPES) return 0;
    // The pointer runs from 0 to envelopes inclusive: 4 envelopes take 3 bits, and codes 5 to 7
    // are refused. Up to here the old grid is still intact.
    const int32_t pointer = get(r, bitLength(envelopes));
    if (pointer > envelopes) return 0;
    *g = SbrFrameGrid{};
    g->envelopes = slot(envelopes);
    g->borders[0] = slot(lead);
    for (int32_t i = 0; i < leadCount; ++i) g->borders[i + 1] = slot(g->borders[i] + relLead[i]);
    g->borders[envelopes] = slot(trail);
    // Trail borders are built backwards from the end: an end of 18 with distances 4 and 6 gives
    // 14, then 8. A distance reaching below slot 0 wraps to a large value, which the ascending
    // test in checkSbrGrid refuses.
    for (int32_t i = 0; i < trailCount; ++i) {
        g->borders[envelopes - 1 - i] = slot(g->borders[envelopes - i] - relTrail[i]);
    }
    for (int32_t i = 0; i < envelopes; ++i) {
        const int32_t res = get(r, 1);
        // FIXVAR sends the flags last envelope first: with 3 envelopes the first bit lands in
        // freqRes[2].
        g->freqRes[d->frameClass == SBR_CLASS_FIXVAR ? envelopes - 1 - i : i] = slot(res);
    }
    if (d->frameClass == SBR_CLASS_VARFIX) {
        g->transientEnvelope = pointer > 1 ? pointer - 1 : -1;
    } else {
        // Here the pointer counts back from the end: with 4 envelopes, 2 gives envelope 3 and 1
        // gives 4, the closing border. -1 means no transient.
        g->transientEnvelope = pointer == 0 ? -1 : envelopes + 1 - pointer;
    }
    setNoiseGrid(g, d->frameClass, pointer);
    return 1;
}

int32_t checkSbrGrid(const SbrFrameData* d) {
    const SbrFrameGrid& g = d->grid;
    const int32_t envelopes = g.envelopes;
    const int32_t noise = g.noiseEnvelopes;
    if (envelopes < 1 || envelopes > SBR_MAX_ENVELOPES || noise > SBR_MAX_NOISE_ENVELOPES || noise < 1) return 0;
    if (d->slots != SBR_SLOTS) return 0;
    if (g.borders[0] >= g.borders[envelopes] || g.borders[0] > 3) return 0;
    if (g.borders[envelopes] < SBR_SLOTS || g.borders[envelopes] > SBR_SLOTS + 3) return 0;
    for (int32_t i = 0; i < envelopes; ++i) {
        if (g.borders[i] >= g.borders[i + 1]) return 0;
    }
    // Equality passes, because pointer 1 can place the transient at the closing border.
    if (envelopes < g.transientEnvelope) return 0;
    if (envelopes == 1 && noise == 2) return 0;
    if (g.noiseBorders[0] != g.borders[0] || g.noiseBorders[noise] != g.borders[envelopes]) return 0;
    for (int32_t q = 0; q < noise; ++q) {
        if (g.noiseBorders[q] >= g.noiseBorders[q + 1]) return 0;
        bool onEnvelopeBorder = false;
        // A noise floor may start only where an envelope starts; the closing border was compared
        // above.
        for (int32_t i = 0; i < envelopes; ++i) onEnvelopeBorder |= g.noiseBorders[q] == g.borders[i];
        if (!onEnvelopeBorder) return 0;
    }
    return 1;
}

void copySbrGrid(const SbrFrameData* from, SbrFrameData* to) {
    to->grid = from->grid;
    to->frameClass = from->frameClass;
    to->header.frameError = from->header.frameError;
}

int32_t readSbrDtdf(SbrFrameData* d, CSbrBitReader& r) {
    for (int32_t e = 0; e < d->grid.envelopes && e < SBR_MAX_ENVELOPES; ++e) d->dfEnvelope[e] = get(r, 1);
    for (int32_t q = 0; q < d->grid.noiseEnvelopes && q < SBR_MAX_NOISE_ENVELOPES; ++q) d->dfNoise[q] = get(r, 1);
    return 1;
}

int32_t readSbrEnvelope(SbrFrameData* d, CSbrBitReader& r) {
    const SbrFrameGrid& g = d->grid;
    // A FIXFIX frame with a single envelope uses the fine 1.5 dB step whatever the header says.
    d->ampRes = d->frameClass == SBR_CLASS_FIXFIX && g.envelopes == 1 ? 0 : d->header.bs_amp_res;
    if (d->lowBands < 0 || d->highBands < 0 || d->highBands > SBR_HIGH_BANDS_MAX) return 0;
    int32_t total = 0;
    for (int32_t e = 0; e < g.envelopes; ++e) total += g.freqRes[e] ? d->highBands : d->lowBands;
    // The sum is checked before anything is written, as the envelopes are packed back to back: 10
    // high bands then 5 low bands give 15 values, the second envelope starting at index 10.
    if (total > SBR_MAX_ENVELOPE_VALUES) return 0;
    d->totalValues = total;
    const bool balance = d->coupling == 2;
    const bool fine = d->ampRes == 0;
    SbrHuffmanTree time = nullptr;
    SbrHuffmanTree frequency = nullptr;
    if (balance) {
        time = fine ? t_huffman_env_bal_1_5dB_tree : t_huffman_env_bal_3_0dB_tree;
        frequency = fine ? f_huffman_env_bal_1_5dB_tree : f_huffman_env_bal_3_0dB_tree;
    } else {
        time = fine ? t_huffman_env_1_5dB_tree : t_huffman_env_3_0dB_tree;
        frequency = fine ? f_huffman_env_1_5dB_tree : f_huffman_env_3_0dB_tree;
    }
    // Level start values take 7 bits in fine steps and 6 in coarse; balance takes one fewer, its
    // values being doubled by the shift below.
    const int32_t startBits = (balance ? 5 : 6) + (fine ? 1 : 0);
    float* out = d->envelope;
    for (int32_t e = 0; e < g.envelopes; ++e) {
        const int32_t n = g.freqRes[e] ? d->highBands : d->lowBands;
        readDeltas(r, out, n, d->dfEnvelope[e] != 0, startBits, time, frequency, balance ? 1 : 0);
        out += n;
    }
    return 1;
}

int32_t readSbrNoise(SbrFrameData* d, CSbrBitReader& r) {
    const int32_t n = d->noiseBands;
    if (n < 0 || n > SBR_NOISE_BANDS_MAX) return 0;
    const bool balance = d->coupling == 2;
    const SbrHuffmanTree time = balance ? t_huffman_noise_bal_3_0dB_tree : t_huffman_noise_3_0dB_tree;
    // Noise has no frequency trees of its own and shares those of the 3.0 dB envelopes.
    const SbrHuffmanTree frequency = balance ? f_huffman_env_bal_3_0dB_tree : f_huffman_env_3_0dB_tree;
    for (int32_t q = 0; q < d->grid.noiseEnvelopes && q < SBR_MAX_NOISE_ENVELOPES; ++q) {
        // Noise floors lie noiseBands apart, so floor 1 of 2 bands starts at index 2.
        readDeltas(r, d->noise + q * n, n, d->dfNoise[q] != 0, 5, time, frequency, balance ? 1 : 0);
    }
    return 1;
}

int32_t readSbrExtendedData(CSbrBitReader& r, PsDataReader* ps, SbrFrameData* first, SbrFrameData* second) {
    if (!get(r, 1)) return 1;
    int32_t size = get(r, 4);
    // 15 is an escape: a further byte of 10 makes 25 bytes, or 200 bits.
    if (size == 15) size += get(r, 8);
    int32_t bits = 8 * size;
    // A declared size beyond the payload is cut to what is left and flagged, but parsing goes on.
    if (r.bitsLeft() < bits) {
        bits = r.bitsLeft();
        setFrameError(first, second);
    }
    while (bits > 7) {
        const int32_t id = get(r, 2);
        bits -= 2;
        // The reader gets the bits left after the id, and nothing is skipped after it returns.
        // first must not be null when ps is given.
        if (id == 0 && ps) {
            ps->readPsData(r, bits);
            first->header.channelMode = SBR_MODE_PARAMETRIC;
            return 1;
        }
        if (id == 0) setFrameError(first, second);
        // Unhandled data is skipped: 3 bytes leave 22 bits after the id, so 2 bytes go here and
        // the last 6 bits below.
        for (int32_t whole = bits / 8; whole > 0; --whole) get(r, 8);
        bits %= 8;
    }
    // Negative only if bitsLeft() was already below zero, since the loop takes 2 bits from at
    // least 8.
    if (bits < 0) {
        setFrameError(first, second);
    } else if (bits > 0) {
        get(r, bits);
    }
    return 1;
}

int32_t readSbrCoupledSce(SbrFrameData* first, SbrFrameData* second, CSbrBitReader& r, PsDataReader* ps) {
    readDataExtra(r);
    // This form requires the coupling bit; without it the element is refused.
    if (!get(r, 1)) return 0;
    first->coupling = 1;
    second->coupling = 2;
    if (!readSbrGrid(first, r) || !checkSbrGrid(first)) return 0;
    // Copies the error flag too, before the next step may clear it on first; second's is cleared
    // by its own balance data.
    copySbrGrid(first, second);
    readSbrDtdf(first, r);
    // A first envelope coded in the frequency direction needs no earlier frame, so an old error
    // ends here. The extended data, read later, can set it again.
    if (first->dfEnvelope[0] == 0) first->header.frameError = 0;
    if (!readInvf(first, r)) return 0;
    copyInvf(first, second);
    return readSbrEnvelope(first, r) && readSbrNoise(first, r) && readSinusoids(first, r) &&
           readSbrExtendedData(r, ps, first, second);
}

// Reads no grid, coupling word or filter modes: second must already have them from
// readSbrCoupledSce.
int32_t readSbrBalanceData(SbrFrameData* second, CSbrBitReader& r) {
    readSbrDtdf(second, r);
    if (second->dfEnvelope[0] == 0) second->header.frameError = 0;
    return readSbrEnvelope(second, r) && readSbrNoise(second, r) && readSinusoids(second, r);
}

int32_t readSbrCpe(SbrFrameData* first, SbrFrameData* second, CSbrBitReader& r) {
    readDataExtra(r);
    const bool coupled = get(r, 1) != 0;
    first->coupling = coupled ? 1 : 0;
    second->coupling = coupled ? 2 : 0;
    if (!readSbrGrid(first, r) || !checkSbrGrid(first)) return 0;
    if (coupled) {
        copySbrGrid(first, second);
    } else if (!readSbrGrid(second, r) || !checkSbrGrid(second)) {
        return 0;
    }
    readSbrDtdf(first, r);
    readSbrDtdf(second, r);
    if (!readInvf(first, r)) return 0;
    // The order differs by form: coupled data holds envelope and noise of first, then of second;
    // uncoupled data holds both envelopes, then both noise floors.
    if (coupled) {
        copyInvf(first, second);
        if (!readSbrEnvelope(first, r) || !readSbrNoise(first, r) || !readSbrEnvelope(second, r) ||
            !readSbrNoise(second, r))
            return 0;
    } else if (!readInvf(second, r) || !readSbrEnvelope(first, r) || !readSbrEnvelope(second, r) ||
               !readSbrNoise(first, r) || !readSbrNoise(second, r)) {
        return 0;
    }
    // The pair recovers together: one channel still coded against the previous frame keeps both
    // flags as they are.
    if (first->dfEnvelope[0] == 0 && second->dfEnvelope[0] == 0) {
        first->header.frameError = 0;
        second->header.frameError = 0;
    }
    // With no parametric stereo reader here, extension id 0 marks both channels as in error.
    return readSinusoids(first, r) && readSinusoids(second, r) && readSbrExtendedData(r, nullptr, first, second);
}
