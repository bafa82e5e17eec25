// The SBR payload collector, bit reader, check word and the syntax rules that reject or
// flag a payload, on hand-written bit strings.
#include "decoder/core/bufferBitReader.h"
#include "decoder/sbr/sbrDecoder.h"
#include "decoder/sbr/sbrPayloads.h"
#include "tests/decoder/sbrStreamFeed.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Payload bits written as '0'/'1' text (other characters ignored), behind the zero nibble.
SbrPayload payloadOf(const std::string& text) {
    SbrPayload p;
    // Filling starts at bit 4, most significant bit first, and the count includes those four bits:
    // the text "1" gives a first byte of 0x08 and a bitCount of 5.
    int32_t at = 4;
    for (char c : text) {
        if (c != '0' && c != '1') continue;
        if (c == '1') p.bytes[at / 8] = static_cast<uint8_t>(p.bytes[at / 8] | (0x80 >> (at % 8)));
        ++at;
    }
    p.bitCount = at;
    return p;
}

// A payload with a reader already moved past its leading nibble, so bitsRead() starts at 4 here
// and counts of consumed payload bits have to subtract that.
struct readerOn {
    SbrPayload payload;
    CSbrBitReader reader;
    explicit readerOn(const std::string& text) : payload(payloadOf(text)) {
        reader.init(payload.bytes, payload.bitCount);
        reader.getBits(4);
    }
};

TEST(SbrBitReader, CheckWordAndReadsPastTheEnd) {
    // These nine digits are the customary check input for CRCs, and 0x199 is the known result for
    // the ten-bit polynomial 0x233 started from zero. Nine bytes make the 72 bits.
    const std::string digits = "123456789";
    SbrPayload p;
    for (std::size_t i = 0; i < digits.size(); ++i) p.bytes[i] = static_cast<uint8_t>(digits[i]);
    CSbrBitReader r;
    r.init(p.bytes, 72);
    EXPECT_EQ(0x199u, r.sbrCrc(72));

    // Check word 0x199 in front of the same bits.
    uint8_t framed[12] = {0x66, 0x40};
    // The ten-bit word 01 1001 1001 fills 0x66 and the top two bits of 0x40, so each digit lies
    // ten bits further on: its upper six bits end one byte and its lower two open the next. For
    // '1' (0x31) that gives 0x0C, merged into 0x4C, and then 0x40. The first store must be an OR,
    // because that byte already holds bits from the step before.
    for (std::size_t i = 0; i < digits.size(); ++i) {
        framed[1 + i] = static_cast<uint8_t>(framed[1 + i] | (static_cast<uint8_t>(digits[i]) >> 2));
        framed[2 + i] = static_cast<uint8_t>(static_cast<uint8_t>(digits[i]) << 6);
    }
    r.init(framed, 82);
    EXPECT_TRUE(r.crcCheck(72));
    EXPECT_EQ(10, r.bitsRead()) << "the reader stays after the check word";
    // The check leaves the reader behind the check word, so it has to be set back before trying
    // again. Covering 71 bits instead of 72 yields a different word and must fail.
    r.init(framed, 82);
    EXPECT_FALSE(r.crcCheck(71));

    // The 12 bits are 0x31 and the upper nibble of 0x32. The second read asks for 16 bits and gets
    // the remaining 3, yet bitsRead() advances by the full request to 8 + 16 = 24, while
    // bitsLeft() stops at 0 and later reads give 0.
    r.init(p.bytes, 12);
    EXPECT_EQ(0x31u, r.getBits(8));
    EXPECT_EQ(0x3u, r.getBits(16)) << "only the 4 bits left, right-aligned";
    EXPECT_EQ(24, r.bitsRead());
    EXPECT_EQ(0, r.bitsLeft());
    EXPECT_EQ(0u, r.getBits(5));
}

// Grids, elements and data that the parser must refuse or read in a particular way.
TEST(SbrPayloadParser, SyntaxRules) {
    struct ruleCase {
        const char* what;
        // A plain function pointer, so the lambdas stored here must stay without captures.
        int32_t (*read)(readerOn&, SbrFrameData*, SbrFrameData*);
        std::string bits;
        int32_t result;
    };
    // The border check runs only on a grid that was read successfully, and a failure of either
    // step gives 0.
    auto grid = [](readerOn& r, SbrFrameData* d, SbrFrameData*) -> int32_t {
        return readSbrGrid(d, r.reader) && checkSbrGrid(d) ? 1 : 0;
    };
    auto sce = [](readerOn& r, SbrFrameData* a, SbrFrameData* b) { return readSbrCoupledSce(a, b, r.reader, nullptr); };
    // The first two bits are the frame class. FIXFIX then codes its envelope count as a power of
    // two, so 11 means 8 and 10 means 4. VARVAR adds its two relative border counts and one: 3 + 3
    // + 1 = 7 is refused, 2 + 2 + 1 = 5 is accepted. The FIXVAR case has two envelopes and a
    // pointer of 3. The VARFIX case starts at 3 and adds steps of 8, giving 11, 19 and 27 in a
    // frame of 16 slots.
    const ruleCase cases[] = {
        {"FIXFIX of 8 envelopes", grid, "00 11 1", 0},
        {"FIXFIX of 4 envelopes", grid, "00 10 1", 1},
        {"VARVAR of 7 envelopes", grid, "11 00 00 11 11 000000 000000", 0},
        {"VARVAR of 5 envelopes", grid, "11 00 00 10 10 0000 0000 000 00000", 1},
        {"FIXVAR pointer beyond the envelopes", grid, "01 00 01 00 11 00", 0},
        {"VARFIX borders past the frame end", grid, "10 11 11 11 11 11 000 0000", 0},
        {"single element without coupling", sce, "0 0", 0},
        {"single element with coupling", sce, "1 0000 1111  1  00 00 1  0 0  0000000  0  0", 1},
    };
    for (const ruleCase& c : cases) {
        readerOn r(c.bits);
        SbrFrameData a;
        SbrFrameData b;
        // With one band at either resolution an envelope is a single start value, which keeps the
        // bit strings short.
        a.lowBands = b.lowBands = 1;
        a.highBands = b.highBands = 1;
        EXPECT_EQ(c.result, c.read(r, &a, &b)) << c.what;
    }
}

TEST(SbrPayloadParser, EnvelopeResolutionAndBalanceScaling) {
    struct envelopeCase {
        const char* what;
        int32_t frameClass, envelopes, ampRes, coupling;
        std::string bits;
        float first;
        int32_t bitsRead;
    };
    // Level start values take 7 bits at 1.5 dB and 6 at 3.0 dB; balance values take one bit less
    // and are stored doubled. A single FIXFIX envelope is read at 1.5 dB even though the header
    // asks for 3.0 dB, which is why the first case consumes 7 bits and the last one 6.
    const envelopeCase cases[] = {
        {"one FIXFIX envelope reads 7 start bits at 3.0 dB", SBR_CLASS_FIXFIX, 1, 1, 0, "0000101", 5.0f, 7},
        {"two FIXFIX envelopes read 6", SBR_CLASS_FIXFIX, 2, 1, 0, "000101 000101", 5.0f, 12},
        {"balance start 5 at 3.0 dB is stored as 10", SBR_CLASS_FIXFIX, 2, 1, 2, "00101 00101", 10.0f, 10},
        {"balance start at 1.5 dB reads 6 bits", SBR_CLASS_FIXFIX, 1, 1, 2, "000101", 10.0f, 6},
    };
    for (const envelopeCase& c : cases) {
        readerOn r(c.bits);
        SbrFrameData d;
        d.frameClass = c.frameClass;
        d.grid.envelopes = static_cast<uint8_t>(c.envelopes);
        d.lowBands = d.highBands = 1;
        d.header.bs_amp_res = c.ampRes;
        d.coupling = c.coupling;
        ASSERT_EQ(1, readSbrEnvelope(&d, r.reader)) << c.what;
        EXPECT_EQ(c.first, d.envelope[0]) << c.what;
        // The 4 is the nibble that readerOn skipped before the envelope was read.
        EXPECT_EQ(c.bitsRead, r.reader.bitsRead() - 4) << c.what;
    }
    SbrFrameData full;
    full.frameClass = SBR_CLASS_VARVAR;
    full.grid.envelopes = 5;
    full.highBands = SBR_HIGH_BANDS_MAX;
    // A low count one above the high count lets a single resolution switch add exactly one value:
    // 5 * 48 = 240 fits, 4 * 48 + 49 = 241 does not.
    full.lowBands = SBR_HIGH_BANDS_MAX + 1;
    for (int32_t e = 0; e < 5; ++e) full.grid.freqRes[e] = 1;
    readerOn r("");
    EXPECT_EQ(1, readSbrEnvelope(&full, r.reader)) << "240 values";
    full.grid.freqRes[4] = 0;
    EXPECT_EQ(0, readSbrEnvelope(&full, r.reader)) << "241 values";
}

TEST(SbrPayloadParser, HeaderChangedAndResetWords) {
    // amp res, start, stop, xover, reserved, extra 1, extra 2 [, scale, alter, noise bands]
    struct headerCase {
        const char* what;
        std::string bits;
        int32_t changed, reset;
    };
    const headerCase cases[] = {
        {"first header", "1 0101 0111 000 00 0 0", 1, 1},
        {"the same again", "1 0101 0111 000 00 0 0", 0, 0},
        {"crossover only", "1 0101 0111 010 00 0 0", 1, 0},
        {"noise bands only", "1 0101 0111 010 00 1 0 10 1 11", 1, 0},
        {"limiter fields only", "1 0101 0111 010 00 1 1 10 1 11 01 01 0 0", 0, 0},
        {"amplitude resolution only", "0 0101 0111 010 00 1 0 10 1 11", 0, 0},
        {"stop frequency", "0 0101 1000 010 00 1 0 10 1 11", 1, 1},
        {"frequency scale", "0 0101 1000 010 00 1 0 01 1 11", 1, 1},
    };
    // One header is carried through all the cases, so each row is judged against the row before it
    // and their order matters. Fields that a row leaves out fall back to defaults: "noise bands
    // only" sends scale 2 and alter 1, which equal the defaults, so just the noise count moves,
    // from 2 to 3.
    SbrHeader h;
    for (const headerCase& c : cases) {
        readerOn r(c.bits);
        EXPECT_EQ(c.changed, readSbrHeader(&h, r.reader)) << c.what;
        EXPECT_EQ(c.changed, h.changed) << c.what;
        EXPECT_EQ(c.reset, h.reset) << c.what;
    }
}

// Channel processors whose resets fail as scripted.
class scriptedTarget final : public SbrPayloadTarget {
public:
    SbrFrameData& frameData(int32_t channel) override { return data[channel]; }
    int32_t& headerState(int32_t channel) override { return states[channel]; }
    // The counter gives the number of resets that fail before they start to succeed. A count of 1
    // fails the new header but lets the retry with the previous one pass; a count of 2 fails both.
    bool resetChannel(int32_t channel) override {
        const bool ok = failures[channel] == 0;
        if (!ok) --failures[channel];
        return ok;
    }
    bool channelInitialised(int32_t channel) override { return initialised[channel]; }
    PsDataReader* psReader() override { return nullptr; }
    bool stereoEnhancement() override { return false; }

    SbrFrameData data[CHANNELS];
    int32_t states[CHANNELS] = {};
    int32_t failures[CHANNELS] = {};
    bool initialised[CHANNELS] = {true, true};
};

int32_t parseEntry(scriptedTarget& t, const std::string& bits, int32_t elementType) {
    SbrPayload p = payloadOf(bits);
    // The stream is rounded up to whole bytes, and the extension type 13 then goes into the high
    // nibble that payloadOf left zero.
    std::vector<uint8_t> stream(p.bytes, p.bytes + (p.bitCount + 7) / 8);
    stream[0] = static_cast<uint8_t>(stream[0] | 0xD0);
    return collectAndParse(t, stream, elementType);
}

TEST(SbrPayloads, ResultsAndHeaderStates) {
    const std::string header = "1 1 0101 0111 000 00 0 0";
    const std::string mono = " 0 1  00 00 1  0 0  0000000  0  0";
    struct resultCase {
        const char* what;
        std::string bits;
        int32_t elementType;
        int32_t failures0, failures1;
        bool initialised;
        int32_t state0, result, error0;
    };
    // State 0 means no header has been taken, 2 that one was accepted, and 1 that a new one failed
    // and the previous one was used. A single element resets both channels, so a failure in the
    // second also marks the first. The last row carries 24 of the 35 bits its syntax needs:
    // parsing still returns 0, and the damage shows only in frameError.
    const resultCase cases[] = {
        {"a good single element with header", header + mono, SBR_ELEMENT_SCE, 0, 0, true, 2, 0, 0},
        {"unknown element type", header + mono, 5, 0, 0, true, 0, 11, 0},
        {"no header yet", "0" + mono, SBR_ELEMENT_SCE, 0, 0, true, 0, 13, 1},
        {"the new header fails, the previous serves", header + mono, SBR_ELEMENT_SCE, 1, 0, true, 1, 0, 1},
        {"both headers fail", header + mono, SBR_ELEMENT_SCE, 2, 0, true, 2, 12, 0},
        {"second channel's header fails", header + mono, SBR_ELEMENT_SCE, 0, 1, true, 1, 0, 1},
        {"no processor", header + mono, SBR_ELEMENT_SCE, 0, 0, false, 2, 13, 0},
        {"a payload cut short", header + " 0 1 00 00 1", SBR_ELEMENT_SCE, 0, 0, true, 2, 0, 1},
    };
    for (const resultCase& c : cases) {
        scriptedTarget t;
        t.failures[0] = c.failures0;
        t.failures[1] = c.failures1;
        t.initialised[0] = c.initialised;
        for (SbrFrameData& d : t.data) d.lowBands = d.highBands = 1;
        EXPECT_EQ(c.result, parseEntry(t, c.bits, c.elementType)) << c.what;
        EXPECT_EQ(c.state0, t.states[0]) << c.what;
        EXPECT_EQ(c.error0, t.data[0].header.frameError) << c.what;
    }
}

TEST(SbrPayloadList, ElementsTypesAndTheEntryBound) {
    std::vector<uint8_t> bytes(CBufferBitReader::RING_BYTES, 0xA5);
    bytes[0] = 0xD5;
    auto stream = std::make_unique<CBufferBitReader>();
    int32_t remaining = static_cast<int32_t>(bytes.size());
    stream->feed(bytes.data(), remaining, &remaining);
    ASSERT_EQ(0, remaining);
    auto list = std::make_unique<CSbrPayloadList>();
    list->init(stream.get(), 1);
    list->startFrame();
    list->setElementType(SBR_ELEMENT_CPE);
    // A second element type within one frame is refused, and the payload added below still carries
    // the first type.
    EXPECT_THROW(list->setElementType(SBR_ELEMENT_SCE), CSbrDecoder::EInvalidFrame);
    // The type nibble has to be consumed before the payload is added, which leaves the stream in
    // the middle of a byte.
    ASSERT_EQ(13u, stream->readBits(4));
    ASSERT_TRUE(list->addSbrPayload(EXT_SBR_DATA));
    const SbrPayload& p = list->entry(0);
    EXPECT_EQ(SBR_PAYLOAD_BYTES * 8, p.bitCount) << "8124 payload bits kept of a whole ring";
    // The low nibble of 0xD5 follows the zero nibble, so the stored bytes keep the alignment of
    // the stream and the last one is a whole 0xA5.
    EXPECT_EQ(0x05, p.bytes[0]);
    EXPECT_EQ(0xA5, p.bytes[SBR_PAYLOAD_BYTES - 1]);
    EXPECT_EQ(SBR_ELEMENT_CPE, p.elementType);
    EXPECT_EQ(1, list->payloadCount());

    list->startFrame();
    EXPECT_EQ(0, list->entry(0).bitCount);
    // Caught by hand rather than with EXPECT_THROW because the code and the text are checked as
    // well.
    try {
        list->addSbrPayload(14);
        ADD_FAILURE() << "type 14 accepted";
    } catch (const CAacException& e) {
        EXPECT_EQ(4108, e.code);
        EXPECT_STREQ("Invalid frame found", e.text);
    }
}

}  // namespace
