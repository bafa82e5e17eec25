// The ten SBR Huffman tables as binary code trees, and the walk that decodes one value.
#pragma once

#include <array>
#include <cstdint>

class CSbrBitReader;

using SbrHuffmanTree = const std::array<int8_t, 2>*;

extern const SbrHuffmanTree t_huffman_env_1_5dB_tree;
extern const SbrHuffmanTree f_huffman_env_1_5dB_tree;
extern const SbrHuffmanTree t_huffman_env_bal_1_5dB_tree;
extern const SbrHuffmanTree f_huffman_env_bal_1_5dB_tree;
extern const SbrHuffmanTree t_huffman_env_3_0dB_tree;
extern const SbrHuffmanTree f_huffman_env_3_0dB_tree;
extern const SbrHuffmanTree t_huffman_env_bal_3_0dB_tree;
extern const SbrHuffmanTree f_huffman_env_bal_3_0dB_tree;
extern const SbrHuffmanTree t_huffman_noise_3_0dB_tree;
extern const SbrHuffmanTree t_huffman_noise_bal_3_0dB_tree;

// Reads bits until a leaf. Past the payload's end the reader returns zeros, and every path
// of zeros ends in a leaf, so the walk always ends.
int32_t sbrHuffmanDecode(CSbrBitReader& reader, SbrHuffmanTree tree);
