// The ring bit buffer: scripted edge cases, and a randomized comparison with a plain
// bit-vector model on small rings that wrap.
#include "encoder/bitstream/bitBuf.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <random>
#include <string>
#include <vector>

namespace {

// One step of a scripted case; reads compare with expect.
struct step {
    // Which fields count depends on the op. A mark takes its key from key but a patch takes it
    // from n, so {mark, 0, 13, 5} is later filled by {patch, 1234, 5}. align, bitCount and
    // markCount use only value, as the expected result.
    enum kind { write, mark, patch, align, read, read32, bitCount, markCount } op;
    uint32_t value;  // value to write or patch, or the expected result
    int32_t n;       // width, or key for patch
    int32_t key = 0;
};

struct scriptCase {
    const char* name;
    std::vector<step> steps;
};

// Fields are packed from the most significant bit down: 101 followed by 13 zeros reads back as
// 10100000, or 0xA0, with 8 bits left. 0x1F written in 3 bits is cut to 111, so 10, 111 and 000
// give 0xB8. Where a read enters a mark, 0000 and 1001 give 00001 for the first five bits, and the
// later patch must leave the remaining 001 alone.
TEST(BitBuf, ScriptedEdgeCases) {
    const std::vector<scriptCase> cases = {
        {"bits from two fields read as one byte",
         {{step::write, 0b101, 3}, {step::write, 0, 13}, {step::read, 0xA0, 8}, {step::bitCount, 8, 0}}},
        {"a 20-bit value comes back whole", {{step::write, 0xABCDE, 20}, {step::read32, 0xABCDE, 20}}},
        {"a 32-bit value comes back whole", {{step::write, 0xDEADBEEF, 32}, {step::read32, 0xDEADBEEF, 32}}},
        {"alignment after 13 bits writes 3", {{step::write, 0x1FFF, 13}, {step::align, 3, 0}, {step::align, 0, 0},
                                              {step::read, 0xFFF8, 16}}},
        {"a placeholder patched after 100 bits",
         {{step::write, 1, 2},
          {step::mark, 0, 13, 5},
          {step::write, 0xFFFFF, 20},
          {step::write, 0, 32},
          {step::write, 0, 32},
          {step::write, 0, 16},
          {step::markCount, 1, 0},
          {step::patch, 1234, 5},
          {step::markCount, 0, 0},
          {step::read, 1, 2},
          {step::read, 1234, 13},
          {step::read, 0xFFFF, 16}}},
        {"a placeholder in the unfinished write word",
         {{step::write, 0x5, 3}, {step::mark, 0, 6, 9}, {step::patch, 0x2A, 9}, {step::write, 1, 1},
          {step::read, (0x5u << 7) | (0x2Au << 1) | 1u, 10}}},
        {"a patch of an unknown key changes nothing",
         {{step::mark, 0x3, 4, 7}, {step::patch, 0xF, 8}, {step::markCount, 1, 0}, {step::read, 0x3, 4}}},
        {"reading into a placeholder removes its mark",
         {{step::write, 0, 4}, {step::mark, 0x9, 4, 1}, {step::read, 1, 5}, {step::markCount, 0, 0},
          {step::patch, 0x6, 1}, {step::read, 0x1, 3}}},
        // Mended: the literal rule dropped a mark as soon as a read ended right before it.
        {"reading up to a placeholder keeps it patchable",
         {{step::write, 0, 4}, {step::mark, 0x9, 4, 1}, {step::read, 0, 4}, {step::markCount, 1, 0},
          {step::patch, 0x6, 1}, {step::read, 0x6, 4}}},
        // Mended: a value wider than its field must not spill into the fields before it.
        {"0x1F in 3 bits leaves the earlier fields intact",
         {{step::write, 0x2, 2}, {step::write, 0x1F, 3}, {step::write, 0x0, 3}, {step::read, 0xB8, 8}}},
    };
    for (const scriptCase& c : cases) {
        SCOPED_TRACE(c.name);
        bitBufOwner buffer(bitBufCreate(256));
        ASSERT_TRUE(buffer);
        bitBuf* b = buffer.get();
        for (const step& s : c.steps) {
            switch (s.op) {
            case step::write: EXPECT_EQ(bitBufWriteBits(b, s.value, s.n), s.n); break;
            case step::mark: EXPECT_EQ(bitBufWriteMark(b, s.key, s.value, s.n), s.n); break;
            // Nothing is checked here; a later read or markCount step shows whether the patch took
            // effect.
            case step::patch: bitBufPatchMark(b, s.n, s.value); break;
            case step::align: EXPECT_EQ(bitBufByteAlign(b), static_cast<int32_t>(s.value)); break;
            case step::read: EXPECT_EQ(bitBufReadBits(b, s.n), s.value); break;
            case step::read32: EXPECT_EQ(bitBufReadBits32(b, s.n), s.value); break;
            case step::bitCount: EXPECT_EQ(bitBufGetBitCount(b), static_cast<int32_t>(s.value)); break;
            case step::markCount: EXPECT_EQ(b->markCount, static_cast<int32_t>(s.value)); break;
            }
        }
    }
}

TEST(BitBuf, OversizedValuesAreMaskedAndCounted) {
    bitBufOwner buffer(bitBufCreate(64));
    bitBufWriteBits(buffer.get(), 0xFFFF, 8);
    bitBufWriteBits(buffer.get(), 0x1, 8);
    bitBufWriteBits(buffer.get(), 0xFFFFFFFF, 32);
    // Only the first write counts: 0xFFFF does not fit 8 bits and is cut to 0xFF, 1 fits, and no
    // value is too wide for 32 bits.
    EXPECT_EQ(buffer->oversizedValues, 1);
    EXPECT_EQ(bitBufReadBits(buffer.get(), 16), 0xFF01u);
}

TEST(BitBuf, ByteReadsOffAWordBoundaryEqualSingleReads) {
    bitBufOwner a(bitBufCreate(256)), b(bitBufCreate(256));
    for (bitBuf* buffer : {a.get(), b.get()}) {
        for (uint32_t v : {0x12u, 0x34u, 0x56u, 0x78u, 0x9Au, 0xBCu, 0xDEu}) bitBufWriteBits(buffer, v, 8);
        // Reading one byte first leaves the read position in the middle of a 16-bit word, so the
        // byte reads that follow straddle words.
        bitBufReadBits(buffer, 8);
    }
    uint8_t bytes[5];
    bitBufReadBytes(a.get(), bytes, 5);
    for (uint8_t byte : bytes) EXPECT_EQ(byte, bitBufReadBits(b.get(), 8));
    // Seven bytes were written, one was skipped and five were read, so one is left.
    EXPECT_EQ(bitBufGetBitCount(a.get()), 8);
}

TEST(BitBuf, ResetEmptiesAndCreateRefusesNoCapacity) {
    bitBufOwner buffer(bitBufCreate(33));
    // 33 bits round up to three 16-bit words.
    EXPECT_EQ(buffer->wordCount, 3);
    bitBufWriteMark(buffer.get(), 1, 0, 5);
    bitBufReset(buffer.get());
    EXPECT_EQ(buffer->markCount, 0);
    EXPECT_EQ(bitBufGetBitCount(buffer.get()), 0);
    EXPECT_EQ(bitBufGetWriteBitPos(buffer.get()), 0);
    EXPECT_EQ(bitBufCreate(0), nullptr);
    // A write to a null buffer still returns its width.
    EXPECT_EQ(bitBufWriteBits(nullptr, 1, 7), 7);
}

// The model: every bit ever written to a buffer, and how many have been read.
struct modelBuffer {
    // Never trimmed, so positions are absolute and have to be reduced by the ring size before they
    // are compared with the buffer's own.
    std::vector<bool> bits;
    std::size_t readPos = 0;
    struct pendingMark {
        int32_t key;
        std::size_t pos;
        int32_t width;
    };
    // The front must stay the earliest placeholder, because readable measures up to it; erasing
    // from the middle keeps that order.
    std::deque<pendingMark> marks;  // not yet patched, in write order

    void append(uint32_t value, int32_t n) {
        // Highest bit first, as the buffer packs them: 5 in 3 bits appends 1, 0, 1.
        for (int32_t i = n - 1; i >= 0; --i) bits.push_back(((value >> i) & 1u) != 0);
    }
    void set(std::size_t pos, uint32_t value, int32_t n) {
        for (int32_t i = 0; i < n; ++i) bits[pos + static_cast<std::size_t>(i)] = ((value >> (n - 1 - i)) & 1u) != 0;
    }
    uint32_t take(int32_t n) {
        uint32_t v = 0;
        // There is no bounds check here, so callers compare n with readable or unread first.
        for (int32_t i = 0; i < n; ++i) v = (v << 1) | (bits[readPos++] ? 1u : 0u);
        return v;
    }
    std::size_t unread() const { return bits.size() - readPos; }
    // Bits that may be read now: all before the first placeholder still to be patched.
    std::size_t readable() const { return marks.empty() ? unread() : marks.front().pos - readPos; }
};

// A shift by 32 would be undefined, so at full width the value is returned as it is; width 0 gives
// 0.
uint32_t masked(uint32_t value, int32_t n) { return n >= 32 ? value : value & ((1u << n) - 1u); }

// Each round picks one operation, applies it to buffer and model alike and compares the two. A
// step that would overfill a ring or read into an unpatched placeholder is skipped by continue, so
// the buffers see only valid use.
TEST(BitBuf, MatchesABitVectorModelOnWrappingRings) {
    std::mt19937 rng(20261213);
    auto pick = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    // Rings of three and four words; the writer stays at least a word behind the reader.
    bitBufOwner a(bitBufCreate(48)), b(bitBufCreate(64));
    modelBuffer ma, mb;
    // Ring a holds 48 bits, so 32 unread bits leave one 16-bit word free.
    constexpr std::size_t room = 32;
    int32_t nextKey = 100;
    for (int iteration = 0; iteration < 200000; ++iteration) {
        const int op = pick(0, 9);
        if (op <= 2) {  // write 0..32 bits of a value that may be wider
            const int32_t n = pick(0, 32);
            const uint32_t value = static_cast<uint32_t>(rng());
            if (ma.unread() + static_cast<std::size_t>(n) > room) continue;
            bitBufWriteBits(a.get(), value, n);
            ma.append(masked(value, n), n);
        } else if (op == 3) {
            // After 13 bits this is (8 - 5) % 8 = 3; the outer remainder turns a pad of 8 into 0
            // when the position is already aligned.
            const int32_t pad = static_cast<int32_t>((8 - ma.bits.size() % 8) % 8);
            if (ma.unread() + static_cast<std::size_t>(pad) > room) continue;
            ASSERT_EQ(bitBufByteAlign(a.get()), pad);
            ma.append(0, pad);
        } else if (op == 4) {  // placeholder
            const int32_t width = pick(1, 20);
            if (ma.unread() + static_cast<std::size_t>(width) > room || ma.marks.size() >= 6) continue;
            const uint32_t placeholder = static_cast<uint32_t>(rng()) & ((1u << width) - 1u);
            // The start position has to be taken before append grows bits, and the key may advance
            // only once the buffer has been given the same one.
            ma.marks.push_back({nextKey, ma.bits.size(), width});
            bitBufWriteMark(a.get(), nextKey++, placeholder, width);
            ma.append(placeholder, width);
        } else if (op == 5) {  // patch any outstanding placeholder
            if (ma.marks.empty()) continue;
            // Any outstanding mark may be chosen, so patches also arrive out of write order.
            const auto it = ma.marks.begin() + pick(0, static_cast<int>(ma.marks.size()) - 1);
            const uint32_t value = static_cast<uint32_t>(rng());
            bitBufPatchMark(a.get(), it->key, value);
            ma.set(it->pos, masked(value, it->width), it->width);
            ma.marks.erase(it);
        } else if (op <= 7) {  // reads of 1..32 bits
            const int32_t n = pick(1, 32);
            if (static_cast<std::size_t>(n) > ma.readable()) continue;
            ASSERT_EQ(n <= 16 ? bitBufReadBits(a.get(), n) : bitBufReadBits32(a.get(), n), ma.take(n))
                << "iteration " << iteration;
        } else if (op == 8) {  // whole words at a word boundary, or bytes
            // Word reads need a 16-bit boundary; about half of the chances there go to byte reads
            // instead, so those start on word boundaries too.
            if (ma.readPos % 16 == 0 && ma.readable() >= 16 && pick(0, 1)) {
                ASSERT_EQ(bitBufReadWord(a.get()), ma.take(16));
            } else if (ma.readPos % 8 == 0) {
                const int32_t n = pick(1, 3);
                if (static_cast<std::size_t>(n) * 8 > ma.readable()) continue;
                uint8_t bytes[3];
                bitBufReadBytes(a.get(), bytes, n);
                for (int32_t i = 0; i < n; ++i) ASSERT_EQ(bytes[i], ma.take(8));
            }
        } else {  // copy into the second buffer, then read some of it
            const int32_t n = pick(0, 24);
            if (static_cast<std::size_t>(n) > ma.readable() || mb.unread() + static_cast<std::size_t>(n) > room)
                continue;
            bitBufCopyBits(b.get(), a.get(), n);
            // take moves a's read position and append moves b's write position, matching what the
            // one copy call does to both buffers.
            mb.append(ma.take(n), n);
            const int32_t r = std::min<int32_t>(pick(0, 16), static_cast<int32_t>(mb.unread()));
            if (r > 0) {
                ASSERT_EQ(bitBufReadBits(b.get(), r), mb.take(r)) << "iteration " << iteration;
            }
        }
        // Unpatched placeholders count as unread bits, so the buffer's count must include them.
        ASSERT_EQ(bitBufGetBitCount(a.get()), static_cast<int32_t>(ma.unread()));
        ASSERT_EQ(bitBufGetWriteBitPos(a.get()), static_cast<int32_t>(ma.bits.size() % 48));
    }
    // Many trips round both rings.
    EXPECT_GT(ma.readPos, 100000u);
    // Guards against a run in which too many steps were skipped: 20000 bits are over 300 trips
    // round the 64-bit ring.
    EXPECT_GT(mb.readPos, 20000u);
}

}  // namespace
