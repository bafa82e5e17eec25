// The GPS receiver's binary protocol: golden set-up frames, the scanner on split, bad and
// noisy input, acknowledgements with their time-out, and the navigation record.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakeClock.h"
#include "timeKeeper/gpsReceiver.h"

namespace {

using bytes = std::vector<uint8_t>;

// A frame as the receiver sends it.
bytes frameOf(const bytes& payload) {
    // The checksum is the plain sum of the payload bytes, cut to 15 bits and sent high byte first.
    // The set-up payload A6 00 02 followed by zeros gives 0xA6 + 0x02 = 0xA8.
    int sum = 0;
    for (const uint8_t b : payload) sum += b;
    sum &= 0x7FFF;
    // The length is big-endian and counts the payload alone, so a frame is eight bytes longer than
    // it: two start bytes, two of length, two of checksum and two end bytes.
    bytes frame = {0xA0, 0xA2, static_cast<uint8_t>(payload.size() >> 8), static_cast<uint8_t>(payload.size())};
    frame.insert(frame.end(), payload.begin(), payload.end());
    frame.insert(frame.end(), {static_cast<uint8_t>(sum >> 8), static_cast<uint8_t>(sum), 0xB0, 0xB3});
    return frame;
}

bytes ackOf(uint8_t id) { return frameOf({gpsReceiver::msgAck, id}); }
bytes nakOf(uint8_t id) { return frameOf({gpsReceiver::msgNak, id}); }

bytes concat(std::initializer_list<bytes> parts) {
    bytes all;
    for (const bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

gpsParseResult parse(gpsReceiver& gps, const bytes& data) {
    return gps.parseGpsBytes(data.data(), static_cast<int>(data.size()));
}

bytes nextInit(gpsReceiver& gps) {
    // The receiver hands out a pointer, and the bytes are copied at once so that a later call on
    // the same receiver cannot change a frame already collected. A length of 0 or less becomes an
    // empty vector, which the tests read as nothing to send.
    const uint8_t* frame = nullptr;
    const int length = gps.nextInitMessage(&frame);
    return length > 0 ? bytes(frame, frame + length) : bytes{};
}

// A geodetic navigation payload of the full 91 bytes.
bytes geodetic(uint8_t navTypeLow) {
    bytes payload(91, 0);
    payload[0] = gpsReceiver::msgGeodetic;
    // The low byte of the navigation type, from which the fix quality follows. Every byte but this
    // one and the kind is 0 until a test fills it.
    payload[4] = navTypeLow;
    return payload;
}

traceLevel quiet{0};

}  // namespace

// Each pass takes one frame, checks that asking again yields nothing, and then acknowledges it.
// The acknowledgement lets the next step out, so the loop ends by itself once the sequence has run
// out.
TEST(gpsReceiver, setUpSequenceSendsThirteenGoldenStepsThenEnds) {
    fakeClock clock;
    gpsReceiver gps;
    gps.resetGps(&quiet, 0);
    std::vector<bytes> sent;
    for (bytes frame = nextInit(gps); !frame.empty(); frame = nextInit(gps)) {
        sent.push_back(frame);
        EXPECT_TRUE(nextInit(gps).empty()) << "nothing more while the step awaits its acknowledgement";
        parse(gps, ackOf(gpsReceiver::msgSetMessageRate));
    }
    ASSERT_EQ(sent.size(), 13u);
    EXPECT_EQ(sent[0], (bytes{0xA0, 0xA2, 0x00, 0x08, 0xA6, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xA8,
                              0xB0, 0xB3}));
    // The checksums follow the fields: 0xA6 + 0x01 + 0x34 = 0xDB here, and 0xA6 + 0x29 + 0x01 =
    // 0xD0 in the last step.
    EXPECT_EQ(sent[11], (bytes{0xA0, 0xA2, 0x00, 0x08, 0xA6, 0x01, 0x34, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                               0xDB, 0xB0, 0xB3}));
    EXPECT_EQ(sent[12], (bytes{0xA0, 0xA2, 0x00, 0x08, 0xA6, 0x00, 0x29, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00,
                               0xD0, 0xB0, 0xB3}));
    // Byte 6 of the frame is payload byte 2, the number of the message whose rate the step sets.
    // Steps 1 and 2 both address message 2, so this byte alone cannot tell them apart.
    const uint8_t quieted[] = {2, 2, 4, 7, 8, 9, 27, 28, 29, 30, 31};
    for (size_t k = 0; k < 11; ++k) EXPECT_EQ(sent[k][6], quieted[k]) << "step " << k + 1;
    EXPECT_EQ(gps.initPhase(), 2);
}

TEST(gpsReceiver, refusedOrUnansweredStepIsRetriedThreeTimesThenSkipped) {
    fakeClock clock;
    gpsReceiver gps;
    gps.resetGps(&quiet, 0);
    // Four refusals of step 1: three retries, then step 2.
    for (int send = 0; send < 4; ++send) {
        const bytes frame = nextInit(gps);
        ASSERT_FALSE(frame.empty());
        EXPECT_EQ(frame[6], 2);
        parse(gps, nakOf(gpsReceiver::msgSetMessageRate));
        EXPECT_EQ(gps.ackStateOf(gpsReceiver::msgSetMessageRate), gpsReceiver::ackRefused);
    }
    EXPECT_EQ(nextInit(gps)[6], 2) << "step 2 sets the same message";
    EXPECT_EQ(nextInit(gps), bytes{});

    // Silence is seen only when a later frame arrives.
    clock.advanceUs(2001000);
    EXPECT_EQ(nextInit(gps), bytes{}) << "no frame yet, still awaiting";
    // A frame of kind 7 acknowledges nothing, but parsing it runs the time-out check. That marks
    // the step timed out, takes it off the awaiting count and lets nextInitMessage send it again.
    parse(gps, frameOf({7, 0, 0}));
    EXPECT_EQ(gps.ackStateOf(gpsReceiver::msgSetMessageRate), gpsReceiver::ackTimedOut);
    EXPECT_EQ(gps.awaitingCount(), 0);
    EXPECT_EQ(nextInit(gps)[6], 2) << "the timed-out step is sent again";

    // Exactly 2000 ms is still in time.
    clock.advanceUs(2000000);
    // The wait is measured from the resend above, not from the first send of step 2, which is 4001
    // ms back by now.
    parse(gps, frameOf({7, 0, 0}));
    EXPECT_EQ(gps.ackStateOf(gpsReceiver::msgSetMessageRate), gpsReceiver::ackAwaiting);
    EXPECT_EQ(gps.awaitingCount(), 1);
}

TEST(gpsReceiver, acknowledgementsWithoutPendingSendChangeNothing) {
    fakeClock clock;
    gpsReceiver gps;
    gps.resetGps(&quiet, 0);
    nextInit(gps);
    // The frame just sent is pending under the rate message, so an answer naming the geodetic
    // message matches no send. It must neither settle the pending entry nor create one of its own.
    parse(gps, ackOf(gpsReceiver::msgGeodetic));
    EXPECT_EQ(gps.ackStateOf(gpsReceiver::msgSetMessageRate), gpsReceiver::ackAwaiting);
    EXPECT_EQ(gps.ackStateOf(gpsReceiver::msgGeodetic), gpsReceiver::ackNone);
    EXPECT_EQ(gps.awaitingCount(), 1);

    parse(gps, ackOf(gpsReceiver::msgSetMessageRate));
    // The entry is settled by the acknowledgement before, so this refusal finds nothing pending.
    // Taking it would turn a finished step into a refused one.
    parse(gps, nakOf(gpsReceiver::msgSetMessageRate));
    EXPECT_EQ(gps.ackStateOf(gpsReceiver::msgSetMessageRate), gpsReceiver::ackReceived)
        << "a second answer with none pending is unexpected and ignored";
    EXPECT_EQ(gps.awaitingCount(), 0);
}

TEST(gpsReceiver, scannerFindsWholeFramesAndKeepsOnlyAStartedOne) {
    const bytes clock7 = frameOf({7, 1, 2, 3});
    bytes badSum = clock7;
    // The third byte from the end is the low checksum byte: 7 + 1 + 2 + 3 = 0x0D becomes 0x0C,
    // while the length and the end bytes stay right.
    badSum[badSum.size() - 3] ^= 1;
    bytes badEnd = clock7;
    badEnd.back() = 0xB4;
    bytes versionText(188, 0);
    versionText[0] = 6;  // software version: too long to keep, but a valid frame
    // The two lengths stand on either side of the scanner's limit: 188 counts as a message, while
    // 189 is passed over and the frame behind it is still found.
    const bytes longest = frameOf(versionText);
    const bytes tooLong = frameOf(bytes(189, 0));
    const bytes text = {'$', 'G', 'P', 'G', 'G', 'A', ',', '1', '\r', '\n'};

    struct scanCase {
        const char* what;
        bytes data;
        // Index of the first byte the caller has to keep and put in front of its next read. It
        // equals the size of the data when nothing is left over, and 0 when all of it is still
        // needed.
        int keepOffset;
        int messages;
    };
    // In the run of start bytes only the last 0xA0, at index 49, is followed by 0xA2 and can open
    // a frame. In the garbage case 10 + 12 + 2 + 10 + 12 = 46 bytes are used up, and the 0xA0
    // without its 0xA2 does not hide the second frame.
    const scanCase cases[] = {
        {"one frame", clock7, static_cast<int>(clock7.size()), 1},
        {"frame cut after its length", bytes(clock7.begin(), clock7.begin() + 6), 0, 0},
        {"text then a cut start", concat({text, {0x11, 0xA0}}), static_cast<int>(text.size()) + 1, 0},
        {"run of start bytes", concat({bytes(50, 0xA0), {0xA2}}), 49, 0},
        {"bad checksum", concat({badSum, clock7}), static_cast<int>(badSum.size() + clock7.size()), 1},
        {"bad end", concat({badEnd, clock7}), static_cast<int>(badEnd.size() + clock7.size()), 1},
        {"length 188", longest, static_cast<int>(longest.size()), 1},
        {"length 189", concat({tooLong, clock7}), static_cast<int>(tooLong.size() + clock7.size()), 1},
        {"length 0", concat({{0xA0, 0xA2, 0, 0}, clock7}), static_cast<int>(clock7.size()) + 4, 1},
        {"garbage between frames", concat({text, clock7, {0xA0, 0x00}, text, clock7}),
         static_cast<int>(2 * text.size() + 2 * clock7.size()) + 2, 2},
    };
    for (const scanCase& c : cases) {
        SCOPED_TRACE(c.what);
        gpsReceiver gps;
        const gpsParseResult result = parse(gps, c.data);
        EXPECT_EQ(result.keepOffset, c.keepOffset);
        EXPECT_EQ(result.messages, c.messages);
    }
}

TEST(gpsReceiver, frameSplitAcrossReadsIsParsedWhole) {
    gpsReceiver gps;
    const bytes frame = frameOf(geodetic(4));
    const bytes data = concat({{0x55, 0x66}, frame});
    for (size_t cut = 1; cut < data.size(); ++cut) {
        SCOPED_TRACE(cut);
        const bytes first(data.begin(), data.begin() + static_cast<long>(cut));
        const gpsParseResult head = parse(gps, first);
        EXPECT_EQ(head.messages, 0);
        // The frame starts at index 2. A cut at 1 or 2 leaves only noise, which is dropped whole;
        // a later cut leaves a started frame, kept from index 2.
        EXPECT_EQ(head.keepOffset, cut <= 2 ? static_cast<int>(cut) : 2);
        const bytes rest(data.begin() + head.keepOffset, data.end());
        EXPECT_EQ(parse(gps, rest).messages, 1);
        // Passing true clears the flag, so on this shared receiver each cut has to set it anew.
        EXPECT_TRUE(gps.navDataUpdated(true));
    }
}

TEST(gpsReceiver, keptPayloadsRespectTheirCapacity) {
    gpsReceiver gps;
    // A header of 0 means that no navigation payload has been kept yet.
    EXPECT_EQ(gps.navDataHeader(), 0);
    bytes oversized = geodetic(0);
    oversized.push_back(0);
    parse(gps, frameOf(oversized));
    EXPECT_FALSE(gps.navDataUpdated(false)) << "92 bytes do not fit the geodetic buffer";
    parse(gps, frameOf(geodetic(0)));
    EXPECT_TRUE(gps.navDataUpdated(false));
    EXPECT_EQ(gps.navDataHeader(), gpsReceiver::msgGeodetic);
    EXPECT_TRUE(gps.navDataUpdated(true));
    EXPECT_FALSE(gps.navDataUpdated(true));

    parse(gps, frameOf({52, 1, 2, 3}));
    ASSERT_NE(gps.messageBuffer(52), nullptr);
    // The stored length counts the kind byte too: 52 and three data bytes make 4.
    EXPECT_EQ(gps.messageBuffer(52)->length, 4);
    parse(gps, frameOf({99, 1}));
    EXPECT_EQ(gps.messageBuffer(99), nullptr) << "an unknown kind is not kept";
}

// The navigation record is read up to the HDOP, payload byte 89: a shorter payload would
// pass the last one's fields off as its own.
TEST(gpsReceiver, geodeticPayloadIsKeptOnlyWhenItHoldsEveryFieldRead) {
    const struct {
        size_t length;
        bool kept;
    } cases[] = {{3, false}, {89, false}, {90, true}, {91, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        gpsReceiver gps;
        bytes earlier = geodetic(4);
        // Each byte after the kind holds its own index, at most 90, so none equals the 0xEE that
        // fills the next payload, and fields taken from the wrong one show up in the record.
        for (size_t k = 1; k < earlier.size(); ++k) earlier[k] = static_cast<uint8_t>(k);
        parse(gps, frameOf(earlier));
        ASSERT_TRUE(gps.navDataUpdated(true));
        uint8_t before[gpsReceiver::navRecordSize];
        gps.getNavData(before);

        bytes next(c.length, 0xEE);
        next[0] = gpsReceiver::msgGeodetic;
        EXPECT_EQ(parse(gps, frameOf(next)).messages, 1) << "a whole frame all the same";
        EXPECT_EQ(gps.navDataUpdated(false), c.kept);
        // A payload that is turned down leaves the earlier one in place, with its length of 91.
        EXPECT_EQ(gps.messageBuffer(gpsReceiver::msgGeodetic)->length, c.kept ? static_cast<int>(c.length) : 91);
        uint8_t after[gpsReceiver::navRecordSize];
        gps.getNavData(after);
        EXPECT_EQ(bytes(after, after + sizeof after) == bytes(before, before + sizeof before), !c.kept);
    }
}

TEST(gpsReceiver, navigationRecordAndFixQuality) {
    fakeClock clock;
    gpsReceiver gps;
    bytes payload = geodetic(0);
    const std::pair<int, bytes> fields[] = {
        {1, {0x00, 0x01}},                // navigation valid
        {3, {0x02, 0x04}},                // navigation type: fix type 4
        {11, {0x07, 0xEA}},               // year 2026
        {13, {12, 13, 22, 7}},            // month, day, hour, minute
        {17, {0xEA, 0x60}},               // 60000 ms
        {19, {0x00, 0x00, 0x0F, 0xF0}},   // satellites
        {23, {0x17, 0xD7, 0x84, 0x00}},   // latitude
        {27, {0xCF, 0xC7, 0xC0, 0x01}},   // longitude
        {35, {0x00, 0x00, 0x30, 0x39}},   // altitude
        {89, {9}},                        // HDOP
    };
    for (const auto& [offset, value] : fields) std::copy(value.begin(), value.end(), payload.begin() + offset);
    parse(gps, frameOf(payload));

    uint8_t record[gpsReceiver::navRecordSize + 1];
    std::fill(std::begin(record), std::end(record), 0xEE);
    gps.getNavData(record);
    // The record has an order of its own: validity and type, satellites, position, altitude and
    // HDOP, then the time fields, moved from payload byte 11 to record byte 22. Values stay
    // big-endian, and byte 21 stays 0.
    const bytes expected = {0x00, 0x01, 0x02, 0x04, 0x00, 0x00, 0x0F, 0xF0, 0x17, 0xD7, 0x84, 0x00, 0xCF, 0xC7, 0xC0,
                            0x01, 0x00, 0x00, 0x30, 0x39, 9,    0,    0x07, 0xEA, 12,   13,   22,   7,    0xEA, 0x60};
    EXPECT_EQ(bytes(record, record + gpsReceiver::navRecordSize), expected);
    EXPECT_EQ(record[gpsReceiver::navRecordSize], 0xEE) << "nothing written past the record";
    EXPECT_EQ(gps.fixQuality(), 5);

    // Without a fix of four satellites: acquiring for 120 s, then no fix or a weak one.
    struct qualityCase {
        uint8_t navTypeLow;
        int64_t secondsAfterStart;
        int quality;
    };
    // The acquiring time includes its last second: type 3 after 120 s still gives 2, and one
    // second later 4, while type 0 then gives 3. 0x0B shares its low three bits with 3 and is
    // rated alike.
    const qualityCase cases[] = {{0, 0, 2}, {3, 120, 2}, {0, 121, 3}, {3, 121, 4}, {6, 121, 5}, {0x0B, 121, 4}};
    for (const qualityCase& c : cases) {
        SCOPED_TRACE(c.navTypeLow);
        // The clock runs on from case to case, so the acquiring time has to count from each fresh
        // receiver's own start.
        gpsReceiver fresh;
        parse(fresh, frameOf(geodetic(c.navTypeLow)));
        clock.advanceUs(c.secondsAfterStart * 1000000);
        fresh.getNavData(record);
        EXPECT_EQ(fresh.fixQuality(), c.quality);
    }
}

TEST(gpsReceiver, buildRefusesWhatCannotBeFramed) {
    gpsReceiver gps;
    uint8_t buffer[1000];
    const bytes payload(913, 1);
    // The frame would take 921 bytes and the buffer has 1000, so it is the payload length that is
    // refused, not the lack of room.
    EXPECT_EQ(gps.buildSirfFrame(buffer, sizeof buffer, payload.data(), 913), 0);
    EXPECT_EQ(gps.buildSirfFrame(buffer, sizeof buffer, payload.data(), 0), 0);
    // Eight payload bytes need 16 with their framing, one more than is offered.
    EXPECT_EQ(gps.buildSirfFrame(buffer, 15, payload.data(), 8), 0);
    EXPECT_EQ(gps.awaitingCount(), 0) << "a refused frame awaits nothing";
    EXPECT_EQ(gps.buildSirfFrame(buffer, sizeof buffer, payload.data(), 912), 920);
    EXPECT_EQ(gps.setMessageRate(buffer, 16, 0, 41, 99), 16);
    EXPECT_EQ(buffer[7], 30) << "the rate is capped at 30 s";
    // Building a frame is what starts the wait, even though nothing is sent here: the 912-byte
    // payload and the rate request make 2.
    EXPECT_EQ(gps.awaitingCount(), 2);
}
