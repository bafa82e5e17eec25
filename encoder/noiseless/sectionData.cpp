// Section building and bit counting for the noiseless coding of one channel.
#include "encoder/noiseless/sectionData.h"

#include "codecTables/aacHuffman.h"
#include "encoder/base/sbrStageAlloc.h"
#include "encoder/noiseless/huffWrite.h"

#include <algorithm>
#include <initializer_list>

namespace {

int32_t saturatedSum(int32_t a, int32_t b) {
    const int32_t sum = a + b;  // both at most HUFF_CANNOT_CODE: no overflow
    return sum > HUFF_CANNOT_CODE ? HUFF_CANNOT_CODE : sum;
}

// Lowest count of a row and its codebook (the lowest number on equal counts).
int32_t bestBook(const int32_t row[SECTION_BOOKS], int32_t* bits) {
    int32_t best = 0;
    for (int32_t b = 1; b < SECTION_BOOKS; ++b)
        if (row[b] < row[best]) best = b;
    *bits = row[best];
    return best;
}

// The summed table words of the band's tuples, as huffTupleIndex finds them, with the
// tuple's length and signedness fixed so that its loop unrolls.
template <int32_t Dimension, bool Signed>
uint32_t tupleLengthSum(const huffSpectralBook& book, const int32_t* values, int32_t count) {
    const int32_t mod = book.mod;
    const int32_t lav = book.lav;
    uint32_t sum = 0;
    for (int32_t i = 0; i + Dimension <= count; i += Dimension) {
        int32_t index = 0;
        for (int32_t d = 0; d < Dimension; ++d) {
            int32_t digit = Signed ? values[i + d] + lav : huffAbs(values[i + d]);
            if (digit >= mod) digit = mod - 1;
            index = index * mod + digit;
        }
        sum += book.pairedLength[index];
    }
    return sum;
}

// Adds the lengths of a book pair (or book 11 alone) over the band in one pass.
void countBooks(const int32_t* values, int32_t count, uint32_t oddBook, int32_t row[SECTION_BOOKS]) {
    const huffSpectralBook& book = huffSpectralBooks[oddBook];
    uint32_t paired = 0;
    if (book.dimension == 4) {
        paired = book.isSigned ? tupleLengthSum<4, true>(book, values, count)
                               : tupleLengthSum<4, false>(book, values, count);
    } else {
        paired = book.isSigned ? tupleLengthSum<2, true>(book, values, count)
                               : tupleLengthSum<2, false>(book, values, count);
    }
    if (oddBook == 11) {
        row[11] = static_cast<int32_t>(paired);
        return;
    }
    row[oddBook] = static_cast<int32_t>(paired >> 16);
    row[oddBook + 1] = static_cast<int32_t>(paired & 0xFFFFu);
}

struct groupBuilder {
    sectionWork& work;
    int32_t shortWindows;

    int32_t side(int32_t length) const {
        return shortWindows ? work.sideShort[length] : work.sideLong[length];
    }
    int32_t* row(int32_t start) { return work.bitTable[start]; }
    sectionEntry& at(int32_t start) { return work.work[start]; }
    int32_t next(int32_t start) { return start + at(start).length; }
    int32_t previous(int32_t start) { return work.runStart[start - 1]; }

    // Cost of one section made of the given sections (rows summed) and their total length.
    int32_t joinedCost(const int32_t* starts, int32_t n) {
        int32_t length = 0;
        // Row by row, the books side by side; integer sums and minimum, so the order is free.
        int32_t sums[SECTION_BOOKS] = {};
        for (int32_t k = 0; k < n; ++k) {
            const int32_t* r = row(starts[k]);
            for (int32_t b = 0; b < SECTION_BOOKS; ++b) sums[b] = saturatedSum(sums[b], r[b]);
        }
        const int32_t best = rowMinimum(sums);
        for (int32_t k = 0; k < n; ++k) length += at(starts[k]).length;
        return saturatedSum(best, side(length));
    }

    int32_t pairGain(int32_t s) {
        const int32_t starts[2] = {s, next(s)};
        return at(s).bits + at(starts[1]).bits - joinedCost(starts, 2);
    }

    // Joins the following sections into s; its bits drop by the gain.
    void join(int32_t s, int32_t count, int32_t gain) {
        int32_t bits = at(s).bits;
        for (int32_t k = 1; k < count; ++k) {
            const int32_t t = next(s);
            for (int32_t b = 0; b < SECTION_BOOKS; ++b) row(s)[b] = saturatedSum(row(s)[b], row(t)[b]);
            bits += at(t).bits;
            at(s).length += at(t).length;
        }
        at(s).bits = bits - gain;
        work.runStart[next(s) - 1] = s;
    }

    void mergePairs(int32_t end) {
        for (int32_t s = 0; s < end && next(s) < end; s = next(s)) work.gain[s] = pairGain(s);
        for (;;) {
            int32_t bestStart = -1;
            int32_t bestGain = 0;
            for (int32_t s = 0; s < end && next(s) < end; s = next(s))
                if (work.gain[s] > bestGain) {
                    bestGain = work.gain[s];
                    bestStart = s;
                }
            if (bestStart < 0) return;  // no gain of 1 or more left
            join(bestStart, 2, bestGain);
            if (bestStart > 0) work.gain[previous(bestStart)] = pairGain(previous(bestStart));
            if (next(bestStart) < end) work.gain[bestStart] = pairGain(bestStart);
        }
    }

    int32_t tripleGain(int32_t s) {
        const int32_t starts[3] = {s, next(s), next(next(s))};
        return at(s).bits + at(starts[1]).bits + at(starts[2]).bits - joinedCost(starts, 3);
    }

    bool hasTwoSuccessors(int32_t s, int32_t end) { return next(s) < end && next(next(s)) < end; }

    void mergeTriples(int32_t end) {
        for (int32_t s = 0; s < end && hasTwoSuccessors(s, end); s = next(s)) work.gain[s] = tripleGain(s);
        for (;;) {
            int32_t bestStart = -1;
            int32_t bestGain = 0;
            for (int32_t s = 0; s < end && hasTwoSuccessors(s, end); s = next(s))
                if (work.gain[s] > bestGain) {
                    bestGain = work.gain[s];
                    bestStart = s;
                }
            if (bestStart < 0) return;
            join(bestStart, 3, bestGain);
            if (bestStart > 0) {
                const int32_t p = previous(bestStart);
                if (next(bestStart) < end) work.gain[p] = tripleGain(p);
                if (p > 0) work.gain[previous(p)] = tripleGain(previous(p));
            }
            if (hasTwoSuccessors(bestStart, end)) work.gain[bestStart] = tripleGain(bestStart);
        }
    }

    // The lowest count of a row; which book has it does not matter here.
    static int32_t rowMinimum(const int32_t row[SECTION_BOOKS]) {
        int32_t bits = row[0];
        for (int32_t b = 1; b < SECTION_BOOKS; ++b) bits = std::min(bits, row[b]);
        return bits;
    }

    // Moves one band's saved row from one running row to another; entries that cannot
    // code stay so.
    void moveBand(int32_t band, int32_t* from, int32_t* to) {
        for (int32_t b = 0; b < SECTION_BOOKS; ++b) {
            if (from[b] != HUFF_CANNOT_CODE) from[b] -= work.savedRow[band][b];
            to[b] = saturatedSum(to[b], work.savedRow[band][b]);
        }
    }

    // Tries the border between s and its successor up to 9 bands to the left, then (when
    // that did not help) to the right, and keeps the cheapest split.
    void moveBorder(int32_t s) {
        const int32_t t = next(s);
        const int32_t lengthT = at(t).length;
        const int32_t end = t + lengthT;
        int32_t best = at(s).bits + at(t).bits;
        int32_t bestBorder = t;
        int32_t rowS[SECTION_BOOKS], rowT[SECTION_BOOKS], bestS[SECTION_BOOKS], bestT[SECTION_BOOKS];
        for (const int32_t direction : {-1, 1}) {
            std::copy(row(s), row(s) + SECTION_BOOKS, rowS);
            std::copy(row(t), row(t) + SECTION_BOOKS, rowT);
            for (int32_t k = 1; k <= 9; ++k) {
                const int32_t border = t + direction * k;
                if (border <= s || border >= end) break;
                if (direction < 0)
                    moveBand(border, rowS, rowT);
                else
                    moveBand(border - 1, rowT, rowS);
                const int32_t cost = rowMinimum(rowS) + side(border - s) + rowMinimum(rowT) + side(end - border);
                if (cost < best) {
                    best = cost;
                    bestBorder = border;
                    std::copy(rowS, rowS + SECTION_BOOKS, bestS);
                    std::copy(rowT, rowT + SECTION_BOOKS, bestT);
                }
            }
            if (bestBorder != t) break;
        }
        if (bestBorder == t) return;
        std::copy(bestS, bestS + SECTION_BOOKS, row(s));
        std::copy(bestT, bestT + SECTION_BOOKS, row(bestBorder));
        at(s).length = bestBorder - s;
        at(s).bits = rowMinimum(bestS) + side(at(s).length);
        at(bestBorder) = {at(t).codebook, bestBorder, end - bestBorder, rowMinimum(bestT) + side(end - bestBorder)};
        work.runStart[bestBorder - 1] = s;
        work.runStart[end - 1] = bestBorder;
    }

    // The bands 0..maxSfb-1 of one group, values and maxima from the group's first band.
    void build(const int32_t* quantised, const int32_t* maxAbs, const int32_t* offsets, int32_t maxSfb) {
        for (int32_t i = 0; i < maxSfb; ++i) {
            huffBandBits(quantised + offsets[i], offsets[i + 1] - offsets[i], maxAbs[i], row(i));
            for (int32_t b = 0; b < SECTION_BOOKS; ++b) work.savedRow[i][b] = row(i)[b];
            int32_t bits = 0;
            at(i) = {bestBook(row(i), &bits), i, 1, bits};
        }
        // Runs of one codebook become one section.
        for (int32_t s = 0; s < maxSfb;) {
            int32_t end = s + 1;
            while (end < maxSfb && at(end).codebook == at(s).codebook) ++end;
            for (int32_t t = s + 1; t < end; ++t) {
                for (int32_t b = 0; b < SECTION_BOOKS; ++b) row(s)[b] = saturatedSum(row(s)[b], row(t)[b]);
                at(s).bits = saturatedSum(at(s).bits, at(t).bits);
            }
            at(s).length = end - s;
            at(s).bits = saturatedSum(at(s).bits, side(at(s).length));
            work.runStart[end - 1] = s;
            s = end;
        }
        mergePairs(maxSfb);
        if (!work.fullMerge) return;
        mergeTriples(maxSfb);
        for (int32_t s = 0; s < maxSfb && next(s) < maxSfb; s = next(s)) moveBorder(s);
    }
};

}  // namespace

std::unique_ptr<sectionWork> sectionWorkCreate() { return zeroedRecord<sectionWork>(); }

void sectionTablesInit(sectionWork* work, int32_t fullMerge) {
    for (int32_t length = 0; length <= SECTION_MAX_BANDS; ++length) work->sideLong[length] = 4 + 5 * (length / 31 + 1);
    for (int32_t length = 0; length <= 16; ++length) work->sideShort[length] = 4 + 3 * (length / 7 + 1);
    work->fullMerge = fullMerge;
}

namespace {

// Most bands hold no value beyond 2 in magnitude. For them one pass over the band counts
// every codebook from tables by quad, built from the codebooks at first use: the summed
// table words of each book pair (or book 11 alone) over the quad's one or two tuples, and
// its count of non-zero values. Integer sums: the same totals as book by book.
constexpr int32_t quadColumns = 8;  // the table words of up to six books or pairs, the signs, a spare
constexpr int32_t quadSigns = 6;

// Quad q holds the base-3 digits of q, most significant first, each less `shift`.
struct quadTable {
    uint32_t entry[81][quadColumns] = {};
    // The columns of the odd books given.
    quadTable(int32_t shift, std::initializer_list<uint32_t> oddBooks) {
        for (int32_t q = 0; q < 81; ++q) {
            const int32_t quad[4] = {q / 27 - shift, q / 9 % 3 - shift, q / 3 % 3 - shift, q % 3 - shift};
            int32_t column = 0;
            for (const uint32_t oddBook : oddBooks) {
                const huffSpectralBook& book = huffSpectralBooks[oddBook];
                for (int32_t i = 0; i < 4; i += book.dimension) {
                    entry[q][column] += book.pairedLength[huffTupleIndex(book, quad + i)];
                }
                ++column;
            }
            for (const int32_t v : quad) entry[q][quadSigns] += v != 0 ? 1u : 0u;
        }
    }
};

// Quads of -1, 0 and 1: books 1/2, 3/4, 5/6, 7/8, 9/10 and 11.
const quadTable& unitQuads() {
    static const quadTable table(1, {1u, 3u, 5u, 7u, 9u, 11u});
    return table;
}

// Quads of magnitudes 0, 1 and 2: the unsigned books 3/4, 7/8, 9/10 and 11.
const quadTable& magnitudeQuads() {
    static const quadTable table(0, {3u, 7u, 9u, 11u});
    return table;
}

void splitPair(uint32_t paired, int32_t oddBook, int32_t row[SECTION_BOOKS]) {
    row[oddBook] = static_cast<int32_t>(paired >> 16);
    row[oddBook + 1] = static_cast<int32_t>(paired & 0xFFFFu);
}

// Books 1..11 of a band with maxAbs at most 1; returns the count of non-zero values.
int32_t unitBandBits(const int32_t* values, int32_t count, int32_t maxAbs, int32_t row[SECTION_BOOKS]) {
    const quadTable& table = unitQuads();
    uint32_t sums[quadColumns] = {};
    if (maxAbs == 0) {
        // Every quad is the zero quad.
        for (int32_t c = 0; c < quadColumns; ++c) sums[c] = table.entry[40][c] * static_cast<uint32_t>(count / 4);
    } else {
        for (int32_t i = 0; i + 4 <= count; i += 4) {
            const int32_t q = 27 * values[i] + 9 * values[i + 1] + 3 * values[i + 2] + values[i + 3] + 40;
            for (int32_t c = 0; c < quadColumns; ++c) sums[c] += table.entry[q][c];
        }
    }
    for (int32_t pair = 0; pair < 5; ++pair) splitPair(sums[pair], 2 * pair + 1, row);
    row[11] = static_cast<int32_t>(sums[5]);
    return static_cast<int32_t>(sums[quadSigns]);
}

// Books 3..11 of a band with maxAbs 2 (book 5/6 by its own table, being signed); returns
// the count of non-zero values.
int32_t magnitudeBandBits(const int32_t* values, int32_t count, int32_t row[SECTION_BOOKS]) {
    const quadTable& table = magnitudeQuads();
    const huffSpectralBook& signedPairs = huffSpectralBooks[5];
    uint32_t sums[quadColumns] = {};
    uint32_t signedSum = 0;
    for (int32_t i = 0; i + 4 <= count; i += 4) {
        const int32_t* v = values + i;
        const int32_t q = 27 * huffAbs(v[0]) + 9 * huffAbs(v[1]) + 3 * huffAbs(v[2]) + huffAbs(v[3]);
        for (int32_t c = 0; c < quadColumns; ++c) sums[c] += table.entry[q][c];
        signedSum += signedPairs.pairedLength[huffTupleIndex(signedPairs, v)] +
                     signedPairs.pairedLength[huffTupleIndex(signedPairs, v + 2)];
    }
    splitPair(sums[0], 3, row);
    splitPair(signedSum, 5, row);
    splitPair(sums[1], 7, row);
    splitPair(sums[2], 9, row);
    row[11] = static_cast<int32_t>(sums[3]);
    return static_cast<int32_t>(sums[quadSigns]);
}

}  // namespace

void huffBandBits(const int32_t* values, int32_t count, int32_t maxAbs, int32_t row[SECTION_BOOKS]) {
    for (int32_t b = 0; b < SECTION_BOOKS; ++b) row[b] = HUFF_CANNOT_CODE;
    if (maxAbs == 0) row[0] = 0;
    int32_t signs = 0;
    int32_t escapes = 0;
    if (maxAbs <= 1) {
        signs = unitBandBits(values, count, maxAbs, row);
    } else if (maxAbs == 2) {
        signs = magnitudeBandBits(values, count, row);
    } else {
        if (maxAbs <= 4) countBooks(values, count, 5, row);
        if (maxAbs <= 7) countBooks(values, count, 7, row);
        if (maxAbs <= 12) countBooks(values, count, 9, row);
        countBooks(values, count, 11, row);
        for (int32_t i = 0; i < count; ++i) {
            const int32_t a = huffAbs(values[i]);
            signs += a != 0 ? 1 : 0;
            escapes += huffEscapeBits(a);
        }
    }
    for (const int32_t b : {3, 4, 7, 8, 9, 10, 11})
        if (row[b] != HUFF_CANNOT_CODE) row[b] += signs;
    row[11] += escapes;
}

int32_t sectionFirstScfBand(const sectionData& data, const int32_t* maxAbsPerBand) {
    for (int32_t s = 0; s < data.numSections; ++s) {
        const sectionEntry& section = data.sections[s];
        if (section.codebook == 0) continue;
        for (int32_t band = section.firstBand; band < section.firstBand + section.length; ++band)
            if (maxAbsPerBand[band] != 0) return band;
        return section.firstBand;
    }
    return 0;
}

namespace {

int32_t scalefactorBits(sectionData& data, const int32_t* maxAbs, const int32_t* scalefactors) {
    data.firstScfBand = sectionFirstScfBand(data, maxAbs);
    if (scalefactors == nullptr) return 0;
    int32_t reference = scalefactors[data.firstScfBand];
    int32_t bits = 0;
    for (int32_t s = 0; s < data.numSections; ++s) {
        const sectionEntry& section = data.sections[s];
        if (section.codebook == 0) continue;
        for (int32_t band = section.firstBand; band < section.firstBand + section.length; ++band) {
            int32_t difference = 0;
            if (maxAbs[band] != 0) {
                difference = reference - scalefactors[band];
                reference = scalefactors[band];
            }
            // Out-of-range differences are refused by the writer; count them at the
            // table's end so that the sum stays defined.
            if (difference > HUFF_SCF_LAV) difference = HUFF_SCF_LAV;
            if (difference < -HUFF_SCF_LAV) difference = -HUFF_SCF_LAV;
            bits += huffScalefactorLength(difference);
        }
    }
    return bits;
}

}  // namespace

int32_t sectionCountBits(sectionWork* work, const int32_t* quantised, const int32_t* maxAbsPerBand,
                         const int32_t* scalefactors, int32_t windowSequence, int32_t bandCount,
                         int32_t maxSfb, int32_t bandsPerGroup, const int32_t* bandOffsets,
                         sectionData* out) {
    out->windowSequence = windowSequence;
    out->bandCount = bandCount;
    out->maxSfb = maxSfb;
    out->bandsPerGroup = bandsPerGroup;
    out->groupCount = bandsPerGroup > 0 ? bandCount / bandsPerGroup : 0;
    out->numSections = 0;
    out->sideInfoBits = 0;
    out->spectralBits = 0;
    groupBuilder builder{*work, windowSequence == WINDOW_EIGHT_SHORT ? 1 : 0};
    for (int32_t g = 0; g < out->groupCount && maxSfb > 0; ++g) {
        const int32_t groupStart = g * bandsPerGroup;
        const int32_t* maxAbs = maxAbsPerBand + groupStart;
        builder.build(quantised, maxAbs, bandOffsets + groupStart, maxSfb);
        const int32_t groupFirstSection = out->numSections;
        for (int32_t s = 0; s < maxSfb; s = builder.next(s)) {
            const int32_t length = builder.at(s).length;
            // A section left with zero values only by the border moves still carries its
            // neighbours' codebook in its row; it costs nothing with codebook 0.
            int32_t bits = 0;
            const bool silent = std::all_of(maxAbs + s, maxAbs + s + length, [](int32_t m) { return m == 0; });
            const int32_t codebook = silent ? 0 : bestBook(builder.row(s), &bits);
            // Neighbours that ended with one codebook are one section: one header fewer.
            if (out->numSections > groupFirstSection && out->sections[out->numSections - 1].codebook == codebook) {
                sectionEntry& previous = out->sections[out->numSections - 1];
                const int32_t previousSide = builder.side(previous.length);
                const int32_t side = builder.side(previous.length + length);
                previous.length += length;
                previous.bits = saturatedSum(previous.bits - previousSide + bits, side);
                out->spectralBits += bits;
                out->sideInfoBits += side - previousSide;
                continue;
            }
            const int32_t side = builder.side(length);
            out->sections[out->numSections++] = {codebook, groupStart + s, length, saturatedSum(bits, side)};
            out->spectralBits += bits;
            out->sideInfoBits += side;
        }
    }
    out->scalefactorBits = scalefactorBits(*out, maxAbsPerBand, scalefactors);
    return out->sideInfoBits + out->spectralBits + out->scalefactorBits;
}
