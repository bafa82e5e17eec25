// The SBR code trees, built at compile time from the shared codeword tables.
#include "decoder/sbr/sbrHuffmanTrees.h"

#include "codecTables/huffmanCode.h"
#include "codecTables/sbrHuffmanData.h"
#include "decoder/sbr/sbrBitReader.h"

namespace {

// Turns the shared codeword tables into constant arrays of node pairs and walks them bit by bit.
// The arrays have static lifetime, so the exported pointers to their data stay valid for the whole
// program. A decode starts at node 0 and follows the chosen entry until that entry is negative.
template <std::size_t Count>
constexpr auto treeOf(const huffCodeword (&codes)[Count]) {
    return huffmanBuild::buildBytePairTree(codes, static_cast<int32_t>(Count / 2));
}

constexpr auto envTime15 = treeOf(t_huffman_env_1_5dB);
constexpr auto envFreq15 = treeOf(f_huffman_env_1_5dB);
constexpr auto balTime15 = treeOf(t_huffman_env_bal_1_5dB);
constexpr auto balFreq15 = treeOf(f_huffman_env_bal_1_5dB);
constexpr auto envTime30 = treeOf(t_huffman_env_3_0dB);
constexpr auto envFreq30 = treeOf(f_huffman_env_3_0dB);
constexpr auto balTime30 = treeOf(t_huffman_env_bal_3_0dB);
constexpr auto balFreq30 = treeOf(f_huffman_env_bal_3_0dB);
constexpr auto noiseTime = treeOf(t_huffman_noise_3_0dB);
constexpr auto noiseBalTime = treeOf(t_huffman_noise_bal_3_0dB);

}  // namespace

const SbrHuffmanTree t_huffman_env_1_5dB_tree = envTime15.data();
const SbrHuffmanTree f_huffman_env_1_5dB_tree = envFreq15.data();
const SbrHuffmanTree t_huffman_env_bal_1_5dB_tree = balTime15.data();
const SbrHuffmanTree f_huffman_env_bal_1_5dB_tree = balFreq15.data();
const SbrHuffmanTree t_huffman_env_3_0dB_tree = envTime30.data();
const SbrHuffmanTree f_huffman_env_3_0dB_tree = envFreq30.data();
const SbrHuffmanTree t_huffman_env_bal_3_0dB_tree = balTime30.data();
const SbrHuffmanTree f_huffman_env_bal_3_0dB_tree = balFreq30.data();
const SbrHuffmanTree t_huffman_noise_3_0dB_tree = noiseTime.data();
const SbrHuffmanTree t_huffman_noise_bal_3_0dB_tree = noiseBalTime.data();

int32_t sbrHuffmanDecode(CSbrBitReader& reader, SbrHuffmanTree tree) {
    int32_t node = 0;
    for (;;) {
        // The bit picks one of the node's two entries: zero or above is the next node's index,
        // below zero is a leaf.
        const int8_t next = tree[node][reader.getBits(1)];
        // Leaves hold the value less 64, which keeps negative values and node indices apart in one
        // int8_t: -64 decodes to 0, -61 to 3, -70 to -6.
        if (next < 0) return next + 64;
        node = next;
    }
}
