// A Huffman codeword as the code tables hold it, and the decoding layouts that are built
// from a table of them at compile time. A table that is not a complete prefix code stops
// the build.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// code: the codeword right-aligned, its first bit the most significant of length bits.
struct huffCodeword {
    uint32_t code;
    int32_t length;
};

// Decoding tree read 4 bits per step: nodes of 16 uint32 entries, node 0 the root. An
// entry below HUFF_TREE4_LEAF is the index of the next node; from HUFF_TREE4_LEAF on it is
// a leaf, (code length << 16) | symbol. A code whose last step holds fewer than 4 bits
// fills every entry that starts with them, so the reader steps back by the bits it read
// beyond the code length.
constexpr uint32_t HUFF_TREE4_LEAF = 65536;

namespace huffmanBuild {

// Thrown only during constant evaluation, where it stops the build.
struct notACompletePrefixCode {};

template <std::size_t Nodes>
struct tree4 {
    std::array<uint32_t, Nodes * 16> entries{};
    int32_t nodeCount = 1;
};

// Enough nodes for any code of the table: one per 4-bit step before the last of a code.
template <std::size_t Count>
constexpr std::size_t tree4NodeBound(const huffCodeword (&codes)[Count]) {
    std::size_t bound = 1;
    for (const huffCodeword& c : codes) bound += static_cast<std::size_t>((c.length - 1) / 4);
    return bound;
}

template <std::size_t Nodes, std::size_t Count>
constexpr tree4<Nodes> buildTree4(const huffCodeword (&codes)[Count]) {
    tree4<Nodes> tree{};
    for (std::size_t symbol = 0; symbol < Count; ++symbol) {
        const uint32_t code = codes[symbol].code;
        const int32_t length = codes[symbol].length;
        if (length < 1 || length > 31) throw notACompletePrefixCode{};
        std::size_t node = 0;
        int32_t used = 0;
        for (; length - used > 4; used += 4) {
            uint32_t& entry = tree.entries[node * 16 + ((code >> (length - used - 4)) & 0xFu)];
            if (entry >= HUFF_TREE4_LEAF) throw notACompletePrefixCode{};
            if (entry == 0) {
                if (static_cast<std::size_t>(tree.nodeCount) >= Nodes) throw notACompletePrefixCode{};
                entry = static_cast<uint32_t>(tree.nodeCount++);
            }
            node = entry;
        }
        const int32_t rest = length - used;
        const uint32_t first = (code << (4 - rest)) & 0xFu;
        for (uint32_t fill = 0; fill < (1u << (4 - rest)); ++fill) {
            uint32_t& entry = tree.entries[node * 16 + first + fill];
            if (entry != 0) throw notACompletePrefixCode{};
            entry = (static_cast<uint32_t>(length) << 16) | static_cast<uint32_t>(symbol);
        }
    }
    for (std::size_t i = 0; i < static_cast<std::size_t>(tree.nodeCount) * 16; ++i)
        if (tree.entries[i] == 0) throw notACompletePrefixCode{};
    return tree;
}

// Binary tree of signed bytes: pairs (bit 0, bit 1), node 0 the root. A byte that is not
// negative is the index of the next node; a negative byte ends the walk, value = byte +
// 64. A complete code of Count symbols has Count - 1 nodes.
template <std::size_t Count>
constexpr std::array<std::array<int8_t, 2>, Count - 1> buildBytePairTree(const huffCodeword (&codes)[Count],
                                                                         int32_t lav) {
    static_assert(Count - 1 <= 127, "node indexes must fit in a signed byte");
    std::array<std::array<int8_t, 2>, Count - 1> tree{};
    int32_t nodeCount = 1;
    for (std::size_t symbol = 0; symbol < Count; ++symbol) {
        const uint32_t code = codes[symbol].code;
        const int32_t length = codes[symbol].length;
        const int32_t value = static_cast<int32_t>(symbol) - lav;
        if (length < 1 || value - 64 >= 0 || value - 64 < -128) throw notACompletePrefixCode{};
        std::size_t node = 0;
        for (int32_t bit = length - 1; bit > 0; --bit) {
            int8_t& entry = tree[node][(code >> bit) & 1u];
            if (entry < 0) throw notACompletePrefixCode{};
            if (entry == 0) {
                if (nodeCount >= static_cast<int32_t>(Count - 1)) throw notACompletePrefixCode{};
                entry = static_cast<int8_t>(nodeCount++);
            }
            node = static_cast<std::size_t>(entry);
        }
        int8_t& leaf = tree[node][code & 1u];
        if (leaf != 0) throw notACompletePrefixCode{};
        leaf = static_cast<int8_t>(value - 64);
    }
    for (const auto& pair : tree)
        if (pair[0] == 0 || pair[1] == 0) throw notACompletePrefixCode{};
    return tree;
}

}  // namespace huffmanBuild
