// The wrappers around a core frame: ADTS headers against a packer of the standard's
// header layout, the ADTS check word against a plain bitwise CRC-16, ADIF headers with
// their program configuration element, and LATM/LOAS AudioMuxElements.
#include "codedElement.h"

#include "encoder/bitstream/adtsHeader.h"
#include "encoder/bitstream/coreFrameWriter.h"
#include "encoder/bitstream/latmWriter.h"
#include "encoder/quant/quantOut.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// A string of '0' and '1': value in n bits, most significant first.
std::string bits(uint32_t value, int32_t n) {
    // Example: bits(5, 4) gives "0101". Bits above n are dropped, and n may not exceed 32 because
    // the shift works on a 32-bit value.
    std::string s;
    for (int32_t b = n - 1; b >= 0; --b) s += ((value >> b) & 1u) ? '1' : '0';
    return s;
}

std::string bitsOf(const uint8_t* bytes, size_t count) {
    std::string s;
    for (size_t i = 0; i < count; ++i) s += bits(bytes[i], 8);
    return s;
}

// Reads the buffer out whole (a multiple of 8 bits) as bytes.
std::vector<uint8_t> bytesOf(bitBuf* buffer) {
    bitBufFlushWord(buffer);
    // The division drops a last partial byte, so a stream that is not aligned has to go through
    // drainBits instead.
    std::vector<uint8_t> out(static_cast<size_t>(bitBufGetBitCount(buffer) / 8));
    bitBufReadBytes(buffer, out.data(), static_cast<int32_t>(out.size()));
    return out;
}

// Takes the stream bit by bit, so it also serves lengths that are not a multiple of 8. The buffer
// is empty afterwards.
std::string drainBits(bitBuf* buffer) {
    bitBufFlushWord(buffer);
    std::string s;
    while (bitBufGetBitCount(buffer) > 0) s += bitBufReadBits(buffer, 1) ? '1' : '0';
    return s;
}

// The ADTS fixed and variable header of ISO/IEC 13818-7, packed field by field.
struct adtsFields {
    uint32_t protectionAbsent, profile, rateIndex, privateBit, channelConfig, originalCopy, home, frameLength,
        fullness;
};

// Builds the 56 header bits in one integer, with the sync word in the top 12. Values are not
// masked, so one too wide for its field would spill into its neighbour: the frame length has 13
// bits, from bit 13 to bit 25, and the fullness 11 bits below it.
std::vector<uint8_t> packAdts(const adtsFields& f) {
    const uint64_t word = (uint64_t{0xFFF} << 44) | (uint64_t{1} << 43) | (uint64_t{0} << 41) |
                          (uint64_t{f.protectionAbsent} << 40) | (uint64_t{f.profile} << 38) |
                          (uint64_t{f.rateIndex} << 34) | (uint64_t{f.privateBit} << 33) |
                          (uint64_t{f.channelConfig} << 30) | (uint64_t{f.originalCopy} << 29) |
                          (uint64_t{f.home} << 28) | (uint64_t{f.frameLength} << 13) | (uint64_t{f.fullness} << 2);
    std::vector<uint8_t> out;
    // The highest of the seven bytes goes out first, so the result starts with 0xFF.
    for (int32_t i = 6; i >= 0; --i) out.push_back(static_cast<uint8_t>(word >> (8 * i)));
    return out;
}

// CRC-16 with generator 0x8005 from 0xFFFF, bit by bit, over the given bits of bytes.
uint16_t crc16Bits(const std::vector<uint8_t>& bytes, const std::vector<std::pair<int32_t, int32_t>>& ranges) {
    uint16_t reg = 0xFFFF;
    // The register carries over from one range to the next, as if the ranges were one continuous
    // run of bits. An empty list returns the start value 0xFFFF.
    for (const auto& [from, to] : ranges)
        for (int32_t bit = from; bit < to; ++bit) {
            const uint32_t in = (bytes[static_cast<size_t>(bit / 8)] >> (7 - bit % 8)) & 1u;
            // The top bit has to be saved before the shift, because the cast back to 16 bits
            // discards it. The input bit is compared with it directly, so no zero bits need to be
            // appended to the message.
            const bool top = (reg & 0x8000) != 0;
            reg = static_cast<uint16_t>(reg << 1);
            if (top != (in != 0)) reg ^= 0x8005;
        }
    return reg;
}

// The tags differ so that the ADIF test can tell which element was written: 3 appears as "0011"
// and 5 as "0101". Everything else in the layout is zero.
ruqcEncLayout layoutOf(int32_t channelMode) {
    ruqcEncLayout layout{};
    layout.channelMode = channelMode;
    layout.element[0].instanceTag = 3;
    layout.element[1].instanceTag = 5;
    return layout;
}

TEST(AdtsHeader, EqualsThePackedStandardLayout) {
    struct Case {
        int32_t sampleRate, channelMode, crc, privateBit, copy, home;
        int32_t bitsInFrame, fillBits, alignBits, reservoirBits, channels;
        uint32_t rateIndex, channelConfig;
    };
    // The last two columns are the expected indices. A rate above the table, 100000, maps to index
    // 0, and 8000 to 11. Mode 5 is announced as two channels and mode 4 as one, while modes 6 and
    // 0 give configuration 0.
    const Case cases[] = {
        {22050, 1, 0, 1, 0, 1, 1000, 15, 1, 6144, 1, 7, 1},
        {23000, 2, 1, 0, 1, 0, 3000, 0, 0, 12288, 2, 7, 2},  // first table rate not above 23000
        {44100, 5, 0, 0, 0, 0, 800, 7, 3, 12288, 2, 4, 2},
        {100000, 4, 0, 0, 1, 1, 200, 0, 0, 6144, 1, 0, 1},
        {8000, 6, 1, 1, 1, 1, 5000, 0, 0, 6144, 1, 11, 0},
        {16000, 0, 0, 0, 0, 0, 100, 0, 4, 6144, 1, 8, 0},
    };
    for (const Case& c : cases) {
        auto quant = std::make_unique<quantOut>();
        std::unique_ptr<adtsCrcTable> table;
        ASSERT_EQ(0, adtsHeaderInit(&quant->header, c.sampleRate, layoutOf(c.channelMode), 1, 1, c.crc, c.privateBit,
                                    c.copy, c.home, ADTS_CRC_PARAMETERS, &table));
        // A CRC table exists only when the check word is on; without it the pointer stays null.
        EXPECT_EQ(c.crc != 0, table != nullptr);
        EXPECT_EQ(c.crc ? 72 : 56, adtsHeaderBits(&quant->header));
        quant->bitsInFrame = c.bitsInFrame;
        quant->fillBits = c.fillBits;
        quant->alignBits = c.alignBits;
        bitBufOwner buffer(bitBufCreate(1024));
        adtsCrcRegions regions;
        adtsCrcRegionsReset(&regions);
        adtsHeaderWrite(&quant->header, *quant, buffer.get(), c.channels, c.reservoirBits, &regions);
        // The frame length counts the header, check word included.
        const int32_t totalBits = c.bitsInFrame + c.fillBits + c.alignBits + (c.crc ? 72 : 56);
        // The fullness is the free reservoir per channel in units of 32 bits, rounded up. In the
        // first case (6144 - 1072) / 1 = 5072, and (5072 + 31) / 32 is 159.
        const adtsFields expected{c.crc ? 0u : 1u, 1, c.rateIndex, static_cast<uint32_t>(c.privateBit), c.channelConfig,
                                  static_cast<uint32_t>(c.copy), static_cast<uint32_t>(c.home),
                                  static_cast<uint32_t>(totalBits / 8),
                                  static_cast<uint32_t>(((c.reservoirBits - totalBits) / c.channels + 31) / 32)};
        // The header writer is expected to put out seven bytes even with the check word on,
        // although adtsHeaderBits then counts 72 bits. The other two bytes come from the frame
        // writer.
        EXPECT_EQ(packAdts(expected), bytesOf(buffer.get())) << c.sampleRate;
        EXPECT_EQ(c.crc ? ADTS_CRC_REGION_HEADER : ADTS_CRC_REGION_FREE, regions.entry[0].type);
        if (c.crc) {
            EXPECT_EQ(56, regions.entry[0].endBit - regions.entry[0].startBit);
        }
        adtsHeaderFree(&table);
        EXPECT_EQ(nullptr, table);
    }
    adtsHeader header{};
    std::unique_ptr<adtsCrcTable> table;
    // 7999 is below the lowest rate that can be signalled. The two calls differ only in the fifth
    // argument: with 1 the rate is refused, with 0 it is accepted.
    EXPECT_EQ(1, adtsHeaderInit(&header, 7999, layoutOf(1), 1, 1, 1, 0, 0, 0, ADTS_CRC_PARAMETERS, &table));
    EXPECT_EQ(0, adtsHeaderInit(&header, 7999, layoutOf(1), 1, 0, 1, 0, 0, 0, ADTS_CRC_PARAMETERS, &table));
}

// A whole ADTS frame from the frame writer: 9 header bytes, the frame length equal to
// the bytes written, and the check word over bytes 0..6 in bytes 7 and 8.
TEST(AdtsHeader, FrameWithCheckWord) {
    // A fixed seed makes the generated element the same on each run.
    std::mt19937 rng(11);
    const std::unique_ptr<sectionWork> work = sectionWorkCreate();
    const std::unique_ptr<padPattern> pattern = padPatternCreate();
    codedElementShape shape;
    shape.channels = 2;
    shape.maxSfb = 30;
    shape.sbrBits = 123;
    codedElement element;
    buildCodedElement(shape, 0, 2, 0, 0, work.get(), rng, &element);
    std::unique_ptr<adtsCrcTable> table;
    ASSERT_EQ(0, adtsHeaderInit(&element.quant->header, 22050, layoutOf(2), 1, 1, 1, 0, 0, 0, ADTS_CRC_PARAMETERS,
                                &table));
    element.stream.adts = 1;
    element.stream.adtsCrc = 1;
    bitBufOwner buffer(bitBufCreate(64000));
    adtsCrcRegions regions;
    int32_t spent = 0;
    // This first pass only measures. The header carries the frame's length, which is not known
    // until a frame has been written.
    ASSERT_EQ(0, coreWriteFrame(buffer.get(), &spent, 12288, element.stream, &regions, pattern.get()));
    // The frame driver's bit count of the frame: everything but header and alignment.
    const int32_t total = bitBufGetBitCount(buffer.get());
    bitBufReset(buffer.get());
    // The 72 bits of header and check word are taken off because the header writer adds them again
    // when it works out the frame length.
    element.quant->bitsInFrame = total - 72;
    // The second pass needs the same inputs as the first: the SBR data is refilled, and the
    // padding pattern and the spent count restart at 0. A frame of another size would fail the
    // check against the measured total.
    element.refillSbr(1);
    pattern->position = 0;
    spent = 0;
    ASSERT_EQ(0, coreWriteFrame(buffer.get(), &spent, 12288, element.stream, &regions, pattern.get()));
    std::vector<uint8_t> frame = bytesOf(buffer.get());
    ASSERT_EQ(static_cast<size_t>(total / 8), frame.size());
    // Gathers the 13-bit length from the low 2 bits of byte 3, all of byte 4 and the top 3 bits of
    // byte 5.
    const uint32_t frameLength = (static_cast<uint32_t>(frame[3] & 3) << 11) | (uint32_t{frame[4]} << 3) | (frame[5] >> 5);
    EXPECT_EQ(frame.size(), frameLength);
    EXPECT_EQ(0, frame[7]);
    EXPECT_EQ(0, frame[8]);
    // The frame writer only reserves the check word as two zero bytes; this call fills them in, so
    // it has to follow the complete frame.
    adtsCrcApply(frame.data(), static_cast<uint32_t>(frame.size()), &regions, table.get());
    // The word is stored high byte first. Computing the reference after the call is fine because
    // bits 0 to 55 end before the check word.
    EXPECT_EQ(crc16Bits(frame, {{0, 56}}), (frame[7] << 8) | frame[8]);
}

TEST(AdtsCheckWord, RegionsOfWholeAndPartialBytes) {
    std::vector<uint8_t> frame(64);
    std::mt19937 rng(5);
    for (uint8_t& b : frame) b = static_cast<uint8_t>(rng());
    adtsCrcTable table;
    adtsCrcTableInit(0x8005, 0xFFFF, &table);
    // The reference's check value ("123456789", CRC-16/CMS).
    const std::vector<uint8_t> check{'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    EXPECT_EQ(0xAEE7, crc16Bits(check, {{0, 72}}));
    struct Region {
        int32_t type, start, end;
    };
    struct Case {
        std::vector<Region> regions;
        std::vector<std::pair<int32_t, int32_t>> covered;  // type limits applied by hand
    };
    // A region may be shortened by its type. Type 4 from 72 to 400 counts only its first 128 bits,
    // up to 200, while the six bits of type 1 that follow count in full. None of the covered
    // ranges touches bytes 7 and 8.
    const Case cases[] = {
        {{{ADTS_CRC_REGION_HEADER, 0, 56}}, {{0, 56}}},
        {{{ADTS_CRC_REGION_HEADER, 0, 200}}, {{0, 56}}},  // 7 bytes at most
        {{{0, 3, 21}}, {{3, 21}}},
        {{{4, 72, 400}, {1, 405, 411}}, {{72, 200}, {405, 411}}},
        {{{6, 0, 100}, {2, 8, 24}}, {{8, 24}}},  // type 6 contributes nothing
    };
    for (const Case& c : cases) {
        adtsCrcRegions regions;
        adtsCrcRegionsReset(&regions);
        // The reset has marked the entries as free, so those beyond the case's own list add
        // nothing to the check word.
        for (size_t i = 0; i < c.regions.size(); ++i) regions.entry[i] = {c.regions[i].type, c.regions[i].start, c.regions[i].end};
        // The call writes into bytes 7 and 8, so it gets a copy and the shared random frame stays
        // the same for the next case.
        std::vector<uint8_t> copy = frame;
        adtsCrcApply(copy.data(), static_cast<uint32_t>(copy.size()), &regions, &table);
        EXPECT_EQ(crc16Bits(frame, c.covered), (copy[7] << 8) | copy[8]) << c.covered[0].first;
    }
}

TEST(AdifHeader, ProgramConfigurationElements) {
    // The identifier spells "ADIF", followed by flags, a 23-bit rate, a 4-bit element count stored
    // less one and a 20-bit fullness: 83 bits in all.
    const std::string fixed = bits(0x41444946, 32) + "0" + "1" + "0" + "0" + bits(64000, 23) + "0000" + bits(0, 20);
    // Adds 34 fixed bits before the list of front elements. An entry in that list is a pair flag
    // and a 4-bit tag, so mode 2 has one entry with the flag set and mode 5 two entries with it
    // clear.
    const auto pce = [](const std::string& front, int32_t count) {
        return std::string("0000") + "01" + "0111" + bits(static_cast<uint32_t>(count), 4) + "0000" "0000" "00" "000" "0000" "000" + front;
    };
    struct Case {
        int32_t channelMode;
        std::string body;  // after the fixed part, up to the alignment
    };
    const Case cases[] = {
        {1, pce("0" "0011", 1)},
        {2, pce("1" "0011", 1)},
        {3, pce("1" "0011", 1)},
        {5, pce("0" "0011" "0" "0101", 2)},
    };
    for (const Case& c : cases) {
        bitBufOwner buffer(bitBufCreate(1024));
        ASSERT_EQ(0, adifHeaderWrite(22050, layoutOf(c.channelMode), 64000, 0, 1, 1, 0, buffer.get()));
        std::string expected = fixed + c.body;
        // Alignment counts from the start of the whole header: 83 + 34 + 5 = 122 bits take 6
        // zeros, and mode 5 with 127 takes one. The outer modulo keeps an aligned length from
        // gaining 8. A comment length of 1 and one zero byte follow.
        expected += std::string((8 - expected.size() % 8) % 8, '0') + "00000001" + "00000000";
        EXPECT_EQ(expected, drainBits(buffer.get())) << c.channelMode;
    }
    // Unlike the ADTS header, ADIF refuses modes 4 and 0, as well as a rate below the table.
    for (const auto& [rate, mode] : {std::pair{22050, 4}, std::pair{22050, 0}, std::pair{7999, 1}}) {
        bitBufOwner buffer(bitBufCreate(1024));
        EXPECT_EQ(1, adifHeaderWrite(rate, layoutOf(mode), 64000, 0, 1, 1, 0, buffer.get())) << mode;
    }
}

using latmOwner = std::unique_ptr<latmWriter>;

latmOwner makeLatm(int32_t outOfBand, int32_t period, int32_t loas) {
    latmOwner writer;
    // EXPECT is used because an ASSERT cannot return from a function with a result. The rate and
    // channel count are set afterwards, since the configuration is written from these fields.
    EXPECT_EQ(nullptr, latmWriterCreate(&writer, 0, outOfBand, period, 1, loas));
    writer->sampleRate = 22050;
    writer->channels = 2;
    return writer;
}

std::vector<uint8_t> latmFrame(latmWriter* writer, int32_t payloadBytes, uint32_t reservoirFill = 0) {
    bitBufOwner payload(bitBufCreate(65536));
    // The payload counts 1, 2, 3 and so on, wrapping to 0 at the 256th byte, which makes its start
    // easy to find in the output.
    for (int32_t i = 0; i < payloadBytes; ++i) bitBufWriteBits(payload.get(), static_cast<uint32_t>(i + 1) & 0xFF, 8);
    std::vector<uint8_t> out(9000);
    uint32_t bytes = 0;
    EXPECT_EQ(nullptr, latmWriteFrame(writer, payload.get(), reservoirFill, out.data(), &bytes, 2));
    out.resize(bytes);
    return out;
}

const std::string streamMuxConfig22050Stereo(uint32_t fullness) {
    // The pieces are 15 bits of multiplex setup, 17 bits of audio configuration, a 3-bit length
    // type, the 8-bit fullness and two flags, 45 bits together.
    return std::string("0" "1" "000000" "0000" "000") + "00010" "0111" "0010" + "0010" + "000" + bits(fullness, 8) + "0" "0";
}

TEST(LatmWriter, ConfigurationEveryPeriodAndRepeatBitOtherwise) {
    latmOwner writer = makeLatm(0, 10, 0);
    for (int32_t frame = 0; frame < 21; ++frame) {
        const bool due = frame % 10 == 0;
        // Asked before the frame is written, since the answer is for the next one. It includes the
        // alignment but not the payload length: the repeat bit and 45 configuration bits round up
        // to 48, and a lone repeat bit to 8.
        EXPECT_EQ(due ? 48 : 8, latmHeaderBits(writer.get())) << frame;
        const std::vector<uint8_t> out = latmFrame(writer.get(), 2);
        const std::string got = bitsOf(out.data(), out.size());
        const std::string payload = bits(2, 8) + "00000001" "00000010";
        // A reservoir fill of 0 leaves the fullness to unsigned wrap-around.
        const uint32_t fullness = (0u - 8u * static_cast<uint32_t>(out.size())) / 64u & 0xFFu;
        // A due frame has 46 + 8 + 16 = 70 bits, padded to 9 bytes, so the wrapped value (2^32 -
        // 72) / 64 leaves 254 in its low eight bits. Other frames have 25 bits, padded to 32.
        std::string expected = due ? "0" + streamMuxConfig22050Stereo(fullness) : "1";
        expected += payload;
        expected += std::string((8 - expected.size() % 8) % 8, '0');
        EXPECT_EQ(expected, got) << frame;
    }
    // Without a period only the first frame carries it.
    latmOwner once = makeLatm(0, 0, 0);
    for (int32_t frame = 0; frame < 3; ++frame) {
        const std::vector<uint8_t> out = latmFrame(once.get(), 1);
        // The top bit of the first byte is the repeat bit; 1 means the previous configuration
        // still applies.
        EXPECT_EQ(frame == 0 ? 0 : 1, out[0] >> 7) << frame;
    }
}

TEST(LatmWriter, BufferFullnessLengthsAndLoas) {
    // Fullness: (reservoir fill - 8 x bytes out) / (32 x channels), low 8 bits.
    latmOwner writer = makeLatm(0, 1, 0);
    const std::vector<uint8_t> out = latmFrame(writer.get(), 4, 20000);
    // The frame takes 46 + 8 + 32 = 86 bits, so 11 bytes. (20000 - 88) / 64 is 311, which is
    // written as 55.
    const uint32_t fullness = (20000u - 8u * static_cast<uint32_t>(out.size())) / 64u;
    EXPECT_EQ("0" + streamMuxConfig22050Stereo(fullness & 0xFF), bitsOf(out.data(), out.size()).substr(0, 46));

    // LOAS: the 13-bit length counts the bytes after the 3-byte header.
    latmOwner loas = makeLatm(0, 10, 1);
    EXPECT_EQ(24 + 48, latmHeaderBits(loas.get()));
    // The 600-byte payload makes the frame exceed 255 bytes, so the upper five bits of the length
    // are exercised as well: the 604 bytes after the header are 2 in those bits and 92 in the next
    // byte.
    for (const int32_t payload : {1, 100, 600}) {
        const std::vector<uint8_t> frame = latmFrame(loas.get(), payload);
        ASSERT_GE(frame.size(), 3u);
        EXPECT_EQ(0x2B7u, (uint32_t{frame[0]} << 3) | (frame[1] >> 5));
        EXPECT_EQ(frame.size() - 3, ((uint32_t{frame[1]} & 0x1F) << 8) | frame[2]);
        EXPECT_EQ(static_cast<int32_t>(frame.size() - 3), loas->muxLength);
    }

    // PayloadLengthInfo: one 0xFF per full 2040 bits, then the rest in bytes.
    latmOwner outOfBand = makeLatm(1, 10, 0);
    // With the configuration sent out of band, not even the repeat bit is written, and the frame
    // starts with the payload length.
    EXPECT_EQ(0, latmHeaderBits(outOfBand.get()));
    const std::vector<uint8_t> big = latmFrame(outOfBand.get(), 510);
    // 510 bytes are exactly two full steps of 2040 bits, yet a closing zero byte must still
    // follow, or the reader could not tell where the length ends.
    ASSERT_EQ(3u + 510u, big.size());
    EXPECT_EQ((std::vector<uint8_t>{0xFF, 0xFF, 0x00, 0x01}), std::vector<uint8_t>(big.begin(), big.begin() + 4));
    struct Length {
        uint32_t payloadBits;
        int32_t lengthBits;
    };
    for (const Length& l : {Length{0, 0}, Length{8, 8}, Length{2039, 8}, Length{2040, 16}, Length{4080, 24}})
        EXPECT_EQ(l.lengthBits, latmLengthBits(outOfBand.get(), l.payloadBits)) << l.payloadBits;
}

TEST(LatmWriter, RefusalsAndConfigurationQuery) {
    latmOwner none;
    // Only the fifth argument differs in kind from what makeLatm passes, 2 instead of 1. The
    // refusal leaves the owner null.
    EXPECT_EQ(&genericError, latmWriterCreate(&none, 0, 0, 10, 2, 0));
    EXPECT_EQ(nullptr, none);

    latmOwner writer = makeLatm(0, 10, 0);
    bitBufOwner odd(bitBufCreate(64));
    bitBufWriteBits(odd.get(), 5, 3);
    uint8_t out[64];
    uint32_t bytes = 0;
    // Three bits are not a whole number of bytes, and the length field can only express bytes.
    EXPECT_EQ(&genericError, latmWriteFrame(writer.get(), odd.get(), 0, out, &bytes, 2));

    int32_t bitCount = 0;
    // The last argument selects the extent: 1 returns the 17-bit audio configuration alone, 0 the
    // full 45-bit multiplex configuration. Both are expected to be zero-filled to the next byte,
    // and the reported count leaves the filling out.
    ASSERT_EQ(nullptr, latmGetConfig(writer.get(), out, &bitCount, 1));
    EXPECT_EQ(17, bitCount);
    EXPECT_EQ("00010" "0111" "0010" "0010" "0000000", bitsOf(out, 3));
    ASSERT_EQ(nullptr, latmGetConfig(writer.get(), out, &bitCount, 0));
    EXPECT_EQ(45, bitCount);
    EXPECT_EQ(streamMuxConfig22050Stereo(0) + "000", bitsOf(out, 6));

    struct Channels {
        int32_t channels;
        const char* code;  // channelConfiguration written, or null for a refusal
    };
    for (const Channels& c : {Channels{1, "0001"}, Channels{8, "0111"}, Channels{7, nullptr}, Channels{9, nullptr},
                              Channels{-1, nullptr}}) {
        writer->channels = c.channels;
        const errorDescriptor* error = latmGetConfig(writer.get(), out, &bitCount, 1);
        if (c.code == nullptr) {
            EXPECT_EQ(&genericError, error) << c.channels;
            continue;
        }
        ASSERT_EQ(nullptr, error);
        // The channel code follows 5 bits of object type and 4 of rate index, hence offset 9.
        // Eight channels are written as 7, whereas a count of 7 is refused.
        EXPECT_EQ(c.code, bitsOf(out, 2).substr(9, 4)) << c.channels;
    }
    EXPECT_EQ(&genericError, latmGetConfig(nullptr, out, &bitCount, 1));
    EXPECT_EQ(&genericError, latmGetConfig(writer.get(), nullptr, &bitCount, 1));
}

}  // namespace
