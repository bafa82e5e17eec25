// The bit buffer's check-word engine: known check values on both update paths, regions
// that start inside a word or wrap round the ring, limits, padding and the placeholder.
#include "encoder/bitstream/bitBufCrc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {

using engineOwner = std::unique_ptr<bitBufCrc>;

// Runs the check-word engine over a real ring buffer and compares its result with known check
// values or with a second engine fed by plain writes. A checkKind holds one parameter set, from
// which makeEngine builds the engine. Each test creates the buffer before the engine, so the
// engine is destroyed first, and a region has to be started before the bits it covers are written.
struct checkKind {
    const char* name;
    uint16_t poly, topBit, init;
    int32_t width;
    uint16_t check;  // over the text "123456789"
};

// CRC-10 of the SBR payload (bit by bit) and CRC-16 with poly 0x8005 (byte table).
constexpr checkKind sbrCheck{"10-bit, bit updates", 0x233, 0x200, 0x0000, 10, 0x199};
// topBit is the highest bit of the width: 1 << 15 here, 1 << 9 for the 10-bit kind.
constexpr checkKind tableCheck{"16-bit, byte table", 0x8005, 0x8000, 0xFFFF, 16, 0xAEE7};

engineOwner makeEngine(bitBuf* buffer, const checkKind& kind) {
    return bitBufCrcCreate(buffer, kind.poly, kind.topBit, kind.init, kind.width, 2);
}

void writeText(bitBuf* buffer, const char* text) {
    for (const char* p = text; *p; ++p) bitBufWriteBits(buffer, static_cast<unsigned char>(*p), 8);
}

TEST(BitBufCrc, CheckValuesWhereverTheRegionLies) {
    struct placement {
        int32_t ringBits;
        int32_t leadBits;  // written and read away before the region, to move it round the ring
    };
    for (const checkKind& kind : {sbrCheck, tableCheck}) {
        // The 72-bit region starts on a word boundary, then 3 bits into a word, then at bits 53
        // and 64 of a 96-bit ring. In the last two, 53 + 72 = 125 and 64 + 72 = 136 pass 96, so
        // the region wraps.
        for (const placement& at : {placement{256, 0}, placement{256, 3}, placement{96, 53}, placement{96, 64}}) {
            SCOPED_TRACE(std::string(kind.name) + ", lead " + std::to_string(at.leadBits));
            bitBufOwner buffer(bitBufCreate(at.ringBits));
            engineOwner engine = makeEngine(buffer.get(), kind);
            ASSERT_TRUE(engine);
            // Only the 16-bit kind has a table, which shows that the two kinds take different
            // update paths.
            EXPECT_EQ(engine->table != nullptr, kind.width == 16);
            // Each field is read straight back, so the lead never fills the ring; 53 bits go as
            // 16, 16, 16 and 5.
            for (int32_t left = at.leadBits; left > 0; left -= 16) {
                const int32_t n = left < 16 ? left : 16;
                bitBufWriteBits(buffer.get(), 0xFFFF, n);
                bitBufReadBits(buffer.get(), n);
            }
            bitBufCrcStartRegion(engine.get(), 0, BIT_BUF_CRC_NO_LIMIT);
            writeText(buffer.get(), "123456789");
            bitBufCrcEndRegion(engine.get(), 0);
            bitBufWriteBits(buffer.get(), 0x5A, 8);  // after the region: not covered
            EXPECT_EQ(bitBufCrcCountRegions(engine.get()), 1);
            EXPECT_EQ(bitBufCrcValue(engine.get()) & engine->mask, kind.check);
            // Fetching the value consumes the regions, so the count falls from 1 to 0.
            EXPECT_EQ(bitBufCrcCountRegions(engine.get()), 0);
        }
    }
}

// The check word over text followed by extra zero bits, by plain writing.
uint16_t checkOfPaddedText(const checkKind& kind, const char* text, int32_t zeroBits) {
    bitBufOwner buffer(bitBufCreate(512));
    engineOwner engine = makeEngine(buffer.get(), kind);
    bitBufCrcStartRegion(engine.get(), 0, BIT_BUF_CRC_NO_LIMIT);
    writeText(buffer.get(), text);
    // The region is still open when the value is fetched, which covers everything written so far.
    for (; zeroBits > 0; zeroBits -= 16) bitBufWriteBits(buffer.get(), 0, zeroBits < 16 ? zeroBits : 16);
    return static_cast<uint16_t>(bitBufCrcValue(engine.get()) & engine->mask);
}

TEST(BitBufCrc, LimitsCutAndPaddingExtends) {
    struct limitCase {
        const char* name;
        bool padded;
        int32_t limit;
        const char* sameAsText;  // the covered bits equal this text
        int32_t sameAsZeros;     // followed by this many zero bits
    };
    // The text is 72 bits long. A padded limit of 93 must match the text plus 21 zeros, which is
    // not a whole number of bytes, while a limit of 40 leaves the first five characters.
    const limitCase cases[] = {
        {"padded to a limit beyond the region", true, 72 + 21, "123456789", 21},
        {"padded by whole bytes", true, 72 + 24, "123456789", 24},
        {"a plain limit beyond the region adds nothing", false, 72 + 21, "123456789", 0},
        {"a limit below the region cuts it", false, 40, "12345", 0},
        {"a padded limit below the region cuts it", true, 40, "12345", 0},
        {"a negative limit covers nothing", false, -5, "", 0},
    };
    for (const checkKind& kind : {sbrCheck, tableCheck}) {
        for (const limitCase& c : cases) {
            SCOPED_TRACE(std::string(kind.name) + ": " + c.name);
            bitBufOwner buffer(bitBufCreate(512));
            engineOwner engine = makeEngine(buffer.get(), kind);
            if (c.padded) bitBufCrcStartPaddedRegion(engine.get(), 0, c.limit);
            else bitBufCrcStartRegion(engine.get(), 0, c.limit);
            writeText(buffer.get(), "123456789");
            EXPECT_EQ(bitBufCrcValue(engine.get()) & engine->mask, checkOfPaddedText(kind, c.sameAsText, c.sameAsZeros));
        }
    }
}

TEST(BitBufCrc, NoBitsGiveTheStartValue) {
    bitBufOwner buffer(bitBufCreate(64));
    engineOwner engine = makeEngine(buffer.get(), sbrCheck);
    bitBufCrcStartRegion(engine.get(), 0, BIT_BUF_CRC_NO_LIMIT);
    EXPECT_EQ(bitBufCrcValue(engine.get()), 0);
    // A register with all ten bits set makes the reset visible, since this kind starts from 0.
    bitBufCrcSetRegister(engine.get(), 0x3FF);
    bitBufCrcReset(engine.get());
    EXPECT_EQ(bitBufCrcValue(engine.get()), 0);
}

TEST(BitBufCrc, TwoRegionsFeedInOrder) {
    bitBufOwner buffer(bitBufCreate(256));
    engineOwner engine = makeEngine(buffer.get(), tableCheck);
    bitBufCrcStartRegion(engine.get(), 0, BIT_BUF_CRC_NO_LIMIT);
    writeText(buffer.get(), "1234");
    bitBufCrcEndRegion(engine.get(), 0);
    // These 16 bits lie between the regions; if they were covered, the value would no longer be
    // that of the joined text.
    writeText(buffer.get(), "xx");
    bitBufCrcStartRegion(engine.get(), 1, BIT_BUF_CRC_NO_LIMIT);
    writeText(buffer.get(), "56789");
    EXPECT_EQ(bitBufCrcCountRegions(engine.get()), 2);
    EXPECT_EQ(bitBufCrcValue(engine.get()), tableCheck.check);
}

TEST(BitBufCrc, FinishPatchesThePlaceholderUnderAFreshKey) {
    bitBufOwner buffer(bitBufCreate(256));
    engineOwner engine = makeEngine(buffer.get(), sbrCheck);
    bitBufWriteMark(buffer.get(), -128, 0, 4);  // a caller's own negative key
    bitBufWriteMark(buffer.get(), 3, 0, 4);
    bitBufWriteBits(buffer.get(), 0x3, 2);
    EXPECT_EQ(bitBufCrcWriteMark(engine.get()), 10);
    // The caller's mark already holds -128, so the engine settles on -127.
    EXPECT_EQ(engine->markKey, -127);
    bitBufCrcStartRegion(engine.get(), 0, BIT_BUF_CRC_NO_LIMIT);
    writeText(buffer.get(), "123456789");
    bitBufCrcFinish(engine.get());
    EXPECT_EQ(buffer->markCount, 2);
    // The two 4-bit marks still hold 0, so with the 2-bit field the first ten bits read
    // 0000000011. The check word follows, outside its own region.
    EXPECT_EQ(bitBufReadBits(buffer.get(), 10), 0x3u);
    EXPECT_EQ(bitBufReadBits(buffer.get(), 10), sbrCheck.check);
    EXPECT_EQ(bitBufReadBits(buffer.get(), 8), static_cast<uint32_t>('1'));
}

}  // namespace
