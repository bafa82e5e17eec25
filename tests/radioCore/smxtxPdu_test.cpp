// One channel PDU: what goes where from the answers of the services and of the importer
// (a table of compositions), and the PDU control code word at its fixed bit positions,
// taken out again by an independent de-inserter for every word and PDU size.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "radioCore/bufferPool.h"
#include "radioCore/eexpxState.h"
#include "coreHarness.h"
#include "coreIo.h"
#include "coreResponders.h"
#include "pciDeinsert.h"
#include "smxSetup.h"

namespace {

// Builds the evenly spaced positions first, first + step, and so on, count of them. With (120,
// 184, 24) the last is 120 + 23 * 184 = 4352.
std::vector<uint32_t> everyBits(uint32_t first, uint32_t step, uint32_t count) {
    std::vector<uint32_t> positions;
    for (uint32_t j = 0; j < count; ++j) positions.push_back(first + j * step);
    return positions;
}

// Pins the control bit positions as literal numbers, so the round trip below can't pass on a
// spacing that the inserter and the de-inserter both get wrong. Small PDUs start at bit 120, which
// is byte 15. The 18272 byte PDU starts at byte 18272 - 3750 = 14522, which is bit 116176. A 469
// byte PDU carries 22 bits, not 24.
TEST(pciInsertion, bitPositions) {
    EXPECT_EQ(pciPositions(576), everyBits(120, 184, 24));
    EXPECT_EQ(pciPositions(576).back(), 4352u);
    EXPECT_EQ(pciPositions(18272), everyBits(116176, 1248, 24));
    EXPECT_EQ(pciPositions(469), everyBits(120, 160, 22));
    EXPECT_EQ(pciPositions(469).back(), 3480u);
}

TEST(pciInsertion, everyWordAndSizeComesBack) {
    // The fixed seed gives the same payload bytes on every run, so a failing size and word can be
    // reproduced.
    std::mt19937 random(14);
    const uint32_t sizes[] = {288, 469, 563, 576, 1152, 3000, 3750, 9056, 13664, 18272};
    for (uint32_t n : sizes) {
        for (uint32_t word : pciCodeWord) {
            std::vector<uint8_t> pdu(n);
            for (uint8_t& b : pdu) b = static_cast<uint8_t>(random());
            // The insertion works in place, so the input has to be copied before the call.
            const std::vector<uint8_t> original = pdu;
            smxtx_insertFlag(pdu.data(), n, word);
            // First byte that may change: 15 for the smaller sizes, otherwise 3750 bytes before
            // the end, for example 5306 for 9056.
            const uint32_t start = n <= 8999 ? 15 : n - 3750;
            EXPECT_TRUE(std::equal(pdu.begin(), pdu.begin() + start, original.begin())) << n << ": untouched before";
            const pciFound found = pciDeinsert(pdu);
            EXPECT_EQ(found.word, pciWordBits(word, n)) << n << " " << std::hex << word;
            // The 24 control bits take the room of three bytes, so the last three input bytes are
            // not expected back. For 469 only 466 whole bytes return. The size is asserted first
            // because the comparison below runs over found.data and must not read past the end of
            // original.
            ASSERT_EQ(found.data.size(), n == 469 ? 466u : n - 3) << n;
            EXPECT_TRUE(std::equal(found.data.begin(), found.data.end(), original.begin())) << n << " " << word;
            if (n == 469) {
                EXPECT_EQ(pdu[468] & 0xC0, 0) << "the last byte is right-aligned";
            }
        }
    }
}

// The multiplexer of one instance record in the pools, fed by hand.
class pduBuild : public testing::Test {
protected:
    void SetUp() override { ASSERT_NE(state, nullptr); }
    // Runs before the fixture's members are destroyed, so the pools still exist while the
    // multiplexer is torn down.
    void TearDown() override { smxtx_destroy(state); }
    // Starts the multiplexer for one carrier configuration. The core fields are set before
    // smxtx_init, and a channel missing from alloc keeps the zeros of the image, so it is inactive
    // with no share.
    void init(uint32_t cfg, const std::vector<smxChanAlloc>& alloc) {
        state->core.coreState.primaryCarrierCfg = cfg;
        state->core.amFlag = cfg >= 4 ? 1 : 0;
        smxState_t image{};
        for (const smxChanAlloc& a : alloc) {
            image.smxActChan[a.chan] = 1;
            image.smxCfg[a.chan] = smxChanCfg_t{a.mps, a.aas};
        }
        ASSERT_EQ(smxtx_init(&image, state), 1);
    }
    // An answer of a service as it waits in rspFifo: {id, length, body}.
    void pushService(uint32_t chan, const std::vector<uint8_t>& body) {
        // Left as a raw pointer because the FIFO takes the message over. The test never frees it;
        // the pool counts at the end of compositions show whether the consumer did.
        auto* msg = static_cast<uint8_t*>(bp_malloc(static_cast<uint32_t>(8 + body.size())));
        // The length word counts the body alone, without these 8 header bytes.
        const uint32_t words[2] = {INT_MSG_MPS_CHAN_RSP, static_cast<uint32_t>(body.size())};
        memcpy(msg, words, 8);
        memcpy(msg + 8, body.data(), body.size());
        ASSERT_EQ(eMsgFifoPush(&state->smx.rspFifo[chan], msg), 1);
    }
    // An importer answer as it waits in impFifo: the whole input record.
    void pushImporter(uint32_t chan, const std::vector<uint8_t>& body) {
        const std::vector<uint8_t> packet = clPacket(EEXPX_SMX_MSG_CHAN_DATA_RSP_ID, body);
        auto* msg = static_cast<uint8_t*>(bp_malloc(static_cast<uint32_t>(8 + packet.size())));
        // Here the length covers the whole packet built by clPacket, not just the body passed in.
        const uint32_t words[2] = {EEXPX_TO_IMPORTER_DATA, static_cast<uint32_t>(packet.size())};
        memcpy(msg, words, 8);
        memcpy(msg + 8, packet.data(), packet.size());
        ASSERT_EQ(eMsgFifoPush(&state->smx.impFifo[chan], msg), 1);
        // The message goes straight into the FIFO, so the channel's buffering mark has to be
        // cleared by hand as well.
        state->smx.buffering[chan] = 0;
    }

    corePoolState pools;
    // Borrowed from pools. It must stay declared after it, since members are initialised in
    // declaration order.
    eexpxState_t* state = pools.state;
};

std::vector<uint8_t> bytes(size_t n, uint8_t value) { return std::vector<uint8_t>(n, value); }

SMX_CHAN_IND_t on(int32_t chan) { return SMX_CHAN_IND_t{chan, 1000, 2, 1000, 0}; }

// MP5 with P1 shared by the MPS (500 bytes) and the importer (73), P3 the importer's.
TEST_F(pduBuild, compositions) {
    // Each block has its own fill value, and none is 0x22, so a misplaced, swapped or missing
    // block shows up in the comparison.
    const std::vector<uint8_t> s500 = bytes(500, 0x50), a100 = bytes(100, 0xA1), b50 = bytes(50, 0xB2),
                               c73 = bytes(73, 0xC7), rls20 = bytes(20, 0xD2), pids = bytes(10, 0xE0);
    struct placed {
        size_t at;
        std::vector<uint8_t> bytes;
    };
    const struct {
        const char* name;
        uint32_t chan;
        std::vector<uint8_t> service;   // none when empty
        std::vector<uint8_t> importer;  // none when empty
        // Streams are laid one after another from the start of their owner's share, while RLS ends
        // at byte 573: 20 bytes start at 553, 60 bytes at 513. In the row with the overlong
        // stream, 477 is one more than the 476 left of 576 after the first 100 bytes, and the 50
        // byte stream behind it is dropped although it would fit. An empty list means the PDU is
        // fill throughout.
        std::vector<placed> expected;   // on 0x22 fill
        // In these rows 5 goes with placed RLS bytes, 4 with stream bytes alone, and 0 with PIDS
        // or nothing placed.
        uint32_t content;
        // Each text must appear in the log; further messages do not fail the row.
        std::vector<std::string> traces;
    } cases[] = {
        {"MPS stream", SMX_P1, smxRspBody(on(SMX_P1), {{0, s500}}), {}, {{0, s500}}, 4, {}},
        {"MPS stream longer than the PDU", SMX_P1, smxRspBody(on(SMX_P1), {{0, bytes(580, 0x58)}}), {},
         {{0, bytes(576, 0x58)}}, 4, {"Received too much data for channel size, truncating"}},
        {"MPS with further streams and RLS", SMX_P1, smxRspBody(on(SMX_P1), {{0, a100}, {1, b50}}, rls20), {},
         {{0, a100}}, 4,
         {"Received non-MPS data in RUQ data index 1", "Received RLS and/or OPP data on MPS channel, ignoring"}},
        {"PIDS", SMX_PIDS, smxRspBody(on(SMX_PIDS), {}, {}, pids), {}, {{0, pids}}, 0, {}},
        {"PIDS bytes on P1", SMX_P1, smxRspBody(on(SMX_P1), {}, {}, pids), {}, {}, 0,
         {"Received PIDS data for channel 0", "Non-PIDS data received on PIDS channel, ignoring"}},
        {"PIDS with a stream", SMX_PIDS, smxRspBody(on(SMX_PIDS), {{0, bytes(5, 1)}}, {}, pids), {}, {}, 0,
         {"Received ruq data on PIDS channel"}},
        {"PIDS with RLS", SMX_PIDS, smxRspBody(on(SMX_PIDS), {}, bytes(2, 1), pids), {}, {}, 0,
         {"Received rls data on PIDS channel"}},
        {"PIDS too long", SMX_PIDS, smxRspBody(on(SMX_PIDS), {}, {}, bytes(11, 1)), {}, {}, 0,
         {"Received PIDS data > PIDS channel size"}},
        {"an answer for another channel", SMX_P1, smxRspBody(on(SMX_P3), {{0, s500}}), {}, {}, 0,
         {"Message channel id (2) does not match received channel id (0)"}},
        {"an empty answer", SMX_P1, smxRspBody(on(SMX_P1), {}), {}, {}, 0, {}},
        {"importer streams and RLS", SMX_P3, {}, smxRspBody(on(SMX_P3), {{1, a100}, {2, b50}}, rls20),
         {{0, a100}, {100, b50}, {553, rls20}}, 5, {}},
        {"importer bytes behind the MPS's", SMX_P1, smxRspBody(on(SMX_P1), {{0, s500}}),
         smxRspBody(on(SMX_P1), {{1, c73}}), {{0, s500}, {500, c73}}, 4, {}},
        {"importer RLS beside the MPS's bytes", SMX_P1, smxRspBody(on(SMX_P1), {{0, s500}}),
         smxRspBody(on(SMX_P1), {}, bytes(60, 0x61)), {{0, s500}, {513, bytes(60, 0x61)}}, 5, {}},
        {"importer stream marked as the exporter's", SMX_P1, smxRspBody(on(SMX_P1), {{0, s500}}),
         smxRspBody(on(SMX_P1), {{0, c73}}), {{0, s500}}, 4,
         {"Received mps data from importer when configured for exporter, ignoring data"}},
        {"importer stream too long stops the streams, not the RLS", SMX_P3, {},
         smxRspBody(on(SMX_P3), {{1, a100}, {1, bytes(477, 0x77)}, {1, b50}}, rls20), {{0, a100}, {553, rls20}}, 5,
         {"Received ruq data, 477 bytes, exceeds channel size 476 ignoring data"}},
        {"importer RLS too long", SMX_P3, {}, smxRspBody(on(SMX_P3), {}, bytes(574, 0x74)), {}, 0,
         {"Received rls data, 574 bytes, exceeds channel size 573"}},
        {"importer PIDS bytes", SMX_P3, {}, smxRspBody(on(SMX_P3), {}, {}, pids), {}, 0,
         {"Received PIDS data on channel 2"}},
        {"importer answer for another channel", SMX_P3, {}, smxRspBody(on(SMX_P1), {{1, a100}}), {}, 0,
         {"Received data for channel 0 on channel 2"}},
    };
    coreLogCapture capture;
    init(2, {{SMX_P1, 500, 73}, {SMX_P2, 13661, 0}, {SMX_P3, 0, 573}});
    bpStat_t before;
    // Taken after init, so buffers the multiplexer holds for itself are not counted as lost.
    bp_stat(&before);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Keeps a message logged by an earlier row from satisfying this one.
        capture.clear();
        if (!c.service.empty()) pushService(c.chan, c.service);
        if (!c.importer.empty()) pushImporter(c.chan, c.importer);
        const int32_t size = chanSize[SMX_MODE_MP5][c.chan];
        // Fresh and empty for each row, as prepareChanData demands, and given back to its pool
        // when the row ends.
        bpBuffer pdu;
        uint32_t content = 0;
        // Success is expected even when the answer is rejected; the PDU then simply keeps its
        // fill.
        ASSERT_EQ(prepareChanData(&state->smx, size, c.chan, &pdu, &content), 1);
        // The full size is compared, so the control code word must not have been inserted yet at
        // this stage.
        std::vector<uint8_t> expected(static_cast<size_t>(size), 0x22);
        for (const placed& p : c.expected) std::copy(p.bytes.begin(), p.bytes.end(), expected.begin() + static_cast<long>(p.at));
        EXPECT_EQ(std::vector<uint8_t>(pdu.get(), pdu.get() + size), expected);
        EXPECT_EQ(content, c.content);
        for (const std::string& t : c.traces) EXPECT_TRUE(capture.has(t)) << t;
        // Holds for rejected answers too, otherwise a stale one would be taken for the next PDU.
        EXPECT_EQ(state->smx.rspFifo[c.chan].count, 0u) << "the answer is used up";
        EXPECT_EQ(state->smx.impFifo[c.chan].count, 0u);
    }
    bpStat_t after;
    bp_stat(&after);
    for (uint32_t pool = 0; pool < BP_NUM_POOLS; ++pool) {
        EXPECT_EQ(after.freeBufs[pool], before.freeBufs[pool]) << "every answer and PDU went back, pool " << pool;
    }

    // A handle that already owns a buffer is refused with status 2, not overwritten, which would
    // lose the old buffer.
    bpBuffer held(static_cast<uint8_t*>(bp_malloc(4)));
    uint32_t content = 0;
    EXPECT_EQ(prepareChanData(&state->smx, 576, SMX_P1, &held, &content), 2);
    EXPECT_TRUE(capture.has("Attempted to allocate using Non-NULL pointer returning FAIL status"));
}

}  // namespace
