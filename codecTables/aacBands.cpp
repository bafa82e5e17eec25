// The per-rate band table; the band widths are derived at compile time from the offsets.
#include "codecTables/aacBands.h"

#include "codecTables/aacBandData.h"

#include <array>
#include <cstddef>
#include <iterator>

namespace {

// Builds the band layout of each sampling rate at compile time and looks rates up in the result. A
// row names one long and one short offset array; band counts and widths are derived from these, so
// they cannot disagree with the offsets, and the row points at the derived arrays, which have
// static storage. The two lookups share the table and return its row number.
template <const auto& Offsets>
struct bandsOf {
    // The last offset only closes the last band, so b + 1 below stays within Offsets.
    static constexpr std::size_t bands = std::size(Offsets) - 1;
    static constexpr std::array<int16_t, bands> widthTable() {
        std::array<int16_t, bands> out{};
        for (std::size_t b = 0; b < bands; ++b) out[b] = static_cast<int16_t>(Offsets[b + 1] - Offsets[b]);
        return out;
    }
    static constexpr std::array<int16_t, bands> widths = widthTable();
};

template <const auto& Long, const auto& Short>
constexpr aacRateRow row(int32_t rate, int32_t predSfbMax, int32_t tnsLong, int32_t tnsShort, int32_t tnsLongSsr,
                         int32_t tnsShortSsr) {
    return {rate,
            static_cast<int32_t>(bandsOf<Long>::bands),
            Long,
            bandsOf<Long>::widths.data(),
            static_cast<int32_t>(bandsOf<Short>::bands),
            Short,
            bandsOf<Short>::widths.data(),
            predSfbMax,
            tnsLong,
            tnsShort,
            tnsLongSsr,
            tnsShortSsr};
}

}  // namespace

// The row position is the sampling-frequency index, so the order is fixed and the rates must fall.
// Rows naming the same offset array also share its widths.
const aacRateRow aacRateTable[AAC_RATE_ROWS] = {
    row<swbOffsetLong96000, swbOffsetShort96000>(96000, 33, 31, 9, 28, 7),
    row<swbOffsetLong96000, swbOffsetShort96000>(88200, 33, 31, 9, 28, 7),
    row<swbOffsetLong64000, swbOffsetShort96000>(64000, 38, 34, 10, 27, 7),
    row<swbOffsetLong48000, swbOffsetShort48000>(48000, 40, 40, 14, 26, 6),
    row<swbOffsetLong48000, swbOffsetShort48000>(44100, 40, 42, 14, 26, 6),
    row<swbOffsetLong32000, swbOffsetShort48000>(32000, 40, 51, 14, 26, 6),
    row<swbOffsetLong24000, swbOffsetShort24000>(24000, 41, 46, 14, 29, 7),
    row<swbOffsetLong24000, swbOffsetShort24000>(22050, 41, 46, 14, 29, 7),
    row<swbOffsetLong16000, swbOffsetShort16000>(16000, 37, 42, 14, 23, 8),
    row<swbOffsetLong16000, swbOffsetShort16000>(12000, 37, 42, 14, 23, 8),
    row<swbOffsetLong16000, swbOffsetShort16000>(11025, 37, 42, 14, 23, 8),
    row<swbOffsetLong8000, swbOffsetShort8000>(8000, 34, 39, 14, 19, 7),
    {}, {}, {}, {},
};

int32_t aacRateIndex(int32_t sampleRate) {
    // Stops before the zero rows, which would otherwise match a rate of 0 and return 12.
    for (int32_t i = 0; i < AAC_RATE_COUNT; ++i)
        if (aacRateTable[i].sampleRate == sampleRate) return i;
    return -1;
}

int32_t aacRateIndexAtOrBelow(int32_t sampleRate) {
    // As the rates fall, the first hit is the nearest one not above the request: 46000 passes
    // 48000 and stops at 44100, index 4. The zero rows are left out, or 7999 would give 12 instead
    // of -1.
    for (int32_t i = 0; i < AAC_RATE_COUNT; ++i)
        if (aacRateTable[i].sampleRate <= sampleRate) return i;
    return -1;
}
