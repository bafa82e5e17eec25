// The service multiplexer: initialisation per carrier configuration and the FM hybrid rule,
// buffer depths, the status reply, the set/get-buffer and bit-rate commands with their
// replies, state updates and the resize states, and the module's own lifecycle.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "radioCore/bufferPool.h"
#include "radioCore/eexpxState.h"
#include "coreHarness.h"
#include "coreResponders.h"
#include "smxSetup.h"

namespace {

// Drives the multiplexer through whole core passes: a fixture wraps two module steps, so that a
// pass leaves the instance record in live and the drained MPS requests in reinits. Tests build an
// input message, run one pass, then compare the replies with literal words and look into the
// record behind live. That pointer is null until the first pass after init has run, so tests that
// read it make a call first. Sizes that shrink stay pending until the MPS confirms them, which the
// tests do by calling smxtx_completeResize themselves. A second fixture leaves the core out and
// calls init and destroy directly on a record taken from the buffer pools.
eexpxState_t* live = nullptr;                   // the instance record, seen by the SMX step
std::vector<std::vector<uint8_t>> reinits;      // MPS re-initialisation messages {id, len, core, enh}

// Packs the values as consecutive 32-bit words in host byte order, so three values give 12 bytes.
// An empty list gives an empty body.
std::vector<uint8_t> words(std::initializer_list<int32_t> values) {
    std::vector<uint8_t> bytes(4 * values.size());
    size_t at = 0;
    for (int32_t v : values) memcpy(bytes.data() + 4 * at++, &v, 4);
    return bytes;
}

// The fields mirror one 20-byte entry of the status reply, four words and a float, because
// parseStatus copies the bytes straight over them. Reordering or adding a field breaks that copy.
struct statusEntry {
    int32_t chan, total, mps, aas;
    float rate;
    bool operator==(const statusEntry& o) const {
        // The rates are compared exactly, which works because the expected values are the same
        // float literals that the golden reply holds bit for bit.
        return chan == o.chan && total == o.total && mps == o.mps && aas == o.aas && rate == o.rate;
    }
};
std::ostream& operator<<(std::ostream& os, const statusEntry& e) {
    return os << "{" << e.chan << " " << e.total << " " << e.mps << " " << e.aas << " " << e.rate << "}";
}
struct status {
    // Stays -1 when a reply could not be parsed, so a comparison with a real mode fails instead of
    // passing by chance.
    int32_t mode = -1;
    std::string shortName, longName;
    std::vector<statusEntry> entries;
};

status parseStatus(const std::vector<uint8_t>& body) {
    status s;
    // A full body is a 56-byte head and 11 entries of 20 bytes: 56 + 220 = 276. Another size is
    // not parsed, and the result keeps mode -1 and no entries.
    if (body.size() != 276) return s;
    EXPECT_EQ(bodyWord(body, 0), 1);
    s.mode = bodyWord(body, 8);
    // Both names are read up to their terminating zero. The short one has 8 bytes from offset 16,
    // the long one 32 bytes from offset 24, which ends where the entries start at 56.
    s.shortName = reinterpret_cast<const char*>(body.data() + 16);
    s.longName = reinterpret_cast<const char*>(body.data() + 24);
    // The word at offset 12 says how many of the 11 entry places are filled. The others stay zero
    // and are not collected.
    for (int32_t i = 0; i < bodyWord(body, 12); ++i) {
        statusEntry e{};
        memcpy(&e, body.data() + 56 + 20 * i, 20);
        s.entries.push_back(e);
    }
    return s;
}

// These are the rates as the reply carries them, already rounded: 8 times 0.6756 is 5.4048 and 16
// times is 10.8096. Computing one from another would miss the exact comparison.
constexpr float F = 0.6756f, BP = 5.405f, B = 10.81f;

class smx : public testing::Test {
protected:
    void SetUp() override {
        live = nullptr;
        reinits.clear();
        // Wraps the real step instead of replacing it: the record is noted, then the pass goes on
        // as usual. Sessions that a test creates locally run through this wrapper as well, so live
        // follows the session called last.
        override.modules.steps[2] = [](eexpxState_t* state, EEXPX_IO_t* out) {
            live = state;
            return smxtx_processState(state, out);
        };
        // The main programme service takes the re-initialisation requests of the pass.
        override.modules.steps[5] = [](eexpxState_t* state, EEXPX_IO_t* out) {
            const int result = processRsp(state, out);
            queueHalf_t& derived = state->mps.mpsQueue.half[QUEUE_DERIVED];
            // Collects in slot order and skips free slots. The 16 bytes are copied before the slot
            // is released, since the message must not be read after that.
            for (uint32_t slot = 0; slot < MODULE_QUEUE_SLOTS; ++slot) {
                if (!derived.slot[slot]) continue;
                reinits.emplace_back(derived.slot[slot], derived.slot[slot] + 16);
                queueReleaseSlot(&state->mps.mpsQueue, QUEUE_DERIVED, slot);
            }
            return result;
        };
    }

    // Runs one pass with a single input message and returns the result of the pass, not the status
    // inside the reply. The reply is read from core.messages() afterwards and is replaced by the
    // next call.
    int command(uint32_t id, const std::vector<uint8_t>& body = {}, uint16_t seq = 0,
                uint32_t from = EEXPX_TO_EXPORTER) {
        coreIoBuilder in;
        in.add(from, id, body, seq);
        return core.call(in);
    }
    // The status of a one-word reply to a command.
    int32_t replyStatus(uint32_t id, const std::vector<uint8_t>& body = {}) {
        EXPECT_EQ(command(id, body), 1);
        // Searches by id and length instead of taking the first message, because a state update
        // may come out in the same pass. A reply with two words, as for get-buffer, is not found
        // here.
        for (const coreMsg& m : core.messages()) {
            if (m.msgId == id && m.body.size() == 4) return bodyWord(m.body, 0);
        }
        ADD_FAILURE() << "no reply to " << std::hex << id;
        return -1;
    }
    status query() {
        EXPECT_EQ(command(EEXPX_SMX_MSG_STATUS_ID, words({0})), 1);
        EXPECT_EQ(core.messages().size(), 1u);
        // Without a reply this hands back an empty status with mode -1, so the caller's own checks
        // fail without reading past the list.
        return core.messages().empty() ? status() : parseStatus(core.messages()[0].body);
    }
    // Sends the entry count in front of the entries. A numActive of 0 or more overrides that
    // count, which lets a test announce fewer entries than it sends.
    int32_t bitRate(std::initializer_list<smxChanAlloc> entries, int32_t numActive = -1) {
        std::vector<uint8_t> body = words({numActive < 0 ? static_cast<int32_t>(entries.size()) : numActive});
        for (const smxChanAlloc& e : entries) {
            const std::vector<uint8_t> entry = words({e.chan, e.mps, e.aas});
            body.insert(body.end(), entry.begin(), entry.end());
        }
        return replyStatus(EEXPX_SMX_MSG_SET_BIT_RATE_CFG_ID, body);
    }
    // Polls the last bit-rate request: 1 when nothing is pending, 3 while a channel still waits
    // for the MPS.
    int32_t ack() { return replyStatus(EEXPX_SMX_MSG_SET_BIT_RATE_CFG_ACK_ID); }

    // Declared before core, so it is constructed first and destroyed last. The wrapped steps
    // therefore stay in place for the whole life of the session.
    coreModuleOverride override;
    coreSession core;
};

TEST_F(smx, defaultAllocationPerConfiguration) {
    // An image without channel entries makes init choose the defaults of the carrier
    // configuration. In an entry the second number is the channel's size and the third its
    // programme bytes: P1 in configuration 1 holds 18269 and gets 18011, which leaves 258 for AAS.
    const struct {
        uint32_t cfg;
        int32_t mode;
        const char* shortName;
        const char* longName;
        std::vector<statusEntry> entries;
    } cases[] = {
        {1, 1, "MP1", "FM HYBRID (MP1 - MP11)", {{0, 18269, 18011, 0, F}, {4, 10, 10, 0, B}}},
        {2, 5, "MP5", "FM ALL DIGITAL MP5", {{0, 573, 573, 0, BP}, {1, 13661, 13661, 0, F}, {4, 10, 10, 0, B}}},
        {3, 6, "MP6", "FM ALL DIGITAL MP6", {{0, 1149, 1149, 0, BP}, {1, 9053, 9053, 0, F}, {4, 10, 10, 0, B}}},
        {4, 1, "MA1", "AM HYBRID", {{0, 466, 466, 0, BP}, {2, 2997, 2997, 0, F}, {4, 10, 10, 0, B}}},
        {5, 2, "MA3", "AM ALL DIGITAL", {{0, 466, 466, 0, BP}, {2, 3747, 3747, 0, F}, {4, 10, 10, 0, B}}},
        {6, 4, "MA5", "AM LOW INTERFERENCE (MA5)", {{0, 560, 560, 0, BP}, {4, 10, 10, 0, B}}},
        {7, 8, "MA9", "AM INTERNATIONAL (MA9)", {{0, 560, 560, 0, BP}, {4, 10, 10, 0, B}}},
    };
    for (const auto& c : cases) {
        // Each configuration gets a session of its own, so no allocation carries over. live points
        // into this session and is read before the loop body ends.
        coreSession session;
        ASSERT_EQ(session.init(smxImage(c.cfg, {})), 1) << c.cfg;
        coreIoBuilder in;
        in.add(EEXPX_TO_IMPORTER_ADMIN, EEXPX_SMX_MSG_STATUS_ID, words({0}), 4);
        ASSERT_EQ(session.call(in), 1);
        ASSERT_EQ(session.messages().size(), 1u);
        const coreMsg& reply = session.messages()[0];
        EXPECT_EQ(reply.outputTo, 1u);
        EXPECT_EQ(reply.msgId, EEXPX_SMX_MSG_STATUS_ID);
        EXPECT_EQ(bodyWord(reply.body, 4), static_cast<int32_t>(c.cfg));
        const status s = parseStatus(reply.body);
        EXPECT_EQ(s.mode, c.mode) << c.cfg;
        EXPECT_EQ(s.shortName, c.shortName);
        EXPECT_EQ(s.longName, c.longName);
        EXPECT_EQ(s.entries, c.entries) << c.cfg;
        // Whatever smxActChan says, the defaults' sources are ready.
        EXPECT_EQ(live->smx.indFlag[SMX_P1][SMX_SRC_INTERNAL], 1);
        EXPECT_EQ(live->smx.indFlag[SMX_PIDS][SMX_SRC_INTERNAL], 1);
    }
}

// P3's AAS size picks the mode when the FM hybrid image names its channels, and P4 then has to fit
// that mode.
TEST_F(smx, fmHybridRuleAtInit) {
    const char* noMode = "Could not determine service mode index, returning fail status";
    // The cases sit on the borders. P3 with 0 gives mode 1, 1 to 285 gives 2, 286 to 573 gives 3,
    // and 574 gives none. P4 bytes turn 3 into 11, but with P3 at 285 the mode is MP2, which has
    // no PDU for P4, so init fails.
    const struct {
        int32_t p3, p4;
        int32_t mode;         // 0: the initialisation fails
        const char* refusal;  // with this trace
    } cases[] = {{0, 0, 1, nullptr},
                 {1, 0, 2, nullptr},
                 {285, 0, 2, nullptr},
                 {286, 0, 3, nullptr},
                 {573, 0, 3, nullptr},
                 {285, 7, 0, "smxtx init: chanId 3 has no PDU in MP2 [mps 0 : aas 7]"},
                 {286, 7, 11, nullptr},
                 {573, 573, 11, nullptr},
                 {574, 0, 0, noMode},
                 {574, 573, 0, noMode}};
    coreLogCapture capture;
    for (const auto& c : cases) {
        // Needed because the capture outlives the loop pass: the last two cases expect the same
        // trace, and the second would otherwise be satisfied by the text of the first.
        capture.clear();
        coreSession session;
        const int result = session.init(smxImage(1, {{SMX_P1, 18011, 0}, {SMX_P3, 0, c.p3}, {SMX_P4, 0, c.p4}}));
        if (c.mode == 0) {
            // A refused configuration shows up as result 2 of init together with exactly one error
            // message, whose code is 1.
            EXPECT_EQ(result, 2) << c.p3;
            EXPECT_EQ(session.onlyError().code, 1u);
            EXPECT_TRUE(capture.has(c.refusal)) << c.refusal;
            continue;
        }
        ASSERT_EQ(result, 1) << c.p3 << " " << c.p4;
        coreIoBuilder in;
        in.add(EEXPX_TO_EXPORTER, EEXPX_SMX_MSG_STATUS_ID);
        ASSERT_EQ(session.call(in), 1);
        EXPECT_EQ(parseStatus(session.messages().at(0).body).mode, c.mode) << c.p3 << " " << c.p4;
    }
    // Called directly, the rule has no failure result: with 600 bytes on P3 it gives back the mode
    // passed in. An unchanged mode is therefore no proof that the size fits.
    smxState_t state{};
    state.smxCfg[SMX_P3].aasSize = 600;
    EXPECT_EQ(smx_fmHybridMode(state, 3), 3) << "too large for any mode: unchanged";
}

TEST_F(smx, explicitAllocationActivatesActiveChannelsOnly) {
    coreInitImage image = smxImage(2, {{SMX_P1, 500, 73}, {SMX_P2, 13661, 0}});
    // A channel's configuration is two words, programme bytes then AAS bytes, so + 4 addresses the
    // AAS size of P3. The channel is not in the active list, and its 300 bytes must leave both
    // flags at 0.
    image.u32(coreInitImage::SMX_CFG + 8 * SMX_P3 + 4, 300);  // sized, not active
    ASSERT_EQ(core.init(image), 1);
    ASSERT_EQ(core.callEmpty(), 1);
    // The columns are the programme source and the AAS source. P1 has 500 and 73 bytes and sets
    // both, while P2 has programme bytes only. PIDS is ready although the list does not name it.
    // Rows left out are zero.
    const int32_t expected[SMX_NUM_CHANNELS][2] = {{1, 1}, {1, 0}, {0, 0}, {0, 0}, {1, 0}};
    for (uint32_t c = 0; c < SMX_NUM_CHANNELS; ++c) {
        EXPECT_EQ(live->smx.indFlag[c][0], expected[c][0]) << c;
        EXPECT_EQ(live->smx.indFlag[c][1], expected[c][1]) << c;
    }
    EXPECT_EQ(live->smx.srvMode, 5);
    // In configuration 2 the two audio channels are P1 and P2. Their programme sizes are the core
    // and enhanced words of a re-initialisation request.
    EXPECT_EQ(live->smx.smxVarsPtr->coreChan, SMX_P1);
    EXPECT_EQ(live->smx.smxVarsPtr->enhChan, SMX_P2);
}

TEST_F(smx, bufferDepths) {
    // The depth is the delay times a factor per channel, here with delay 3: 1 x 3 for P1, 8 x 3
    // for P3 and 16 x 3 for PIDS. P4 stays at 0 in this mode.
    const int32_t mp3[SMX_NUM_CHANNELS] = {3, 0, 24, 0, 48, 0, 0, 0, 0, 0, 0};
    for (uint32_t c = 0; c < SMX_NUM_CHANNELS; ++c) EXPECT_EQ(smx_bufferDepth(SMX_MODE_MP3, c, 3), mp3[c]) << c;
    // With the PIDS factor of 16 the product does not fit 32 bits. It is held at the largest value
    // instead of wrapping to a negative depth.
    EXPECT_EQ(smx_bufferDepth(SMX_MODE_MP3, SMX_PIDS, 0x7FFFFFFF), 0x7FFFFFFF) << "saturates";

    // 300 AAS bytes on P3 select mode 3, so the depths stored at init must equal the table above.
    // Buffering starts as 1 even on channels whose depth is 0.
    ASSERT_EQ(core.init(smxImage(1, {{SMX_P1, 18011, 0}, {SMX_P3, 0, 300}}, 3)), 1);
    ASSERT_EQ(core.callEmpty(), 1);
    for (uint32_t c = 0; c < SMX_NUM_CHANNELS; ++c) {
        EXPECT_EQ(live->smx.bufferDepth[c], mp3[c]) << c;
        EXPECT_EQ(live->smx.buffering[c], 1) << c;
    }
}

TEST_F(smx, statusGoldenMp11) {
    ASSERT_EQ(core.init(smxImage(1, {{SMX_P1, 18011, 0}, {SMX_P3, 0, 573}, {SMX_P4, 0, 573}})), 1);
    ASSERT_EQ(command(EEXPX_SMX_MSG_STATUS_ID, words({0}), 0, EEXPX_TO_IMPORTER_ADMIN), 1);
    ASSERT_EQ(core.messages().size(), 1u);
    const coreMsg& reply = core.messages()[0];
    EXPECT_EQ(reply.outputTo, 1u);
    // The length counts the 12-byte header too: 12 + 276 = 288.
    EXPECT_EQ(reply.msgLen, 288u);
    // Compares the body byte for byte, which also fixes what parseStatus does not look at: the
    // little-endian words, the zero padding behind the names and the seven unused entries.
    const std::string golden =
        "01000000" "01000000" "0B000000" "04000000"          // retCode, cfg 1, MP11, 4 entries
        "4D50313100000000"                                  // "MP11"
        "464D2048594252494420284D5031202D204D50313129" "00000000000000000000"  // long name
        "00000000" "5D470000" "5B460000" "00000000" "1FF42C3F"  // P1 18269 18011 0 0.6756
        "02000000" "3D020000" "00000000" "3D020000" "C3F5AC40"  // P3 573 0 573 5.405
        "03000000" "3D020000" "00000000" "3D020000" "C3F5AC40"  // P4 573 0 573 5.405
        "04000000" "0A000000" "0A000000" "00000000" "C3F52C41"  // PIDS 10 10 0 10.81
        + std::string(2 * 7 * 20, '0');
    EXPECT_EQ(reply.body, hexBytes(golden));
}

TEST_F(smx, setAndGetBuffer) {
    ASSERT_EQ(core.init(smxImage(1, {})), 1);
    // The cases run in order on one session, so each expected depth builds on the one before:
    // refused values leave 1 in place, then 20 and finally 2 are taken. In the last case the
    // second word, 99, is ignored.
    const struct {
        const char* name;
        std::vector<uint8_t> body;
        int32_t status;
        int32_t depth;  // bufferDelayInAlfn afterwards
    } cases[] = {
        {"0", words({0}), 2, 1},
        {"21", words({21}), 2, 1},
        {"-1", words({-1}), 2, 1},           // outside 1 to 20 as well
        {"short body", {2, 0}, 2, 1},        // nothing read beyond the body
        {"the current value", words({1}), 1, 1},
        {"20", words({20}), 1, 20},
        {"2", words({2, 99}), 1, 2},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(command(EEXPX_SMX_MSG_SET_BUFFER_ID, c.body), 1) << c.name;
        // An accepted value is followed by a state update, even when it equals the current one. A
        // refused value gives the reply alone.
        const bool updated = c.status == 1;
        ASSERT_EQ(core.messages().size(), updated ? 2u : 1u) << c.name;
        EXPECT_EQ(core.messages()[0].body, words({c.status})) << c.name;
        if (updated) {
            EXPECT_EQ(core.messages()[1].msgId, EEXPX_SMX_MSG_ESTATE_UPDATE_ID);
        }
        ASSERT_EQ(command(EEXPX_SMX_MSG_GET_BUFFER_ID), 1);
        EXPECT_EQ(core.messages().at(0).body, words({c.depth, 1})) << c.name;
    }
}

// A changed depth empties the channel's importer ring and starts buffering again; an
// unchanged one keeps them.
TEST_F(smx, newDepthRestartsBuffering) {
    ASSERT_EQ(core.init(smxImage(1, {{SMX_P1, 18011, 0}, {SMX_P3, 0, 300}})), 1);
    ASSERT_EQ(core.callEmpty(), 1);
    bpStat_t before;
    bp_stat(&before);
    // Once pushed, the buffers belong to the ring, and the test does not free them. Emptying the
    // ring has to, which the pool count at the end proves. The count to compare with was taken
    // before these allocations.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(eMsgFifoPush(&live->smx.impFifo[SMX_P3], bp_malloc(600)), 1);
    // Cleared by hand so that a restart becomes visible: only a real change of depth may set it to
    // 1 again.
    live->smx.buffering[SMX_P3] = 0;
    EXPECT_EQ(replyStatus(EEXPX_SMX_MSG_SET_BUFFER_ID, words({1})), 1);
    EXPECT_EQ(live->smx.impFifo[SMX_P3].count, 3) << "same depth";
    EXPECT_EQ(live->smx.buffering[SMX_P3], 0);
    EXPECT_EQ(replyStatus(EEXPX_SMX_MSG_SET_BUFFER_ID, words({2})), 1);
    EXPECT_EQ(live->smx.impFifo[SMX_P3].count, 0);
    EXPECT_EQ(live->smx.buffering[SMX_P3], 1);
    // P3 buffers 8 per unit of delay, so a delay of 2 gives 16.
    EXPECT_EQ(live->smx.bufferDepth[SMX_P3], 16);
    bpStat_t after;
    bp_stat(&after);
    EXPECT_EQ(after.freeBufs[BP_POOL_M1], before.freeBufs[BP_POOL_M1]) << "the messages went back to the pools";
}

// One pass handles five messages from different senders. Replies keep the order of the input, and
// the state update comes once, behind them all.
TEST_F(smx, repliesAndOneStateUpdatePerPass) {
    ASSERT_EQ(core.init(smxImage(1, {})), 1);
    coreIoBuilder in;
    // The input sequence numbers 40 to 42 must not turn up in the replies, which are numbered by
    // the multiplexer's own counters.
    in.add(EEXPX_TO_RCC, EEXPX_SMX_MSG_SET_BUFFER_ID, words({1}), 40)
        .add(EEXPX_TO_IMPORTER_ADMIN, EEXPX_SMX_MSG_GET_BUFFER_ID, {}, 41)
        .add(EEXPX_TO_EAS, EEXPX_SMX_MSG_SET_BIT_RATE_CFG_ACK_ID, {}, 42)
        .add(EEXPX_TO_EXPORTER, EEXPX_SMX_MSG_STATUS_ID)
        .add(EEXPX_TO_EXPORTER, 0x02020006);
    coreLogCapture capture;
    ASSERT_EQ(core.call(in), 1);
    // 33685510 is 0x02020006 in decimal. The unknown id is traced and gets no reply, so the five
    // outputs are four replies and the update.
    EXPECT_TRUE(capture.has("Unrecognized message id = 33685510"));
    const std::vector<coreMsg>& out = core.messages();
    ASSERT_EQ(out.size(), 5u);
    const struct {
        uint32_t outputTo, msgId;
        uint16_t seq;
        std::vector<uint8_t> body;
    } expected[] = {
        {EEXPX_TO_RCC, EEXPX_SMX_MSG_SET_BUFFER_ID, 0, words({1})},
        {EEXPX_TO_IMPORTER_ADMIN, EEXPX_SMX_MSG_GET_BUFFER_ID, 1, words({1, 1})},  // shares the counter
        {EEXPX_TO_EAS, EEXPX_SMX_MSG_SET_BIT_RATE_CFG_ACK_ID, 0, words({1})},
    };
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(out[i].outputTo, expected[i].outputTo) << i;
        EXPECT_EQ(out[i].msgId, expected[i].msgId) << i;
        EXPECT_EQ(out[i].seq, expected[i].seq) << i;
        EXPECT_EQ(out[i].body, expected[i].body) << i;
    }
    EXPECT_EQ(out[3].msgId, EEXPX_SMX_MSG_STATUS_ID);
    // One update, last, with curState: the default P1 allocation and the forced PIDS entry.
    const coreMsg& update = out[4];
    EXPECT_EQ(update.outputTo, 3u);
    EXPECT_EQ(update.msgId, EEXPX_SMX_MSG_ESTATE_UPDATE_ID);
    EXPECT_EQ(update.seq, 0);
    ASSERT_EQ(update.body.size(), 108u);
    // The expected body is the image's own SMX section with the two entries that init filled in.
    // Configurations start at offset 12 with 8 bytes a channel, which puts PIDS, channel 4, at 12
    // + 32 = 44.
    coreInitImage image = smxImage(1, {});
    std::vector<uint8_t> smxPart(image.bytes.begin() + coreInitImage::SMX, image.bytes.begin() + coreInitImage::SIS);
    memcpy(smxPart.data() + 12, words({18011, 0}).data(), 8);
    memcpy(smxPart.data() + 12 + 8 * SMX_PIDS, words({10, 0}).data(), 8);
    EXPECT_EQ(update.body, smxPart);

    ASSERT_EQ(command(EEXPX_SMX_MSG_STATUS_ID), 1);
    ASSERT_EQ(core.messages().size(), 1u) << "a status asks for no update";
    EXPECT_EQ(core.messages()[0].seq, 1);
}

// A refused request must leave no trace in the module: status 2 with the matching text, no request
// to the MPS, the same status body as before and nothing pending.
TEST_F(smx, bitRateRefusals) {
    // Each row breaks one rule and stays within the others where it matters. 18000 + 270 = 18270
    // is one byte over P1's 18269. In MA1, 2000 + 744 would fit the 2997 of P3, so only the AAS
    // limit of 743 refuses it. One entry makes 4 + 12 = 16 bytes, too short for an announced two.
    // In the last row the valid first entry must not be applied either.
    const struct {
        const char* name;
        uint32_t cfg;
        std::vector<smxChanAlloc> entries;
        int32_t numActive;
        const char* trace;
    } cases[] = {
        {"P2 in cfg 1", 1, {{SMX_P2, 0, 10}}, -1, "Received configuration for invalid chan 1. Returning fail status"},
        {"channel 11", 1, {{11, 0, 0}}, -1, "Received configuration for invalid chan 11. Returning fail status"},
        {"channel -1", 1, {{-1, 0, 0}}, -1, "Received configuration for invalid chan -1. Returning fail status"},
        {"MPS on P3 in cfg 1", 1, {{SMX_P3, 10, 0}}, -1,
         "Received configuration for non-mps chan (2) with mpsSize > 0, returning fail status"},
        {"574 on P3 in cfg 1", 1, {{SMX_P3, 0, 574}}, -1,
         "Channel 2 reconfiguration values [mps 0 : aas 574] exceed channel size  -3"},
        {"P1 over its size", 1, {{SMX_P1, 18000, 270}}, -1,
         "Channel 0 reconfiguration values [mps 18000 : aas 270] exceed channel size  18269"},
        {"AAS on P1 in MA1", 4, {{SMX_P1, 466, 1}}, -1,
         "Received illegal non-zero AAS size for P1  channel in SET_BIT_RATE_CFG message in  AM service mode  1"},
        {"744 on P3 in MA1", 4, {{SMX_P3, 2000, 744}}, -1,
         "Received AAS size 744 for P3 above 743 in AM service mode 1"},
        {"a negative size", 1, {{SMX_P1, -5, 0}}, -1, "Received negative size for chan 0, returning fail status"},
        {"fewer entries than numActive", 1, {{SMX_P1, 17000, 0}}, 2,
         "bit rate request of 16 bytes too short, returning fail status"},
        {"a later entry invalid", 1, {{SMX_P1, 17000, 0}, {SMX_P2, 0, 0}}, -1,
         "Received configuration for invalid chan 1. Returning fail status"},
    };
    coreLogCapture capture;
    for (const auto& c : cases) {
        coreSession session;
        ASSERT_EQ(session.init(smxImage(c.cfg, {})), 1);
        std::vector<uint8_t> body = words({c.numActive < 0 ? static_cast<int32_t>(c.entries.size()) : c.numActive});
        for (const smxChanAlloc& e : c.entries) {
            const std::vector<uint8_t> entry = words({e.chan, e.mps, e.aas});
            body.insert(body.end(), entry.begin(), entry.end());
        }
        coreIoBuilder status;
        status.add(EEXPX_TO_EXPORTER, EEXPX_SMX_MSG_STATUS_ID);
        ASSERT_EQ(session.call(status), 1);
        // Only the body is kept. The later status reply may carry another sequence number in its
        // header, and the comparison must not depend on it.
        const std::vector<uint8_t> before = session.messages().at(0).body;

        capture.clear();
        coreIoBuilder in;
        in.add(EEXPX_TO_EXPORTER, EEXPX_SMX_MSG_SET_BIT_RATE_CFG_ID, body);
        ASSERT_EQ(session.call(in), 1) << c.name;
        ASSERT_EQ(session.messages().size(), 1u) << c.name;
        EXPECT_EQ(session.messages()[0].body, words({2})) << c.name;
        EXPECT_TRUE(capture.has(c.trace)) << c.name;
        EXPECT_TRUE(reinits.empty()) << c.name;

        ASSERT_EQ(session.call(status), 1);
        EXPECT_EQ(session.messages().at(0).body, before) << c.name << ": nothing applied";
        // An acknowledgement of 1 shows that the refused request does not block the next one as a
        // pending change would.
        coreIoBuilder poll;
        poll.add(EEXPX_TO_EXPORTER, EEXPX_SMX_MSG_SET_BIT_RATE_CFG_ACK_ID);
        ASSERT_EQ(session.call(poll), 1);
        EXPECT_EQ(session.messages().at(0).body, words({1})) << c.name << ": nothing pending";
    }
}

TEST_F(smx, bitRateAcceptedWithoutChange) {
    ASSERT_EQ(core.init(smxImage(1, {})), 1);
    const status before = query();
    // With a count of 0 the entry behind it is not read, although its 17000 differs from the
    // current 18011.
    EXPECT_EQ(bitRate({{SMX_P1, 17000, 0}}, 0), 1) << "numActive 0";
    // The announced count of 12 is limited to the 11 channels before the length is checked: 4 + 11
    // x 12 = 136 bytes are enough, whereas 12 entries would need 148 and be refused as too short.
    // Naming one channel repeatedly is accepted.
    std::vector<smxChanAlloc> same(11, smxChanAlloc{SMX_P1, 18011, 0});
    std::vector<uint8_t> body = words({12});
    for (const smxChanAlloc& e : same) {
        const std::vector<uint8_t> entry = words({e.chan, e.mps, e.aas});
        body.insert(body.end(), entry.begin(), entry.end());
    }
    ASSERT_EQ(body.size(), 136u);
    EXPECT_EQ(replyStatus(EEXPX_SMX_MSG_SET_BIT_RATE_CFG_ID, body), 1) << "numActive 12 reads the 11 entries";
    EXPECT_TRUE(reinits.empty());
    EXPECT_EQ(query().entries, before.entries);
    EXPECT_EQ(ack(), 1);
}

TEST_F(smx, p3AasSwitchesTheHybridMode) {
    ASSERT_EQ(core.init(smxImage(1, {})), 1);
    // AAS sizes need no answer from the MPS, so the new mode is in force by the next query and no
    // re-initialisation goes out.
    EXPECT_EQ(bitRate({{SMX_P3, 0, 573}}), 1);
    status s = query();
    EXPECT_EQ(s.mode, 3);
    EXPECT_EQ(s.shortName, "MP3");
    EXPECT_EQ(s.entries, (std::vector<statusEntry>{{0, 18269, 18011, 0, F}, {2, 573, 0, 573, BP}, {4, 10, 10, 0, B}}));
    EXPECT_EQ(live->smx.indFlag[SMX_P3][SMX_SRC_EXTERNAL], 1);
    EXPECT_TRUE(reinits.empty());

    EXPECT_EQ(bitRate({{SMX_P3, 0, 200}}), 1);
    EXPECT_EQ(query().mode, 2);
    // P4 comes first, while P3 still has the 200 bytes of mode 2. The request is accepted all the
    // same, and the mode follows from both entries together: 300 on P3 with P4 in use gives 11.
    EXPECT_EQ(bitRate({{SMX_P4, 0, 100}, {SMX_P3, 0, 300}}), 1);
    EXPECT_EQ(query().mode, 11);
    EXPECT_EQ(bitRate({{SMX_P3, 0, 0}}), 1);
    EXPECT_EQ(query().mode, 1);
    EXPECT_EQ(live->smx.indFlag[SMX_P3][SMX_SRC_EXTERNAL], 0);
}

// Follows a shrinking programme size from the request to the confirmation. newState takes the size
// at once, and curState follows when the MPS delivers a PDU that fits.
TEST_F(smx, resizeScenario) {
    ASSERT_EQ(core.init(smxImage(1, {})), 1);
    EXPECT_EQ(bitRate({{SMX_P1, 17000, 0}}), 1);
    ASSERT_EQ(reinits.size(), 1u);
    // The message has id 8 and 8 bytes of content, the core and enhanced sizes. The second is 0
    // because configuration 1 has no enhanced audio channel.
    EXPECT_EQ(reinits[0], words({8, 8, 17000, 0}));
    EXPECT_EQ(query().entries.at(0), (statusEntry{0, 18269, 17000, 0, F})) << "shown at once";
    EXPECT_EQ(ack(), 3);
    EXPECT_EQ(core.messages().size(), 1u) << "no state update while pending";

    coreLogCapture capture;
    // While one change is pending a further request is refused as a whole. Its 16000 must reach
    // neither the state nor the MPS.
    EXPECT_EQ(bitRate({{SMX_P1, 16000, 0}}), 2);
    EXPECT_TRUE(capture.has("Previous set bit rate configuration has not completed, returning fail status"));
    EXPECT_EQ(reinits.size(), 1u);

    // The MPS answers: a PDU larger than the new size does not complete the change.
    smxtx_completeResize(&live->smx, SMX_P1, 17001);
    EXPECT_EQ(ack(), 3);
    EXPECT_EQ(live->smx.curState.smxCfg[SMX_P1].mpsSize, 18011);
    // A PDU of exactly the new size completes the change. From here curState holds 17000, the
    // acknowledgement turns from 3 to 1 and the state update goes out with it.
    smxtx_completeResize(&live->smx, SMX_P1, 17000);
    EXPECT_EQ(ack(), 1);
    ASSERT_EQ(core.messages().size(), 2u);
    EXPECT_EQ(bodyWord(core.messages()[1].body, 12), 17000) << "the state update shows the new size";
    EXPECT_EQ(bitRate({{SMX_P1, 16000, 0}}), 1) << "a new request is taken again";
}

// The re-initialisation carries newState's programme bytes of both audio channels: with a
// default allocation those are the defaults, not the image's zeros.
TEST_F(smx, resizeWithAasWaitingInMa1) {
    ASSERT_EQ(core.init(smxImage(4, {})), 1);
    EXPECT_EQ(bitRate({{SMX_P3, 2000, 743}}), 1);
    ASSERT_EQ(reinits.size(), 1u);
    EXPECT_EQ(reinits[0], words({8, 8, 466, 2000}));
    // Both sizes of P3 change, 2000 + 743 = 2743 out of 2997. The AAS part may not start while
    // larger programme PDUs can still arrive, so both wait in this state.
    EXPECT_EQ(live->smx.smxVarsPtr->resizeState[SMX_P3], smxResize_t::mpsAndAas);
    EXPECT_EQ(live->smx.curState.smxCfg[SMX_P3].aasSize, 0) << "the AAS bytes wait for the MPS";
    EXPECT_EQ(query().entries.at(1), (statusEntry{2, 2997, 2000, 743, F}));
    EXPECT_EQ(ack(), 3);
    // A PDU smaller than the new size confirms it too. curState then takes the requested 2000, not
    // the 1999 that was reported.
    smxtx_completeResize(&live->smx, SMX_P3, 1999);
    EXPECT_EQ(ack(), 1);
    EXPECT_EQ(live->smx.curState.smxCfg[SMX_P3].mpsSize, 2000);
    EXPECT_EQ(live->smx.curState.smxCfg[SMX_P3].aasSize, 743);

    reinits.clear();
    EXPECT_EQ(bitRate({{SMX_P1, 400, 0}}), 1);
    ASSERT_EQ(reinits.size(), 1u);
    EXPECT_EQ(reinits[0], words({8, 8, 400, 2000}));
}

TEST_F(smx, capacityFailureAbandonsPendingChanges) {
    ASSERT_EQ(core.init(smxImage(2, {})), 1);
    // P1's 500 is valid and would become pending, but P2 asks for one byte more than its 13661.
    // The failure also drops P1's change, so the MPS hears nothing and the old sizes are shown.
    EXPECT_EQ(bitRate({{SMX_P1, 500, 0}, {SMX_P2, 13662, 0}}), 2);
    EXPECT_TRUE(reinits.empty());
    EXPECT_EQ(ack(), 1);
    EXPECT_EQ(query().entries,
              (std::vector<statusEntry>{{0, 573, 573, 0, BP}, {1, 13661, 13661, 0, F}, {4, 10, 10, 0, B}}));
    // Earlier entries that applied at once stay applied.
    EXPECT_EQ(bitRate({{SMX_P3, 0, 300}, {SMX_P1, 0, 574}}), 2);
    EXPECT_EQ(live->smx.curState.smxCfg[SMX_P3].aasSize, 300);
    EXPECT_EQ(live->smx.indFlag[SMX_P3][SMX_SRC_EXTERNAL], 1);
}

TEST_F(smx, shrinkToZeroAndGrow) {
    ASSERT_EQ(core.init(smxImage(2, {})), 1);
    EXPECT_EQ(bitRate({{SMX_P1, 0, 573}}), 1);
    EXPECT_EQ(live->smx.curState.smxCfg[SMX_P1].mpsSize, 0) << "no confirmation needed for 0";
    EXPECT_EQ(live->smx.indFlag[SMX_P1][SMX_SRC_INTERNAL], 0);
    EXPECT_EQ(live->smx.indFlag[SMX_P1][SMX_SRC_EXTERNAL], 1);
    EXPECT_EQ(ack(), 1);
    EXPECT_TRUE(reinits.empty()) << "zero takes effect without the MPS";
    // Growing is applied to curState at once, without a confirmation, but the MPS is still told
    // the new size. The AAS size of 0 in the same entry clears the external flag.
    EXPECT_EQ(bitRate({{SMX_P1, 300, 0}}), 1);
    EXPECT_EQ(live->smx.curState.smxCfg[SMX_P1].mpsSize, 300);
    EXPECT_EQ(live->smx.indFlag[SMX_P1][SMX_SRC_INTERNAL], 1);
    EXPECT_EQ(live->smx.indFlag[SMX_P1][SMX_SRC_EXTERNAL], 0);
    ASSERT_EQ(reinits.size(), 1u);
    EXPECT_EQ(reinits[0], words({8, 8, 300, 13661}));
}

TEST_F(smx, commandsWaitWhileNoServiceMode) {
    ASSERT_EQ(core.init(smxImage(1, {})), 1);
    ASSERT_EQ(core.callEmpty(), 1);
    // Set behind the module's back, after a first pass has filled live. In this state the command
    // stays in the queue, and the next pass answers it without new input.
    live->smx.srvMode = 0;
    coreLogCapture capture;
    ASSERT_EQ(command(EEXPX_SMX_MSG_STATUS_ID), 1);
    EXPECT_TRUE(core.messages().empty());
    EXPECT_TRUE(capture.has("Waiting for service mode to be set"));
    live->smx.srvMode = 1;
    ASSERT_EQ(core.callEmpty(), 1);
    EXPECT_EQ(core.messages().size(), 1u) << "answered in the next pass";
}

TEST_F(smx, timingIndicationsAreTaken) {
    coreResponders services(override);
    ASSERT_EQ(core.init(smxImage(1, {})), 1);
    coreLogCapture capture;
    // Two strobes enter per call. Each pass must take both out of the queue, otherwise the derived
    // half would hold a remainder at the end.
    for (int call = 0; call < 3; ++call) {
        coreIoBuilder in;
        in.add(EEXPX_TO_EXPORTER, EEXPX_CORE_MSG_STROBE).add(EEXPX_TO_EXPORTER, EEXPX_CORE_MSG_STROBE);
        ASSERT_EQ(core.call(in), 1) << "nothing left over for the next call";
    }
    EXPECT_EQ(capture.count("smx got timing message "), 3u);
    EXPECT_EQ(live->smx.timingQueue.half[QUEUE_DERIVED].count, 0u);
}

// Module-level: the smxVars block comes from a pool buffer another user left dirty.
class smxModule : public testing::Test {
protected:
    // Takes all small buffers, fills them with 0xFF and gives them back, so whichever one init
    // receives is dirty. State that init forgets to clear then shows up as a wrong value instead
    // of a lucky zero.
    void SetUp() override {
        ASSERT_EQ(BP_init(), 1);
        std::vector<void*> small;
        for (uint32_t i = 0; i < BP_NUM_BUFS[BP_POOL_S]; ++i) {
            small.push_back(bp_malloc(1));
            memset(small.back(), 0xFF, BP_BUF_SIZE[BP_POOL_S]);
        }
        for (void* b : small) bp_freebuf(b);
        state = static_cast<eexpxState_t*>(bp_malloc(sizeof(eexpxState_t)));
        ASSERT_NE(state, nullptr);
        // bp_malloc does not promise cleared memory, and init refuses a record whose smxVarsPtr is
        // not null, so the record has to start zeroed.
        memset(static_cast<void*>(state), 0, sizeof *state);
        memcpy(&image, coreInitImage().bytes.data() + coreInitImage::SMX, sizeof image);
        state->core.coreState.primaryCarrierCfg = 1;
    }
    // The tests do not hand back the state record itself. Closing the pools ends its life.
    void TearDown() override { bp_close(); }

    eexpxState_t* state = nullptr;
    smxState_t image{};
};

TEST_F(smxModule, varsBlockIsClearedWhole) {
    ASSERT_EQ(smxtx_init(&image, state), 1);
    const smxVars_t& vars = *state->smx.smxVarsPtr;
    for (uint32_t c = 0; c < SMX_NUM_CHANNELS; ++c) EXPECT_EQ(vars.resizeState[c], smxResize_t::stable) << c;
    // The same 12 bytes that make a 276-byte status body a message of 288.
    EXPECT_EQ(vars.hdrSize, 12);
    EXPECT_EQ(vars.coreChan, SMX_P1);
    EXPECT_EQ(vars.enhChan, SMX_NO_CHANNEL);
    EXPECT_EQ(smxtx_destroy(state), 1);
}

// A failed init keeps its smxVars block, and the pointer to it blocks another init until destroy
// has released it. Destroy must therefore work on a record in any of these states: untouched, half
// built or already released.
TEST_F(smxModule, destroyAfterAFailedInitAndNoSecondInit) {
    bpStat_t before;
    bp_stat(&before);
    EXPECT_EQ(smxtx_destroy(state), 1) << "nothing built yet";
    state->core.coreState.primaryCarrierCfg = 0;
    coreLogCapture capture;
    EXPECT_EQ(smxtx_init(&image, state), 2);
    EXPECT_TRUE(capture.has("could not determine Modem service Mode in smx"));
    EXPECT_NE(state->smx.smxVarsPtr, nullptr) << "kept until the destroy";
    EXPECT_EQ(smxtx_init(&image, state), 2);
    EXPECT_TRUE(capture.has("smxtx init: smxVarsPtr is not NULL !!!!!!"));
    EXPECT_EQ(smxtx_destroy(state), 1);
    EXPECT_EQ(state->smx.smxVarsPtr, nullptr);
    bpStat_t after;
    bp_stat(&after);
    // Compares all pools, so the failed init and the refused one must not have kept a buffer.
    for (uint32_t pool = 0; pool < BP_NUM_POOLS; ++pool) EXPECT_EQ(after.freeBufs[pool], before.freeBufs[pool]) << pool;

    // A non-zero size in the image selects the explicit allocation instead of the defaults. The
    // carrier configuration is still 0, and the slightly different trace text shows which of the
    // two paths refused.
    image.smxCfg[SMX_P1].mpsSize = 100;  // the explicit allocation refuses the configuration too
    capture.clear();
    EXPECT_EQ(smxtx_init(&image, state), 2);
    EXPECT_TRUE(capture.has("could not determine the Modem service Mode in smx"));
    EXPECT_EQ(smxtx_destroy(state), 1);
}

}  // namespace
