// The core's PCM input messages byte by byte: record words in host order, the CL header
// big-endian, the audio header in host order, and where the samples go.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "hardware/pcmMessage.h"

namespace {

// Builds the expected record header by hand and compares it with the bytes a message holds when
// fresh, after its setters and after a reset. Shifts fix the byte order, so the expectation does
// not depend on the class under test. The second test then checks where the first and last samples
// land behind the 52 header bytes.
std::vector<uint8_t> le32(uint32_t v) {
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}

// The first bytes of a record: route, length, CL header, audio header.
std::vector<uint8_t> header(uint32_t length, uint16_t sequence, uint32_t id, uint32_t body, uint32_t count,
                            uint32_t blend, int32_t volume, uint32_t mono) {
    std::vector<uint8_t> bytes;
    auto add = [&](const std::vector<uint8_t>& part) { bytes.insert(bytes.end(), part.begin(), part.end()); };
    add(le32(2));
    add(le32(length));
    add({0x10, 0x00, static_cast<uint8_t>(sequence >> 8), static_cast<uint8_t>(sequence)});
    add({static_cast<uint8_t>(id >> 24), static_cast<uint8_t>(id >> 16), static_cast<uint8_t>(id >> 8),
         static_cast<uint8_t>(id)});
    add({static_cast<uint8_t>(body >> 24), static_cast<uint8_t>(body >> 16), static_cast<uint8_t>(body >> 8),
         static_cast<uint8_t>(body)});
    add(le32(count));
    add(le32(blend));
    add(le32(static_cast<uint32_t>(volume)));
    add(le32(mono));
    // Sixteen zero bytes end the audio header: 8 for route and length, 12 for the CL header and 32
    // for the audio header make 52.
    bytes.resize(bytes.size() + 16, 0);
    return bytes;
}

}  // namespace

TEST(pcmMessage, recordsAreLaidOutFieldByField) {
    struct recordCase {
        uint32_t id;
        uint32_t samples;
        uint32_t sampleBytes;
        uint32_t length;
        uint32_t body;
        uint32_t mono;
    };
    // The body is the 32-byte audio header plus the samples, and the length adds the 12-byte CL
    // header: 2048 * 4 = 8192 gives 8224 and 8236, and 1024 * 2 = 2048 gives 2080 and 2092.
    const recordCase cases[] = {
        {0x04010005, 2048, 4, 8236, 8224, 0},
        {0x04010004, 1024, 2, 2092, 2080, 1},
    };
    for (const recordCase& c : cases) {
        SCOPED_TRACE(c.id);
        pcmMessage message(c.id, c.samples, c.sampleBytes);
        EXPECT_EQ(message.recordBytes(), 8 + c.length);
        EXPECT_EQ(message.record()->msgLen, c.length);
        // A fresh message has sequence 0, blend 2 and volume 0, and reset has to bring these back.
        const std::vector<uint8_t> fresh = header(c.length, 0, c.id, c.body, c.samples, 2, 0, c.mono);
        EXPECT_EQ(std::vector<uint8_t>(message.bytes(), message.bytes() + fresh.size()), fresh);

        message.setSequence(0xBEEF);
        message.setBlend(1);
        // Stored as two's complement in host order, F8 FF FF FF, while the sequence above goes out
        // as BE EF.
        message.setVolume(-8);
        const std::vector<uint8_t> set = header(c.length, 0xBEEF, c.id, c.body, c.samples, 1, -8, c.mono);
        EXPECT_EQ(std::vector<uint8_t>(message.bytes(), message.bytes() + set.size()), set);

        message.reset();
        EXPECT_EQ(std::vector<uint8_t>(message.bytes(), message.bytes() + fresh.size()), fresh);
    }
}

TEST(pcmMessage, samplesFollowTheHeadersInHostOrder) {
    pcmMessage digital(0x04010005, 2048, 4);
    digital.setWord(0, 0x12345678);
    // The last word starts at 52 + 4 * 2047 = 8240 and ends the record of 8244 bytes exactly.
    digital.setWord(2047, 0x80000001);
    EXPECT_EQ(std::vector<uint8_t>(digital.bytes() + 52, digital.bytes() + 56), le32(0x12345678));
    EXPECT_EQ(std::vector<uint8_t>(digital.bytes() + 52 + 4 * 2047, digital.bytes() + 56 + 4 * 2047), le32(0x80000001));

    pcmMessage analog(0x04010004, 1024, 2);
    // Two bytes a sample put index 1 at offset 54, where -2 is FE FF. Index 1023 takes offsets
    // 2098 and 2099, the last of 2100.
    analog.setMono(1, -2);
    analog.setMono(1023, 0x1234);
    EXPECT_EQ(analog.bytes()[54], 0xFE);
    EXPECT_EQ(analog.bytes()[55], 0xFF);
    EXPECT_EQ(analog.bytes()[52 + 2046], 0x34);
    EXPECT_EQ(analog.bytes()[52 + 2047], 0x12);
}
