// Station information PDU parser: every message type the encoder builds read back into
// the station information it came from, the golden station id PDU, the refused PDUs,
// texts that lose a frame or arrive damaged, and received frames that announce more
// text than its field holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "radioCore/bufferPool.h"
#include "radioCore/siscpd.h"
#include "radioCore/siscpdParse.h"
#include "radioCore/sisTables.h"
#include "coreHarness.h"

namespace {

// The field is cleared first, so a shorter text ends in zeros and nothing of an earlier, longer
// one remains. A text as long as the field would leave no closing zero.
void setText(char* field, size_t size, const std::string& text) {
    memset(field, 0, size);
    memcpy(field, text.data(), text.size() < size ? text.size() : size);
}

// A PDU written bit by bit, most significant first, as a sender would build one.
class pduWriter {
public:
    // Only one bits are written, by OR, so the bytes must start as zeros; a zero bit just moves
    // the position on. For example, put(2, 2) on a new writer gives 0x80 and leaves the position
    // at 2. The caller keeps the total within SIS_PDU_BYTES.
    pduWriter& put(uint64_t value, uint32_t width) {
        for (uint32_t i = width; i-- > 0; ++at_) {
            if ((value >> i) & 1u) bytes_[at_ / 8] = static_cast<uint8_t>(bytes_[at_ / 8] | (0x80u >> (at_ % 8)));
        }
        return *this;
    }
    // 8-bit text codes of up to count characters, zero codes after the text.
    pduWriter& chars(const std::string& text, uint32_t count) {
        // A text longer than count is cut, so the field takes exactly 8 * count bits either way.
        for (uint32_t i = 0; i < count; ++i) put(i < text.size() ? static_cast<uint8_t>(text[i]) : 0, 8);
        return *this;
    }
    // One message behind the type bit and the message-count bit 0; bit 65 set.
    static std::vector<uint8_t> lone(uint32_t msgId, const pduWriter& payload, uint32_t width) {
        pduWriter w;
        // These 6 bits put the payload at bit 6, off a byte boundary, which is why it is copied
        // bit by bit below.
        w.put(0, 2).put(msgId, 4);
        for (uint32_t i = 0; i < width; ++i) w.put((payload.bytes_[i / 8] >> (7 - i % 8)) & 1u, 1);
        // The longest payload, 58 bits, ends at bit 63. The jump leaves bit 64 zero, since the
        // parser refuses a PDU with that reserved bit set, and gives every payload width the same
        // tail. The bits after 65 stay zero.
        w.at_ = 65;
        w.put(1, 1);
        return std::vector<uint8_t>(w.bytes_, w.bytes_ + SIS_PDU_BYTES);
    }

private:
    uint8_t bytes_[SIS_PDU_BYTES] = {};
    // The next bit to write, counted from the top bit of the first byte.
    uint32_t at_ = 0;
};

// Encoder and parser face each other here: a test fills the record sent, roundTrip encodes it into
// a PDU, and the parser writes what it understood into got. Both ends keep state between PDUs, so
// the order of calls within a test matters.
class parser : public testing::Test {
protected:
    void SetUp() override {
        // The parser's collected frames and its counts outlive a test, so they are reset here.
        siscpd_parseReset();
        ASSERT_EQ(BP_init(), 1);
        // This must come before siscpd_init: clearing the record later would wipe the encoder's
        // state pointer, siscpdStatePtr.
        memset(static_cast<void*>(&sent), 0, sizeof sent);
        ASSERT_EQ(siscpd_init(&sent), 1);
        memcpy(sent.countryCode, "CA", 2);
        sent.fccId = 0x54321;
        sent.timeLocked = 1;
        // Only parameters 0 to 3 are on by default; parametersByIndex turns on all twelve.
        for (int i = 0; i < 4; ++i) sent.sisParams.enable[i] = 1;
    }
    void TearDown() override {
        // The reverse of SetUp: the encoder's state goes first, while the buffer pool is still
        // open.
        siscpd_destroy(&sent);
        bp_close();
    }

    // Encodes one PDU of the payloads and parses it: the parse result; the record in got.
    int roundTrip(int32_t first, int32_t second = -1) {
        // A negative second id means one payload, with -1 in the unused place. The encoder moves
        // on with each call, so repeating the same payload sends the next frame of a text or the
        // next entry of a list.
        sent.payloads = {second < 0 ? 1 : 2, {first, second}};
        uint8_t pdu[SIS_PDU_BYTES];
        EXPECT_EQ(siscpd_create(sent, pdu), 1);
        return siscpd_parse(pdu, &got);
    }
    // PDUs of one payload until the parser delivers something (checked by `delivered`),
    // at most n; the PDUs it took.
    template <typename Delivered>
    int untilDelivered(int32_t payload, int n, Delivered delivered) {
        // Each parse clears the record, so the check sees only what this PDU delivered. The count
        // starts at 1, which leaves 0 to mean that nothing came within n PDUs.
        for (int k = 1; k <= n; ++k) {
            EXPECT_EQ(roundTrip(payload), 1);
            if (delivered()) return k;
        }
        return 0;
    }

    // A text's field in the record sent and the one read back, and the encode sent.
    struct textField {
        char* sent;
        const char* got;
        size_t size;
        int32_t* encode;  // null for the long name, which has none
    };
    // The pointers lead into the fixture's own records, so they stay good over later parses and
    // over a repeated SetUp.
    textField fieldOf(int32_t payload) {
        switch (payload) {
        case SIS_PL_STATION_MSG:
            return {sent.stationMsg.msg, got.stationMsg.msg, sizeof sent.stationMsg.msg, &sent.stationMsg.encode};
        case SIS_PL_SLOGAN: return {sent.slogan.name, got.slogan.name, sizeof sent.slogan.name, &sent.slogan.encode};
        case SIS_PL_UNV_NAME:
            return {sent.unvStnNameShort.name, got.unvStnNameShort.name, sizeof sent.unvStnNameShort.name,
                    &sent.unvStnNameShort.encode};
        default: return {sent.stnNameLong, got.stnNameLong, sizeof sent.stnNameLong, nullptr};
        }
    }

    // What the encoder sends. It also holds the pointer to the encoder's state between PDUs.
    siscpdRecord_t sent;
    // What the last PDU delivered, not a sum over PDUs; a test that needs several PDUs' values
    // must gather them itself.
    siscpdRecord_t got;
};

TEST_F(parser, stationIdGoldenPdu) {
    // After 6 header bits come two letters of 5 bits, 10100 = 20 for U and 10010 = 18 for S,
    // counted from A as 0. Three zero bits follow, then the 19 bits of 0x12345.
    const uint8_t pdu[SIS_PDU_BYTES] = {0x02, 0x92, 0x04, 0x8D, 0x14, 0x00, 0x00, 0x00, 0x0F, 0x11};
    ASSERT_EQ(siscpd_parse(pdu, &got), 1);
    EXPECT_EQ(std::string(got.countryCode, 2), "US");
    EXPECT_EQ(got.fccId, 0x12345u);
    EXPECT_EQ(got.payloads.noOfPlids, 1);
    EXPECT_EQ(got.payloads.plid[0], 0);
    EXPECT_EQ(got.payloads.plid[1], -1);
    EXPECT_EQ(got.timeLocked, 0);
    const siscpdParseStats_t stats = siscpd_parseStats();
    EXPECT_EQ(stats.parsed, 1u);
    EXPECT_EQ(stats.accepted, 1u);
    EXPECT_EQ(stats.errors, 0u);
}

TEST_F(parser, shortMessagesRoundTrip) {
    ASSERT_EQ(roundTrip(0), 1);
    EXPECT_EQ(std::string(got.countryCode, 2), "CA");
    EXPECT_EQ(got.fccId, 0x54321u);
    EXPECT_EQ(got.timeLocked, 1);

    // Names of the alphabet come back; a blank in the fourth place is taken off.
    const struct {
        const char* name;
        const char* back;
    } names[] = {{"WXYZ", "WXYZ"}, {"AB", "AB "}, {"K$-*", "K$-*"}, {"KQ?", "KQ?"}, {"ab", "?? "}};
    for (const auto& c : names) {
        setText(sent.stnNameShort.name, 8, c.name);
        sent.stnNameShort.appendInfo = 3;
        ASSERT_EQ(roundTrip(1), 1);
        EXPECT_STREQ(got.stnNameShort.name, c.back) << c.name;
        EXPECT_EQ(got.stnNameShort.appendInfo, 3);
    }

    // The top bit is set, so a time cut short or handled as a signed number would show.
    sent.alfn = 0xFEDCBA98;
    ASSERT_EQ(roundTrip(3), 1);
    EXPECT_EQ(got.alfn, 0xFEDCBA98u);
}

// The station id and the short name fill bits 2 to 63; two service entries in one PDU
// fill two entries of the list.
TEST_F(parser, twoMessagesInOnePdu) {
    setText(sent.stnNameShort.name, 8, "KZVR");
    // The ids come back in the order sent, not sorted.
    ASSERT_EQ(roundTrip(1, 0), 1);
    EXPECT_EQ(got.payloads.noOfPlids, 2);
    EXPECT_EQ(got.payloads.plid[0], 1);
    EXPECT_EQ(got.payloads.plid[1], 0);
    EXPECT_STREQ(got.stnNameShort.name, "KZVR");
    EXPECT_EQ(got.fccId, 0x54321u);

    // Four entries are to be sent: the main programme, two audio services and one data service.
    // Values such as 255, 31, 511 and 4095 have all their bits set, so a field read too narrow
    // would lose some.
    serviceInfo_t& list = sent.serviceInfo;
    list.mpsProgramType = 12;
    list.mpsAudioProcessing = 30;
    list.numAudio = 2;
    list.audio[0] = {1, 40, 5, 1, {}};
    list.audio[1] = {7, 255, 31, 0, {}};
    list.numData = 1;
    list.data[0] = {511, 4095, 1, {}};
    ASSERT_EQ(roundTrip(8, 8), 1);  // the main programme and the first audio service
    EXPECT_EQ(got.serviceInfo.mpsProgramType, 12);
    EXPECT_EQ(got.serviceInfo.mpsAudioProcessing, 30);
    // The count is 1 although two audio services are configured: the list holds just the entries
    // of this PDU.
    ASSERT_EQ(got.serviceInfo.numAudio, 1);
    EXPECT_EQ(got.serviceInfo.audio[0].progNum, 1);
    EXPECT_EQ(got.serviceInfo.audio[0].progType, 40);
    EXPECT_EQ(got.serviceInfo.audio[0].processingInfo, 5);
    EXPECT_EQ(got.serviceInfo.audio[0].caLevel, 1);
    ASSERT_EQ(roundTrip(8, 8), 1);  // the second audio service and the data service
    ASSERT_EQ(got.serviceInfo.numAudio, 1);
    EXPECT_EQ(got.serviceInfo.audio[0].progNum, 7);
    EXPECT_EQ(got.serviceInfo.audio[0].progType, 255);
    EXPECT_EQ(got.serviceInfo.audio[0].processingInfo, 31);
    EXPECT_EQ(got.serviceInfo.audio[0].caLevel, 0);
    ASSERT_EQ(got.serviceInfo.numData, 1);
    EXPECT_EQ(got.serviceInfo.data[0].dataType, 511);
    EXPECT_EQ(got.serviceInfo.data[0].mimeType, 4095);
    EXPECT_EQ(got.serviceInfo.data[0].caLevel, 1);

    // The alert data service is announced in the list like any data service.
    sent.easService = {1, 311, 0xABC, 1};
    // With the ordinary services gone, a data type in the list can only come from the alert
    // service.
    list.numAudio = 0;
    list.numData = 0;
    std::vector<int32_t> dataTypes;
    // Three PDUs carry six entries, more than the list now has, so the place where the encoder's
    // rotation stands does not matter.
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(roundTrip(8, 8), 1);
        for (int32_t d = 0; d < got.serviceInfo.numData; ++d) dataTypes.push_back(got.serviceInfo.data[d].dataType);
    }
    EXPECT_NE(std::find(dataTypes.begin(), dataTypes.end(), 311), dataTypes.end());
}

TEST_F(parser, locationArrivesWithItsLongitude) {
    const struct {
        gpsLocation_t where;
        // For example, 123.45 m is about 7.7 units of 16 m and comes back as 8 units, 128 m.
        float altitude;  // as the 16 m units bring it back
    } cases[] = {
        {{33, 45.0f, 'S', {}, 151, 12.5f, 'W', {}, 123.45f, 0}, 128.0f},
        {{39, 12.8765f, 'N', {}, 11, 58.1234f, 'E', {}, 4000.0f, 0}, 4000.0f},
        {{0, 0.5f, 'N', {}, 179, 59.99f, 'W', {}, 0.0f, 0}, 0.0f},
    };
    for (const auto& c : cases) {
        // Each case sends one whole pair of messages, so the next case starts again with a
        // latitude.
        sent.location = c.where;
        ASSERT_EQ(roundTrip(4), 1);
        EXPECT_EQ(got.location.latHemisphere, 0) << "the latitude alone delivers nothing";
        ASSERT_EQ(roundTrip(4), 1);
        const gpsLocation_t& l = got.location;
        EXPECT_EQ(l.latHemisphere, c.where.latHemisphere);
        EXPECT_EQ(l.lonHemisphere, c.where.lonHemisphere);
        // Degrees and minutes are joined before they are compared, because rounding can change how
        // a position divides between them. The tolerance is 1/8192 of a degree.
        EXPECT_NEAR(l.latDegrees + l.latMinutes / 60.0, c.where.latDegrees + c.where.latMinutes / 60.0, 1.0 / 8192);
        EXPECT_NEAR(l.lonDegrees + l.lonMinutes / 60.0, c.where.lonDegrees + c.where.lonMinutes / 60.0, 1.0 / 8192);
        EXPECT_EQ(l.altitude, c.altitude);
    }
}

TEST_F(parser, longNameArrivesWithItsLastFrame) {
    const std::string name = "Zovaravu Radio Value";  // 3 frames
    setText(sent.stnNameLong, 60, name);
    // Frames carry 7 characters, so these 20 need 7 + 7 + 6. Delivery comes with the third PDU
    // itself; unlike the universal name, the long name does not wait for the next cycle.
    EXPECT_EQ(untilDelivered(2, 8, [&] { return got.stnNameLong[0] != 0; }), 3);
    EXPECT_STREQ(got.stnNameLong, name.c_str());
    EXPECT_EQ(got.payloads.plid[0], 2);
    // The longest name takes all eight frames.
    const std::string longest(SIS_LONG_NAME_MAX, 'L');
    setText(sent.stnNameLong, 60, longest);
    // The new name starts at frame 0 because the encoder had just finished the cycle of the old
    // one.
    EXPECT_EQ(untilDelivered(2, 16, [&] { return got.stnNameLong[0] != 0; }), 8);
    EXPECT_STREQ(got.stnNameLong, longest.c_str());
}

TEST_F(parser, longNameWithALostFrame) {
    setText(sent.stnNameLong, 60, "Zovaravu Radio Value");
    coreLogCapture capture;
    sent.payloads = {1, {2, -1}};
    std::vector<std::vector<uint8_t>> frames(3, std::vector<uint8_t>(SIS_PDU_BYTES));
    // One whole cycle is encoded ahead, so that the frames can be left out or reordered when they
    // are parsed.
    for (auto& f : frames) ASSERT_EQ(siscpd_create(sent, f.data()), 1);
    ASSERT_EQ(siscpd_parse(frames[0].data(), &got), 1);
    // Frame 1, "u Radio", is held back. The last frame still triggers delivery, and the text is
    // frame 0, "Zovarav", followed directly by frame 2, " Value".
    ASSERT_EQ(siscpd_parse(frames[2].data(), &got), 1);
    EXPECT_STREQ(got.stnNameLong, "Zovarav Value");
    EXPECT_TRUE(capture.has("SISCPD:problem receiving station name long[ frame number 1 of 2 is missing ]"));
    EXPECT_TRUE(capture.has("SISCPD: station name long seq no: 0 frame: 2 of 2"));
    // The slots were cleared: the next cycle starts afresh.
    ASSERT_EQ(siscpd_parse(frames[1].data(), &got), 1);
    ASSERT_EQ(siscpd_parse(frames[2].data(), &got), 1);
    // Frame 0 was parsed before the first delivery, so its being reported missing now shows that
    // the delivery emptied the slots.
    EXPECT_EQ(capture.count("SISCPD:problem receiving station name long[ frame number 0 of 2 is missing ]"), 1u);
}

// Universal names and slogans in both encodes: delivered when the next cycle begins.
TEST_F(parser, universalNamesAndSlogans) {
    const struct {
        int32_t payload;
        std::string text;
        int32_t encode;
    } cases[] = {
        {5, "WXYZ-FM", SIS_ENCODE_8BIT},   {5, "ABCDEFGHIJKL", SIS_ENCODE_8BIT}, {5, "K\xE9Z", SIS_ENCODE_16BIT},
        {6, "Hey", SIS_ENCODE_8BIT},       {6, "The sound of the valley, all day long", SIS_ENCODE_8BIT},
        {6, "Wide slogan", SIS_ENCODE_16BIT},
        {6, std::string(SIS_SLOGAN_MAX, 'S'), SIS_ENCODE_8BIT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The test framework has already run SetUp once, so each case first takes that down and
        // then builds a new encoder and parser. No half-collected text passes from one case to the
        // next, and the framework's own TearDown closes the last.
        TearDown();
        SetUp();
        const bool unv = c.payload == 5;
        char* field = unv ? sent.unvStnNameShort.name : sent.slogan.name;
        setText(field, unv ? 16 : 100, c.text);
        (unv ? sent.unvStnNameShort.encode : sent.slogan.encode) = c.encode;
        sent.unvStnNameShort.appendInfo = 1;
        // This points into got, so it shows the result of each later parse without being set
        // again.
        const char* back = unv ? got.unvStnNameShort.name : got.slogan.name;
        // More than 1 covers two failures: 0 means the text never came, and 1 that it came with
        // its first frame. Even a text that fits in one frame takes two PDUs, as only the next
        // frame 0 completes it.
        ASSERT_GT(untilDelivered(c.payload, 40, [&] { return back[0] != 0; }), 1);
        EXPECT_EQ(std::string(back), c.text) << "the sender's ISO-8859-1 read back as it was sent";
        EXPECT_EQ(got.payloads.plid[0], c.payload);
        EXPECT_EQ(unv ? got.unvStnNameShort.encode : got.slogan.encode, c.encode);
        // Slogans have no such field, so it is compared for names alone.
        if (unv) {
            EXPECT_EQ(got.unvStnNameShort.appendInfo, 1);
        }
    }
    EXPECT_EQ(siscpd_parseStats().errors, 0u);
}

TEST_F(parser, stationMessages) {
    const struct {
        std::string text;
        int32_t encode;
        uint8_t priority;
    } cases[] = {{"News at 10", SIS_ENCODE_8BIT, 1},
                 {"\xC4h\xFE wide", SIS_ENCODE_16BIT, 0},
                 {std::string(SIS_STATION_MSG_MAX, 'M'), SIS_ENCODE_8BIT, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        TearDown();
        SetUp();
        setText(sent.stationMsg.msg, 196, c.text);
        sent.stationMsg.encode = c.encode;
        sent.stationMsg.priority = c.priority;
        // The frame number has 5 bits, so a cycle has at most 32 frames. One more PDU starts the
        // next cycle and delivers the text, which 40 PDUs leave room for.
        ASSERT_GT(untilDelivered(7, 40, [&] { return got.stationMsg.msg[0] != 0; }), 1);
        EXPECT_EQ(std::string(got.stationMsg.msg), c.text);
        EXPECT_EQ(got.stationMsg.encode, c.encode);
        EXPECT_EQ(got.stationMsg.priority, c.priority);
        // Checked within the loop, as the SetUp of the next case resets the counts.
        EXPECT_EQ(siscpd_parseStats().errors, 0u);
    }
}

// The longest text of every kind the reader returns, in the characters of ISO-8859-1 above
// ASCII where its message carries them (the long name goes in 7 bits), in both encodes:
// each comes back whole, a byte a character, as it was sent.
TEST_F(parser, longestTextsComeBackWhole) {
    // Neighbouring characters differ, so a lost, doubled or swapped one shows. None is zero, which
    // matters because a zero first byte means no delivery and a zero later would end the
    // comparison early.
    const auto accented = [](size_t n) {
        std::string text;
        for (size_t i = 0; i < n; ++i) text += static_cast<char>(0xA0 + i % 96);  // U+00A0 to U+00FF
        return text;
    };
    std::string ascii;
    // Runs from '!' to '~', the printable ASCII characters without the blank, all of which fit in
    // 7 bits.
    for (size_t i = 0; i < SIS_LONG_NAME_MAX; ++i) ascii += static_cast<char>('!' + i % 94);
    // A wide character takes two bytes, so the 16-bit limits are 95, 47 and 6 characters: six of
    // them fill the 12 bytes of a universal name.
    const struct {
        int32_t payload;
        int32_t encode;
        std::string text;
    } cases[] = {
        {SIS_PL_STATION_MSG, SIS_ENCODE_8BIT, accented(SIS_STATION_MSG_MAX)},
        {SIS_PL_STATION_MSG, SIS_ENCODE_16BIT, accented(95)},
        {SIS_PL_SLOGAN, SIS_ENCODE_8BIT, accented(SIS_SLOGAN_MAX)},
        {SIS_PL_SLOGAN, SIS_ENCODE_16BIT, accented(47)},
        {SIS_PL_UNV_NAME, SIS_ENCODE_8BIT, accented(SIS_UNV_NAME_MAX)},
        {SIS_PL_UNV_NAME, SIS_ENCODE_16BIT, accented(6)},
        {SIS_PL_LONG_NAME, SIS_ENCODE_8BIT, ascii},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.payload) + " in encode " + std::to_string(c.encode));
        TearDown();
        SetUp();
        const textField field = fieldOf(c.payload);
        setText(field.sent, field.size, c.text);
        // The long name has no encode to set; the value in its row serves only the trace.
        if (field.encode) *field.encode = c.encode;
        ASSERT_GT(untilDelivered(c.payload, 40, [&] { return field.got[0] != 0; }), 1);
        EXPECT_EQ(std::string(field.got), c.text) << "read back whole";
        EXPECT_EQ(siscpd_parseStats().errors, 0u);
    }
}

TEST_F(parser, parametersByIndex) {
    // With all twelve on, the encoder sends them in turn from 0, so PDU i carries parameter i.
    for (int i = 0; i < 12; ++i) sent.sisParams.enable[i] = 1;
    sisParams_t& p = sent.sisParams;
    p.sentPendingLeapSeconds = 19;
    p.sentPresentLeapSeconds = 18;
    p.leapAlfn = 0x89ABCDEF;
    // A negative offset checks that the sign survives the trip.
    p.timeZone = -300;
    p.dstSchedule = 5;
    p.dstObserved = 1;
    p.dstActive = 0;
    p.idBlockA = {{4, 4, 7, 0}, {1, 8, 0, 3}, 'G', 'H', 2, 5};
    p.idBlockB = {{2, 5, 1, 9}, {3, 1, 0, 0}, 'Z', 'V', 3, 6};
    p.idBlockBReceived = 1;
    // Gathers the fields over twelve PDUs, because got keeps only those of the latest.
    sisParams_t back{};
    for (int i = 0; i < 12; ++i) {
        ASSERT_EQ(roundTrip(9), 1);
        const sisParams_t& q = got.sisParams;
        // The parser marks the index it read in enable, which shows which fields of this record
        // mean anything.
        EXPECT_EQ(std::count(q.enable, q.enable + 12, 1), 1) << "one index a message";
        EXPECT_EQ(q.enable[i], 1);
        switch (i) {
        case 0:
            back.sentPendingLeapSeconds = q.sentPendingLeapSeconds;
            back.sentPresentLeapSeconds = q.sentPresentLeapSeconds;
            EXPECT_EQ(q.pendingLeapSeconds, 19);
            EXPECT_EQ(q.presentLeapSeconds, 18);
            break;
        // A parameter message has 16 bits for its value, so the 32-bit time travels in two halves.
        // Index 1 brings 0xCDEF, and only index 2, with 0x89AB, delivers 0x89ABCDEF.
        case 1: EXPECT_EQ(q.leapAlfn, 0u) << "the low half is held"; break;
        case 2: back.leapAlfn = q.leapAlfn; break;
        case 3:
            back.timeZone = q.timeZone;
            back.dstSchedule = q.dstSchedule;
            back.dstObserved = q.dstObserved;
            back.dstActive = q.dstActive;
            break;
        case 4:
            back.idBlockA.codeChar1 = q.idBlockA.codeChar1;
            back.idBlockA.codeChar2 = q.idBlockA.codeChar2;
            back.idBlockBReceived = q.idBlockBReceived;
            break;
        // Three version numbers travel in one message; the fourth of both versions comes with
        // index 7.
        case 5: memcpy(back.idBlockA.version1, q.idBlockA.version1, 3); break;
        case 6: memcpy(back.idBlockA.version2, q.idBlockA.version2, 3); break;
        case 7:
            back.idBlockA.version1[3] = q.idBlockA.version1[3];
            back.idBlockA.version2[3] = q.idBlockA.version2[3];
            back.idBlockA.ext1 = q.idBlockA.ext1;
            back.idBlockA.ext2 = q.idBlockA.ext2;
            break;
        case 8:
            back.idBlockB.codeChar1 = q.idBlockB.codeChar1;
            back.idBlockB.codeChar2 = q.idBlockB.codeChar2;
            break;
        case 9: memcpy(back.idBlockB.version1, q.idBlockB.version1, 3); break;
        case 10: memcpy(back.idBlockB.version2, q.idBlockB.version2, 3); break;
        // Index 11, which does for block B what index 7 does for block A.
        default:
            back.idBlockB.version1[3] = q.idBlockB.version1[3];
            back.idBlockB.version2[3] = q.idBlockB.version2[3];
            back.idBlockB.ext1 = q.idBlockB.ext1;
            back.idBlockB.ext2 = q.idBlockB.ext2;
            break;
        }
    }
    EXPECT_EQ(back.sentPendingLeapSeconds, 19);
    EXPECT_EQ(back.sentPresentLeapSeconds, 18);
    EXPECT_EQ(back.leapAlfn, 0x89ABCDEFu);
    EXPECT_EQ(back.timeZone, -300);
    EXPECT_EQ(back.dstSchedule, 5);
    EXPECT_EQ(back.dstObserved, 1);
    EXPECT_EQ(back.dstActive, 0);
    EXPECT_EQ(back.idBlockBReceived, 1);
    // Both blocks go through the same checks, the gathered one first in each pair and the sent one
    // second.
    for (const auto& [b, s] : {std::pair{back.idBlockA, p.idBlockA}, std::pair{back.idBlockB, p.idBlockB}}) {
        EXPECT_EQ(std::vector<uint8_t>(b.version1, b.version1 + 4), std::vector<uint8_t>(s.version1, s.version1 + 4));
        EXPECT_EQ(std::vector<uint8_t>(b.version2, b.version2 + 4), std::vector<uint8_t>(s.version2, s.version2 + 4));
        EXPECT_EQ(b.codeChar1, s.codeChar1);
        EXPECT_EQ(b.codeChar2, s.codeChar2);
        EXPECT_EQ(b.ext1, s.ext1);
        EXPECT_EQ(b.ext2, s.ext2);
    }
}

// Refused PDUs: each counts an error and leaves the record clear.
TEST_F(parser, refusedPdus) {
    // The first byte holds the type bit, the message count bit, the 4-bit id and 2 payload bits.
    // So 0x82 is type 1, 0x24 is id 9, 0x3C is id 15 and 0x40 announces two messages. In the
    // fourth case, 0x80 in byte 8 sets the reserved bit 64.
    const struct {
        std::vector<uint8_t> pdu;
        const char* text;
    } cases[] = {
        {{0x82, 0x92, 0x04, 0x8D, 0x14, 0, 0, 0, 0, 0}, "invalid PDU type received 1"},
        {{0x24, 0, 0, 0, 0, 0, 0, 0, 0x40, 0}, "invalid plid received 9"},  // the alert
        {{0x3C, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "invalid plid received 15"},
        {{0x02, 0x92, 0x04, 0x8D, 0x14, 0, 0, 0, 0x80, 0}, "invalid reserved bit value received 1"},
        // Two station ids: 2 + 36 + 36 bits.
        {{0x40, 0, 0, 0, 0, 0, 0, 0, 0, 0}, "payload is exceeding more than allocated( 74 > 63)"},
    };
    coreLogCapture capture;
    uint32_t n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Filled with a pattern, so that the zero found below must come from the parser and not
        // from an earlier state.
        memset(static_cast<void*>(&got), 0x5A, sizeof got);
        EXPECT_EQ(siscpd_parse(c.pdu.data(), &got), 2);
        EXPECT_TRUE(capture.has(c.text));
        EXPECT_EQ(got.alfn, 0u) << "cleared first";
        ++n;
        EXPECT_EQ(siscpd_parseStats().errors, n);
    }
    // A refused PDU counts as parsed but not as accepted.
    EXPECT_EQ(siscpd_parseStats().parsed, n);
    EXPECT_EQ(siscpd_parseStats().accepted, 0u);

    // What the encoder sends for an alert is refused too.
    const uint8_t frame[8] = {1, 2, 3, 4, 5, 6, 7, 0xC0};
    // The alert is handed to the encoder first, so that there is one to send. Inside roundTrip the
    // encoding must succeed; the 2 is the parser's refusal.
    siscpd_setPendingAlert(sent.siscpdStatePtr, frame, 1);
    EXPECT_EQ(roundTrip(10), 2);
}

// Faults a decoder finds are counted and reported; the PDU is accepted all the same.
TEST_F(parser, decoderFaults) {
    coreLogCapture capture;
    // The rows run on one parser without a reset, so their order counts. The empty row sends
    // nothing: it names a second message logged by the PDU before it, where 33 is the 6 header
    // bits plus the 27 of the payload.
    const struct {
        std::vector<uint8_t> pdu;
        const char* text;
    } cases[] = {
        // Service information of category 2: its width is not used up.
        {pduWriter::lone(6, pduWriter().put(2, 2), 27), "unable to process service information msg"},
        {{}, "station service info message index is wrong current (9) != 33 (expected)"},
        {pduWriter::lone(7, pduWriter().put(12, 6).put(0xFFFF, 16), 22), "invalid param index 12"},
        // A station message frame 3 without frames 1 and 2.
        {pduWriter::lone(5, pduWriter().put(3, 5).put(0, 2).put(0, 3).chars("abcdef", 6), 58),
         "unable to collect station message frame no. mismatch [ current(3) != 0 or current(3) != expected(0)"},
        {pduWriter::lone(8, pduWriter().put(2, 4).put(1, 1).put(0, 5).chars("abcdef", 6), 58),
         "unable to collect universal slogan. frame no. mismatch [ current(2) != 0 or current(2) != expected(0)"},
        {pduWriter::lone(5, pduWriter().put(0, 5).put(0, 2).put(0, 1).put(3, 3).put(4, 8).put(0, 7).chars("abcd", 4), 58),
         "txt encode type (3) is not supported"},
    };
    uint32_t errors = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        if (!c.pdu.empty()) {
            EXPECT_EQ(siscpd_parse(c.pdu.data(), &got), 1);
        }
        EXPECT_TRUE(capture.has(c.text));
        // Counted for the empty row too, since the service PDU before it gives two errors.
        ++errors;
    }
    EXPECT_EQ(siscpd_parseStats().errors, errors);
    // None of these faults makes the parser refuse the PDU.
    EXPECT_EQ(siscpd_parseStats().accepted, siscpd_parseStats().parsed);
}

TEST_F(parser, stationMessageWithAWrongChecksumIsNotDelivered) {
    setText(sent.stationMsg.msg, 196, "News at 10");  // frames of 4 and 6 characters
    sent.payloads = {1, {7, -1}};
    uint8_t frames[3][SIS_PDU_BYTES];
    // Two frames hold the text. The third is frame 0 of the next cycle, whose arrival closes the
    // first one and brings its checksum to the test.
    for (auto& f : frames) ASSERT_EQ(siscpd_create(sent, f), 1);
    // The second frame's characters start at byte 2, so byte 5 is its fourth: the blank before
    // "10" turns into '!'.
    frames[1][5] ^= 0x01;  // one bit of a character in the second frame
    coreLogCapture capture;
    for (auto& f : frames) ASSERT_EQ(siscpd_parse(f, &got), 1);
    EXPECT_EQ(got.stationMsg.msg[0], 0);
    bool reported = false;
    // Matches the start of the text only, which leaves the two checksum values open.
    for (const std::string& t : capture.texts()) reported |= t.rfind("station msg checksum mismatch rcvd (", 0) == 0;
    EXPECT_TRUE(reported);
    EXPECT_EQ(siscpd_parseStats().errors, 1u);
    // The undamaged message of the next cycle is delivered.
    for (int i = 0; i < 2; ++i) ASSERT_EQ(roundTrip(7), 1);
    EXPECT_STREQ(got.stationMsg.msg, "News at 10");
}

// Frame numbers allow 16 frames of 6 characters, far more than a universal name's 12:
// the characters past them are dropped and counted, never written past the field.
TEST_F(parser, universalNameCollectorStopsAtItsField) {
    coreLogCapture capture;
    const std::string letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    for (uint32_t frame = 0; frame < 16; ++frame) {
        pduWriter payload;
        payload.put(frame, 4).put(0, 1);
        if (frame == 0) {
            // Both branches write 5 bits, so the characters start at the same bit in every frame.
            payload.put(0, 3).put(0, 1).put(1, 1);
        } else {
            payload.put(0, 5);
        }
        // The start is at most 18, so there are always six letters left of the 26. Frames 0 and 1
        // give "ABCDEF" and "GHIJKL", which fill the name.
        payload.chars(letters.substr((6 * frame) % 20, 6), 6);
        const std::vector<uint8_t> pdu = pduWriter::lone(8, payload, 58);
        ASSERT_EQ(siscpd_parse(pdu.data(), &got), 1);
    }
    pduWriter next;
    // A new frame 0 ends the collection, and the name gathered so far is delivered with it.
    next.put(0, 4).put(0, 1).put(0, 3).put(0, 1).put(0, 1).chars("KZVR", 6);
    memset(static_cast<void*>(&got), 0, sizeof got);
    ASSERT_EQ(siscpd_parse(pduWriter::lone(8, next, 58).data(), &got), 1);
    EXPECT_STREQ(got.unvStnNameShort.name, "ABCDEFGHIJKL");
    EXPECT_EQ(got.stnNameLong[0], 0) << "the field behind the name is untouched";
    // Frames 0 and 1 fill the 12 characters; each of the frames 2 to 15 is over the limit and
    // reports once, which makes 14.
    EXPECT_EQ(capture.count("unable to collect unv station name short. text exceeds 12 characters"), 14u);
    EXPECT_EQ(siscpd_parseStats().errors, 14u);
}

}  // namespace
