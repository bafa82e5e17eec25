// The layout of the shared status area "/qmMainStatusShare": an area update counter, then
// eight ring channels, each a write count, a write index and its slots, packed without
// padding (so channel 7's words are not 4-byte aligned). All words are 32-bit, host order.
#pragma once

#include <cstdint>

struct shmChannelShape {
    uint32_t slotCount;
    uint32_t slotSize;
};

constexpr int shmChannelCount = 8;

// 0 audio levels, 1 audio status, 2 GPS and time status, 3 shutdown record,
// 4 interface-board inputs, 5 version block, 6 reserved, 7 fault text.
constexpr shmChannelShape shmChannelShapes[shmChannelCount] = {
    {5, 40}, {3, 116}, {5, 36}, {5, 28}, {5, 8}, {3, 288}, {3, 4097}, {3, 4097},
};

constexpr uint32_t shmAreaCounterOffset = 0;

// Offset of a channel's write count; its write index follows at +4 and its slots at +8.
constexpr uint32_t shmChannelOffset(int channel) {
    uint32_t offset = shmAreaCounterOffset + 4;
    for (int c = 0; c < channel; ++c)
        offset += 8 + shmChannelShapes[c].slotCount * shmChannelShapes[c].slotSize;
    return offset;
}

constexpr uint32_t shmUsedBytes = shmChannelOffset(shmChannelCount);

static_assert(shmChannelOffset(1) == 212 && shmChannelOffset(2) == 568 &&
                  shmChannelOffset(3) == 756 && shmChannelOffset(4) == 904 &&
                  shmChannelOffset(5) == 952 && shmChannelOffset(6) == 1824 &&
                  shmChannelOffset(7) == 14123,
              "channel words at the offsets the reader expects");
static_assert(shmUsedBytes == 26422, "the channels end at 26422");
