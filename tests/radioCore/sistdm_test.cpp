// Station information per block through the core: the multiplexer's part is played by
// the test, which queues PIDS indications for chosen blocks and collects the responses.
// The response fields, the ALFN bits of FM and AM, refused indications, the alert
// schedules, the leap-second announcement, the identity parameters and the location.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "radioCore/alfnTime.h"
#include "radioCore/coretx.h"
#include "radioCore/eexpc.h"
#include "radioCore/eexpxState.h"
#include "radioCore/sistcm.h"
#include "radioCore/sistdm.h"
#include "coreHarness.h"
#include "sisTestDecoder.h"
#include "sisTestRecords.h"

namespace {

// The length is kept apart from the words so that a test can announce a size other than the 20
// bytes that words holds, as refusedIndications does with 16.
struct indication {
    uint32_t length;
    uint32_t words[5];
};
// Both lists are file-level because the replaced steps are plain functions that cannot reach the
// fixture. They outlive a test, so SetUp empties them.
std::vector<indication> pending;
std::vector<std::vector<uint8_t>> responses;  // internal messages {id, length, body}

// In place of the multiplexer's indication step: the test names the blocks.
int queueIndications(eexpxState_t* state, EEXPX_IO_t*) {
    // This step stands where the multiplexer's would run, so it also empties the multiplexer's
    // timing queue; otherwise entries could pile up from call to call.
    queueReleaseAll(&state->smx.timingQueue);
    for (const indication& i : pending) eexpc_queueDerivedMsg(&state->sis.sisQueue, INT_MSG_SIS_PIDS_IND, i.length, i.words);
    // An indication is delivered in one call only. The calls made for commands then find the list
    // empty and add nothing to the counters the tests read.
    pending.clear();
    return 1;
}

// In place of the multiplexer's response step: the responses are kept for the test.
int collectResponses(eexpxState_t* state, EEXPX_IO_t*) {
    queueHalf_t& derived = state->smx.responseQueue.half[QUEUE_DERIVED];
    for (uint32_t slot = 0; slot < MODULE_QUEUE_SLOTS; ++slot) {
        const uint8_t* msg = derived.slot[slot];
        // A free slot is null and may lie between used ones, so the scan goes on instead of
        // stopping.
        if (!msg) continue;
        uint32_t length = 0;
        memcpy(&length, msg + 4, 4);
        // The length word at byte 4 counts the body alone, hence the 8 bytes added for the id and
        // length words. The copy has to be made before the slot is released.
        responses.emplace_back(msg, msg + 8 + length);
        queueReleaseSlot(&state->smx.responseQueue, QUEUE_DERIVED, slot);
    }
    return 1;
}

// Sign-extends a 22-bit two's complement value: bit 21 is the sign, and 0x400000 is 2 to the power
// 22. So 0x3A1000 is 3805184, and less 4194304 gives -389120.
int32_t signed22(uint32_t v) { return v & 0x200000u ? static_cast<int32_t>(v) - 0x400000 : static_cast<int32_t>(v); }

// A test calls core.init itself, with or without an edited image, and then asks for blocks.
// indicate makes one core call, pdu checks the response around the PDU, and decoded, messageIds
// and parameter build on that. SetUp only replaces the two steps, so they are in place before the
// session is created.
class pids : public testing::Test {
protected:
    void SetUp() override {
        pending.clear();
        responses.clear();
        override.modules.steps[2] = queueIndications;
        override.modules.steps[5] = collectResponses;
    }

    // One indication in one call: the response message, or empty.
    std::vector<uint8_t> indicate(uint32_t alfn, uint32_t blockCount, uint32_t chanId = SMX_PIDS,
                                  uint32_t length = SMX_CHAN_IND_SIZE) {
        // The last two words, alfn + 7 and 10, are there to be recognised: pdu expects them back
        // unchanged in the response.
        pending.push_back({length, {chanId, alfn, blockCount, alfn + 7, 10}});
        // Cleared just before the call, so that what is found afterwards belongs to this
        // indication.
        responses.clear();
        EXPECT_EQ(core.callEmpty(), 1);
        EXPECT_LE(responses.size(), 1u);
        return responses.empty() ? std::vector<uint8_t>() : responses[0];
    }
    // The PDU of the block's response; checks the response around it.
    std::vector<uint8_t> pdu(uint32_t alfn, uint32_t blockCount) {
        const std::vector<uint8_t> rsp = indicate(alfn, blockCount);
        EXPECT_EQ(rsp.size(), 8u + SIS_PIDS_RSP_SIZE);
        // EXPECT does not leave the function, so a response of the wrong size has to be turned
        // away here, before the reads at fixed offsets below.
        if (rsp.size() != 8u + SIS_PIDS_RSP_SIZE) return {};
        // The id and length words come first, then the five words of the indication. The length
        // 106 is 96 bytes ahead of the PDU and 10 bytes of PDU.
        const uint32_t expected[] = {INT_MSG_SIS_PIDS_RSP, 106, SMX_PIDS, alfn, blockCount, alfn + 7, 10};
        for (uint32_t i = 0; i < 7; ++i) EXPECT_EQ(wordAt(rsp, 4 * i), expected[i]) << "word " << i;
        // The body bytes from 20 up to 92 must be zero, which is 18 words; the word at 92 then
        // gives the PDU's size of 10, and the PDU itself starts at 96.
        for (uint32_t at = 8 + 20; at < 8 + 92; at += 4) EXPECT_EQ(wordAt(rsp, at), 0u) << "offset " << at - 8;
        EXPECT_EQ(wordAt(rsp, 8 + 92), 10u);
        std::vector<uint8_t> bytes(rsp.begin() + 8 + 96, rsp.end());
        EXPECT_TRUE(sisTestDecode(bytes.data()).crcOk);
        return bytes;
    }
    // A failed pdu gives an empty vector, which becomes an empty decoded PDU. Callers that index
    // messages must check the count first.
    sisTestPdu decoded(uint32_t alfn, uint32_t blockCount) {
        const std::vector<uint8_t> bytes = pdu(alfn, blockCount);
        return bytes.empty() ? sisTestPdu{} : sisTestDecode(bytes.data());
    }
    std::vector<uint32_t> messageIds(uint32_t alfn, uint32_t blockCount) {
        std::vector<uint32_t> ids;
        for (const sisTestMsg& m : decoded(alfn, blockCount).messages) ids.push_back(m.msgId);
        return ids;
    }
    // Returns the body of the first message put out by the call, or an empty one, without
    // comparing the id.
    std::vector<uint8_t> command(uint32_t id, const std::vector<uint8_t>& body = {}) {
        coreIoBuilder in;
        in.add(EEXPX_TO_EXPORTER, id, body);
        EXPECT_EQ(core.call(in), 1);
        return core.messages().empty() ? std::vector<uint8_t>() : core.messages()[0].body;
    }
    // The record takes pending before present, the reverse of the parameters here. The parameter
    // pending also hides the list of indications of the same name. The -300 returns in parameter
    // 3, which leapSecondAnnouncement checks.
    void setTime(int32_t present, int32_t pending, int32_t lock, gpsLocation_t location = {}) {
        const timeInfo_t time{pending, present, -300, 1, 0, 2, lock, location};
        EXPECT_EQ(wordAt(command(EEXPX_SIS_MSG_SET_TIME_INFO, bytesOf(time)), 0), 1u);
    }
    // The parameter index and value of the block's only message.
    std::pair<uint32_t, uint32_t> parameter(uint32_t alfn) {
        const sisTestPdu d = decoded(alfn, 0);
        if (d.messages.size() != 1 || d.messages[0].msgId != SIS_TEST_PARAMETER) return {99, 0};
        return {d.messages[0].field(0, 6), d.messages[0].field(6, 16)};
    }

    // Members are destroyed in reverse order, so the override declared first is still there when
    // the session goes.
    coreModuleOverride override;
    coreSession core;
};

TEST_F(pids, fmBlocksCarryTheScheduleAndTheAlfnBits) {
    ASSERT_EQ(core.init(), 1);  // schedule: station id in even blocks, the ALFN in odd ones
    const uint32_t alfn = 0x12345678;
    uint32_t alfnFromBits = 0;
    for (uint32_t block = 0; block < 16; ++block) {
        SCOPED_TRACE(block);
        const sisTestPdu d = decoded(alfn, block);
        ASSERT_EQ(d.messages.size(), 1u);
        if (block % 2 == 0) {
            EXPECT_EQ(d.messages[0].msgId, uint32_t{SIS_TEST_STATION_ID});
            EXPECT_EQ(sisTestCountry(d.messages[0]), "US");
            EXPECT_EQ(sisTestFccId(d.messages[0]), 0x1234u);
        } else {
            EXPECT_EQ(d.messages[0].msgId, uint32_t{SIS_TEST_ALFN});
            EXPECT_EQ(d.messages[0].field(0, 32), alfn);
        }
        // Block n carries bits 2n + 1 and 2n of the ALFN. For block 3 the shift is 6, and the low
        // byte 0x78 gives 1. The sixteen pairs put together make the full 32 bits.
        EXPECT_EQ(d.alfnBits, (alfn >> (2 * block)) & 3u);
        alfnFromBits |= d.alfnBits << (2 * block);
        // No time information has been set so far, so the lock bit stays 0 until setTime below
        // reports a lock.
        EXPECT_EQ(d.timeLocked, 0u);
    }
    EXPECT_EQ(alfnFromBits, alfn);
    EXPECT_EQ(decoded(alfn, 5).alfnBits, 1u);  // bits 11 and 10 of 0x12345678

    setTime(0, 0, 1);
    EXPECT_EQ(decoded(alfn + 1, 0).timeLocked, 1u);
    const std::vector<uint8_t> status = command(EEXPX_SIS_MSG_STATUS);
    // The sixteen blocks of the loop, block 5 again and the one after setTime make 18. The
    // counters follow the result word, hence the 4 in the offset.
    EXPECT_EQ(wordAt(status, 4 + 4 * 0), 18u);  // indications
    EXPECT_EQ(wordAt(status, 4 + 4 * 2), 18u);  // PDUs built
}

// Eight blocks of two bits hold only 16 bits, so AM needs two ALFNs to send one. The first value
// is divisible by 4 and gives its upper half, 0x1234; the next one leaves a remainder of 1 and
// gives its lower half, 0x5679.
TEST_F(pids, amAlfnHalvesAndBlockPairs) {
    coreInitImage image;
    image.u32(coreInitImage::CORE_CFG, AM_HYBRID);
    ASSERT_EQ(core.init(image), 1);
    for (const uint32_t alfn : {0x12345678u, 0x12345679u}) {
        uint32_t half = 0;
        for (uint32_t block = 0; block < 8; ++block) half |= decoded(alfn, block).alfnBits << (2 * block);
        EXPECT_EQ(half, alfn % 4 == 0 ? 0x1234u : 0x5679u) << std::hex << alfn;
    }
    EXPECT_EQ(decoded(0x12345678, 0).alfnBits, 0u);
    coreLogCapture capture;
    // Block 7 is the last in AM, so 8 is refused here although the FM test uses it.
    EXPECT_TRUE(indicate(0x12345678, 8).empty());
    EXPECT_TRUE(capture.has("invalid block count(8) value"));
}

TEST_F(pids, refusedIndications) {
    ASSERT_EQ(core.init(), 1);
    coreLogCapture capture;
    EXPECT_TRUE(indicate(100, 0, SMX_PIDS, 16).empty());
    EXPECT_TRUE(capture.has("SIS: recv'd an invalid SMX ind, size: 20(v) vs 16(r)"));
    EXPECT_TRUE(indicate(100, 0, 3).empty());
    EXPECT_TRUE(capture.has("SIS: recv an invalid SMX LC 3 Ind"));
    EXPECT_TRUE(indicate(100, 16).empty());
    EXPECT_TRUE(capture.has("invalid block count(16) value"));
    // Block 15 is the last valid one, next to the 16 refused above, and shows that the refusals do
    // not stop later indications.
    EXPECT_EQ(pdu(100, 15).size(), 10u);
    const std::vector<uint8_t> status = command(EEXPX_SIS_MSG_STATUS);
    // The bad block count is in neither of the other two counters: 4 received are 2 refused for
    // size or channel, 1 with a bad block and 1 built.
    EXPECT_EQ(wordAt(status, 4), 4u);      // received
    EXPECT_EQ(wordAt(status, 8), 2u);      // refused for size or channel
    EXPECT_EQ(wordAt(status, 12), 1u);     // built
}

TEST_F(pids, alertSchedules) {
    // The ids in braces are those expected in one block, in PDU order; 9 is an alert frame. Blocks
    // without an alert keep other messages, and there are 4 of those in both modes.
    const struct {
        uint32_t cfg;
        uint32_t easBlocks;
        std::vector<std::vector<uint32_t>> ids;  // message ids by block
    } cases[] = {
        {FM_HYBRID_MP1_TO_MP11, 12, {{1, 0}, {9}, {9}, {9}, {1, 4}, {9}, {9}, {9}, {1, 0}, {9}, {9}, {9}, {1, 6}, {9}, {9}, {9}}},
        {AM_HYBRID, 8, {{1, 0}, {9}, {6, 4}, {9}, {1, 6}, {9}, {7, 0}, {9}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.easBlocks);
        coreInitImage image;
        image.u32(coreInitImage::CORE_CFG, c.cfg).u32(coreInitImage::SIS_EAS_BLOCKS, c.easBlocks);
        ASSERT_EQ(core.init(image), 1);
        easAlert_t alert{};
        alert.numFrames = 3;
        // The first byte tells the frames apart: 0x10, 0x11 and 0x12.
        for (int f = 0; f < 3; ++f) alert.frame[f][0] = static_cast<uint8_t>(0x10 + f);
        // The alert service has to be known before the alert arrives, as an alert taken without it
        // does not become available for sending.
        command(EEXPX_SIS_MSG_SET_EAS_SERVICE_INFO, bytesOf(sisEasServiceInfo_t{300, 0x123, 1, {}}));
        command(EEXPX_SIS_MSG_EAS_ALERT, bytesOf(alert));
        std::vector<uint32_t> alertFrames;
        for (uint32_t block = 0; block < c.ids.size(); ++block) {
            const sisTestPdu d = decoded(1000, block);
            std::vector<uint32_t> ids;
            for (const sisTestMsg& m : d.messages) ids.push_back(m.msgId);
            EXPECT_EQ(ids, c.ids[block]) << "block " << block;
            if (ids.size() == 1 && ids[0] == SIS_TEST_ALERT) alertFrames.push_back(d.messages[0].field(0, 8));
        }
        // The setting counts blocks out of 16. FM expects 12 / (16 / 16) = 12 alert blocks, AM
        // with its 8 blocks 8 / (16 / 8) = 4.
        EXPECT_EQ(alertFrames.size(), c.easBlocks / (16 / c.ids.size()));
        // The frames go round in order for as long as alert blocks remain: the four of AM carry
        // 0x10, 0x11, 0x12 and 0x10 again.
        for (size_t i = 0; i < alertFrames.size(); ++i) EXPECT_EQ(alertFrames[i], 0x10 + i % 3);
        command(EEXPX_SIS_MSG_EAS_CANCEL);
        // After the cancel an odd block carries the ALFN again, as the schedule has it.
        EXPECT_EQ(messageIds(1001, 1), std::vector<uint32_t>{SIS_TEST_ALFN});
        ASSERT_EQ(core.close(), 1);
    }
}

TEST_F(pids, leapSecondAnnouncement) {
    // The days are counted from 1 January: 181 is 30 June in 2009, 182 is 30 June in the leap year
    // 2008, and 365 is 31 December 2009. The change is expected at the next of these half-year
    // ends, so March leads to June and August to December.
    uint32_t march2009 = 0, august2009 = 0, march2008 = 0, day181 = 0, day365 = 0, day182of2008 = 0;
    ASSERT_EQ(alfnFromGpsTime(2009, 70, 12, 0, 0, 0, &march2009), 1);
    ASSERT_EQ(alfnFromGpsTime(2009, 220, 12, 0, 0, 0, &august2009), 1);
    ASSERT_EQ(alfnFromGpsTime(2008, 70, 12, 0, 0, 0, &march2008), 1);
    ASSERT_EQ(alfnFromGpsTime(2009, 181, 23, 59, 58, 0, &day181), 1);
    ASSERT_EQ(alfnFromGpsTime(2009, 365, 23, 59, 58, 0, &day365), 1);
    ASSERT_EQ(alfnFromGpsTime(2008, 182, 23, 59, 58, 0, &day182of2008), 1);
    // From the start of GPS time on 6 January 1980 this is 930441598 seconds. At 44100 / 65536
    // frames a second that makes about 626105872.7, which becomes 626105873.
    EXPECT_EQ(day181, 626105873u);  // 30 June 2009 23:59:58
    // A leapAlfn of 0 means that no moment is announced and leaves out the checks after the leap
    // second. The case with a second taken away still expects both counts in parameter 0. There 15
    // pending and 14 present would be 0x0F0E, or 3854.
    const struct {
        const char* name;
        int32_t present, pending, lock;
        uint32_t alfn;
        uint32_t leapAlfn;
        uint32_t sent;  // parameter 0: pending, present
    } cases[] = {
        {"March", 14, 15, 1, march2009, day181, (15u << 8) | 14},
        {"August", 14, 15, 1, august2009, day365, (15u << 8) | 14},
        {"leap year", 14, 15, 1, march2008, day182of2008, (15u << 8) | 14},
        {"no change", 15, 15, 1, march2009, 0, 0},
        {"not locked", 14, 15, 0, march2009, 0, 0},
        {"a second taken away", 15, 14, 1, march2009, 0, (14u << 8) | 15},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        coreInitImage image;
        // With payload 9 alone in each block, a PDU holds the single message that parameter asks
        // for.
        for (uint32_t block = 0; block < 16; ++block) setSisEntry(image, block, 1, 9);
        // With both identity flags off, the indexes run from 0 to 3 and start again, which the
        // fixed sequence of requests below relies on.
        image.byte(coreInitImage::SIS_ID_BLOCK + SIS_ID_ENABLE_A, 0).byte(coreInitImage::SIS_ID_BLOCK + SIS_ID_ENABLE_B, 0);
        ASSERT_EQ(core.init(image), 1);
        setTime(c.present, c.pending, c.lock);
        // The ALFN is split into 16-bit halves: 626105873 is 0x25519E11, so index 1 holds 0x9E11
        // and index 2 holds 0x2551. In index 3, the 11 low bits of -300 are 1748, and shifted by 5
        // with the low bits 10 they give 55946.
        const std::pair<uint32_t, uint32_t> expected[] = {
            {0, c.sent}, {1, c.leapAlfn & 0xFFFF}, {2, c.leapAlfn >> 16}, {3, ((static_cast<uint32_t>(-300) & 0x7FF) << 5) | (2 << 2) | 2}};
        for (const auto& e : expected) EXPECT_EQ(parameter(c.alfn), e);
        if (c.leapAlfn != 0) {
            // Announced until six hours after the leap second, by which time the exporter
            // has told the new count.
            EXPECT_EQ(parameter(c.leapAlfn + SIS_LEAP_HOLD_ALFN).second, c.sent);
            setTime(c.pending, c.pending, 1);
            // One frame past the hold the ALFN halves are back to 0. The request before it used up
            // index 0, so the indexes go on from 1.
            EXPECT_EQ(parameter(c.leapAlfn + SIS_LEAP_HOLD_ALFN + 1), std::make_pair(1u, 0u));
            EXPECT_EQ(parameter(c.leapAlfn + SIS_LEAP_HOLD_ALFN + 1), std::make_pair(2u, 0u));
            // Asked for only to pass index 3, so that the next request gives index 0.
            parameter(c.leapAlfn + SIS_LEAP_HOLD_ALFN + 1);
            const uint32_t now = static_cast<uint32_t>(c.pending);
            // Both bytes now hold the new count; for 15 that is 0x0F0F.
            EXPECT_EQ(parameter(c.leapAlfn + SIS_LEAP_HOLD_ALFN + 1), std::make_pair(0u, (now << 8) | now));
        }
        ASSERT_EQ(core.close(), 1);
    }
}

TEST_F(pids, identityParameters) {
    coreInitImage image;
    for (uint32_t block = 0; block < 16; ++block) setSisEntry(image, block, 1, 9);
    image.byte(coreInitImage::SIS_ID_BLOCK + SIS_ID_ENABLE_A, 0).byte(coreInitImage::SIS_ID_BLOCK + SIS_ID_ENABLE_B, 0);
    ASSERT_EQ(core.init(image), 1);
    const auto cycle = [&](int n) {
        std::vector<std::pair<uint32_t, uint32_t>> params;
        for (int i = 0; i < n; ++i) params.push_back(parameter(2000));
        return params;
    };
    std::vector<std::pair<uint32_t, uint32_t>> params = cycle(4);
    EXPECT_EQ(params[3].first, 3u);
    // This request uses up index 0, which is why the cycle after the command begins at 1.
    EXPECT_EQ(parameter(2000).first, 0u) << "only indexes 0 to 3 without the identity flags";

    idInfo_t id{};
    memcpy(id.version1, "4.2", 3);
    id.ext1 = 5;
    id.valid1 = 1;
    EXPECT_EQ(wordAt(command(EEXPX_SIS_MSG_SET_ID_INFO, bytesOf(id)), 0), 1u);
    params = cycle(7);  // from index 1 on
    std::vector<uint32_t> indexes;
    for (const auto& p : params) indexes.push_back(p.first);
    EXPECT_EQ(indexes, (std::vector<uint32_t>{1, 2, 3, 6, 9, 11, 0}));
    // A version's first part starts at bit 11, its second at bit 6 and its third at bit 1, while
    // the fourth goes into index 11. So 1.8.0 is 2048 + 512 = 2560.
    EXPECT_EQ(params[3].second, (1u << 11) | (8u << 6));     // block A version 2: 1.8.0
    EXPECT_EQ(params[4].second, (4u << 11) | (2u << 6));     // block B version 1: 4.2.0
    EXPECT_EQ(params[5].second, (31u << 6) | (5u << 3) | 1u);  // parts 4: 0 and 31, extensions 5 and 1

    memcpy(id.version2, "1.2.3.4.5", 9);
    memcpy(id.code, "Z", 1);
    id.ext2 = 2;
    id.valid2 = 1;
    command(EEXPX_SIS_MSG_SET_ID_INFO, bytesOf(id));
    params = cycle(12);
    // Values have 16 bits, so 0xFFFFFFFF can only mean that an index was not sent. With index 4
    // off, twelve requests are enough to go round all the others.
    std::vector<uint32_t> values(12, 0xFFFFFFFF);
    for (const auto& p : params) values[p.first] = p.second;
    // A code of one letter is filled up with a blank.
    EXPECT_EQ(values[8], (uint32_t{'Z'} << 8) | ' ');
    EXPECT_EQ(values[10], (1u << 11) | (2u << 6) | (3u << 1));
    // The fourth part of 1.2.3.4.5 is 4, and ext1 is still 5 from the first command: 256 + 40 + 2
    // = 298.
    EXPECT_EQ(values[11], (4u << 6) | (5u << 3) | 2u);
    EXPECT_EQ(values[4], 0xFFFFFFFFu) << "index 4 stays off";
}

TEST_F(pids, locationIsAValidPlaceFromTheStart) {
    coreInitImage image;
    for (uint32_t block = 0; block < 16; ++block) setSisEntry(image, block, 1, 4);
    ASSERT_EQ(core.init(image), 1);
    const auto latitudeDegrees = [&] {
        const sisTestPdu d = decoded(3000, 0);
        EXPECT_EQ(d.messages.at(0).field(0, 1), 1u) << "a latitude";
        // Latitude and longitude take turns, so the longitude is fetched too; the next call of the
        // lambda then starts with a latitude again.
        decoded(3000, 1);  // the longitude
        // The field counts in steps of 1/8192 degree. Such fractions are exact in a double, so the
        // tests can compare with EXPECT_EQ.
        return signed22(d.messages.at(0).field(1, 22)) / 8192.0;
    };
    const double builtIn = latitudeDegrees();
    EXPECT_LE(std::fabs(builtIn), 90.0);
    coreLogCapture capture;
    // Both degree fields are 0, which counts as no location even though the minutes are set; the
    // built-in place goes on being sent.
    setTime(0, 0, 1, gpsLocation_t{0, 30.0f, 'N', {}, 0, 10.0f, 'E', {}, 5.0f, 0});
    EXPECT_EQ(latitudeDegrees(), builtIn);
    EXPECT_TRUE(capture.has("SIS: no location received, sending 39 12.8765 N 11 58.1234 W 123.45 m"));
    setTime(0, 0, 1, gpsLocation_t{47, 30.0f, 'S', {}, 8, 10.0f, 'E', {}, 5.0f, 0});
    // 47 degrees 30 minutes south is -47.5, sent as -389120 in 22 bits.
    EXPECT_EQ(latitudeDegrees(), -47.5);
}

}  // namespace
