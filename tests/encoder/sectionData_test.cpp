// Noiseless coding: band rows, side-information lengths, sections of long and grouped
// short channels, and random channels whose counts are checked by writing them and whose
// sections spend no bits on nothing.
#include "encoder/noiseless/huffWrite.h"
#include "encoder/noiseless/sectionData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

namespace {

using workOwner = std::unique_ptr<sectionWork>;

// The tests pass 0 for pairwise merging alone and 1 to add triple merges and border moves. The
// tables must be filled before the work goes to sectionCountBits, so no test creates one by
// itself.
workOwner makeWork(int32_t fullMerge) {
    workOwner work = sectionWorkCreate();
    sectionTablesInit(work.get(), fullMerge);
    return work;
}

// An empty vector gives 0, the same as a band of zeros.
int32_t maxAbsOf(const std::vector<int32_t>& v) {
    int32_t m = 0;
    for (int32_t x : v) m = std::max(m, std::abs(x));
    return m;
}

// A band's bits with one codebook, counted by writing it.
int32_t writtenBits(const int32_t* values, int32_t count, uint32_t codebook) {
    // A fresh buffer for each call, so the count read back belongs to these values alone.
    bitBufOwner buffer(bitBufCreate(1 << 16));
    huffWriteSpectrum(values, count, codebook, buffer.get());
    return bitBufGetBitCount(buffer.get());
}

// Compares each entry of the row from huffBandBits with the length of a real write. A codebook
// that cannot hold the band's largest value must show HUFF_CANNOT_CODE instead, and it is never
// written with.
TEST(SectionData, BandRows) {
    struct Case {
        std::vector<int32_t> values;
        std::vector<int32_t> cannot;  // codebooks that cannot code the band
    };
    // The largest magnitudes 0, 1, 2, 4, 7, 12, 15 and 16 upwards step through the reach of the
    // codebooks: 1 and 2 hold up to 1, 3 and 4 up to 2, 5 and 6 up to 4, 7 and 8 up to 7, 9 and 10
    // up to 12, and 11 holds the rest. Eight values divide evenly into quads and into pairs.
    const Case cases[] = {
        {{0, 0, 0, 0, 0, 0, 0, 0}, {}},
        {{1, -1, 0, 0, 0, 0, 1, 0}, {0}},
        {{2, 0, 0, 0, 0, -1, 0, 0}, {0, 1, 2}},
        {{-4, 3, 0, 0, 0, 0, 0, 0}, {0, 1, 2, 3, 4}},
        {{7, 0, 0, 5, 0, 0, 0, 0}, {0, 1, 2, 3, 4, 5, 6}},
        {{12, 0, 0, 0, 0, 0, 0, 0}, {0, 1, 2, 3, 4, 5, 6, 7, 8}},
        {{15, 0, 0, 0, 0, 0, 0, 0}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
        {{16, -32, 64, 8191, 0, 0, 0, 0}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
    };
    for (const Case& c : cases) {
        int32_t row[SECTION_BOOKS];
        const auto count = static_cast<int32_t>(c.values.size());
        huffBandBits(c.values.data(), count, maxAbsOf(c.values), row);
        for (int32_t b = 0; b < SECTION_BOOKS; ++b) {
            const bool cannot = std::find(c.cannot.begin(), c.cannot.end(), b) != c.cannot.end();
            if (cannot)
                EXPECT_EQ(HUFF_CANNOT_CODE, row[b]) << b;
            else
                EXPECT_EQ(writtenBits(c.values.data(), count, static_cast<uint32_t>(b)), row[b]) << b;
        }
    }
    // Bands of values from -2 to 2 are counted from tables of quads: each of the 625 quads,
    // ahead of a quad of zeros and of a quad of its negation, against what is written by
    // every codebook that can code it.
    for (int32_t q = 0; q < 625; ++q) {
        // The four base-5 digits of q, each lowered by 2: q = 0 gives -2, -2, -2, -2, q = 312
        // gives four zeros and q = 624 gives 2, 2, 2, 2.
        const int32_t quad[4] = {q / 125 - 2, q / 25 % 5 - 2, q / 5 % 5 - 2, q % 5 - 2};
        const int32_t band[12] = {quad[0], quad[1], quad[2], quad[3], 0, 0, 0, 0, -quad[0], -quad[1], -quad[2], -quad[3]};
        int32_t maxAbs = 0;
        // The quad alone decides the band's maximum, since the other eight values are zeros and
        // its own negation.
        for (const int32_t v : quad) maxAbs = std::max(maxAbs, std::abs(v));
        int32_t row[SECTION_BOOKS];
        huffBandBits(band, 12, maxAbs, row);
        // The first codebook that can hold the band: 0 for a maximum of 0, 1 for a maximum of 1,
        // and 3 for a maximum of 2, because codebooks 1 and 2 stop at 1.
        for (int32_t b = maxAbs == 2 ? 3 : maxAbs; b < SECTION_BOOKS; ++b)
            EXPECT_EQ(writtenBits(band, 12, static_cast<uint32_t>(b)), row[b]) << "quad " << q << " book " << b;
    }
    // Escapes of 16, 32 and 64 cost 5, 7 and 9 bits over the bare table entry.
    for (const auto& [value, extra] : {std::pair{16, 5}, std::pair{32, 7}, std::pair{64, 9}}) {
        const int32_t values[4] = {value, 0, 0, 0};
        int32_t row[SECTION_BOOKS];
        huffBandBits(values, 4, value, row);
        // Codebook 11 codes pairs in rows of 17, so entry 16 * 17 is the pair (16, 0), and the 1
        // is its sign bit. The last term is the pair (0, 0) that fills the four values. The escape
        // sequence comes on top of this sum.
        const int32_t table = aacSpectralCodebook11[16 * 17].length + 1 + aacSpectralCodebook11[0].length;
        EXPECT_EQ(table + extra, row[11]) << value;
    }
}

TEST(SectionData, SideInformationLengths) {
    // A section header is 4 bits of codebook and then the length, in fields of 5 bits for long
    // blocks and 3 bits for short ones. A full field (31 or 7) says that another follows, so
    // exactly 31 bands need two fields, 4 + 5 + 5 = 14 bits, while 30 need one, 9 bits.
    const workOwner work = makeWork(0);
    EXPECT_EQ(4 + 10, work->sideLong[31]);  // "31, 0"
    EXPECT_EQ(4 + 5, work->sideLong[30]);
    EXPECT_EQ(4 + 6, work->sideShort[7]);
    EXPECT_EQ(4 + 3, work->sideShort[6]);
}

TEST(SectionData, NoCodedBands) {
    const workOwner work = makeWork(0);
    const std::vector<int32_t> offsets(50, 0);
    const std::vector<int32_t> maxAbs(49, 0);
    sectionData data{};
    // The 0 between the two 49s is maxSfb: no band is coded although 49 exist. The null spectrum
    // must therefore go unread, and the array of zeros serves as band maxima and as scalefactors.
    EXPECT_EQ(0, sectionCountBits(work.get(), nullptr, maxAbs.data(), maxAbs.data(), 0, 49, 0, 49,
                                  offsets.data(), &data));
    EXPECT_EQ(0, data.numSections);
    EXPECT_EQ(0, data.scalefactorBits);
}

// Two neighbouring bands whose best codebooks differ are merged only for a gain of 1 or
// more: a gain of exactly 0 keeps two sections. The pairs are found by search over small
// bands, their gain computed from the band rows and the 9 side bits of a long section.
TEST(SectionData, MergeOnlyForAPositiveGain) {
    // A fixed seed makes the search find the same pairs on every run.
    std::mt19937 rng(4);
    std::uniform_int_distribution<int32_t> value(-4, 4);
    const int32_t offsets[3] = {0, 4, 8};
    // Indexed by the gain itself, 0 or 1. The search ends once both have been met.
    bool seen[2] = {false, false};
    for (int32_t trial = 0; trial < 200000 && !(seen[0] && seen[1]); ++trial) {
        int32_t values[8];
        int32_t maxAbs[2] = {0, 0};
        for (int32_t i = 0; i < 8; ++i) {
            // Integer division by 1, 2 or 3 draws the values towards zero (4 / 3 is 1, 2 / 3 is
            // 0), which mixes bands of different best codebooks.
            values[i] = value(rng) / (1 + static_cast<int32_t>(rng() % 3));
            maxAbs[i / 4] = std::max(maxAbs[i / 4], std::abs(values[i]));
        }
        int32_t rows[2][SECTION_BOOKS];
        int32_t best[2] = {0, 0};
        for (int32_t b = 0; b < 2; ++b) {
            huffBandBits(values + 4 * b, 4, maxAbs[b], rows[b]);
            // On equal counts min_element returns the first, so the lowest codebook is the best
            // one.
            best[b] = static_cast<int32_t>(std::min_element(rows[b], rows[b] + SECTION_BOOKS) - rows[b]);
        }
        // Bands that share their best codebook would save the whole 9-bit header, so they say
        // nothing about the border between gains 0 and 1.
        if (best[0] == best[1]) continue;
        int32_t merged = HUFF_CANNOT_CODE;
        for (int32_t k = 0; k < SECTION_BOOKS; ++k) merged = std::min(merged, rows[0][k] + rows[1][k]);
        // Bits of two sections less bits of one, with the second header as the 9. Bands of 6 and 5
        // bits that take 20 bits together gain 6 + 5 + 9 - 20 = 0 and must stay apart; at 19 bits
        // together they gain 1 and must merge.
        const int32_t gain = rows[0][best[0]] + rows[1][best[1]] + 9 - merged;
        if (gain != 0 && gain != 1) continue;
        const workOwner work = makeWork(0);
        sectionData data{};
        sectionCountBits(work.get(), values, maxAbs, nullptr, 0, 2, 2, 2, offsets, &data);
        EXPECT_EQ(gain == 0 ? 2 : 1, data.numSections) << "gain " << gain;
        seen[gain] = true;
    }
    // Without this the test would pass even if the search had met neither gain.
    EXPECT_TRUE(seen[0] && seen[1]);
}

// A random channel: values, band maxima and scalefactors that keep differences in range.
struct channel {
    int32_t windowSequence;
    int32_t bandsPerGroup;
    int32_t groupCount;
    // Bands coded in each group, from 0 to bandsPerGroup. The bands above it still have values,
    // but no section may cover them.
    int32_t maxSfb;
    // Groups lie one after another in all four. The offsets have one entry more than there are
    // bands, the maxima and scalefactors one per band, the values one per line.
    std::vector<int32_t> offsets, values, maxAbs, scalefactors;
};

channel randomChannel(std::mt19937& rng) {
    channel c;
    const bool shortWindows = rng() % 2 == 0;
    // Long channels take sequence 0 or 3 and form a single group; short ones have 1 to 8 groups.
    c.windowSequence = shortWindows ? WINDOW_EIGHT_SHORT : static_cast<int32_t>(rng() % 2) * 3;
    c.bandsPerGroup = shortWindows ? 14 : 49;
    c.groupCount = shortWindows ? 1 + static_cast<int32_t>(rng() % 8) : 1;
    // Both ends can be drawn, so channels with nothing coded and channels with full groups occur.
    c.maxSfb = static_cast<int32_t>(rng() % static_cast<uint32_t>(c.bandsPerGroup + 1));
    const int32_t bandCount = c.bandsPerGroup * c.groupCount;
    c.offsets.push_back(0);
    // Band widths of 4, 8, 12 or 16 lines: multiples of 4, so that no quad or pair straddles two
    // bands and each band can be written by itself.
    for (int32_t b = 0; b < bandCount; ++b) c.offsets.push_back(c.offsets.back() + 4 * (1 + static_cast<int32_t>(rng() % 4)));
    static const int32_t ranges[] = {0, 1, 2, 4, 7, 12, 15, 40, 8191};
    const int32_t scalefactor = 100;
    for (int32_t b = 0; b < bandCount; ++b) {
        const int32_t range = ranges[rng() % 9];
        int32_t m = 0;
        for (int32_t i = c.offsets[static_cast<size_t>(b)]; i < c.offsets[static_cast<size_t>(b) + 1]; ++i) {
            // About a third of the values are forced to 0 and the others are spread over -range to
            // range.
            const int32_t v = range == 0 || rng() % 3 == 0 ? 0 : static_cast<int32_t>(rng() % static_cast<uint32_t>(2 * range + 1)) - range;
            c.values.push_back(v);
            // The true maximum, not the range it was drawn from: a band of range 40 may reach only
            // 12 and then still suits codebook 9.
            m = std::max(m, std::abs(v));
        }
        c.maxAbs.push_back(m);
        // Scalefactors run from 70 to 130, so two of them differ by at most 60, the largest
        // difference the scalefactor codebook can hold.
        c.scalefactors.push_back(scalefactor + static_cast<int32_t>(rng() % 61) - 30);
    }
    return c;
}

// Bits of a run of bands coded as one section with its best codebook.
int32_t runCost(const channel& c, const sectionWork& work, int32_t first, int32_t length) {
    // Starting from HUFF_CANNOT_CODE also shuts out unfit codebooks: a sum with one such band in
    // it is at least this large and is not taken.
    int32_t best = HUFF_CANNOT_CODE;
    for (int32_t b = 0; b < SECTION_BOOKS; ++b) {
        // Summed in 64 bits, since several bands may each add HUFF_CANNOT_CODE.
        int64_t sum = 0;
        for (int32_t band = first; band < first + length; ++band) {
            int32_t row[SECTION_BOOKS];
            const auto i = static_cast<size_t>(band);
            huffBandBits(c.values.data() + c.offsets[i], c.offsets[i + 1] - c.offsets[i], c.maxAbs[i], row);
            sum += row[b];
        }
        if (sum < best) best = static_cast<int32_t>(sum);
    }
    const int32_t side = c.windowSequence == WINDOW_EIGHT_SHORT ? work.sideShort[length] : work.sideLong[length];
    return best + side;
}

TEST(SectionData, RandomChannelsTileGroupsAndCountWhatIsWritten) {
    std::mt19937 rng(20261213);
    // Both works serve all their trials, so anything one channel left behind in them would show in
    // the counts of the next.
    const workOwner pairsOnly = makeWork(0);
    const workOwner full = makeWork(1);
    int32_t fullMergeHelped = 0;
    for (int32_t trial = 0; trial < 4000; ++trial) {
        const channel c = randomChannel(rng);
        const bool fullMerge = trial % 2 == 1;
        const workOwner& work = fullMerge ? full : pairsOnly;
        sectionData data{};
        const int32_t total = sectionCountBits(work.get(), c.values.data(), c.maxAbs.data(), c.scalefactors.data(),
                                               c.windowSequence, c.bandsPerGroup * c.groupCount, c.maxSfb,
                                               c.bandsPerGroup, c.offsets.data(), &data);
        ASSERT_EQ(total, data.sideInfoBits + data.spectralBits + data.scalefactorBits);
        // The band where the next section has to begin. Moving it along section by section proves
        // that the sections cover the coded bands without a gap or an overlap.
        int32_t expectFirst = 0;
        int32_t spectral = 0;
        for (int32_t s = 0; s < data.numSections; ++s) {
            const sectionEntry& section = data.sections[s];
            const int32_t group = expectFirst / c.bandsPerGroup;
            ASSERT_EQ(expectFirst, section.firstBand);
            ASSERT_LE(section.firstBand + section.length, group * c.bandsPerGroup + c.maxSfb) << "crosses a group";
            ASSERT_GE(section.codebook, 0);
            ASSERT_LE(section.codebook, 11);
            // No bits spent on nothing: a section of zeros takes codebook 0, and neighbours
            // in a group differ in codebook, else one section header would do.
            const bool silent = std::all_of(c.maxAbs.begin() + section.firstBand,
                                            c.maxAbs.begin() + section.firstBand + section.length,
                                            [](int32_t m) { return m == 0; });
            ASSERT_EQ(silent, section.codebook == 0) << "trial " << trial << " section " << s;
            // The group has to be compared too: when maxSfb equals bandsPerGroup, the last section
            // of one group touches the first of the next, and those two may share a codebook.
            if (s + 1 < data.numSections && data.sections[s + 1].firstBand == section.firstBand + section.length &&
                data.sections[s + 1].firstBand / c.bandsPerGroup == group) {
                ASSERT_NE(section.codebook, data.sections[s + 1].codebook) << "trial " << trial << " section " << s;
            }
            for (int32_t band = section.firstBand; band < section.firstBand + section.length; ++band) {
                const auto i = static_cast<size_t>(band);
                const int32_t bits = writtenBits(c.values.data() + c.offsets[i], c.offsets[i + 1] - c.offsets[i],
                                                 static_cast<uint32_t>(section.codebook));
                // Codebook 0 carries no spectral bits, so a value lost to it would not show in the
                // count; the band maximum has to tell.
                if (section.codebook == 0) {
                    ASSERT_EQ(0, c.maxAbs[i]);
                }
                spectral += bits;
            }
            expectFirst = section.firstBand + section.length;
            // Jumps over the uncoded top of a group: with 14 bands and maxSfb 10, a section ending
            // at 10 is followed by one at 14. With maxSfb 14 the end is already the next group's
            // start, and the remainder 0 leaves it alone.
            if (expectFirst % c.bandsPerGroup == c.maxSfb) expectFirst += c.bandsPerGroup - c.maxSfb;
            // Pairwise merging leaves no neighbouring pair in a group with a merge gain of 1 or more.
            if (!fullMerge && s + 1 < data.numSections && data.sections[s + 1].firstBand == section.firstBand + section.length &&
                data.sections[s + 1].firstBand / c.bandsPerGroup == group) {
                const sectionEntry& t = data.sections[s + 1];
                // The bits of a section entry include its header, as runCost does, so the two
                // sides compare directly.
                const int32_t gain = section.bits + t.bits - runCost(c, *work, section.firstBand, section.length + t.length);
                ASSERT_LT(gain, 1) << "trial " << trial;
            }
        }
        // With maxSfb 0 there are no sections and the position never moves. Otherwise the jump
        // after the last group must land exactly on the end of the channel.
        ASSERT_EQ(c.maxSfb == 0 ? 0 : c.groupCount * c.bandsPerGroup, expectFirst);
        ASSERT_EQ(spectral, data.spectralBits);
        // Scalefactor differences from the first non-zero band of the first coded section.
        bitBufOwner scf(bitBufCreate(1 << 14));
        int32_t expectScfBand = -1;
        for (int32_t s = 0; s < data.numSections && expectScfBand < 0; ++s) {
            const sectionEntry& section = data.sections[s];
            if (section.codebook == 0) continue;
            expectScfBand = section.firstBand;
            // Walking downwards leaves the lowest non-zero band as the last one assigned.
            for (int32_t band = section.firstBand + section.length - 1; band >= section.firstBand; --band)
                if (c.maxAbs[static_cast<size_t>(band)] != 0) expectScfBand = band;
        }
        // A channel without a coded section must report band 0, not the -1 of this search.
        ASSERT_EQ(std::max(expectScfBand, 0), data.firstScfBand);
        // The reference starts as that band's own scalefactor, which makes the first difference 0.
        int32_t reference = c.scalefactors[static_cast<size_t>(data.firstScfBand)];
        for (int32_t s = 0; s < data.numSections; ++s)
            for (int32_t band = data.sections[s].firstBand; data.sections[s].codebook != 0 &&
                                                            band < data.sections[s].firstBand + data.sections[s].length;
                 ++band) {
                const auto i = static_cast<size_t>(band);
                // A silent band inside a coded section is sent as 0 and leaves the reference
                // alone: scalefactors 100, (silent), 97 give the differences 0, 0, 3.
                const int32_t difference = c.maxAbs[i] != 0 ? reference - c.scalefactors[i] : 0;
                if (c.maxAbs[i] != 0) reference = c.scalefactors[i];
                ASSERT_EQ(0, huffWriteScalefactor(difference, scf.get()));
            }
        ASSERT_EQ(bitBufGetBitCount(scf.get()), data.scalefactorBits);
        // Triple merges and border moves only take what lowers the count.
        if (fullMerge) {
            sectionData pairs{};
            const int32_t pairBits =
                sectionCountBits(pairsOnly.get(), c.values.data(), c.maxAbs.data(), nullptr, c.windowSequence,
                                 c.bandsPerGroup * c.groupCount, c.maxSfb, c.bandsPerGroup, c.offsets.data(), &pairs);
            // The pairwise count was made without scalefactors, so only side information and
            // spectral bits are compared.
            ASSERT_LE(data.sideInfoBits + data.spectralBits, pairBits);
            fullMergeHelped += data.sideInfoBits + data.spectralBits < pairBits ? 1 : 0;
        }
    }
    // Equal counts in every trial would satisfy the bound above; at least one channel has to
    // become cheaper.
    EXPECT_GT(fullMergeHelped, 0);
}

}  // namespace
