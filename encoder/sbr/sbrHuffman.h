// The ten SBR Huffman tables in the layouts both codecs read: code and length arrays by
// value + LAV for the encoder, signed-byte node-pair trees for the decoder. All are built
// from the one copy of the codewords in sbrHuffmanData.h.
#pragma once

#include "codecTables/huffmanCode.h"

#include <array>
#include <cstdint>

struct sbrHuffmanTable {
    int32_t lav;           // largest absolute value; values run -lav..lav
    int32_t entryCount;    // 2 lav + 1
    const int32_t* code;   // codeword of value v at v + lav, right-aligned
    const int32_t* length; // its length in bits, at v + lav
    // Node pairs (bit 0, bit 1), node 0 the root: a byte that is not negative is the next
    // node, a negative byte is a leaf of value byte + 64.
    const std::array<int8_t, 2>* tree;
    int32_t nodeCount;     // entryCount - 1
};

// Indexes into sbrHuffmanTables, named after the standard's tables: t_ and f_ code
// differences in time and in frequency, env and noise the envelope and the noise floor,
// bal the balance of a coupled pair, 1_5dB and 3_0dB the amplitude resolution.
enum sbrHuffmanTableId : int32_t {
    SBR_T_HUFFMAN_ENV_1_5DB,
    SBR_F_HUFFMAN_ENV_1_5DB,
    SBR_T_HUFFMAN_ENV_BAL_1_5DB,
    SBR_F_HUFFMAN_ENV_BAL_1_5DB,
    SBR_T_HUFFMAN_ENV_3_0DB,
    SBR_F_HUFFMAN_ENV_3_0DB,
    SBR_T_HUFFMAN_ENV_BAL_3_0DB,
    SBR_F_HUFFMAN_ENV_BAL_3_0DB,
    SBR_T_HUFFMAN_NOISE_3_0DB,
    SBR_T_HUFFMAN_NOISE_BAL_3_0DB,
    SBR_HUFFMAN_TABLE_COUNT
};

extern const sbrHuffmanTable sbrHuffmanTables[SBR_HUFFMAN_TABLE_COUNT];
