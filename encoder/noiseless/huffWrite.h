// Huffman writing of one band's quantised values and of one scalefactor difference, and
// the tuple index and escape rules that the bit counting shares with it.
#pragma once

#include "codecTables/aacHuffman.h"
#include "encoder/bitstream/bitBuf.h"

#include <cstdint>

// Values at or above this absolute value leave codebook 11's table through an escape.
constexpr int32_t HUFF_ESCAPE_VALUE = 16;
// Largest absolute value an escape sequence can carry (N = 8: 8 + 4 bits, offset 2^12).
constexpr int32_t HUFF_ESCAPE_MAX = 8191;

inline int32_t huffAbs(int32_t v) { return v < 0 ? -v : v; }

// Index of the tuple starting at values in the table of a codebook (1..11): the values
// as digits in base mod, first value most significant; signed books offset each by lav,
// codebook 11 clips magnitudes at 16 (its escape entry).
inline int32_t huffTupleIndex(const huffSpectralBook& book, const int32_t* values) {
    int32_t index = 0;
    for (int32_t d = 0; d < book.dimension; ++d) {
        int32_t digit = book.isSigned ? values[d] + book.lav : huffAbs(values[d]);
        if (digit >= book.mod) digit = book.mod - 1;
        index = index * book.mod + digit;
    }
    return index;
}

// The N of the escape of an absolute value a >= 16: floor(log2 a) - 4.
inline int32_t huffEscapePrefix(int32_t a) {
    int32_t n = 0;
    while ((a >> (n + 5)) != 0) ++n;
    return n;
}

// Bits of the escape sequence of an absolute value (0 below 16): N ones, a 0, N + 4 bits.
inline int32_t huffEscapeBits(int32_t a) {
    return a < HUFF_ESCAPE_VALUE ? 0 : 2 * huffEscapePrefix(a) + 5;
}

// Writes count values (a multiple of 4) with the codebook, signs and escapes included.
// Codebook 0 and codebooks above 11 write nothing. Returns 0.
int32_t huffWriteSpectrum(const int32_t* values, int32_t count, uint32_t codebook, bitBuf* buffer);

// Writes the codeword of a scalefactor difference. Returns 0, or 1 (nothing written) when
// the difference lies outside -60..60.
int32_t huffWriteScalefactor(int32_t difference, bitBuf* buffer);

// Length of the codeword of a difference in -60..60.
inline int32_t huffScalefactorLength(int32_t difference) {
    return aacScalefactorCodebook[difference + HUFF_SCF_CENTRE].length;
}
