// Station information PDU encoder, read back with the test-side decoder: the golden
// station id PDU and the CRC, two messages in one PDU, every message type with its
// frames and rotation, texts changing mid-cycle, the station's texts on air as typed
// (ISO-8859-1 codes, the station message's checksum over the codes sent, read back by the
// product's reader), and the faults the encoder must not make (a character 7 bits cannot
// carry sent as another in the long name, a long text re-announced every cycle).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "radioCore/bufferPool.h"
#include "radioCore/siscpd.h"
#include "radioCore/siscpdParse.h"
#include "radioCore/sisTables.h"
#include "radioCore/sistdm.h"
#include "coreHarness.h"
#include "services/latin1Text.h"
#include "sisTestDecoder.h"

namespace {

void setText(char* field, size_t size, const std::string& text) {
    memset(field, 0, size);
    memcpy(field, text.data(), text.size() < size ? text.size() : size);
}

class encoder : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(BP_init(), 1);
        memset(static_cast<void*>(&record), 0, sizeof record);
        ASSERT_EQ(siscpd_init(&record), 1);
        record.countryCode[0] = 'U';
        record.countryCode[1] = 'S';
        record.fccId = 0x12345;
        for (int i = 0; i < 4; ++i) record.sisParams.enable[i] = 1;
    }
    void TearDown() override {
        siscpd_destroy(&record);
        bp_close();
    }

    // Builds the PDU of one or two payloads: the bytes, or empty when the build failed.
    std::vector<uint8_t> build(int32_t first, int32_t second = -1) {
        record.payloads = {second < 0 ? 1 : 2, {first, second}};
        std::vector<uint8_t> bytes(SIS_PDU_BYTES, 0xA5);
        if (siscpd_create(record, bytes.data()) != 1) {
            EXPECT_EQ(bytes, std::vector<uint8_t>(SIS_PDU_BYTES, 0xA5)) << "a failed build leaves the bytes";
            return {};
        }
        return bytes;
    }
    // The one message of a PDU of one payload.
    sisTestMsg message(int32_t payload) {
        const std::vector<uint8_t> bytes = build(payload);
        EXPECT_EQ(bytes.size(), SIS_PDU_BYTES);
        if (bytes.empty()) return {};
        const sisTestPdu pdu = sisTestDecode(bytes.data());
        EXPECT_EQ(pdu.messages.size(), 1u);
        EXPECT_TRUE(pdu.paddingZero);
        return pdu.messages.empty() ? sisTestMsg{} : pdu.messages[0];
    }
    std::vector<sisTestMsg> messages(int32_t payload, int n) {
        std::vector<sisTestMsg> all;
        for (int i = 0; i < n; ++i) all.push_back(message(payload));
        return all;
    }

    siscpdRecord_t record;
};

TEST(sisCrc, zerosAndTheTestSideCrcAgree) {
    const uint8_t zeros[10] = {};
    EXPECT_EQ(sistdm_crc(zeros, 10), 0x4955);
    EXPECT_EQ(sisTestCrc(zeros, 10), 0x4955);
    uint8_t bytes[10];
    for (int i = 0; i < 10; ++i) bytes[i] = static_cast<uint8_t>(37 * i + 11);
    EXPECT_EQ(sistdm_crc(bytes, 10), sisTestCrc(bytes, 10));
}

TEST_F(encoder, stationIdGoldenPdu) {
    std::vector<uint8_t> bytes = build(0);
    ASSERT_EQ(bytes.size(), 10u);
    const uint16_t crc = sistdm_crc(bytes.data(), 10);
    bytes[8] = static_cast<uint8_t>(bytes[8] | ((crc >> 8) & 0x0F));
    bytes[9] = static_cast<uint8_t>(crc);
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0x02, 0x92, 0x04, 0x8D, 0x14, 0x00, 0x00, 0x00, 0x0F, 0x11}));
    EXPECT_TRUE(sisTestDecode(bytes.data()).crcOk);

    record.countryCode[1] = '1';  // not a letter: the station is sent as US
    record.timeLocked = 1;
    const std::vector<uint8_t> other = build(0);
    const sisTestPdu pdu = sisTestDecode(other.data());
    EXPECT_EQ(sisTestCountry(pdu.messages[0]), "US");
    EXPECT_EQ(sisTestFccId(pdu.messages[0]), 0x12345u);
    EXPECT_EQ(pdu.timeLocked, 1u);
}

TEST_F(encoder, twoMessagesFillThePduExactly) {
    setText(record.stnNameShort.name, 8, "WXYZ");
    const std::vector<uint8_t> bytes = build(1, 0);
    const sisTestPdu pdu = sisTestDecode(bytes.data());
    EXPECT_TRUE(pdu.twoMessages);
    ASSERT_EQ(pdu.messages.size(), 2u);
    EXPECT_EQ(pdu.messages[0].msgId, uint32_t{SIS_TEST_SHORT_NAME});
    EXPECT_EQ(sisTestShortName(pdu.messages[0]), "WXYZ");
    EXPECT_EQ(pdu.messages[1].msgId, uint32_t{SIS_TEST_STATION_ID});
    EXPECT_EQ(sisTestFccId(pdu.messages[1]), 0x12345u);
    EXPECT_EQ(pdu.type, 0u);
    EXPECT_EQ(pdu.reserved, 0u);
}

TEST_F(encoder, refusedLists) {
    coreLogCapture capture;
    record.payloads = {1, {11, -1}};
    std::vector<uint8_t> bytes(10, 0xA5);
    EXPECT_EQ(siscpd_create(record, bytes.data()), 2);
    EXPECT_TRUE(capture.has("invalid plid received 11"));
    EXPECT_EQ(bytes, std::vector<uint8_t>(10, 0xA5));
    // The time cannot follow a 58-bit message: it is left out and the PDU refused.
    setText(record.stnNameLong, 60, "Zovaravu");
    EXPECT_TRUE(build(2, 3).empty());
    EXPECT_TRUE(capture.has("unable to accomodate station alfn payload 100 len exceeded 63 bit"));
    EXPECT_TRUE(capture.has("station alfn  message index is wrong current (68) != 100 (expected)"));
    EXPECT_TRUE(capture.has("payload is exceeding more than allocated( 104 > 64)"));
}

TEST_F(encoder, shortName) {
    const struct {
        const char* name;
        const char* sent;
    } cases[] = {{"AB", "AB  "}, {"ab", "??  "}, {"K$-*", "K$-*"}, {"", "    "}, {"KABCDEFG", "KABC"}};
    coreLogCapture capture;
    for (const auto& c : cases) {
        setText(record.stnNameShort.name, 8, c.name);
        record.stnNameShort.appendInfo = 2;
        const sisTestMsg m = message(1);
        EXPECT_EQ(sisTestShortName(m), c.sent) << c.name;
        EXPECT_EQ(m.field(20, 2), 2u);
    }
    EXPECT_TRUE(capture.has("invalid char 'a' found in station name short. replacing with '?'"));
}

TEST_F(encoder, longNameFramesAndNewTextAtCycleStart) {
    const std::string name = "Zovaravu Radio Value";  // 20 characters: 7, 7 and 6
    setText(record.stnNameLong, 60, name);
    std::vector<sisTestFrame> frames;
    for (const sisTestMsg& m : messages(2, 4)) frames.push_back(sisTestLongNameFrame(m));
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(frames[i].lastFrame, 2u);
        EXPECT_EQ(frames[i].frame, i % 3);
        EXPECT_EQ(frames[i].seq, 0u);
    }
    EXPECT_EQ(frames[2].chars.size(), 6u);

    // A change in mid-cycle waits for the cycle's end and counts a new text.
    setText(record.stnNameLong, 60, "KZVR");
    EXPECT_EQ(sisTestLongNameFrame(message(2)).frame, 1u);
    EXPECT_EQ(sisTestLongNameFrame(message(2)).frame, 2u);
    const sisTestFrame next = sisTestLongNameFrame(message(2));
    EXPECT_EQ(next.frame, 0u);
    EXPECT_EQ(next.lastFrame, 0u);
    EXPECT_EQ(next.seq, 1u);

    sisTestTexts texts;
    setText(record.stnNameLong, 60, name);
    for (const sisTestMsg& m : messages(2, 3)) texts.take(m);
    EXPECT_EQ(texts.longName, name);

    // With both slogan formats the long-name message carries the slogan.
    record.slogan.enableBothSloganFormats = 1;
    setText(record.slogan.name, 100, "Valley");
    texts.take(message(2));
    EXPECT_EQ(texts.longName, "Valley");
}

TEST_F(encoder, longTextCutToItsLimitKeepsItsSequenceNumber) {
    record.slogan.enableBothSloganFormats = 1;
    const std::string slogan(60, 'S');  // the long name carries 56 of them
    setText(record.slogan.name, 100, slogan);
    setText(record.stationMsg.msg, 196, std::string(120, 'M'));
    record.stationMsg.encode = SIS_ENCODE_16BIT;  // 95 characters of 16 bits
    coreLogCapture capture;
    std::vector<uint32_t> longSeq, msgSeq;
    for (int i = 0; i < 3 * 8; ++i) longSeq.push_back(sisTestLongNameFrame(message(2)).seq);
    for (int i = 0; i < 3 * 32; ++i) msgSeq.push_back(sisTestStationMsgFrame(message(7), true).seq);
    EXPECT_EQ(longSeq, std::vector<uint32_t>(longSeq.size(), 0));
    EXPECT_EQ(msgSeq, std::vector<uint32_t>(msgSeq.size(), 0));
    EXPECT_EQ(capture.count("station name(long) strlen is (60) > actual(56)"), 1u);
    EXPECT_EQ(capture.count("station message strlen is (120) > actual(95)"), 1u);
}

TEST_F(encoder, universalNameFrames) {
    const struct {
        const char* name;
        int32_t encode;
        uint32_t frames;
    } cases[] = {{"WXYZFM", 0, 1}, {"WXYZ-FM", 0, 2}, {"ABCDEFGHIJKL", 0, 2}, {"ABC", 4, 1}, {"ABCD", 4, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        setText(record.unvStnNameShort.name, 16, c.name);
        record.unvStnNameShort.encode = c.encode;
        record.unvStnNameShort.appendInfo = 1;
        sisTestTexts texts;
        std::vector<sisTestFrame> frames;
        for (uint32_t i = 0; i < 2 * c.frames + 1; ++i) {
            const sisTestMsg m = message(5);
            frames.push_back(sisTestUnvFrame(m, c.encode == 4));
            texts.take(m);
        }
        EXPECT_EQ(frames[0].frame, 0u);
        EXPECT_EQ(frames[0].kind, 0u);
        EXPECT_EQ(frames[0].encode, static_cast<uint32_t>(c.encode));
        EXPECT_EQ(frames[0].appendFlag, 1u);
        EXPECT_EQ(frames[0].more, c.frames > 1 ? 1u : 0u);
        EXPECT_EQ(frames[c.frames].frame, 0u) << "the cycle has " << c.frames << " frames";
        EXPECT_EQ(texts.unvName, c.name);
    }
}

TEST_F(encoder, sloganFramesSkipControlCharacters) {
    setText(record.slogan.name, 100, "Hey");
    std::vector<sisTestFrame> frames;
    for (int i = 0; i < 3; ++i) frames.push_back(sisTestUnvFrame(message(6)));
    EXPECT_EQ(frames[0].kind, 1u);
    EXPECT_EQ(frames[0].length, 3u);
    EXPECT_EQ(frames[0].chars, (std::vector<uint32_t>{'H', 'e', 'y'}));
    EXPECT_EQ(frames[1].frame, 1u);  // a one-frame slogan goes out in two frames
    EXPECT_TRUE(frames[1].chars.empty());
    EXPECT_EQ(frames[2].frame, 0u);

    TearDown();
    SetUp();
    coreLogCapture capture;
    setText(record.slogan.name, 100, "Go\tWest \x85\xA0!");
    sisTestTexts texts;
    std::vector<sisTestFrame> controls;
    for (int i = 0; i < 3; ++i) {
        const sisTestMsg m = message(6);
        controls.push_back(sisTestUnvFrame(m));
        texts.take(m);
    }
    // The tab is not sent, the C1 control 0x85 goes as a blank, the no-break space as itself.
    EXPECT_EQ(controls[0].length, 10u);
    EXPECT_EQ(texts.slogan, "GoWest  \u00A0!");
    EXPECT_TRUE(capture.has("invalid char \"\t\" found in the string"));
}

// A text in an encode the air cannot take goes out as zero bits, and the operator hears of
// it once an episode, whatever the trace flag: until the text goes out again, be it the
// text on air before the refusal, unchanged, or one built anew.
TEST_F(encoder, unsupportedEncodeSendsAnEmptyPayloadAndSaysSoOnceAnEpisode) {
    const struct {
        int32_t payload;
        const char* notice;
    } cases[] = {
        {SIS_PL_SLOGAN, "the slogan goes on air empty: text encode type (2) is not supported, only 0 (8 bits) and 4 (16 bits)"},
        {SIS_PL_UNV_NAME,
         "the universal name goes on air empty: text encode type (2) is not supported, only 0 (8 bits) and 4 (16 bits)"},
    };
    for (const auto& c : cases) for (const bool onAirBefore : {false, true}) {
        SCOPED_TRACE(std::to_string(c.payload) + (onAirBefore ? ", the text on air before" : ", nothing on air before"));
        TearDown();
        SetUp();
        coreLogCapture capture;
        coreNoticeCapture notices;
        const bool slogan = c.payload == SIS_PL_SLOGAN;
        setText(slogan ? record.slogan.name : record.unvStnNameShort.name, slogan ? 100 : 16, "Valley");
        int32_t& encode = slogan ? record.slogan.encode : record.unvStnNameShort.encode;
        if (onAirBefore) {
            // One whole cycle of the text: the slogan's six characters take two frames.
            for (uint32_t frame = 0; frame < (slogan ? 2u : 1u); ++frame)
                EXPECT_EQ(sisTestUnvFrame(message(c.payload)).frame, frame);
        }
        encode = 2;
        for (int i = 0; i < 3; ++i) EXPECT_EQ(message(c.payload).payload, 0u);
        EXPECT_TRUE(capture.has("txt encode type (2) is not supported"));
        EXPECT_EQ(notices.count(c.notice), 1u);
        encode = 0;
        EXPECT_EQ(sisTestUnvFrame(message(c.payload)).chars.size(), slogan ? 5u : 6u);
        encode = 2;
        while (sisTestUnvFrame(message(c.payload)).frame != 0) {
        }
        for (int i = 0; i < 3; ++i) message(c.payload);
        EXPECT_EQ(notices.count(c.notice), 2u) << "a new episode once the text went out";
        ASSERT_EQ(notices.texts().size(), 2u);
        EXPECT_EQ(notices.texts()[0].rfind("siscpd::sendableEncode: ", 0), 0u) << notices.texts()[0];
    }
}

// The encoder's own entry takes an empty station message like any text: before any frame
// is built its cycle has no frames to count in, and the empty text is built as a message
// of length 0; the next text comes under the next sequence number.
TEST_F(encoder, emptyFirstStationMessageGoesOutAsAnEmptyMessage) {
    for (const uint8_t priority : {0, 1}) {
        SCOPED_TRACE(static_cast<int>(priority));
        TearDown();
        SetUp();
        record.stationMsg.priority = priority;
        for (int i = 0; i < 2; ++i) {
            const sisTestFrame empty = sisTestStationMsgFrame(message(SIS_PL_STATION_MSG));
            EXPECT_EQ(empty.frame, 0u) << "one frame a cycle";
            EXPECT_EQ(empty.seq, 0u);
            EXPECT_EQ(empty.length, 0u);
            EXPECT_EQ(empty.priority, priority);
            EXPECT_TRUE(empty.chars.empty());
        }
        setText(record.stationMsg.msg, 196, "News");
        const sisTestFrame next = sisTestStationMsgFrame(message(SIS_PL_STATION_MSG));
        EXPECT_EQ(next.seq, 1u);
        EXPECT_EQ(next.length, 4u);
    }
}

// A station message refused for its encode goes out as zero bits, which read as the first
// frame of an empty message under sequence number 0. The operator hears of it once an
// episode; the text that goes out next is built afresh under a number that is neither 0
// nor the last message's, so that a receiver takes it, however many messages came before.
TEST_F(encoder, refusedStationMessageIsSaidOnceAndTheNextComesUnderANewNumber) {
    const std::string refusal =
        "the station message goes on air empty: text encode type (1) is not supported, only 0 (8 bits) and 4 (16 bits)";
    for (const int textsBefore : {0, 1, 4}) {
        SCOPED_TRACE(textsBefore);
        TearDown();
        SetUp();
        coreNoticeCapture notices;
        uint32_t lastSeq = 0;
        for (int k = 0; k < textsBefore; ++k) {
            setText(record.stationMsg.msg, 196, "T" + std::to_string(k));  // one frame each
            lastSeq = sisTestStationMsgFrame(message(SIS_PL_STATION_MSG)).seq;
            EXPECT_EQ(lastSeq, static_cast<uint32_t>(k));
        }
        setText(record.stationMsg.msg, 196, "Caf\xE9 C");
        record.stationMsg.encode = 1;
        for (int i = 0; i < 4; ++i) EXPECT_EQ(message(SIS_PL_STATION_MSG).payload, 0u);
        EXPECT_EQ(notices.count(refusal), 1u);

        record.stationMsg.encode = SIS_ENCODE_8BIT;
        const sisTestFrame next = sisTestStationMsgFrame(message(SIS_PL_STATION_MSG));
        EXPECT_EQ(next.frame, 0u);
        EXPECT_EQ(next.length, 6u);
        EXPECT_NE(next.seq, 0u) << "the zero bits' number";
        if (textsBefore > 0) {
            EXPECT_NE(next.seq, lastSeq) << "the last message's number";
        }
        record.stationMsg.encode = 1;
        EXPECT_EQ(message(SIS_PL_STATION_MSG).payload, 0u) << "an encode is taken at any frame";
        EXPECT_EQ(notices.count(refusal), 2u) << "a new episode once a message went out";
    }
}

TEST_F(encoder, stationMessageFramesSequenceAndChecksum) {
    const std::string text = "News at 10";  // 4 characters, then 6
    setText(record.stationMsg.msg, 196, text);
    record.stationMsg.priority = 1;
    sisTestTexts texts;
    std::vector<sisTestFrame> frames;
    for (int i = 0; i < 3; ++i) {
        const sisTestMsg m = message(7);
        frames.push_back(sisTestStationMsgFrame(m));
        texts.take(m);
    }
    EXPECT_EQ(frames[0].length, 10u);
    EXPECT_EQ(frames[0].priority, 1u);
    EXPECT_EQ(frames[0].chars.size(), 4u);
    EXPECT_EQ(frames[1].frame, 1u);
    EXPECT_EQ(frames[1].chars.size(), 6u);
    EXPECT_EQ(frames[2].frame, 0u);
    EXPECT_EQ(frames[0].seq, 0u);
    EXPECT_EQ(texts.stationMsg, text);
    EXPECT_TRUE(texts.stationMsgChecksumOk);

    // A change of priority alone waits for the cycle start, where it is a new message.
    record.stationMsg.priority = 0;
    EXPECT_EQ(sisTestStationMsgFrame(message(7)).frame, 1u);
    const sisTestFrame changed = sisTestStationMsgFrame(message(7));
    EXPECT_EQ(changed.frame, 0u);
    EXPECT_EQ(changed.priority, 0u);
    EXPECT_EQ(changed.seq, 1u);

    // A change of encode is taken at once, with the first frame of the new message.
    setText(record.stationMsg.msg, 196, "\xC4h\xFE");
    record.stationMsg.encode = SIS_ENCODE_16BIT;
    const sisTestFrame wide = sisTestStationMsgFrame(message(7), true);
    EXPECT_EQ(wide.frame, 0u);
    EXPECT_EQ(wide.length, 6u);
    EXPECT_EQ(wide.seq, 2u);
    // The checksum adds the bytes sent unsigned: 0xC4 + 0x68 + 0xFE = 554, 554 / 256 +
    // 554 mod 256 = 44.
    EXPECT_EQ(wide.checksum, 44u);
    EXPECT_EQ(wide.chars, (std::vector<uint32_t>{0xC4, 'h'}));
}

// A station text as the operator typed it (UTF-8) with the ISO-8859-1 value of each of its
// characters, which is what a receiver must be sent to show it.
struct typedText {
    std::string typed;
    std::vector<uint32_t> latin1;
};

std::vector<uint32_t> asciiCodes(const std::string& text) { return std::vector<uint32_t>(text.begin(), text.end()); }

// ASCII; Latin-1 letters (whose UTF-8 holds bytes from 0x80 to 0xA0: Ü is C3 9C, à is
// C3 A0); the no-break space U+00A0; and the longest texts the station message item takes.
std::vector<typedText> typedTexts() {
    std::vector<typedText> texts = {
        {"Plain A3", asciiCodes("Plain A3")},
        {"Caf\u00E9 C", {'C', 'a', 'f', 0xE9, ' ', 'C'}},
        {"\u00DCn\u00EF D", {0xDC, 'n', 0xEF, ' ', 'D'}},
        {"\u00E0 la carte", {0xE0, ' ', 'l', 'a', ' ', 'c', 'a', 'r', 't', 'e'}},
        {"no\u00A0break", {'n', 'o', 0xA0, 'b', 'r', 'e', 'a', 'k'}},
        {std::string(190, 'M'), std::vector<uint32_t>(190, 'M')},
    };
    typedText widest;  // 190 bytes of UTF-8, 95 characters of the highest value
    for (int i = 0; i < 95; ++i) {
        widest.typed += "\u00FF";
        widest.latin1.push_back(0xFF);
    }
    texts.push_back(widest);
    return texts;
}

// The 7-bit check a receiver computes: the unsigned sum of the bytes the codes take.
uint32_t receiverChecksum(const std::vector<uint32_t>& codes, bool wide) {
    uint32_t sum = 0;
    for (uint32_t code : codes) sum += wide ? (code >> 8) + (code & 0xFF) : code;
    return (sum / 256 % 128 + sum % 256) % 128;
}

// The text in the form the configuration's texts reach the core in.
std::string latin1Of(const std::string& typed) {
    std::string latin1;
    EXPECT_TRUE(latin1FromUtf8(typed, &latin1)) << typed;
    return latin1;
}

TEST_F(encoder, stationMessagesGoOnAirAsTypedWithTheChecksumOfTheCodesSent) {
    for (const typedText& t : typedTexts()) {
        for (const int32_t encode : {SIS_ENCODE_8BIT, SIS_ENCODE_16BIT}) {
            const bool wide = encode == SIS_ENCODE_16BIT;
            if (wide && t.latin1.size() > 95) continue;  // 95 characters of 16 bits at most
            SCOPED_TRACE(t.typed + (wide ? " in 16 bits" : " in 8 bits"));
            TearDown();
            SetUp();
            siscpd_parseReset();
            setText(record.stationMsg.msg, sizeof record.stationMsg.msg, latin1Of(t.typed));
            record.stationMsg.encode = encode;
            sisTestTexts texts;
            siscpdRecord_t readBack{};
            std::string productRead;
            sisTestFrame first{};
            for (int i = 0; i < 2 * 32 + 1 && productRead.empty(); ++i) {
                const std::vector<uint8_t> bytes = build(SIS_PL_STATION_MSG);
                ASSERT_EQ(bytes.size(), SIS_PDU_BYTES);
                const sisTestMsg m = sisTestDecode(bytes.data()).messages.at(0);
                if (i == 0) first = sisTestStationMsgFrame(m, wide);
                texts.take(m);
                ASSERT_EQ(siscpd_parse(bytes.data(), &readBack), 1);
                productRead = readBack.stationMsg.msg;
            }
            EXPECT_EQ(texts.stationMsgCodes, t.latin1);
            EXPECT_EQ(first.length, (wide ? 2 : 1) * t.latin1.size());
            EXPECT_EQ(first.checksum, receiverChecksum(t.latin1, wide));
            EXPECT_TRUE(texts.stationMsgChecksumOk);
            EXPECT_EQ(texts.stationMsg, t.typed);
            EXPECT_EQ(productRead, latin1Of(t.typed)) << "the product's reader gives the text sent back";
            EXPECT_EQ(siscpd_parseStats().errors, 0u);
        }
    }
}

TEST_F(encoder, universalNamesAndSlogansGoOnAirAsTyped) {
    const typedText texts[] = {
        {"Plain A3", asciiCodes("Plain A3")},
        {"Caf\u00E9 C", {'C', 'a', 'f', 0xE9, ' ', 'C'}},
        {"\u00DCn\u00EF D", {0xDC, 'n', 0xEF, ' ', 'D'}},
        {"no\u00A0break", {'n', 'o', 0xA0, 'b', 'r', 'e', 'a', 'k'}},
        {"\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9", std::vector<uint32_t>(6, 0xE9)},  // the universal name's longest
    };
    for (const typedText& t : texts) {
        for (const int32_t payload : {SIS_PL_UNV_NAME, SIS_PL_SLOGAN}) {
            SCOPED_TRACE(t.typed + (payload == SIS_PL_SLOGAN ? " as the slogan" : " as the universal name"));
            TearDown();
            SetUp();
            siscpd_parseReset();
            char* field = payload == SIS_PL_SLOGAN ? record.slogan.name : record.unvStnNameShort.name;
            setText(field, payload == SIS_PL_SLOGAN ? sizeof record.slogan.name : sizeof record.unvStnNameShort.name,
                    latin1Of(t.typed));
            sisTestTexts heard;
            std::vector<uint32_t> codes;
            siscpdRecord_t readBack{};
            // One cycle of frames, and the next cycle's first frame, which delivers the text.
            for (int i = 0; i < 2 * 4 + 1; ++i) {
                const std::vector<uint8_t> bytes = build(payload);
                ASSERT_EQ(bytes.size(), SIS_PDU_BYTES);
                const sisTestMsg m = sisTestDecode(bytes.data()).messages.at(0);
                const sisTestFrame f = sisTestUnvFrame(m);
                if (f.frame != 0 || i == 0) codes.insert(codes.end(), f.chars.begin(), f.chars.end());
                heard.take(m);
                ASSERT_EQ(siscpd_parse(bytes.data(), &readBack), 1);
                if (f.frame == 0 && i > 0) break;
            }
            const std::string productRead = payload == SIS_PL_SLOGAN ? readBack.slogan.name : readBack.unvStnNameShort.name;
            EXPECT_EQ(codes, t.latin1);
            EXPECT_EQ(payload == SIS_PL_SLOGAN ? heard.slogan : heard.unvName, t.typed);
            EXPECT_EQ(productRead, latin1Of(t.typed));
        }
    }
}

// The long name goes in 7 bits a character: a text of ASCII is sent right; one holding a
// character that 7 bits cannot carry goes out empty, never with another character.
TEST_F(encoder, longNamesGoOnAirAsTypedOrNotAtAll) {
    const struct {
        std::string typed;
        std::string heard;
    } cases[] = {{"Plain A3", "Plain A3"}, {"Caf\u00E9 C", ""}, {"\u00DCn\u00EF D", ""}, {std::string(56, 'L'), std::string(56, 'L')}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        TearDown();
        SetUp();
        coreLogCapture capture;
        coreNoticeCapture notices;
        setText(record.stnNameLong, sizeof record.stnNameLong, latin1Of(c.typed));
        sisTestTexts heard;
        heard.longName = "(nothing)";
        std::vector<uint32_t> codes;
        for (int i = 0; i < 8; ++i) {
            const std::vector<uint8_t> bytes = build(SIS_PL_LONG_NAME);
            ASSERT_EQ(bytes.size(), SIS_PDU_BYTES) << "the PDU goes out whole";
            const sisTestMsg m = sisTestDecode(bytes.data()).messages.at(0);
            const sisTestFrame f = sisTestLongNameFrame(m);
            codes.insert(codes.end(), f.chars.begin(), f.chars.end());
            heard.take(m);
            if (f.frame == f.lastFrame) break;
        }
        EXPECT_EQ(heard.longName, c.heard);
        EXPECT_EQ(codes, asciiCodes(c.heard));
        EXPECT_EQ(capture.has("station name(long) holds a character above 7 bits, not sent"), c.heard.empty());
        EXPECT_EQ(notices.count("the long name goes on air empty: it holds a character above 7 bits"),
                  c.heard.empty() ? 1u : 0u)
            << "said once, whatever the trace flag";
    }
}

TEST_F(encoder, parameterRotationAndValues) {
    for (int i = 4; i < 8; ++i) record.sisParams.enable[i] = 1;
    sisParams_t& p = record.sisParams;
    p.timeZone = -300;
    p.dstSchedule = 1;
    p.dstObserved = 1;
    p.dstActive = 0;
    p.idBlockA = {{4, 4, 7, 0}, {1, 8, 0, 3}, 'G', 'G', 0, 0};
    p.leapAlfn = 0x12345678;
    p.sentPendingLeapSeconds = 15;
    p.sentPresentLeapSeconds = 14;
    std::vector<uint32_t> indexes;
    std::vector<uint32_t> values(12);
    for (int i = 0; i < 10; ++i) {
        const sisTestMsg m = message(9);
        indexes.push_back(m.field(0, 6));
        values[m.field(0, 6)] = m.field(6, 16);
    }
    EXPECT_EQ(indexes, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6, 7, 0, 1}));
    EXPECT_EQ(values[0], (15u << 8) | 14u);
    EXPECT_EQ(values[1], 0x5678u);
    EXPECT_EQ(values[2], 0x1234u);
    EXPECT_EQ(values[3], ((static_cast<uint32_t>(-300) & 0x7FF) << 5) | (1u << 2) | (1u << 1));
    EXPECT_EQ(values[4], (uint32_t{'G'} << 8) | 'G');
    EXPECT_EQ(values[5], (4u << 11) | (4u << 6) | (7u << 1));
    EXPECT_EQ(values[6], (1u << 11) | (8u << 6));
    EXPECT_EQ(values[7], 3u << 6);
}

TEST_F(encoder, locationAlternatesAndRoundsTheAltitude) {
    record.location = {33, 45.0f, 'S', {}, 151, 12.5f, 'W', {}, 123.45f, 0};
    const sisTestMsg latitude = message(4);
    const sisTestMsg longitude = message(4);
    EXPECT_EQ(latitude.field(0, 1), 1u);
    EXPECT_EQ(longitude.field(0, 1), 0u);
    // Altitude 123.45 m: 7 units of 16 m, and one more for the 11 m left over.
    EXPECT_EQ((latitude.field(23, 4) << 4) | longitude.field(23, 4), 8u);
    const auto signed22 = [](uint32_t v) { return v & 0x200000u ? static_cast<int32_t>(v) - 0x400000 : static_cast<int32_t>(v); };
    EXPECT_EQ(signed22(latitude.field(1, 22)), -static_cast<int32_t>((33 + 45.0 / 60) * 8192));
    EXPECT_EQ(signed22(longitude.field(1, 22)), -static_cast<int32_t>((151 + 12.5 / 60) * 8192));
    EXPECT_EQ(message(4).field(0, 1), 1u);

    record.location.altitude = std::nanf("");  // from outside: no defined whole part
    EXPECT_EQ(message(4).field(23, 4), 0u);
}

TEST_F(encoder, serviceListCycle) {
    serviceInfo_t& list = record.serviceInfo;
    list.mpsProgramType = 10;
    list.mpsAudioProcessing = 3;
    list.numAudio = 2;
    list.audio[0] = {1, 20, 4, 1, {}};
    list.audio[1] = {2, 21, 5, 0, {}};
    list.numData = 1;
    list.data[0] = {300, 0x3E8, 1, {}};
    record.easService = {1, 311, 0xABC, 0};
    struct entry {
        uint32_t category, access, a, b;
        bool operator==(const entry& o) const { return category == o.category && access == o.access && a == o.a && b == o.b; }
    };
    const auto next = [&] {
        const sisTestMsg m = message(8);
        const uint32_t category = m.field(0, 2);
        return category == 0 ? entry{0, m.field(2, 1), m.field(3, 6), m.field(9, 8)}
                             : entry{category, m.field(2, 1), m.field(3, 9), m.field(15, 12)};
    };
    const entry mps{0, 0, 0, 10}, alert{1, 0, 311, 0xABC}, audio1{0, 1, 1, 20}, audio2{0, 0, 2, 21},
        data{1, 1, 300, 0x3E8};
    const auto expectEntries = [&](const std::vector<entry>& entries) {
        for (size_t i = 0; i < entries.size(); ++i) EXPECT_TRUE(next() == entries[i]) << "entry " << i;
    };
    // One new record per cycle start: the service list first, the alert service a cycle later.
    expectEntries({mps, audio1, audio2, data});
    expectEntries({mps, alert, audio1, audio2, data});
    // A list changed in mid-cycle is taken at the next cycle start.
    expectEntries({mps});
    list.numAudio = 0;
    expectEntries({alert, audio1, audio2, data});
    expectEntries({mps, alert, data, mps});
}

TEST_F(encoder, alertFramesTakeEffectAtTheCycleEnd) {
    uint8_t first[2][8] = {{1, 2, 3, 4, 5, 6, 7, 0xC0}, {8, 9, 10, 11, 12, 13, 14, 0x40}};
    uint8_t second[1][8] = {{0xFF, 0, 0, 0, 0, 0, 0, 0x80}};
    siscpd_setPendingAlert(record.siscpdStatePtr, &first[0][0], 2);
    EXPECT_EQ(message(10).payload, (uint64_t{0x01020304050607} << 2) | 3u);
    siscpd_setPendingAlert(record.siscpdStatePtr, &second[0][0], 1);
    EXPECT_EQ(message(10).payload, (uint64_t{0x08090A0B0C0D0E} << 2) | 1u);
    EXPECT_EQ(message(10).payload, (uint64_t{0xFF000000000000} << 2) | 2u);
    siscpd_cancelAlert(record.siscpdStatePtr);
    EXPECT_EQ(message(10).payload, 0u);
}

TEST_F(encoder, textCode) {
    const struct {
        uint8_t c;
        uint32_t code;
    } cases[] = {{0, 0}, {1, 32}, {31, 32}, {32, 32}, {'A', 'A'}, {126, 126}, {127, 32}, {159, 32}, {160, 160}, {161, 161}, {255, 255}};
    for (const auto& c : cases) EXPECT_EQ(siscpd_textCode(c.c), c.code) << static_cast<int>(c.c);
}

TEST_F(encoder, stateLifecycle) {
    coreLogCapture capture;
    EXPECT_EQ(siscpd_init(&record), 2);
    EXPECT_TRUE(capture.has("siscpd state ptr init is not NULL !!!!!!"));
    EXPECT_EQ(siscpd_destroy(&record), 1);
    EXPECT_EQ(record.siscpdStatePtr, nullptr);
    std::vector<void*> held;
    while (void* b = bp_malloc(sizeof(siscpdState_t))) held.push_back(b);
    EXPECT_EQ(siscpd_init(&record), 2);
    EXPECT_TRUE(capture.has("siscpdStatePtr init bp_malloc returned NULL !!!!!!"));
    for (void* b : held) bp_freebuf(b);
    EXPECT_EQ(siscpd_init(&record), 1);
}

}  // namespace
