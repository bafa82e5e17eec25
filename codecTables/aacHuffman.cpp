// The AAC core's Huffman layouts, each derived at compile time from the codewords.
#include "codecTables/aacHuffman.h"

#include <array>
#include <cstddef>

namespace {

using namespace huffmanBuild;

// Turns the codeword tables into the forms that counting and decoding read, all during
// compilation. Each codebook gets a tree of 4-bit steps, its code lengths packed in words, and the
// values its indexes stand for. The table of spectral books then ties these together by pointer,
// with books of equal shape sharing value arrays and the two books of a pair sharing lengths. The
// scalefactor codebook needs only its tree.
template <const auto& Codes>
struct tree4Of {
    // Counts nodes as if no two codes shared any, so it is usually too high: a 9-bit code alone
    // adds (9 - 1) / 4 = 2.
    static constexpr std::size_t bound = tree4NodeBound(Codes);
    // The tree is built twice: once at the bound to learn the real node count, then at exactly
    // that size, so no unused entries are stored.
    static constexpr std::size_t nodeCount = static_cast<std::size_t>(buildTree4<bound>(Codes).nodeCount);
    static constexpr tree4<nodeCount> built = buildTree4<nodeCount>(Codes);
    // The pointer stays valid for the whole run because built is a static member.
    static constexpr huffTree4 view() { return {built.entries.data(), static_cast<int32_t>(nodeCount)}; }
};

// Digits of each index in base mod, most significant first, less the offset.
template <std::size_t Count, std::size_t Dimension>
constexpr std::array<int8_t, Count * Dimension> symbolValues(int32_t mod, int32_t offset) {
    std::array<int8_t, Count * Dimension> values{};
    for (std::size_t index = 0; index < Count; ++index) {
        int32_t rest = static_cast<int32_t>(index);
        for (std::size_t d = Dimension; d-- > 0;) {
            // The lowest digit comes off first, hence the walk from the last position back. With
            // mod 3 and offset 1, index 5 has the digits 0,0,1,2 and gives (-1,-1,0,1).
            values[index * Dimension + d] = static_cast<int8_t>(rest % mod - offset);
            rest /= mod;
        }
    }
    return values;
}

// Both books must have the same number of entries, or Count cannot be deduced. Summing the packed
// words totals both books at once, as long as the lower total stays below 65536 and does not carry
// into the upper half.
template <std::size_t Count>
constexpr std::array<uint32_t, Count> pairedLengths(const huffCodeword (&odd)[Count],
                                                    const huffCodeword (&even)[Count]) {
    std::array<uint32_t, Count> lengths{};
    for (std::size_t i = 0; i < Count; ++i)
        lengths[i] = (static_cast<uint32_t>(odd[i].length) << 16) | static_cast<uint32_t>(even[i].length);
    return lengths;
}

template <std::size_t Count>
constexpr std::array<uint32_t, Count> singleLengths(const huffCodeword (&codes)[Count]) {
    std::array<uint32_t, Count> lengths{};
    for (std::size_t i = 0; i < Count; ++i) lengths[i] = static_cast<uint32_t>(codes[i].length);
    return lengths;
}

constexpr auto length1_2 = pairedLengths(aacSpectralCodebook1, aacSpectralCodebook2);
constexpr auto length3_4 = pairedLengths(aacSpectralCodebook3, aacSpectralCodebook4);
constexpr auto length5_6 = pairedLengths(aacSpectralCodebook5, aacSpectralCodebook6);
constexpr auto length7_8 = pairedLengths(aacSpectralCodebook7, aacSpectralCodebook8);
constexpr auto length9_10 = pairedLengths(aacSpectralCodebook9, aacSpectralCodebook10);
// Book 11 has no partner, so its lengths lie in the lower half and are read with shift 0.
constexpr auto length11 = singleLengths(aacSpectralCodebook11);

// Count must equal mod to the power of the dimension, as 81 = 3^4 = 9^2 and 169 = 13^2. The offset
// is the largest absolute value for signed books and 0 for unsigned ones.
constexpr auto valuesSignedQuad = symbolValues<81, 4>(3, 1);
constexpr auto valuesUnsignedQuad = symbolValues<81, 4>(3, 0);
constexpr auto valuesSignedPair = symbolValues<81, 2>(9, 4);
constexpr auto valuesPair7 = symbolValues<64, 2>(8, 0);
constexpr auto valuesPair12 = symbolValues<169, 2>(13, 0);
constexpr auto valuesPair16 = symbolValues<289, 2>(17, 0);

}  // namespace

// The position is the codebook number, so the empty first row must stay. Within a pair the odd
// book has shift 16 and the even one 0, matching the argument order of pairedLengths.
const huffSpectralBook huffSpectralBooks[12] = {
    {},
    {4, 1, 1, 3, 81, aacSpectralCodebook1, length1_2.data(), 16, tree4Of<aacSpectralCodebook1>::view(),
     valuesSignedQuad.data()},
    {4, 1, 1, 3, 81, aacSpectralCodebook2, length1_2.data(), 0, tree4Of<aacSpectralCodebook2>::view(),
     valuesSignedQuad.data()},
    {4, 0, 2, 3, 81, aacSpectralCodebook3, length3_4.data(), 16, tree4Of<aacSpectralCodebook3>::view(),
     valuesUnsignedQuad.data()},
    {4, 0, 2, 3, 81, aacSpectralCodebook4, length3_4.data(), 0, tree4Of<aacSpectralCodebook4>::view(),
     valuesUnsignedQuad.data()},
    {2, 1, 4, 9, 81, aacSpectralCodebook5, length5_6.data(), 16, tree4Of<aacSpectralCodebook5>::view(),
     valuesSignedPair.data()},
    {2, 1, 4, 9, 81, aacSpectralCodebook6, length5_6.data(), 0, tree4Of<aacSpectralCodebook6>::view(),
     valuesSignedPair.data()},
    {2, 0, 7, 8, 64, aacSpectralCodebook7, length7_8.data(), 16, tree4Of<aacSpectralCodebook7>::view(),
     valuesPair7.data()},
    {2, 0, 7, 8, 64, aacSpectralCodebook8, length7_8.data(), 0, tree4Of<aacSpectralCodebook8>::view(),
     valuesPair7.data()},
    {2, 0, 12, 13, 169, aacSpectralCodebook9, length9_10.data(), 16, tree4Of<aacSpectralCodebook9>::view(),
     valuesPair12.data()},
    {2, 0, 12, 13, 169, aacSpectralCodebook10, length9_10.data(), 0, tree4Of<aacSpectralCodebook10>::view(),
     valuesPair12.data()},
    {2, 0, 16, 17, 289, aacSpectralCodebook11, length11.data(), 0, tree4Of<aacSpectralCodebook11>::view(),
     valuesPair16.data()},
};

// Decoding yields the index, so HUFF_SCF_CENTRE still has to be subtracted: symbol 60 is a
// difference of 0.
const huffTree4 huffScalefactorTree = tree4Of<aacScalefactorCodebook>::view();
