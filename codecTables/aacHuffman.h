// The AAC core's Huffman codebooks in the layouts both codecs read: codewords and paired
// lengths for the encoder's counting and writing, 4-bit decoding trees and symbol values
// for the decoder. All are built from the one copy of the codewords in aacHuffmanData.h.
#pragma once

#include "codecTables/aacHuffmanData.h"
#include "codecTables/huffmanCode.h"

#include <cstdint>

// A decoding tree in the 4-bit node format of huffmanCode.h.
struct huffTree4 {
    const uint32_t* nodes;  // nodeCount x 16 entries
    int32_t nodeCount;
};

// One spectral codebook. The index of a tuple is its values written as digits in base
// mod, the first (lowest-frequency) value most significant; signed books offset each value
// by lav first. So in book 1 index 0 is (-1,-1,-1,-1) and index 40 is (0,0,0,0).
struct huffSpectralBook {
    int32_t dimension;   // values per codeword: 4 (books 1-4) or 2 (5-11)
    int32_t isSigned;    // 1: the codeword carries the signs (books 1, 2, 5, 6); 0: magnitudes,
                         // then one sign bit per non-zero value (1 = negative)
    int32_t lav;         // largest absolute value; in book 11, 16 stands for an escape
    int32_t mod;         // 2 lav + 1 for signed books, lav + 1 for unsigned ones
    int32_t entryCount;  // mod ^ dimension
    const huffCodeword* codewords;  // by index
    // Lengths for one-pass counting of a book pair (1/2, 3/4, 5/6, 7/8, 9/10): the odd
    // book's length in the upper 16 bits, the even book's in the lower 16; book 11 alone.
    // The length of index i is (pairedLength[i] >> lengthShift) & 0xFFFF.
    const uint32_t* pairedLength;
    int32_t lengthShift;
    huffTree4 tree;       // symbol = index
    const int8_t* values;  // entryCount x dimension: the values of each index
};

// By codebook number 1..11; entry 0 (codebook 0, nothing coded) is all zero.
extern const huffSpectralBook huffSpectralBooks[12];

// Index of the all-zero tuple in the signed books (1, 2, 5, 6), which the encoder takes
// as the centre of a signed index (27w + 9x + 3y + z, or 9y + z, from -40 to 40).
constexpr int32_t HUFF_SIGNED_CENTRE = 40;

// Scalefactor codebook aacScalefactorCodebook: index = difference + HUFF_SCF_CENTRE for
// differences -60..60.
constexpr int32_t HUFF_SCF_CENTRE = 60;
constexpr int32_t HUFF_SCF_LAV = 60;
extern const huffTree4 huffScalefactorTree;  // symbol = index
