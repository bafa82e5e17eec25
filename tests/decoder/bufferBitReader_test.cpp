// The stream's bit reader: reads across words and the ring's wrap, over-reads reported by
// the next read, the feed of the last bytes, alignment, and the frame synchronisation.
#include "decoder/core/bufferBitReader.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

void feedAll(CBufferBitReader& reader, const std::vector<uint8_t>& bytes) {
    int32_t remaining = static_cast<int32_t>(bytes.size());
    reader.feed(bytes.data(), remaining, &remaining);
    ASSERT_EQ(remaining, 0);
}

// The bit at position p of the bytes, most significant first.
uint32_t bitAt(const std::vector<uint8_t>& bytes, size_t p) { return (bytes[p / 8] >> (7 - p % 8)) & 1u; }

TEST(BufferBitReader, ReadsAcrossWordsAndReportsAnOverReadAtTheNextRead) {
    CBufferBitReader reader;
    feedAll(reader, {0x12, 0x34, 0x56, 0x78, 0x9A});
    EXPECT_EQ(reader.readBits(9), 0x12u << 1);   // 0001 0010 0
    EXPECT_EQ(reader.readBits(16), 0x68ACu);     // from bit 9 the two words combine
    EXPECT_EQ(reader.bitsAvailable(), 40 - 25);
    EXPECT_EQ(reader.readBits(0), 0u);
    reader.unreadBits(16);
    EXPECT_EQ(reader.readBits(16), 0x68ACu);
    EXPECT_EQ(reader.readBits(13), 0x1E26u);    // 111 1000 and 1001 10
    EXPECT_EQ(reader.bitsAvailable(), 2);
    EXPECT_EQ(reader.readBits(3), 0x4u);         // "10" and one bit beyond the end
    EXPECT_EQ(reader.bitsAvailable(), -1);
    try {
        reader.readBits(1);
        FAIL() << "the read after an over-read must throw";
    } catch (const CBufferBitReader::ENoMoreBits& e) {
        EXPECT_EQ(e.code, 4113);
    }
    // Stepping back makes the bits valid again.
    reader.unreadBits(3);
    EXPECT_EQ(reader.readBits(2), 0x2u);

    // At the end of a stream the crossing read itself reports the end.
    reader.setEndOfStream(true);
    EXPECT_THROW(reader.readBits(1), CBitSource::EEndOfFile);
}

TEST(BufferBitReader, FeedTakesTheLastBytesUpToTheRingAndKeepsTheRest) {
    std::vector<uint8_t> block(CBufferBitReader::RING_BYTES + 1);
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 7);
    CBufferBitReader reader;
    int32_t remaining = CBufferBitReader::RING_BYTES + 1;
    reader.feed(block.data(), static_cast<int32_t>(block.size()), &remaining);
    EXPECT_EQ(remaining, 1);
    EXPECT_EQ(reader.bitsAvailable(), CBufferBitReader::RING_BITS);
    EXPECT_EQ(reader.readBits(8), block[0]);

    // Of a 4-byte block with 2 remaining, the last two bytes are taken.
    reader.reset();
    const uint8_t bytes[] = {1, 2, 3, 4};
    remaining = 2;
    reader.feed(bytes, 4, &remaining);
    EXPECT_EQ(remaining, 0);
    EXPECT_EQ(reader.readBits(16), 0x0304u);
}

TEST(BufferBitReader, AlignmentCountsFromTheLastAlignment) {
    CBufferBitReader reader;
    feedAll(reader, {0xA5, 0xFF, 0x0F});
    reader.readBits(3);
    EXPECT_EQ(reader.bitsSinceAlign(), 3);
    EXPECT_EQ(reader.readToAlignment(3), -1);  // 3 - 3 is a whole number of bytes
    EXPECT_EQ(reader.readToAlignment(0), 0);   // reads bit 3 of 1010 0101
    reader.byteAlign();
    EXPECT_EQ(reader.bitsSinceAlign(), 0);
    EXPECT_EQ(reader.readBits(8), 0xFFu);
    reader.byteAlign();  // already aligned: nothing dropped
    EXPECT_EQ(reader.readBits(8), 0x0Fu);
}

// Random widths against a bit-by-bit reading, after the ring has been filled and drained
// so that the reads cross its wrap.
TEST(BufferBitReader, MatchesABitByBitReadingAcrossTheRingWrap) {
    std::mt19937 rng(103);
    CBufferBitReader reader;
    std::vector<uint8_t> first(6000);
    for (uint8_t& b : first) b = static_cast<uint8_t>(rng());
    feedAll(reader, first);
    for (int32_t i = 0; i < 6000; ++i) reader.readBits(8);
    for (int32_t round = 0; round < 4; ++round) {
        std::vector<uint8_t> bytes(5000);
        for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
        feedAll(reader, bytes);
        size_t position = 0;
        while (position + 16 <= bytes.size() * 8) {
            const int32_t width = static_cast<int32_t>(rng() % 17);
            uint32_t expected = 0;
            for (int32_t i = 0; i < width; ++i) expected = expected << 1 | bitAt(bytes, position + static_cast<size_t>(i));
            ASSERT_EQ(reader.readBits(width), expected) << "round " << round << " bit " << position;
            position += static_cast<size_t>(width);
            if (width > 4 && rng() % 8 == 0) {
                reader.unreadBits(3);
                position -= 3;
            }
        }
        reader.readBits(static_cast<int32_t>(bytes.size() * 8 - position) % 17);
        while (reader.bitsAvailable() > 0) reader.readBits(std::min(16, reader.bitsAvailable()));
    }
}

// An ADTS frame of LC profile at 22050 Hz, two channels, with blocks + 1 raw data blocks.
std::vector<uint8_t> adtsFrame(int32_t payloadBytes, int32_t blocks) {
    const int32_t length = payloadBytes + 7;
    std::vector<uint8_t> f = {0xFF, 0xF9, 0x50 | (7 << 2), 0x80, 0, 0x1F, static_cast<uint8_t>(0xFC | blocks)};
    f[3] = static_cast<uint8_t>(f[3] | ((length >> 11) & 0x3));
    f[4] = static_cast<uint8_t>(length >> 3);
    f[5] = static_cast<uint8_t>(((length & 0x7) << 5) | 0x1F);
    for (int32_t i = 0; i < payloadBytes; ++i) f.push_back(static_cast<uint8_t>(0x11 * (i + 1)));
    return f;
}

TEST(BufferBitReader, FindFrameAcceptsAWholeAdtsFrameAndWaitsForMoreAfterALoasFrame) {
    CBufferBitReader reader;
    DecoderFormat format;
    std::vector<uint8_t> stream = {0x00, 0x12};  // junk before the header
    const std::vector<uint8_t> frame = adtsFrame(5, 1);
    stream.insert(stream.end(), frame.begin(), frame.end());
    feedAll(reader, stream);
    EXPECT_EQ(reader.findFrame(&format), CBufferBitReader::SYNC_ADTS);
    EXPECT_EQ(format.transportKind, 3);
    EXPECT_EQ(format.samplingFrequencyIndex, 7);
    EXPECT_EQ(format.profile, 1);
    EXPECT_EQ(format.channelConfiguration, 2);
    EXPECT_EQ(reader.readBits(8), 0x11u);  // the first payload byte follows the header
    // The frame's second raw data block follows without a header, reported as ADTS again.
    EXPECT_EQ(reader.findFrame(&format), CBufferBitReader::SYNC_ADTS);
    EXPECT_EQ(reader.readBits(8), 0x22u);

    // One LOAS frame (sync 0x2B7, 13-bit length 4) with nothing after it.
    CBufferBitReader loas;
    DecoderFormat loasFormat;
    feedAll(loas, {0x56, 0xE0, 0x04, 1, 2, 3, 4});
    try {
        loas.findFrame(&loasFormat);
        FAIL() << "a LOAS frame without the next one's start is not accepted";
    } catch (const CBufferBitReader::ENoValidFrame& e) {
        EXPECT_EQ(e.code, 4098);
    }
    EXPECT_EQ(loas.bitsAvailable(), 7 * 8) << "the read position goes back to the header";

    // With the next frame's first bytes behind it, the LOAS frame is found at its header.
    CBufferBitReader loasPair;
    feedAll(loasPair, {0x56, 0xE0, 0x04, 1, 2, 3, 4, 0x56, 0xE0, 0x04, 9});
    EXPECT_EQ(loasPair.findFrame(&loasFormat), CBufferBitReader::SYNC_LOAS);
    EXPECT_EQ(loasFormat.transportKind, 5);
    EXPECT_EQ(loasPair.readBits(11), 0x2B7u);
}

}  // namespace
