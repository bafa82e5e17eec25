// The Huffman writers: the known codewords, signs and escapes as bit strings, the refused
// scalefactor difference, and every spectral tuple read back through the decoding tables.
#include "encoder/noiseless/huffWrite.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Reads every written bit back as a string of '0' and '1'.
std::string drain(bitBuf* buffer) {
    // The flush comes before the loop counts what is left. Reading empties the buffer, so a caller
    // drains once per write and keeps the string.
    bitBufFlushWord(buffer);
    std::string bits;
    while (bitBufGetBitCount(buffer) > 0) bits += bitBufReadBits(buffer, 1) ? '1' : '0';
    return bits;
}

// The highest bit comes first and leading zeros are kept, so code 5 with length 4 gives "0101". A
// length of 0 gives an empty string.
std::string bitString(uint32_t code, int32_t length) {
    std::string bits;
    for (int32_t b = length - 1; b >= 0; --b) bits += ((code >> b) & 1u) ? '1' : '0';
    return bits;
}

// Book 11 numbers its pairs as 17 * first + second, using magnitudes up to 16. The pair (0, 16) is
// therefore entry 16, and (16, 16) is entry 16 * 17 + 16 = 288.
std::string book11(int32_t index) {
    return bitString(aacSpectralCodebook11[index].code, aacSpectralCodebook11[index].length);
}

TEST(HuffWrite, KnownCodewordsSignsAndEscapes) {
    struct Case {
        const char* name;
        std::vector<int32_t> values;
        uint32_t codebook;
        std::string bits;
    };
    // Book 11 takes the four values as two pairs, so the last "0000" is the codeword of (0, 0).
    // Behind a codeword come the signs of its nonzero values, then the escapes: n ones, a 0, and n
    // + 4 bits holding the magnitude minus 2^(n + 4). For 17 that is "0" and "0001"; for 64 it is
    // "110" and six zeros.
    const Case cases[] = {
        {"book 1 all zero", {0, 0, 0, 0}, 1, "0"},
        {"book 11 zero pair", {0, 0, 0, 0}, 11, "00000000"},
        {"book 11 (16,16) with two escapes", {16, 16, 0, 0}, 11, "00100" "00" "00000" "00000" "0000"},
        {"book 11 -17: codeword of 16, sign 1, escape", {-17, 0, 0, 0}, 11,
         book11(16 * 17) + "1" + "00001" + "0000"},
        {"book 11 8191: eight ones, a 0, 12 bits", {0, 8191, 0, 0}, 11,
         book11(16) + "0" + "111111110" + "111111111111" + "0000"},
        {"book 11 escapes of 32 and 64", {32, -64, 0, 0}, 11,
         book11(16 * 17 + 16) + "01" + "1000000" + "110000000" + "0000"},
        {"book 0 writes nothing", {3, 0, 0, 0}, 0, ""},
        {"book 12 writes nothing", {3, 0, 0, 0}, 12, ""},
    };
    for (const Case& c : cases) {
        bitBufOwner buffer(bitBufCreate(1024));
        // The result is 0 for books 0 and 12 as well, so only the empty bit string shows that they
        // wrote nothing.
        EXPECT_EQ(0, huffWriteSpectrum(c.values.data(), static_cast<int32_t>(c.values.size()), c.codebook,
                                       buffer.get()));
        EXPECT_EQ(c.bits, drain(buffer.get())) << c.name;
    }
}

TEST(HuffWrite, ScalefactorDifferences) {
    struct Case {
        int32_t difference;
        int32_t result;
        int32_t length;
    };
    // Differences from -60 to 60 are accepted, and the codeword sits at difference + 60, so -60
    // uses entry 0 and 60 uses entry 120. One step further out on either side the writer returns 1
    // and must leave the buffer empty.
    const Case cases[] = {{0, 0, 1}, {-60, 0, 18}, {60, 0, 19}, {61, 1, 0}, {-61, 1, 0}};
    for (const Case& c : cases) {
        bitBufOwner buffer(bitBufCreate(64));
        EXPECT_EQ(c.result, huffWriteScalefactor(c.difference, buffer.get())) << c.difference;
        const std::string bits = drain(buffer.get());
        EXPECT_EQ(static_cast<size_t>(c.length), bits.size()) << c.difference;
        if (c.result == 0) {
            EXPECT_EQ(c.length, huffScalefactorLength(c.difference));
            const huffCodeword& word = aacScalefactorCodebook[c.difference + 60];
            EXPECT_EQ(bitString(word.code, word.length), bits);
        }
    }
}

// Walks a 4-bit decoding tree over a bit string; returns the symbol and its length.
uint32_t decodeTree(const huffTree4& tree, const std::string& bits, size_t& pos) {
    // Each node has 16 entries, one per value of the next four bits. An entry below
    // HUFF_TREE4_LEAF is the number of the next node; any other holds the codeword length in its
    // upper half and the symbol in its lower half.
    uint32_t node = 0;
    for (;;) {
        uint32_t nibble = 0;
        // Bits past the end of the string read as 0, because a short codeword at the end can leave
        // fewer than four bits to look up.
        for (size_t b = 0; b < 4; ++b)
            nibble = (nibble << 1) | (pos + b < bits.size() && bits[pos + b] == '1' ? 1u : 0u);
        const uint32_t entry = tree.nodes[node * 16 + nibble];
        if (entry < HUFF_TREE4_LEAF) {
            node = entry;
            pos += 4;
            continue;
        }
        const uint32_t length = entry >> 16;
        // The last lookup may take in bits that belong to the signs or escapes, so only the
        // codeword's share is consumed. Length 5 adds 1 to the 4 already passed, and length 8 adds
        // 4.
        pos += (length - 1) % 4 + 1;
        return entry & 0xFFFFu;
    }
}

// Every tuple of every book, with each sign pattern, decodes to its own values.
TEST(HuffWrite, EveryTupleReadsBackThroughTheDecodingTree) {
    for (uint32_t codebook = 1; codebook <= 11; ++codebook) {
        const huffSpectralBook& book = huffSpectralBooks[codebook];
        for (int32_t index = 0; index < book.entryCount; ++index) {
            std::vector<int32_t> values(4, 0);
            for (int32_t d = 0; d < book.dimension; ++d) {
                values[static_cast<size_t>(d)] = book.values[index * book.dimension + d];
                // Books that are not signed list magnitudes only, so the test supplies the signs
                // itself. Where index + d is odd the value is negated: entry 1 gets a minus on its
                // first value, entry 2 on its second. A zero stays zero and takes no sign bit.
                if (!book.isSigned && (index + d) % 2 == 1) values[static_cast<size_t>(d)] *= -1;
            }
            bitBufOwner buffer(bitBufCreate(256));
            // Passing just the book's dimension writes a single codeword, so the string holds one
            // tuple with its signs and escapes.
            huffWriteSpectrum(values.data(), book.dimension, codebook, buffer.get());
            const std::string bits = drain(buffer.get());
            size_t pos = 0;
            ASSERT_EQ(static_cast<uint32_t>(index), decodeTree(book.tree, bits, pos)) << codebook;
            const auto len = static_cast<size_t>(book.codewords[index].length);
            ASSERT_EQ(len, pos);
            size_t expectSigns = 0;
            for (int32_t d = 0; d < book.dimension; ++d)
                if (!book.isSigned && values[static_cast<size_t>(d)] != 0) {
                    ASSERT_EQ(values[static_cast<size_t>(d)] < 0 ? '1' : '0', bits[pos + expectSigns]);
                    ++expectSigns;
                }
            // 16 in book 11 is the escape entry: a bare 16 adds "0" and four zero bits.
            size_t escapes = 0;
            for (int32_t d = 0; d < book.dimension; ++d)
                if (codebook == 11 && std::abs(values[static_cast<size_t>(d)]) == 16) escapes += 5;
            // With codeword, signs and escapes accounted for, the equality also catches stray bits
            // written after the tuple.
            ASSERT_EQ(pos + expectSigns + escapes, bits.size()) << codebook << " " << index;
        }
    }
}

}  // namespace
