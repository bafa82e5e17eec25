// The codecs' shared constant tables, checked without outside data: the Huffman codes by
// structure and by decoding through the decoder's trees, the known answers, the band
// tables, the QMF window, the noise table and the window pair.
#include "codecTables/aacBands.h"
#include "codecTables/aacHuffman.h"
#include "codecTables/codecWindowData.h"
#include "encoder/sbr/sbrHuffman.h"
#include "encoder/sbr/sbrTables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

namespace {

// Flattens the Huffman tables into a name and a codeword list, so that one structural test covers
// the spectral, scalefactor and SBR books alike. The decoding test runs the other way: atEnd
// writes one codeword into a small buffer, and a walk through the matching tree must return its
// symbol and stop right behind its last bit. The remaining tests hold the tables against literals,
// a formula, a symmetry or a second table with the same content. No test changes shared state, so
// they may run in any order.
struct namedCode {
    std::string name;
    std::vector<huffCodeword> codes;
};

std::vector<namedCode> allCodes() {
    std::vector<namedCode> all;
    for (int32_t book = 1; book <= 11; ++book) {
        const huffSpectralBook& b = huffSpectralBooks[book];
        all.push_back({"spectral " + std::to_string(book), {b.codewords, b.codewords + b.entryCount}});
    }
    all.push_back({"scalefactor", {std::begin(aacScalefactorCodebook), std::end(aacScalefactorCodebook)}});
    for (int32_t t = 0; t < SBR_HUFFMAN_TABLE_COUNT; ++t) {
        const sbrHuffmanTable& table = sbrHuffmanTables[t];
        namedCode code{"sbr " + std::to_string(t), {}};
        for (int32_t i = 0; i < table.entryCount; ++i)
            code.codes.push_back({static_cast<uint32_t>(table.code[i]), table.length[i]});
        all.push_back(code);
    }
    return all;
}

// Writes the codeword from its top bit down and keeps leading zeros, so code 4 of length 5 becomes
// 00100. The string therefore carries the length too, which the prefix comparison relies on.
std::string bitsOf(const huffCodeword& c) {
    std::string bits;
    for (int32_t i = c.length - 1; i >= 0; --i) bits += ((c.code >> i) & 1u) ? '1' : '0';
    return bits;
}

TEST(CodecTables, EntryCountsTheCodecsUse) {
    const int32_t spectral[12] = {0, 81, 81, 81, 81, 81, 81, 64, 64, 169, 169, 289};
    const int32_t lav[12] = {0, 1, 1, 2, 2, 4, 4, 7, 7, 12, 12, 16};
    for (int32_t book = 1; book <= 11; ++book) {
        EXPECT_EQ(huffSpectralBooks[book].entryCount, spectral[book]) << book;
        EXPECT_EQ(huffSpectralBooks[book].lav, lav[book]) << book;
    }
    const int32_t sbr[SBR_HUFFMAN_TABLE_COUNT] = {121, 121, 49, 49, 63, 63, 25, 25, 63, 25};
    for (int32_t t = 0; t < SBR_HUFFMAN_TABLE_COUNT; ++t) {
        EXPECT_EQ(sbrHuffmanTables[t].entryCount, sbr[t]) << t;
        // Symbols run from -lav to +lav, hence 2 * lav + 1 of them. A full binary tree with n
        // leaves has n - 1 inner nodes: a lav of 60 gives 121 symbols and 120 nodes.
        EXPECT_EQ(sbrHuffmanTables[t].lav * 2 + 1, sbr[t]) << t;
        EXPECT_EQ(sbrHuffmanTables[t].nodeCount, sbr[t] - 1) << t;
    }
}

TEST(CodecTables, EveryHuffmanCodeIsCompleteAndPrefixFree) {
    for (const namedCode& code : allCodes()) {
        SCOPED_TRACE(code.name);
        // Kraft sum exactly 1, in units of 2^-32.
        uint64_t kraft = 0;
        std::vector<std::string> words;
        for (std::size_t i = 0; i < code.codes.size(); ++i) {
            const huffCodeword& c = code.codes[i];
            ASSERT_GE(c.length, 1);
            ASSERT_LE(c.length, 20);
            ASSERT_EQ(c.code >> c.length, 0u) << "codeword wider than its length at " << i;
            // A codeword of length L claims 2^(32 - L) of the 2^32 possible 32-bit strings. Two
            // codewords of length 1 would already give 2^31 + 2^31 = 2^32, which is why the sum is
            // 64 bits wide.
            kraft += uint64_t{1} << (32 - c.length);
            words.push_back(bitsOf(c));
        }
        EXPECT_EQ(kraft, uint64_t{1} << 32);
        // After a lexicographic sort, a word that is a prefix of others stands directly in front
        // of one that begins with it, so comparing neighbours is enough. Equal words are caught as
        // well.
        std::sort(words.begin(), words.end());
        for (std::size_t i = 0; i + 1 < words.size(); ++i)
            EXPECT_NE(words[i + 1].compare(0, words[i].size(), words[i]), 0) << words[i] << " / " << words[i + 1];
    }
}

TEST(CodecTables, KnownCodewords) {
    struct knownCase {
        const char* name;
        const huffCodeword& codeword;
        const char* bits;
    };
    // A tuple in book 11 is indexed in base lav + 1: (16,16) is 17 * 16 + 16 = 288, the last of
    // its 289 entries. Book 1 and the scalefactors have negative values too, so their zero sits at
    // a centre index.
    const knownCase cases[] = {
        {"book 1 (0,0,0,0)", huffSpectralBooks[1].codewords[HUFF_SIGNED_CENTRE], "0"},
        {"book 11 (0,0)", huffSpectralBooks[11].codewords[0], "0000"},
        {"book 11 (16,16)", huffSpectralBooks[11].codewords[17 * 16 + 16], "00100"},
        {"scalefactor 0", aacScalefactorCodebook[HUFF_SCF_CENTRE], "0"},
    };
    for (const knownCase& c : cases) EXPECT_EQ(bitsOf(c.codeword), c.bits) << c.name;
    EXPECT_EQ(aacScalefactorCodebook[HUFF_SCF_CENTRE - 60].length, 18);
    EXPECT_EQ(aacScalefactorCodebook[HUFF_SCF_CENTRE + 60].length, 19);
}

// The encoder's tuple index (signed books around their centre) of each symbol's values,
// and its lengths from the paired arrays, agree with the one copy of the codewords.
TEST(CodecTables, EncoderLayoutsMatchTheSymbols) {
    for (int32_t book = 1; book <= 11; ++book) {
        SCOPED_TRACE(book);
        const huffSpectralBook& b = huffSpectralBooks[book];
        for (int32_t index = 0; index < b.entryCount; ++index) {
            const int8_t* v = b.values + index * b.dimension;
            int32_t tuple = 0;
            for (int32_t d = 0; d < b.dimension; ++d) {
                EXPECT_LE(std::abs(v[d]), b.lav);
                EXPECT_GE(v[d], b.isSigned ? -b.lav : 0);
                // Horner's scheme, which also works with negative digits. With mod 3, (-1,0,0,1)
                // gives -27 + 1 = -26, and a centre of 40 moves it to index 14.
                tuple = tuple * b.mod + v[d];
            }
            EXPECT_EQ(tuple + (b.isSigned ? HUFF_SIGNED_CENTRE : 0), index);
            // One word of pairedLength holds the lengths of two books, 16 bits each; lengthShift
            // picks the half that belongs to this book.
            EXPECT_EQ(static_cast<int32_t>((b.pairedLength[index] >> b.lengthShift) & 0xFFFFu), b.codewords[index].length);
        }
    }
    EXPECT_EQ(huffSpectralBooks[1].pairedLength, huffSpectralBooks[2].pairedLength);
    EXPECT_EQ(huffSpectralBooks[9].pairedLength, huffSpectralBooks[10].pairedLength);
}

// MSB-first bits of a byte string; bits past the end read as fill.
struct bitSource {
    std::vector<uint8_t> bytes;
    int32_t bitLength;
    // Moves on even past bitLength, so that a decoder that read too far can step back by
    // subtraction.
    int32_t pos = 0;
    int32_t fill;
    uint32_t bit() {
        const int32_t p = pos++;
        if (p >= bitLength) return static_cast<uint32_t>(fill);
        return (bytes[static_cast<std::size_t>(p / 8)] >> (7 - p % 8)) & 1u;
    }
    uint32_t bits(int32_t n) {
        uint32_t v = 0;
        while (n-- > 0) v = (v << 1) | bit();
        return v;
    }
};

// A random lead-in of 0..15 bits, then the codeword as the last bits of the buffer.
bitSource atEnd(const huffCodeword& c, uint32_t seed, int32_t fill) {
    const int32_t lead = static_cast<int32_t>(seed % 16);
    // Eight bytes are ample for 15 lead-in bits plus the longest codeword of 20. They start at
    // zero, so put only has to set ones; bitLength ends with the codeword, which makes any further
    // read yield fill.
    bitSource s{std::vector<uint8_t>(8, 0), lead + c.length, 0, fill};
    auto put = [&s](int32_t p, bool one) {
        if (one) s.bytes[static_cast<std::size_t>(p / 8)] |= static_cast<uint8_t>(0x80u >> (p % 8));
    };
    for (int32_t i = 0; i < lead; ++i) put(i, ((seed * 2654435761u) >> i) & 1u);
    for (int32_t i = 0; i < c.length; ++i) put(lead + i, (c.code >> (c.length - 1 - i)) & 1u);
    s.pos = lead;
    return s;
}

// The decoder's walk: 4 bits per node, then back by the bits read beyond the code.
int32_t decodeTree4(const huffTree4& tree, bitSource& in) {
    uint32_t node = 0;
    for (int32_t read = 4; read <= 32; read += 4) {
        const uint32_t entry = tree.nodes[node * 16 + in.bits(4)];
        if (entry >= HUFF_TREE4_LEAF) {
            // A leaf carries the code length in its upper half and the symbol in its lower half. A
            // 5-bit codeword needs two nodes, so 8 bits were read and the position goes back by 3.
            in.pos -= read - static_cast<int32_t>(entry >> 16);
            return static_cast<int32_t>(entry & 0xFFFFu);
        }
        // A value below the leaf mark is the index of the next node; an index outside the tree
        // ends the walk with -1 instead of reading beyond the table.
        if (entry >= static_cast<uint32_t>(tree.nodeCount)) return -1;
        node = entry;
    }
    return -1;
}

TEST(CodecTables, EveryCodewordDecodesThroughTheDecoderTrees) {
    for (int32_t book = 0; book <= 11; ++book) {
        const bool scalefactor = book == 0;
        const huffTree4& tree = scalefactor ? huffScalefactorTree : huffSpectralBooks[book].tree;
        const huffCodeword* codes = scalefactor ? aacScalefactorCodebook : huffSpectralBooks[book].codewords;
        const int32_t count = scalefactor ? 121 : huffSpectralBooks[book].entryCount;
        for (int32_t symbol = 0; symbol < count; ++symbol) {
            for (int32_t fill : {0, 1}) {
                bitSource in = atEnd(codes[symbol], static_cast<uint32_t>(symbol * 31 + book), fill);
                const int32_t start = in.pos;
                ASSERT_EQ(decodeTree4(tree, in), symbol) << "book " << book;
                // The right symbol alone is not enough: a wrong length in the leaf would leave the
                // reader out of step for the next codeword.
                ASSERT_EQ(in.pos - start, codes[symbol].length) << "book " << book << " symbol " << symbol;
            }
        }
    }
    for (int32_t t = 0; t < SBR_HUFFMAN_TABLE_COUNT; ++t) {
        const sbrHuffmanTable& table = sbrHuffmanTables[t];
        for (int32_t i = 0; i < table.entryCount; ++i) {
            bitSource in = atEnd({static_cast<uint32_t>(table.code[i]), table.length[i]}, static_cast<uint32_t>(i), 1);
            int32_t node = 0;
            int32_t read = 0;
            int8_t entry;
            // This tree takes one bit per step. Entries from 0 up are the next node, negative ones
            // are leaves that hold the difference minus 64: with a lav of 60, symbol 0 means -60
            // and is stored as -124, symbol 120 means +60 and is stored as -4.
            while ((entry = table.tree[node][in.bit()]) >= 0) {
                ASSERT_LT(entry, table.nodeCount);
                node = entry;
                ++read;
            }
            EXPECT_EQ(entry + 64, i - table.lav) << "table " << t;
            EXPECT_EQ(read + 1, table.length[i]) << "table " << t;
        }
    }
}

TEST(CodecTables, BandOffsets) {
    for (int32_t index = 0; index < AAC_RATE_COUNT; ++index) {
        const aacRateRow& row = aacRateTable[index];
        SCOPED_TRACE(row.sampleRate);
        EXPECT_EQ(aacRateIndex(row.sampleRate), index);
        for (const auto& [count, offsets, widths, end] :
             {std::tuple{row.numSwbLong, row.swbOffsetLong, row.swbWidthLong, 1024},
              std::tuple{row.numSwbShort, row.swbOffsetShort, row.swbWidthShort, 128}}) {
            EXPECT_EQ(offsets[0], 0);
            EXPECT_EQ(offsets[count], end);
            for (int32_t b = 0; b < count; ++b) {
                EXPECT_LT(offsets[b], offsets[b + 1]);
                EXPECT_EQ(widths[b], offsets[b + 1] - offsets[b]);
                // Codebooks of dimension 4 take lines four at a time, so a band must split into
                // whole quadruples.
                EXPECT_EQ(widths[b] % 4, 0) << "band " << b;
            }
        }
        EXPECT_LE(row.tnsMaxBandsLong, row.numSwbLong);
        EXPECT_LE(row.tnsMaxBandsShort, row.numSwbShort);
        EXPECT_LE(row.tnsMaxBandsLongSsr, row.numSwbLong);
        EXPECT_LE(row.predSfbMax, row.numSwbLong);
    }
    const aacRateRow& r22 = aacRateTable[aacRateIndex(22050)];
    const aacRateRow& r44 = aacRateTable[aacRateIndex(44100)];
    EXPECT_EQ(r22.numSwbLong, 47);
    EXPECT_EQ(r22.numSwbShort, 15);
    EXPECT_EQ(r44.numSwbLong, 49);
    EXPECT_EQ(r44.numSwbShort, 14);
    EXPECT_EQ(aacRateIndex(44000), -1);
    // Rows exist behind the AAC_RATE_COUNT usable ones; row 12 has a zero rate and row 15 null
    // long offsets, so both can be indexed but describe no bands.
    EXPECT_EQ(aacRateTable[12].sampleRate, 0);
    EXPECT_EQ(aacRateTable[15].swbOffsetLong, nullptr);

    // The TNS limits by rate, as the encoder's temporal noise shaping lists them.
    const int32_t tnsLong[AAC_RATE_COUNT] = {31, 31, 34, 40, 42, 51, 46, 46, 42, 42, 42, 39};
    const int32_t tnsShort[AAC_RATE_COUNT] = {9, 9, 10, 14, 14, 14, 14, 14, 14, 14, 14, 14};
    for (int32_t index = 0; index < AAC_RATE_COUNT; ++index) {
        EXPECT_EQ(aacRateTable[index].tnsMaxBandsLong, tnsLong[index]) << index;
        EXPECT_EQ(aacRateTable[index].tnsMaxBandsShort, tnsShort[index]) << index;
    }
}

TEST(CodecTables, QmfWindow) {
    const float printed[4] = {0.0f, -0.0005525286f, -0.0005617692f, -0.0004947518f};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(sbrQmfWindowC[i], printed[i]);
    // The 640 coefficients mirror around index 320, with the sign turned at multiples of 128:
    // entry 512 is minus entry 128, while 513 equals 127. Index 0 stays out because its partner
    // would be 640, one past the end.
    for (int i = 1; i < 640; ++i) {
        const bool flipped = i % 128 == 0;
        EXPECT_EQ(sbrQmfWindowC[640 - i], flipped ? -sbrQmfWindowC[i] : sbrQmfWindowC[i]) << i;
    }
    EXPECT_FLOAT_EQ(sbrQmfWindowC[320], 0.85373856f);
}

TEST(CodecTables, SbrStartOffsetsAndNoise) {
    const int8_t* row44 = sbrStartOffsets(44100);
    EXPECT_EQ(row44, sbrStartOffsets(48000));
    EXPECT_EQ(row44, sbrStartOffsets(64000));
    EXPECT_EQ(row44[5], 2);  // k0 = 12 + 2 = 14 at bs_start_freq 5
    EXPECT_EQ(sbrStartOffsets(88200), sbrStartOffsets(96000));
    const int8_t other[16] = {0, 1, 2, 3, 4, 5, 6, 7, 9, 11, 13, 16, 20, 24, 28, 33};
    for (int32_t rate : {8000, 11025, 12000, 44000}) {
        for (int i = 0; i < 16; ++i) EXPECT_EQ(sbrStartOffsets(rate)[i], other[i]) << rate;
    }
    for (int32_t rate : {16000, 22050, 24000, 32000, 44100, 96000, 8000}) {
        for (int i = 1; i < 16; ++i) EXPECT_LT(sbrStartOffsets(rate)[i - 1], sbrStartOffsets(rate)[i]) << rate;
    }
    EXPECT_EQ(sbrNoiseTableV[0].re, -0.99948156f);
    EXPECT_EQ(sbrNoiseTableV[0].im, -0.59483415f);
    for (const sbrComplex& v : sbrNoiseTableV) {
        EXPECT_LT(std::abs(v.re), 1.0f);
        EXPECT_LT(std::abs(v.im), 1.0f);
    }
}

TEST(CodecTables, WindowPair) {
    constexpr double pi = 3.14159265358979323846;
    struct printedValue {
        int32_t n;
        double value;
        double tolerance;  // half a unit of the last printed digit
    };
    const printedValue longPrinted[] = {
        // as the encoder's filterbank prints them
        {0, 4.60205556e-05, 0.5e-13}, {1, 0.000138088813, 0.5e-12}, {2, 0.000230238496, 0.5e-12},
        {3, 0.000322523876, 0.5e-12}, {510, 0.703943312, 0.5e-9}, {511, 0.706053853, 0.5e-9},
        {512, 0.708158135, 0.5e-9}, {513, 0.710256159, 0.5e-9}, {1022, 1.0, 0.0}, {1023, 1.0, 0.0},
        // as the decoder's channel streams print them
        {0, 0.0000460, 0.5e-7}, {1, 0.0001381, 0.5e-7}, {100, 0.0182603, 0.5e-7}, {511, 0.7060539, 0.5e-7},
        {512, 0.7081581, 0.5e-7}, {800, 0.9936783, 0.5e-7}};
    for (const printedValue& p : longPrinted) {
        // The printed digits allow half a unit, and 6e-8 of the value covers rounding to float,
        // about 2^-24. With a tolerance of 0.0 only that second part is left.
        EXPECT_NEAR(longWindowShape1[p.n], p.value, p.tolerance + 6e-8 * p.value) << p.n;
    }
    for (int n = 0; n < 1024; ++n) {
        if (n > 0) {
            // Equality is allowed because neighbouring values near the top of the window can round
            // to the same float.
            EXPECT_LE(longWindowShape1[n - 1], longWindowShape1[n]) << n;
        }
        const double w = longWindowShape1[n], mirror = longWindowShape1[1023 - n];
        // Overlapping halves are windowed twice, once in each direction, so the squares of
        // mirrored entries must sum to 1 for the overlap-add to restore the level.
        EXPECT_NEAR(w * w + mirror * mirror, 1.0, 1.5e-7) << n;
    }
    for (int n = 0; n < 128; ++n) {
        EXPECT_EQ(shortSineWindow[n], static_cast<float>(std::sin(pi * (n + 0.5) / 256))) << n;
        const double w = shortSineWindow[n], mirror = shortSineWindow[127 - n];
        EXPECT_NEAR(w * w + mirror * mirror, 1.0, 1.5e-7) << n;
    }
    // The six decimals the encoder's filterbank prints.
    EXPECT_NEAR(shortSineWindow[0], 0.006136, 0.5e-6);
    EXPECT_NEAR(shortSineWindow[1], 0.018407, 0.5e-6);
}

}  // namespace
