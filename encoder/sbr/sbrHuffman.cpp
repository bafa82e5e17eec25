// The SBR Huffman layouts, each derived at compile time from the codewords.
#include "encoder/sbr/sbrHuffman.h"

#include "codecTables/sbrHuffmanData.h"

#include <cstddef>
#include <iterator>

namespace {

// Turns each codeword array into parallel code and length arrays plus a decoding tree, and gathers
// pointers to them in one table record per codebook. All of it is static constexpr, so the
// pointers stay valid for the whole program and nothing is built at run time.
template <const auto& Codes>
struct layoutsOf {
    static constexpr std::size_t count = std::size(Codes);
    // Half the entry count, rounded down, which is the middle index of an odd-sized array: 25
    // codewords give 12.
    static constexpr int32_t lav = static_cast<int32_t>(count / 2);

    static constexpr std::array<int32_t, count> codes() {
        std::array<int32_t, count> out{};
        for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<int32_t>(Codes[i].code);
        return out;
    }
    static constexpr std::array<int32_t, count> lengths() {
        std::array<int32_t, count> out{};
        for (std::size_t i = 0; i < count; ++i) out[i] = Codes[i].length;
        return out;
    }

    static constexpr std::array<int32_t, count> code = codes();
    static constexpr std::array<int32_t, count> length = lengths();
    static constexpr auto tree = huffmanBuild::buildBytePairTree(Codes, lav);

    static constexpr sbrHuffmanTable table() {
        return {lav, static_cast<int32_t>(count), code.data(), length.data(), tree.data(),
                static_cast<int32_t>(tree.size())};
    }
};

}  // namespace

// Entries hold only pointers into their layoutsOf instance, so copying an entry does not copy its
// arrays.
const sbrHuffmanTable sbrHuffmanTables[SBR_HUFFMAN_TABLE_COUNT] = {
    layoutsOf<t_huffman_env_1_5dB>::table(),     layoutsOf<f_huffman_env_1_5dB>::table(),
    layoutsOf<t_huffman_env_bal_1_5dB>::table(), layoutsOf<f_huffman_env_bal_1_5dB>::table(),
    layoutsOf<t_huffman_env_3_0dB>::table(),     layoutsOf<f_huffman_env_3_0dB>::table(),
    layoutsOf<t_huffman_env_bal_3_0dB>::table(), layoutsOf<f_huffman_env_bal_3_0dB>::table(),
    layoutsOf<t_huffman_noise_3_0dB>::table(),   layoutsOf<t_huffman_noise_bal_3_0dB>::table(),
};
