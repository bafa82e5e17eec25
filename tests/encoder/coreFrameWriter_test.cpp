// The core frame writer: random elements of both streams written and read back field by
// field with the tests' frame reader, their bits against the noiseless coding's counts,
// the refusals, the fixed layouts of the element header, fill, data and alignment bits.
#include "codedElement.h"
#include "coreFrameParser.h"

#include "encoder/bitstream/coreFrameWriter.h"
#include "encoder/noiseless/elementSideInfo.h"
#include "encoder/noiseless/sectionData.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// Only result and spentBits come from the writer; drain() fills the rest and leaves those two at
// their defaults. The -1 default differs from both results the tests look for, 0 for a written
// frame and 1 for a refused one.
struct writtenFrame {
    int32_t result = -1;
    int32_t spentBits = 0;
    int32_t bits = 0;
    std::vector<uint8_t> bytes;
    std::string bitString;
};

// Most significant bit of each byte first, so the string reads in stream order: the byte 0xB0 with
// 3 bits gives "101". The caller must pass no more bits than the bytes hold.
std::string toBits(const std::vector<uint8_t>& bytes, int32_t bits) {
    std::string s;
    for (int32_t i = 0; i < bits; ++i) s += ((bytes[static_cast<size_t>(i / 8)] >> (7 - i % 8)) & 1) ? '1' : '0';
    return s;
}

// Empties the buffer as it reads, so it can be called once per written content. The flush has to
// come before the count, so that bits still held in the writer's word are included.
writtenFrame drain(bitBuf* buffer) {
    writtenFrame out;
    bitBufFlushWord(buffer);
    out.bits = bitBufGetBitCount(buffer);
    out.bytes.resize(static_cast<size_t>((out.bits + 7) / 8));
    for (int32_t i = 0; i < out.bits / 8; ++i) out.bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(bitBufReadBits(buffer, 8));
    // A last partial byte is moved to the top, where toBits() and the parser expect it: for 13
    // bits, the final 5 are read as a number and shifted up by 3, leaving three zero bits below
    // them.
    if (out.bits % 8) out.bytes.back() = static_cast<uint8_t>(bitBufReadBits(buffer, out.bits % 8) << (8 - out.bits % 8));
    out.bitString = toBits(out.bytes, out.bits);
    return out;
}

// Googletest builds a new fixture for each test, but within one test all writes share these
// objects. The buffer is reset per write while the pad pattern is not, so its position runs on
// from frame to frame.
class CoreFrameWriter : public ::testing::Test {
protected:
    std::unique_ptr<sectionWork> work = sectionWorkCreate();
    std::unique_ptr<padPattern> pattern = padPatternCreate();
    bitBufOwner frame{bitBufCreate(64000 * 2)};
    adtsCrcRegions regions{};

    writtenFrame write(codedElement& element) {
        // Without the reset, whatever an earlier write left behind would be counted as part of
        // this frame.
        bitBufReset(frame.get());
        writtenFrame out;
        int32_t spent = 0;
        const int32_t result = coreWriteFrame(frame.get(), &spent, 0, element.stream, &regions, pattern.get());
        // drain() returns a whole new record, so result and spentBits can only be stored after
        // this assignment. The drain also happens when the writer refuses the frame.
        out = drain(frame.get());
        out.result = result;
        out.spentBits = spent;
        return out;
    }
};

// The scalefactor differences a reader must find, from the rule on the counted sections.
std::vector<int32_t> expectedDifferences(const quantOutChannel& q) {
    std::vector<int32_t> differences;
    const sectionData& d = q.sectionData;
    // Differences are previous minus current, starting from the first scalefactor band's own
    // value. Coded bands at 100, 97 and 99 give 0, 3 and -2.
    int32_t reference = q.scalefactor[d.firstScfBand];
    for (int32_t s = 0; s < d.numSections; ++s)
        for (int32_t b = d.sections[s].firstBand; d.sections[s].codebook != 0 && b < d.sections[s].firstBand + d.sections[s].length; ++b) {
            // A band inside a coded section whose values are all zero still takes a place in the
            // list, as difference 0, but does not move the reference. Sections with codebook 0 add
            // no entries at all.
            if (q.maxQuant[b] == 0) {
                differences.push_back(0);
                continue;
            }
            differences.push_back(reference - q.scalefactor[b]);
            reference = q.scalefactor[b];
        }
    return differences;
}

void expectTnsEqual(const tnsResult& want, int32_t windowSequence, const parsedTns& got) {
    const int32_t windows = windowSequence == WINDOW_EIGHT_SHORT ? 8 : 1;
    // The flags of all windows are joined, since the frame has one present bit per channel; when
    // it is 0 the loop below compares nothing.
    int32_t present = 0;
    for (int32_t w = 0; w < windows; ++w) present |= want.nFilt[w];
    ASSERT_EQ(present, got.present);
    for (int32_t w = 0; present && w < windows; ++w) {
        ASSERT_EQ(want.nFilt[w], got.nFilt[w]);
        if (!want.nFilt[w]) continue;
        ASSERT_EQ(want.coefRes[w], got.coefRes[w]);
        ASSERT_EQ(want.length[w], got.length[w]);
        ASSERT_EQ(want.order[w], got.order[w]);
        // A filter of order 0 has no direction, compression flag or coefficients to compare.
        if (!want.order[w]) continue;
        ASSERT_EQ(want.direction[w], got.direction[w]);
        ASSERT_EQ(want.coefCompress[w], got.coefCompress[w]);
        // Coefficients are compared as the low bits that are sent. Resolution 4 with compression 1
        // leaves 3 bits, mask 7, so a coefficient of -2 must read back as 6.
        const int32_t mask = (1 << (want.coefRes[w] - want.coefCompress[w])) - 1;
        for (int32_t i = 0; i < want.order[w]; ++i) ASSERT_EQ(want.coef[w][i] & mask, got.coef[w][i]);
    }
}

// Every field the reader finds equals what the element holds, and the frame's bits are the
// counted ones plus the SBR extension, fill and alignment.
void expectReadBack(const codedElement& element, const writtenFrame& frame, int32_t fillBits) {
    ASSERT_EQ(0, frame.result);
    ASSERT_EQ(frame.bits, frame.spentBits);
    ASSERT_EQ(0, frame.bits % 8);
    parsedFrame parsed;
    std::string error;
    ASSERT_TRUE(parseCoreFrame(frame.bytes, frame.bits, element.setup, &parsed, &error)) << error;
    ASSERT_EQ(1u, parsed.elements.size());
    const parsedElement& el = parsed.elements[0];
    const coreFrameStream& stream = element.stream;
    const psyChannelResult& first = element.psyChannels[0];
    ASSERT_EQ(element.sideInfoBits, el.sideInfoBits);
    // The configuration field belongs to the first stream alone, and is left out there too for
    // STREAM_CONFIG_NONE; the reader must then report -1.
    ASSERT_EQ(stream.streamIndex == 0 && stream.streamConfig != STREAM_CONFIG_NONE ? stream.streamConfig : -1,
              el.streamConfig);
    ASSERT_EQ(first.windowSequence, el.windowSequence);
    ASSERT_EQ(first.maxSfb, el.maxSfb);
    if (first.windowSequence == WINDOW_EIGHT_SHORT) {
        ASSERT_EQ(first.scaleFactorGrouping, el.grouping);
    }
    const int32_t channels = stream.layout.element[0].channels;
    if (channels == 2) {
        ASSERT_EQ(element.psyElement.msMaskPresent, el.msMode);
        // A second stream that is not mono to stereo has flags only from coreBandLimit up. If the
        // limit is at or above maxSfb, the inner loop compares no flag. Per-band flags are
        // compared in mode 1 only.
        const int32_t start = (stream.streamIndex == 0 || stream.monoToStereo) ? 0 : stream.coreBandLimit;
        for (int32_t g = 0; el.msMode == 1 && g < first.bandCount; g += first.bandsPerGroup)
            for (int32_t b = start; b < first.maxSfb; ++b)
                ASSERT_EQ(element.psyElement.msUsed[g + b], el.msUsed[static_cast<size_t>(g + b)]);
    }
    // Running total of the counted bits: side information, then each channel, then the SBR
    // extension. The last check of this function sets it against the real frame length.
    int32_t counted = element.sideInfoBits;
    for (int32_t c = 0; c < channels; ++c) {
        const quantOutChannel& q = element.quant->channel[c];
        const parsedChannel& pc = el.channels[static_cast<size_t>(c)];
        const sectionData& d = q.sectionData;
        if (stream.streamIndex == 0 || stream.monoToStereo)
            expectTnsEqual(element.psyChannels[c].tnsResult, first.windowSequence, pc.tns);
        // The field is globalGain minus the reference scalefactor plus 160, modulo 256: equal
        // values give 160. The arithmetic is unsigned because an uncoded reference band holds
        // INT32_MIN, and subtracting that as a signed number could overflow.
        ASSERT_EQ((static_cast<uint32_t>(q.globalGain) - static_cast<uint32_t>(q.scalefactor[d.firstScfBand]) + 160u) & 0xFFu,
                  static_cast<uint32_t>(pc.globalGain));
        ASSERT_EQ(static_cast<size_t>(d.numSections), pc.sections.size());
        for (int32_t s = 0; s < d.numSections; ++s) {
            ASSERT_EQ(d.sections[s].codebook, pc.sections[static_cast<size_t>(s)].codebook);
            ASSERT_EQ(d.sections[s].firstBand, pc.sections[static_cast<size_t>(s)].firstBand);
            ASSERT_EQ(d.sections[s].length, pc.sections[static_cast<size_t>(s)].length);
        }
        ASSERT_EQ(d.sideInfoBits, pc.sectionBits);
        ASSERT_EQ(d.scalefactorBits, pc.scalefactorBits);
        ASSERT_EQ(d.spectralBits, pc.spectralBits);
        ASSERT_EQ(element.channelBits[c], pc.sectionBits + pc.scalefactorBits + pc.spectralBits);
        ASSERT_EQ(expectedDifferences(q), pc.scalefactorDifferences);
        for (int32_t i = 0; i < QUANT_LINES; ++i) ASSERT_EQ(q.quant[i], pc.quant[static_cast<size_t>(i)]) << i;
        counted += element.channelBits[c];
    }
    // The payload is expected only in the first stream or in a mono to stereo second one. It costs
    // 4 bits more than its own length, for the extension type.
    const bool sbrWritten = (stream.streamIndex == 0 || stream.monoToStereo) && element.sbr.bits > 0;
    if (sbrWritten) {
        ASSERT_EQ(13, el.extensionType);
        ASSERT_EQ(element.sbrExpected, el.sbrBits);
        counted += 4 + element.sbr.bits;
    } else {
        ASSERT_EQ(-1, el.extensionType);
    }
    int32_t fillWritten = 0;
    for (const parsedFill& fill : parsed.fills) {
        ASSERT_TRUE(fill.zeros);
        // An element costs 3 bits of id and 4 of count, 8 more if the count is escaped, then its
        // bytes. Fourteen bytes with an escape make 7 + 8 + 112 = 127 bits.
        fillWritten += 7 + (fill.escape >= 0 ? 8 : 0) + 8 * fill.bytes;
    }
    ASSERT_LE(fillWritten, fillBits);
    // The smallest fill element takes 7 bits, so up to 6 requested bits may stay unwritten;
    // alignment then brings the frame to a whole byte.
    ASSERT_LT(fillBits - fillWritten, 7);
    ASSERT_LT(parsed.alignment.size(), 8u);
    ASSERT_EQ(frame.bits, counted + fillWritten + static_cast<int32_t>(parsed.alignment.size()));
}

TEST_F(CoreFrameWriter, RandomElementsOfBothStreamsReadBackAtTheirCounts) {
    std::mt19937 rng(52);
    codedElement element;
    int32_t channels = 0;
    // The loop ends on coded channels, not frames, so a pair counts as two.
    for (int32_t frameIndex = 0; channels < 10000; ++frameIndex) {
        const codedElementShape shape = randomShape(rng);
        const int32_t streamIndex = static_cast<int32_t>(rng() % 2);
        const int32_t streamConfig = static_cast<int32_t>(rng() % 9);
        const int32_t monoToStereo = streamIndex == 1 ? static_cast<int32_t>(rng() % 2) : 0;
        // The limit runs from 0 to maxSfb + 3, so it also falls on and beyond the last coded band.
        const int32_t coreBandLimit = static_cast<int32_t>(rng() % static_cast<uint32_t>(shape.maxSfb + 4));
        buildCodedElement(shape, streamIndex, streamConfig, monoToStereo, coreBandLimit, work.get(), rng, &element);
        // About a third of the frames ask for fill, up to 2299 bits. That is more than the 2167
        // bits of the largest single element, so some need several.
        const int32_t fillBits = rng() % 3 == 0 ? static_cast<int32_t>(rng() % 2300) : 0;
        element.quant->fillBits = fillBits;
        SCOPED_TRACE("frame " + std::to_string(frameIndex));
        const int32_t position = pattern->position;
        const writtenFrame frame = write(element);
        expectReadBack(element, frame, fillBits);
        // A fatal assertion in a helper leaves only that helper, so the test has to stop itself
        // here.
        if (HasFatalFailure()) return;
        // The pattern moves by the alignment bits only: not at all for a byte-aligned frame.
        const int32_t alignBits = frame.bits % 8 == 0 ? (pattern->position - position + PAD_PATTERN_BITS) % PAD_PATTERN_BITS : -1;
        // The modulo undoes a wrap of the position: from 334 to 3 is (3 - 334 + 336) % 336 = 5
        // bits.
        ASSERT_LT(alignBits, 8);
        ASSERT_GE(alignBits, 0);
        channels += shape.channels;
    }
}

TEST_F(CoreFrameWriter, RefusesRecordsThatDoNotMatchTheirCounts) {
    struct Case {
        const char* name;
        void (*alter)(quantOutChannel&);
    };
    // The second coded band with a value: its scalefactor sets the difference after the first.
    static const auto secondCodedBand = [](const quantOutChannel& q) {
        // Returns -1 when fewer than two bands hold values; the test checks this before the result
        // is used as an index.
        int32_t seen = 0;
        for (int32_t b = q.sectionData.firstScfBand; b < SECTION_MAX_BANDS; ++b)
            if (q.maxQuant[b] != 0 && ++seen == 2) return b;
        return -1;
    };
    const Case cases[] = {
        {"section bits", [](quantOutChannel& q) { q.sectionData.sideInfoBits += 1; }},
        {"spectral bits", [](quantOutChannel& q) { q.sectionData.spectralBits -= 1; }},
        {"scalefactor bits", [](quantOutChannel& q) { q.sectionData.scalefactorBits += 2; }},
        {"difference 61", [](quantOutChannel& q) {
             // With the first scalefactor at 100 this one becomes 39, and 100 - 39 = 61, one step
             // beyond the -60 to 60 that the AAC scalefactor codebook can express.
             q.scalefactor[secondCodedBand(q)] = q.scalefactor[q.sectionData.firstScfBand] - 61;
         }},
        {"difference -61", [](quantOutChannel& q) {
             q.scalefactor[secondCodedBand(q)] = q.scalefactor[q.sectionData.firstScfBand] + 61;
         }},
        {"band limit of the channel", [](quantOutChannel& q) { q.sectionData.maxSfb -= 1; }},
        {"window sequence of the channel", [](quantOutChannel& q) { q.sectionData.windowSequence = WINDOW_EIGHT_SHORT; }},
    };
    // Each case rebuilds the element from the same seed, so no alteration carries over into the
    // next.
    for (const Case& c : cases) {
        std::mt19937 rng(7);
        codedElementShape shape;
        shape.maxSfb = 20;
        shape.largestValue = 15;
        codedElement element;
        buildCodedElement(shape, 0, 2, 0, 0, work.get(), rng, &element);
        quantOutChannel& q = element.quant->channel[0];
        // Every band coded with a value, so that the first two coded bands are adjacent.
        ASSERT_EQ(0, write(element).result) << c.name;
        ASSERT_GE(secondCodedBand(q), 0);
        element.refillSbr(1);
        c.alter(q);
        // The same element was written with result 0 before the change, so the refusal comes from
        // the altered record.
        EXPECT_EQ(1, write(element).result) << c.name;
    }
}

// Fixed bit layouts: the element headers of both streams, escaped section lengths and an
// element without coded bands.
TEST_F(CoreFrameWriter, ElementHeadersAndSectionLengths) {
    struct Case {
        const char* name;
        int32_t streamIndex, streamConfig, channels, windowSequence, grouping, maxSfb, msMode;
        std::string prefix;  // the frame's first bits
    };
    // Each string literal is one field, and the compiler joins them. The second stream's prefixes
    // have no configuration, window sequence or grouping bits.
    const Case cases[] = {
        // 3 + 1 + 1 + 2 + 6 = 13 bits, then the TNS present bit.
        {"mono long", 0, 3, 1, 1, 0, 5, 0, "011" "0" "0" "01" "000101"},
        {"44100 Hz core: no configuration field", 0, STREAM_CONFIG_NONE, 1, 0, 0, 5, 0, "0" "0" "00" "000101"},
        // 3 + 2 + 2 + 4 + 7, then 2 bits of mid/side mode.
        {"short pair", 0, 7, 2, 2, 0x5B, 9, 2, "111" "00" "10" "1001" "1011011" "10"},
        {"stream 2 long pair", 1, 7, 2, 0, 0, 33, 0, "0" "100001" "00"},
        {"stream 2 short pair", 1, 7, 2, 2, 0x7F, 9, 2, "0" "1001" "10"},
    };
    for (const Case& c : cases) {
        std::mt19937 rng(3);
        codedElementShape shape;
        shape.channels = c.channels;
        shape.windowSequence = c.windowSequence;
        shape.grouping = c.grouping;
        shape.maxSfb = c.maxSfb;
        shape.msMode = c.msMode;
        codedElement element;
        buildCodedElement(shape, c.streamIndex, c.streamConfig, 0, 0, work.get(), rng, &element);
        const writtenFrame frame = write(element);
        ASSERT_EQ(0, frame.result) << c.name;
        // The literal prefix fixes the field order independently of the reader, which could
        // otherwise share a mistake with the writer.
        EXPECT_EQ(c.prefix, frame.bitString.substr(0, c.prefix.size())) << c.name;
        expectReadBack(element, frame, 0);
    }

    // One section over every band: lengths are escaped at 31 (long) and 7 (short).
    struct Length {
        int32_t windowSequence, bands, sectionBits;
    };
    // The codebook takes 4 bits. A length of 31 in a long window is 31 then 0 in 5-bit fields, 14
    // bits in total; 30 needs one field, 9 in total; 7 in short windows is 7 then 0 in 3-bit
    // fields, 10 in total.
    for (const Length& l : {Length{0, 31, 4 + 10}, Length{0, 30, 4 + 5}, Length{2, 7, 4 + 6}}) {
        std::mt19937 rng(5);
        codedElementShape shape;
        shape.windowSequence = l.windowSequence;
        // All seven grouping bits set join the eight short windows into one group, so one section
        // can span every band.
        shape.grouping = 0x7F;
        shape.maxSfb = l.bands;
        codedElement element;
        buildCodedElement(shape, 0, 0, 0, 0, work.get(), rng, &element);
        quantOutChannel& q = element.quant->channel[0];
        const psyChannelResult& psy = element.psyChannels[0];
        // Equal values in every band let one codebook serve them all. The lines, maxima and
        // scalefactors must agree before sectionCountBits() runs, as it counts from all three.
        for (int32_t b = 0; b < l.bands; ++b) {
            for (int32_t i = psy.swbOffset[b]; i < psy.swbOffset[b + 1]; ++i) q.quant[i] = 1;
            q.maxQuant[b] = 1;
            q.scalefactor[b] = 100;
        }
        // The earlier counts no longer fit the replaced values, and the writer refuses a record
        // whose counts do not match.
        element.channelBits[0] = sectionCountBits(work.get(), q.quant, q.maxQuant, q.scalefactor, psy.windowSequence,
                                                  psy.bandCount, psy.maxSfb, psy.bandsPerGroup, psy.swbOffset,
                                                  &q.sectionData);
        q.globalGain = 100;
        ASSERT_EQ(1, q.sectionData.numSections);
        ASSERT_EQ(l.sectionBits, q.sectionData.sideInfoBits);
        expectReadBack(element, write(element), 0);
    }

    // No coded band: no sections, and a global gain field although the reference band is
    // uncoded.
    std::mt19937 rng(9);
    codedElementShape empty;
    codedElement element;
    buildCodedElement(empty, 0, 0, 0, 0, work.get(), rng, &element);
    // INT32_MIN marks the uncoded band that the global gain field still refers to; its low eight
    // bits are zero, so the field becomes (globalGain + 160) modulo 256.
    EXPECT_EQ(INT32_MIN, element.quant->channel[0].scalefactor[0]);
    const writtenFrame frame = write(element);
    expectReadBack(element, frame, 0);
    EXPECT_EQ(0, element.quant->channel[0].sectionData.numSections);
}

TEST(CoreFrameTrailer, FillAndDataElements) {
    struct Fill {
        int32_t fillBits;
        std::string bits;
    };
    // A count of 15 announces an escape byte, and the length is then 15 + escape - 1: escape 0
    // gives 14 bytes and 255 gives 269. At 14 bits two empty elements fit, because one with a
    // single byte needs 15.
    const Fill fills[] = {
        {6, ""},
        {7, "110" "0000"},
        {14, "110" "0000" "110" "0000"},
        {15, "110" "0001" "00000000"},
        {127, "110" "1111" "00000000" + std::string(14 * 8, '0')},
        {2167, "110" "1111" "11111111" + std::string(269 * 8, '0')},
        {2167 + 7, "110" "1111" "11111111" + std::string(269 * 8, '0') + "110" "0000"},
    };
    for (const Fill& f : fills) {
        bitBufOwner buffer(bitBufCreate(8192));
        writeFillElements(f.fillBits, buffer.get());
        EXPECT_EQ(f.bits, drain(buffer.get()).bitString) << f.fillBits;
    }

    // The lengths lie on both sides of the two limits: 255, where a second count byte is needed,
    // and 510, the most that both can express.
    for (const uint32_t length : {1u, 254u, 255u, 300u, 510u, 600u}) {
        std::vector<uint8_t> data(length);
        // Neighbouring bytes differ, and the sequence repeats only after 256, so a lost or shifted
        // byte shows up in the comparison.
        for (uint32_t i = 0; i < length; ++i) data[i] = static_cast<uint8_t>(i * 7 + 1);
        bitBufOwner buffer(bitBufCreate(8192));
        writeDataElement(data.data(), length, buffer.get());
        const writtenFrame frame = drain(buffer.get());
        parsedFrame parsed;
        std::string error;
        ASSERT_TRUE(parseCoreFrame(frame.bytes, frame.bits, frameParseSetup{}, &parsed, &error)) << error;
        ASSERT_TRUE(parsed.hasData);
        // Its count fields carry at most 255 + 255 bytes.
        data.resize(length > 510 ? 510 : length);
        EXPECT_EQ(data, parsed.data) << length;
        EXPECT_EQ("100" "0000" "0", frame.bitString.substr(0, 8));  // id 4, tag 0, no byte alignment
    }
    bitBufOwner buffer(bitBufCreate(64));
    // Neither a null pointer with a length nor a valid pointer with length 0 may write even an
    // element header.
    writeDataElement(nullptr, 5, buffer.get());
    writeDataElement(reinterpret_cast<const uint8_t*>("x"), 0, buffer.get());
    EXPECT_EQ(0, bitBufGetBitCount(buffer.get()));
}

TEST(CoreFrameTrailer, AlignmentPattern) {
    const std::unique_ptr<padPattern> pattern = padPatternCreate();
    std::string bits;
    // Runs 16 bits past one period, so the wrap and the second start mark are checked as well.
    for (int32_t k = 0; k < PAD_PATTERN_BITS + 16; ++k) {
        bool atStart = false;
        uint8_t bit = 0;
        padPatternNextBit(pattern.get(), &atStart, &bit);
        EXPECT_EQ(k % PAD_PATTERN_BITS == 0, atStart) << k;
        bits += bit ? '1' : '0';
    }
    // 0xFE 0xFE in their place, then our 40 bytes of ones; the position wraps at 336.
    const std::string period = "1111111011111110" + std::string(320, '1');
    EXPECT_EQ(period + period.substr(0, 16), bits);
    // No seven bits of it read as an empty fill element, whatever the position.
    EXPECT_EQ(std::string::npos, (period + period).find("1100000"));
}

}  // namespace
