// Huffman writing of spectral tuples and scalefactor differences.
#include "encoder/noiseless/huffWrite.h"

namespace {

// Writes table codewords to the bit buffer, followed for unsigned books by sign bits and, in book
// 11, by escapes.
void writeEscape(int32_t a, bitBuf* buffer) {
    if (a > HUFF_ESCAPE_MAX) a = HUFF_ESCAPE_MAX;  // the quantiser never exceeds it
    const int32_t n = huffEscapePrefix(a);
    // For 40, n is 1: the prefix is 10, then 40 - 32 = 8 follows in 5 bits, 7 bits in all as
    // huffEscapeBits counts.
    bitBufWriteBits(buffer, ((1u << n) - 1u) << 1, n + 1);
    bitBufWriteBits(buffer, static_cast<uint32_t>(a - (1 << (n + 4))), n + 4);
}

}  // namespace

int32_t huffWriteSpectrum(const int32_t* values, int32_t count, uint32_t codebook, bitBuf* buffer) {
    if (codebook == 0 || codebook > 11) return 0;
    const huffSpectralBook& book = huffSpectralBooks[codebook];
    for (int32_t i = 0; i + book.dimension <= count; i += book.dimension) {
        const int32_t* tuple = values + i;
        const huffCodeword& word = book.codewords[huffTupleIndex(book, tuple)];
        bitBufWriteBits(buffer, word.code, word.length);
        if (book.isSigned) continue;
        // The tuple's signs all precede its first escape; zeros get none, and signed books carry
        // the sign in the codeword.
        for (int32_t d = 0; d < book.dimension; ++d)
            if (tuple[d] != 0) bitBufWriteBits(buffer, tuple[d] < 0 ? 1u : 0u, 1);
        if (codebook != 11) continue;
        for (int32_t d = 0; d < book.dimension; ++d)
            if (huffAbs(tuple[d]) >= HUFF_ESCAPE_VALUE) writeEscape(huffAbs(tuple[d]), buffer);
    }
    return 0;
}

int32_t huffWriteScalefactor(int32_t difference, bitBuf* buffer) {
    // The check guards the table index, which is the difference shifted to start at 0.
    if (huffAbs(difference) > HUFF_SCF_LAV) return 1;
    const huffCodeword& word = aacScalefactorCodebook[difference + HUFF_SCF_CENTRE];
    bitBufWriteBits(buffer, word.code, word.length);
    return 0;
}
