// The element readers against the encoder's frame writer: random frames of every stream
// mode parse back to every field written and stop at the extension type; hand-built
// frames for the extension bytes, the grouping, the mid/side start band and the errors.
#include "codedModeFrames.h"
#include "coreDecoderRig.h"
#include "coreFrameParser.h"
#include "encodedFrame.h"

#include "codecTables/aacHuffman.h"
#include "encoder/bitstream/coreFrameWriter.h"
#include "encoder/noiseless/sectionData.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// Bits MSB first into bytes, for hand-built frames.
struct bitWriter {
    std::vector<uint8_t> bytes;
    int32_t bits = 0;
    // The bytes grow one zero byte at a time as bits arrive, so the bits left over in the last
    // byte read as 0.
    bitWriter& put(uint32_t value, int32_t width) {
        for (int32_t i = width - 1; i >= 0; --i) {
            if (bits % 8 == 0) bytes.push_back(0);
            if ((value >> i) & 1u) bytes.back() = static_cast<uint8_t>(bytes.back() | (0x80 >> (bits % 8)));
            ++bits;
        }
        return *this;
    }
    bitWriter& code(const huffCodeword& c) { return put(c.code, c.length); }
};

// Checks the decoder's record against the parser's. The ASSERTs and early exits keep it from
// comparing fields the stream did not carry, and each window is compared by its filter 0 alone.
void expectTns(const TnsRecord& record, const parsedTns& parsed, int32_t windows) {
    ASSERT_EQ(record.tnsPresent.value, parsed.present);
    if (!parsed.present) return;
    for (int32_t w = 0; w < windows; ++w) {
        ASSERT_EQ(record.filterCount[w], parsed.nFilt[w]) << "window " << w;
        if (parsed.nFilt[w] == 0) continue;
        const TnsFilter& f = record.filters[w][0];
        EXPECT_EQ(f.top - f.bottom, parsed.length[w]);
        ASSERT_EQ(f.order, parsed.order[w]);
        if (f.order == 0) continue;
        EXPECT_EQ(f.coefBits, parsed.coefRes[w]);
        EXPECT_EQ(f.direction, parsed.direction[w] ? -1 : 1);
        // The decoder holds signed coefficients, the parser the raw bits, so only the bits sent
        // are compared. With a resolution of 4 and compression of 1 the mask is 7, and a
        // coefficient of -3 matches raw bits 5.
        const int32_t mask = (1 << (parsed.coefRes[w] - parsed.coefCompress[w])) - 1;
        for (int32_t i = 0; i < f.order; ++i) EXPECT_EQ(f.coefficients[i] & mask, parsed.coef[w][i]) << "coefficient " << i;
    }
}

// Every field of the channel against the parser's: global gain through the stored scales,
// codebooks per band, the values in the writer's grouped order.
void expectChannel(CChannelStream& stream, const CIcsInfo& ics, const parsedChannel& parsed, int32_t bandsPerGroup) {
    // Indexed by group times bandsPerGroup plus band. A band no section covers stays at codebook
    // 0.
    std::vector<int32_t> books(static_cast<size_t>(ics.numWindowGroups * bandsPerGroup), 0);
    for (const parsedSection& s : parsed.sections)
        for (int32_t b = s.firstBand; b < s.firstBand + s.length; ++b) books[static_cast<size_t>(b)] = s.codebook;
    // The scalefactors are coded as a running sum that starts at the global gain and goes on
    // across groups. A gain of 120 with differences 0 and -3 must leave 20 and 17 stored, since
    // 100 is taken off.
    int32_t gain = parsed.globalGain;
    size_t difference = 0;
    for (int32_t g = 0; g < ics.numWindowGroups; ++g)
        for (int32_t b = 0; b < ics.maxSfb.value; ++b) {
            const int32_t book = books[static_cast<size_t>(g * bandsPerGroup + b)];
            ASSERT_EQ(stream.codebooks(g)[b], book) << "group " << g << " band " << b;
            // Codebook 0 bands carry no difference, so they must not move the index or the sum.
            if (book == 0) continue;
            gain += parsed.scalefactorDifferences[difference++];
            ASSERT_EQ(stream.scalefactors(g)[b], gain - 100) << "group " << g << " band " << b;
        }
    // A difference left over means the two sides disagree on which bands carry one.
    ASSERT_EQ(difference, parsed.scalefactorDifferences.size());
    const int16_t* offsets = ics.bandOffsets();
    size_t line = 0;
    int32_t firstWindow = 0;
    // The parsed values run by group, then band, then window, then line: for a group of two
    // windows and a band of four lines, values 0 to 3 belong to the first window and 4 to 7 to the
    // second. The bands run to numSwb rather than maxSfb, so the lines above the coded bands are
    // compared too.
    for (int32_t g = 0; g < ics.numWindowGroups; ++g) {
        for (int32_t b = 0; b < ics.numSwb; ++b)
            for (int32_t w = firstWindow; w < firstWindow + ics.windowGroupLength[g]; ++w)
                for (int32_t i = offsets[b]; i < offsets[b + 1]; ++i, ++line)
                    ASSERT_EQ(stream.quantised(w)[i], parsed.quant[line]) << "window " << w << " line " << i;
        firstWindow += ics.windowGroupLength[g];
    }
}

// Decodes one written element with the rig's element of that stream and checks every field.
void expectElementReadsBack(coreDecoderRig& rig, int32_t streamIndex, const encodedFrame& frame, const parsedElement& parsed,
                            const codedElement& element) {
    rig.feed(streamIndex, frame.bytes);
    // The three configuration bits stand before the core element and have to be taken off before
    // decode() starts. A negative value means the mode has none.
    if (streamIndex == 0 && parsed.streamConfig >= 0) {
        ASSERT_EQ(static_cast<int32_t>(rig.streams[0].readBits(3)), parsed.streamConfig);
    }
    CChannelElement& el = streamIndex == 0 ? rig.core() : rig.enhancement();
    el.decode(rig.format);
    CIcsInfo& ics = streamIndex == 0 ? static_cast<CIcsInfo&>(rig.coreIcs) : rig.enhancedIcs;
    ASSERT_EQ(ics.windowSequence.value, parsed.windowSequence);
    ASSERT_EQ(ics.maxSfb.value, parsed.maxSfb);
    ASSERT_EQ(ics.numWindowGroups, parsed.groupCount);
    const int32_t channels = el.channelCount();
    ASSERT_EQ(static_cast<size_t>(channels), parsed.channels.size());
    if (channels == 2) {
        ASSERT_EQ(ics.msMask.msMaskPresent.value, parsed.msMode);
        const int32_t bandsPerGroup = element.setup.elements[0].channels[0].bandsPerGroup;
        // Flags per band are compared in mask mode 1 only; in the other modes the mode value
        // checked above is all that is compared.
        for (int32_t g = 0; parsed.msMode == 1 && g < ics.numWindowGroups; ++g)
            for (int32_t b = 0; b < ics.maxSfb.value; ++b)
                ASSERT_EQ(ics.msMask.msUsed[g][b], parsed.msUsed[static_cast<size_t>(g * bandsPerGroup + b)]) << "band " << b;
    }
    // The enhancement's TNS is compared only where monoCoreStereo() holds; in the other two-stream
    // modes the rest of each channel is still checked.
    const bool ownTns = streamIndex == 0 || rig.monoCoreStereo();
    for (int32_t c = 0; c < channels; ++c) {
        if (ownTns) expectTns(ics.tns[c], parsed.channels[static_cast<size_t>(c)].tns, ics.windowCount());
        expectChannel(el.stream(c), ics, parsed.channels[static_cast<size_t>(c)], element.setup.elements[0].channels[static_cast<size_t>(c)].bandsPerGroup);
    }
    // Matching fields could still hide a reader that stops early or late, so the parser's bit
    // counts for side information, sections, scalefactors and spectra must add up to what was
    // consumed.
    int32_t elementBits = parsed.sideInfoBits;
    for (const parsedChannel& ch : parsed.channels) elementBits += ch.sectionBits + ch.scalefactorBits + ch.spectralBits;
    ASSERT_EQ(rig.bitsRead(streamIndex, static_cast<int32_t>(frame.bytes.size())), elementBits);
    if (parsed.extensionType >= 0) {
        // This read moves the stream on, so it has to follow the bit count above.
        EXPECT_EQ(rig.streams[streamIndex].readBits(4), 13u);
    }
}

class ElementSyntax : public ::testing::Test {
protected:
    sectionWorkOwner work{sectionWorkCreate()};
    padPatternOwner pattern{padPatternCreate()};
};

// Each frame is written by the encoder, parsed by the tests' own parser and then decoded, so the
// decoder is held to the parser rather than to the encoder's internals. The fixed seed makes a
// failure repeatable.
TEST_F(ElementSyntax, FramesOfEveryStreamModeReadBackToEveryField) {
    std::mt19937 rng(53);
    codedElement core;
    codedElement enhancement;
    int32_t windowSequencesSeen[4] = {};
    for (int32_t round = 0; round < 60; ++round) {
        for (int32_t mode = 0; mode <= 8; ++mode) {
            SCOPED_TRACE("round " + std::to_string(round) + " mode " + std::to_string(mode));
            coreDecoderRig rig(mode);
            buildModeElements(mode, work.get(), rng, &core, &enhancement);
            const encodedFrame coreFrame = writeEncodedFrame(core.stream, pattern.get());
            ASSERT_EQ(coreFrame.writeResult, 0);
            parsedFrame parsed;
            std::string error;
            ASSERT_TRUE(parseCoreFrame(coreFrame.bytes, coreFrame.bits, core.setup, &parsed, &error)) << error;
            expectElementReadsBack(rig, 0, coreFrame, parsed.elements[0], core);
            // An ASSERT inside a helper returns from that helper only; without this check the loop
            // would run on after a fatal mismatch.
            if (HasFatalFailure()) return;
            ++windowSequencesSeen[parsed.elements[0].windowSequence];
            if (rig.format.enhancedChannels == 0) continue;

            const encodedFrame enhFrame = writeEncodedFrame(enhancement.stream, pattern.get());
            ASSERT_EQ(enhFrame.writeResult, 0);
            parsedFrame enhParsed;
            ASSERT_TRUE(parseCoreFrame(enhFrame.bytes, enhFrame.bits, enhancement.setup, &enhParsed, &error)) << error;
            // The same rig has just decoded this round's core frame, and the enhancement is read
            // after it because its header builds on the core's.
            expectElementReadsBack(rig, 1, enhFrame, enhParsed.elements[0], enhancement);
            if (HasFatalFailure()) return;
        }
    }
    // Guards the coverage: were one of the four window sequences never drawn for a core frame, the
    // test would otherwise pass without trying it.
    for (int32_t seen : windowSequencesSeen) EXPECT_GT(seen, 0);
}

// The header of a mono long core frame without mid/side.
bitWriter monoLongHeader(int32_t maxSfb) {
    // Eleven bits in all: a clear extension flag, a zero bit, two bits of window sequence, six of
    // maxSfb and the TNS flag. The band count is not checked here, so callers can ask for one that
    // is too large.
    bitWriter w;
    w.put(0, 1).put(0, 1).put(CIcsInfo::ONLY_LONG, 2).put(static_cast<uint32_t>(maxSfb), 6).put(0, 1);  // no TNS
    return w;
}

TEST_F(ElementSyntax, ExtensionBytesGroupingAndTheMidSideStartBand) {
    // An extension count of 15 and a 9-bit value of 3: 18 bytes skipped.
    coreDecoderRig rig(0);
    bitWriter ext;
    ext.put(1, 1).put(15, 4).put(3, 9);
    // The filler is not zero, so a miscount shows. Stopping one byte early would read 1, 01,
    // 001010 and give a maxSfb of 10 instead of 5.
    for (int32_t i = 0; i < 18; ++i) ext.put(0xA5, 8);
    ext.put(0, 1).put(CIcsInfo::LONG_STOP, 2).put(5, 6).put(0, 1);
    rig.feed(0, ext.bytes);
    rig.coreIcs.resetFromFormat(rig.format);
    rig.coreIcs.read(rig.streams[0], rig.format);
    EXPECT_EQ(rig.coreIcs.windowSequence.value, CIcsInfo::LONG_STOP);
    EXPECT_EQ(rig.coreIcs.maxSfb.value, 5);

    // Eight short windows grouped 0x5B: groups of 2, 3 and 3 windows.
    bitWriter shortHeader;
    // Short windows send maxSfb in 4 bits. The seven grouping bits 1011011 stand for windows 1 to
    // 7: a 1 joins the window to the one before, a 0 opens a new group, here at windows 2 and 5.
    shortHeader.put(0, 2).put(WINDOW_EIGHT_SHORT, 2).put(15, 4).put(0x5B, 7).put(0, 1);
    rig.feed(0, shortHeader.bytes);
    rig.coreIcs.read(rig.streams[0], rig.format);
    ASSERT_EQ(rig.coreIcs.numWindowGroups, 3);
    EXPECT_EQ(rig.coreIcs.windowGroupLength[0], 2);
    EXPECT_EQ(rig.coreIcs.windowGroupLength[1], 3);
    EXPECT_EQ(rig.coreIcs.windowGroupLength[2], 3);
    EXPECT_EQ(rig.coreIcs.numSwb, 15);

    // Mode 7: the core pair's maxSfb 30 with its own mask, the enhancement's mask from band 30.
    coreDecoderRig pair(7);
    bitWriter coreBits;
    coreBits.put(0, 2).put(CIcsInfo::ONLY_LONG, 2).put(30, 6).put(2, 2).put(0, 1).put(0, 1);  // mid/side everywhere
    pair.feed(0, coreBits.bytes);
    pair.coreIcs.resetFromFormat(pair.format);
    // The core header must be read first: its maxSfb of 30 sets where the enhancement's mask flags
    // begin.
    pair.coreIcs.read(pair.streams[0], pair.format);
    bitWriter enhBits;
    enhBits.put(0, 1).put(40, 6).put(1, 2);
    // Alternating flags expose a mask shifted by one band.
    for (int32_t b = 30; b < 40; ++b) enhBits.put(b % 2, 1);
    pair.feed(1, enhBits.bytes);
    pair.enhancedIcs.read(pair.streams[1], pair.format);
    // Only ten flags are sent, for bands 30 to 39. A reader that began at band 0 would take 40 and
    // end at 49 bits instead of 19.
    EXPECT_EQ(pair.bitsRead(1, static_cast<int32_t>(enhBits.bytes.size())), 1 + 6 + 2 + 10);
    for (int32_t b = 0; b < 40; ++b)
        EXPECT_EQ(pair.enhancedIcs.msMask.msUsed[0][b], b < 30 ? 0 : b % 2) << "band " << b;
}

// The first error each hand-built stream meets, by its code.
TEST_F(ElementSyntax, ErrorsAndTheirCodes) {
    const huffSpectralBook& book11 = huffSpectralBooks[11];
    const huffCodeword zeroDifference = aacScalefactorCodebook[HUFF_SCF_CENTRE];
    // A long mono frame with band 0 in codebook 11 holding (16, 0): escape of `ones` ones and a word.
    const auto escapeFrame = [&](int32_t ones, uint32_t word) {
        bitWriter w = monoLongHeader(1);
        w.put(100, 8).put(11, 4).put(1, 5).code(zeroDifference);
        // Book 11 indexes a pair as first times 17 plus second, each from 0 to 16, and 16
        // announces an escape. The zero has no sign bit.
        w.code(book11.codewords[16 * 17 + 0]).put(0, 1);  // the sign of 16
        for (int32_t i = 0; i < ones; ++i) w.put(1, 1);
        // The escape value is 2^(ones + 4) plus the word: eight ones and 4095 give 8191, nine ones
        // and 0 give 8192, just past the limit.
        w.put(0, 1).put(word, ones + 4);
        // lines 2 and 3 of the band: (0, 0)
        w.code(book11.codewords[0]);
        return w;
    };
    struct Case {
        const char* name;
        std::function<bitWriter()> frame;
        int32_t code;  // 0: decodes
    };
    // In the first case codebook 0 covers all 47 bands in one section: a length field of 31
    // continues into the next, 31 + 16 = 47, and no scalefactors or lines follow. The last case
    // ends after 23 bits, so the 5-bit section length runs past the third byte.
    const Case cases[] = {
        {"maxSfb equal to the band count", [] { return monoLongHeader(47).put(0, 8).put(0, 4).put(31, 5).put(16, 5); }, 0},
        {"maxSfb one above", [] { return monoLongHeader(48); }, 4108},
        {"codebook 13", [] { return monoLongHeader(1).put(0, 8).put(13, 4).put(1, 5); }, 4103},
        {"section past maxSfb", [] { return monoLongHeader(2).put(0, 8).put(1, 4).put(3, 5); }, 4114},
        {"escape of 8191", [&] { return escapeFrame(8, 4095); }, 0},
        {"escape of 8192", [&] { return escapeFrame(9, 0); }, 4115},
        {"TNS length above the bands", [] {
             // put() returns a reference to the local writer; the lambda's deduced return type is
             // a value, so a copy leaves it.
             bitWriter w;
             return w.put(0, 2).put(CIcsInfo::ONLY_LONG, 2).put(10, 6).put(1, 1).put(0, 1).put(48, 6);
         }, 4106},
        {"over-read reported at the next read", [] { return monoLongHeader(1).put(0, 8).put(1, 4); }, 4113},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        coreDecoderRig rig(0);
        rig.feed(0, c.frame().bytes);
        try {
            rig.single1.decode(rig.format);
            // Reached only when nothing was thrown, so a case that expects an error fails here,
            // while an unexpected error fails in the handler against code 0.
            EXPECT_EQ(c.code, 0);
        } catch (const CAacException& e) {
            EXPECT_EQ(e.code, c.code) << e.text;
        }
    }

    // The escape example: (16, 3) with two ones, the zero and the 6-bit word 5 gives 69.
    coreDecoderRig rig(0);
    bitWriter w = monoLongHeader(1);
    w.put(100, 8).put(11, 4).put(1, 5).code(zeroDifference);
    // Both signs come before the escape: 1 makes the first value negative, 0 leaves the 3
    // positive. Then 2^6 + 5 = 69.
    w.code(book11.codewords[16 * 17 + 3]).put(1, 1).put(0, 1).put(0b110, 3).put(5, 6).code(book11.codewords[0]);
    rig.feed(0, w.bytes);
    rig.single1.decode(rig.format);
    EXPECT_EQ(rig.single1.stream(0).quantised(0)[0], -69);
    EXPECT_EQ(rig.single1.stream(0).quantised(0)[1], 3);
}

TEST_F(ElementSyntax, AHuffmanWalkEndingOnTheLastBitOfTheFrameDoesNotThrow) {
    // 11 header bits, gain, one section, a zero difference (1 bit) and book 1's 11-bit
    // codeword of (-1, -1, -1, -1): 40 bits, five whole bytes.
    bitWriter w = monoLongHeader(1);
    w.put(100, 8).put(1, 4).put(1, 5).code(aacScalefactorCodebook[HUFF_SCF_CENTRE]);
    w.code(huffSpectralBooks[1].codewords[0]);
    // The case rests on this: with padding after the codeword, a walk that reads one bit too many
    // would go unnoticed. Book 1 carries the signs in the codeword, so no sign bits follow it.
    ASSERT_EQ(w.bits, 40);
    coreDecoderRig rig(0);
    rig.feed(0, w.bytes);
    rig.single1.decode(rig.format);
    EXPECT_EQ(rig.streams[0].bitsAvailable(), 0);
    for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(rig.single1.stream(0).quantised(0)[i], -1);
}

}  // namespace
