// Input routing and module queues: the routing table, strobes derived from audio, the
// left-over check, records past bLen, and the queue operations' refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "radioCore/bufferPool.h"
#include "radioCore/eexpc.h"
#include "radioCore/eexpxState.h"
#include "coreHarness.h"
#include "smxSetup.h"

namespace {

// The order is relied on: queue q has its input count at index 2 * q of counts() and its derived
// count right behind. NO_Q must stay last, as it ends the loops and marks messages that are queued
// nowhere.
enum queueName { CORE_Q, SMX_TIMING_Q, SMX_RESPONSE_Q, SIS_Q, MPS_Q, NO_Q };

// Feeds built input straight to the routing function and looks at the queues, with no module step
// running. Nothing consumes the messages, so a test that routes again has to call empty() first.
class routing : public testing::Test {
protected:
    void SetUp() override { ASSERT_NE(state, nullptr); }

    moduleQueue_t* queue(queueName name) {
        switch (name) {
        case CORE_Q: return &state->core.coreQueue;
        case SMX_TIMING_Q: return &state->smx.timingQueue;
        case SMX_RESPONSE_Q: return &state->smx.responseQueue;
        case SIS_Q: return &state->sis.sisQueue;
        case MPS_Q: return &state->mps.mpsQueue;
        case NO_Q: break;
        }
        return nullptr;
    }
    // Messages in every queue half, in the order of queueName, input then derived.
    std::vector<uint32_t> counts() {
        std::vector<uint32_t> all;
        for (int q = CORE_Q; q < NO_Q; ++q) {
            for (int half : {QUEUE_INPUT, QUEUE_DERIVED}) all.push_back(queue(queueName(q))->half[half].count);
        }
        return all;
    }
    // closeFlag is not reset between calls; once a close message has set it, it stays set for the
    // rest of the test.
    int route(coreIoBuilder& in) { return eexpc_copyAndDeriveInput(in.io(), state, &closeFlag); }
    // Goes through every slot, filled or not, because releases can leave gaps and a count would
    // not tell which slots are in use.
    void empty() {
        for (int q = CORE_Q; q < NO_Q; ++q) {
            for (int half : {QUEUE_INPUT, QUEUE_DERIVED}) {
                for (uint32_t slot = 0; slot < MODULE_QUEUE_SLOTS; ++slot) queueReleaseSlot(queue(queueName(q)), half, slot);
            }
        }
    }

    corePoolState pools;
    // Initialised from pools, so it has to be declared after it.
    eexpxState_t* state = pools.state;
    uint8_t closeFlag = 0;
};

// The top byte of an id selects the group, the next one the type, and the low 16 bits the message.
// Ids without a destination are traced and dropped, and the call still returns 1.
TEST_F(routing, table) {
    const struct {
        uint32_t id;
        queueName target;
        std::string trace;
    } cases[] = {
        {0x01020003, CORE_Q, " copy Message to CORE CmdRsp"},
        {0x0102FFFF, CORE_Q, " copy Message to CORE CmdRsp"},
        {0x02020004, SMX_RESPONSE_Q, " copy Message to SMX ind  CmdRsp, outputTo = 6"},
        {0x03020001, SIS_Q, " copy Message to SIS CmdRsp"},
        {0x04020005, MPS_Q, " copy Message to MPS CmdRsp"},
        {0x05020001, NO_Q, "unsupported message group 83886080"},
        {0x01010001, CORE_Q, " copy Message to CORE Strobe"},
        {0x02010002, SMX_RESPONSE_Q, " copy Message to SMX Rsp"},
        {0x04010001, MPS_Q, " copy Message to MPS PSD"},
        {0x04010003, MPS_Q, " copy Message to MPS PSD"},
        {0x04010004, MPS_Q, " copy Audio Message to MPS Q"},
        {0x0401000C, MPS_Q, " copy Audio Message to MPS Q"},
        {0x01010002, NO_Q, "unsupported message ID 16842754"},
        {0x01010004, NO_Q, "unsupported message ID 16842756"},
        {0x0401000D, NO_Q, "unsupported message ID 67174413"},
        {0x02010001, NO_Q, "unsupported message ID 33619969"},
        {0x01030001, NO_Q, "unsupported message type 30000"},
        {0x04000001, NO_Q, "unsupported message type 0"},
    };
    coreLogCapture capture;
    for (const auto& c : cases) {
        capture.clear();
        coreIoBuilder in;
        const std::vector<uint8_t> body = {1, 2, 3, 4, 5};
        in.add(EEXPX_TO_EAS, c.id, body, 9);
        ASSERT_EQ(route(in), 1) << std::hex << c.id;
        EXPECT_TRUE(capture.has(c.trace)) << std::hex << c.id;
        // 17 is the 12-byte CL header plus the 5-byte body. The odd length also shows that padding
        // is not counted in msgLen.
        EXPECT_TRUE(capture.has(" msgId-->" + std::to_string(static_cast<int>(c.id)) + ",msgLen-->17, numMsgs--> 1"));
        std::vector<uint32_t> expected(10, 0);
        if (c.target != NO_Q) {
            // For example SIS_Q is 3, so its input count is expected at index 6 and the other nine
            // stay 0.
            expected[2 * c.target] = 1;
            const uint8_t* copy = queue(c.target)->half[QUEUE_INPUT].slot[0];
            ASSERT_NE(copy, nullptr);
            uint32_t words[2];
            memcpy(words, copy, 8);
            EXPECT_EQ(words[0], uint32_t{EEXPX_TO_EAS});
            EXPECT_EQ(words[1], 17u);
            // The packet starts behind the two prefix words and is 17 bytes long, hence 8 to 25.
            // Its CL header is copied along, not stripped.
            EXPECT_EQ(std::vector<uint8_t>(copy + 8, copy + 25), clPacket(c.id, body, 9)) << "the record copied whole";
        }
        EXPECT_EQ(counts(), expected) << std::hex << c.id;
        EXPECT_EQ(closeFlag, 0);
        // The next case would otherwise be refused by the left-over check before it is routed.
        empty();
    }
}

TEST_F(routing, closeAndStrobeTogether) {
    coreIoBuilder in;
    in.add(EEXPX_TO_EXPORTER, EEXPX_CORE_MSG_STROBE).add(EEXPX_TO_EXPORTER, EEXPX_CORE_MSG_CLOSE);
    ASSERT_EQ(route(in), 1);
    // A close message only raises the flag and takes no queue slot, which is why the count below
    // is 1 and not 2.
    EXPECT_EQ(closeFlag, 1);
    EXPECT_EQ(state->core.coreQueue.half[QUEUE_INPUT].count, 1u) << "the strobe is queued";
}

TEST_F(routing, strobesDerivedFromDigitalAudioWhenLocked) {
    const uint32_t audio[] = {0x04010004, 0x04010005, 0x04010006, 0x04010007, 0x04010008,
                              0x04010009, 0x0401000A, 0x0401000B, 0x0401000C};
    coreLogCapture capture;
    // The setting must be exactly 1; 2 derives nothing, just like 0.
    for (uint8_t locked : {0, 1, 2}) {
        state->core.coreState.audioStrobeLocked = locked;
        for (uint32_t id : audio) {
            capture.clear();
            coreIoBuilder in;
            in.add(EEXPX_TO_EXCITER, id, std::vector<uint8_t>(32));
            ASSERT_EQ(route(in), 1);
            // The ids come in three groups of three, and only the middle one of each group counts
            // as a strobe.
            const bool digital = id == 0x04010005 || id == 0x04010008 || id == 0x0401000B;
            const queueHalf_t& derived = state->core.coreQueue.half[QUEUE_DERIVED];
            ASSERT_EQ(derived.count, (locked == 1 && digital) ? 1u : 0u) << std::hex << id << " " << int(locked);
            if (derived.count) {
                uint32_t words[2];
                memcpy(words, derived.slot[0], 8);
                EXPECT_EQ(words[0], uint32_t{INT_MSG_STROBE});
                // A derived strobe is just the two prefix words: length 0 and no CL packet behind
                // them.
                EXPECT_EQ(words[1], 0u);
                EXPECT_TRUE(capture.has(" deriving STROBE from audio "));
                EXPECT_TRUE(capture.has(" copy Strobe Message to core Q"));
            }
            empty();
        }
    }
}

TEST_F(routing, ninthMessageIsRefusedAndDerivesNoStrobe) {
    state->core.coreState.audioStrobeLocked = 1;
    coreLogCapture capture;
    coreIoBuilder in;
    // A queue half has eight slots, so the ninth message finds none.
    for (int i = 0; i < 9; ++i) in.add(EEXPX_TO_EXCITER, EEXPX_MPS_MSG_AUDIO_DIG_PCM_ID, std::vector<uint8_t>(4));
    ASSERT_EQ(route(in), 1) << "a refused copy drops the message, routing goes on";
    EXPECT_EQ(state->mps.mpsQueue.half[QUEUE_INPUT].count, 8u);
    EXPECT_EQ(capture.count(" failed audio message copy to MPS Q"), 1u);
    // The strobe is derived only after the audio copy succeeded. Both halves end up with eight, so
    // the strobe queue itself never overflows here.
    EXPECT_EQ(state->core.coreQueue.half[QUEUE_DERIVED].count, 8u) << "one strobe per queued message";
    EXPECT_EQ(capture.count(" deriving STROBE from audio "), 8u);
    EXPECT_FALSE(capture.has(" failed strobe message copy to core Q"));
}

TEST_F(routing, leftOverMessagesRefuseTheCall) {
    const struct {
        queueName q;
        int half;
        const char* text;
    } cases[] = {
        {CORE_Q, QUEUE_INPUT, "error, core Input Msgs not 0, 1 left over"},
        {CORE_Q, QUEUE_DERIVED, "error, core Derived Msgs not 0, 1 left over"},
        {SMX_TIMING_Q, QUEUE_INPUT, "error, SMX indication Input Msgs not 0, 1 left over"},
        {SMX_TIMING_Q, QUEUE_DERIVED, "error, SMX indication Derived Msgs not 0, 1 left over"},
        {SMX_RESPONSE_Q, QUEUE_INPUT, "error, SMX response Input Msgs not 0, 1 left over"},
        {SMX_RESPONSE_Q, QUEUE_DERIVED, "error, SMX response Derived Msgs not 0, 1 left over"},
        {MPS_Q, QUEUE_INPUT, "error, MPS Input Msgs not 0, 1 left over"},
        {SIS_Q, QUEUE_INPUT, "error, SIS Input Msgs not 0, 1 left over"},
        {SIS_Q, QUEUE_DERIVED, "error, SIS Derived Msgs not 0, 1 left over"},
    };
    coreLogCapture capture;
    for (const auto& c : cases) {
        capture.clear();
        uint8_t* buffer = nullptr;
        // Plants a message as if a module had failed to take it in the previous call.
        ASSERT_EQ(queueInMsg(queue(c.q), c.half, 8, &buffer), 1);
        coreIoBuilder in;
        in.add(EEXPX_TO_EXPORTER, EEXPX_CORE_MSG_STROBE);
        EXPECT_EQ(route(in), 2) << c.text;
        EXPECT_TRUE(capture.has(c.text));
        // For the core input case the 1 is the planted message itself; a routed strobe would have
        // made it 2.
        EXPECT_EQ(state->core.coreQueue.half[QUEUE_INPUT].count, c.q == CORE_Q && c.half == QUEUE_INPUT ? 1u : 0u)
            << "nothing routed";
        empty();
    }
    // empty() has just cleared the rest, so this message is the only one left over and the result
    // depends on it alone.
    uint8_t* buffer = nullptr;
    ASSERT_EQ(queueInMsg(&state->mps.mpsQueue, QUEUE_DERIVED, 8, &buffer), 1);
    coreIoBuilder in;
    in.add(EEXPX_TO_EXPORTER, EEXPX_CORE_MSG_STROBE);
    EXPECT_EQ(route(in), 1) << "the MPS derived half is not checked";
}

TEST_F(routing, recordPastBLenEndsRoutingAfterTheEarlierOnes) {
    coreLogCapture capture;
    coreIoBuilder in;
    in.add(EEXPX_TO_EXPORTER, EEXPX_CORE_MSG_STROBE).add(EEXPX_TO_EXPORTER, 0x03020001, {1});
    // The first record is 8 + 12 = 20 bytes. The second has 8 + 13 = 21, rounded up to 24, so the
    // two need 44 while bLen allows 40.
    in.setBLen(20 + 20);  // the second record's padding lies past bLen
    EXPECT_EQ(route(in), 2);
    EXPECT_TRUE(capture.has("IO_MSG size 40 :: acc msg size 44 :: msg Size 13 :: msg(1:2) "));
    // Records are checked one at a time as they are reached, so those in front of the bad one are
    // already queued when the call returns 2.
    EXPECT_EQ(state->core.coreQueue.half[QUEUE_INPUT].count, 1u);
    EXPECT_EQ(state->sis.sisQueue.half[QUEUE_INPUT].count, 0u);
    empty();

    coreIoBuilder headerCut;
    headerCut.add(EEXPX_TO_EXPORTER, EEXPX_CORE_MSG_STROBE).add(EEXPX_TO_EXPORTER, 0x03020001);
    // Only 4 of the 8 prefix bytes remain after the first record. The trace shows 20 + 8 = 28 and
    // a size of 0, as the length lies outside and is not read.
    headerCut.setBLen(24);  // not even the second record's two words lie within bLen
    capture.clear();
    EXPECT_EQ(route(headerCut), 2);
    EXPECT_TRUE(capture.has("IO_MSG size 24 :: acc msg size 28 :: msg Size 0 :: msg(1:2) "));
}

TEST_F(routing, headerThatDoesNotUnpack) {
    coreLogCapture capture;
    std::vector<uint8_t> packet = clPacket(EEXPX_CORE_MSG_STROBE, {});
    // A valid packet begins with 0x10, as the golden timing message shows; changing this byte
    // alone makes the header fail to unpack.
    packet[0] = 0x20;
    coreIoBuilder in;
    in.addPacket(EEXPX_TO_EXPORTER, packet, 12);
    EXPECT_EQ(route(in), 2);
    ASSERT_FALSE(capture.texts().empty());
    // rfind with position 0 tests for a prefix, because the rest of the text depends on the
    // header's content.
    EXPECT_EQ(capture.texts().back().rfind("hdr_hdp_unpack fail [ hdr_hdp:", 0), 0u) << capture.texts().back();

    coreIoBuilder longer;  // a CL length beyond msgLen
    // The packet is 14 bytes with a CL length of 2, but the record declares 13, so one body byte
    // would lie outside it.
    packet = clPacket(EEXPX_CORE_MSG_STROBE, {1, 2});
    longer.addPacket(EEXPX_TO_EXPORTER, packet, 13);
    EXPECT_EQ(route(longer), 2);
}

TEST_F(routing, queueOperations) {
    coreLogCapture capture;
    moduleQueue_t* q = &state->sis.sisQueue;
    uint8_t* buffers[8];
    for (auto& b : buffers) ASSERT_EQ(queueInMsg(q, QUEUE_DERIVED, 16, &b), 1);
    uint8_t* ninth = nullptr;
    capture.clear();
    EXPECT_EQ(queueInMsg(q, QUEUE_DERIVED, 16, &ninth), 2);
    // The second way into the queue obeys the same limit of eight; the refusal leaves count as it
    // was.
    EXPECT_EQ(eexpc_queueDerivedMsg(q, 3, 4, "abcd"), 2);
    EXPECT_EQ(q->half[QUEUE_DERIVED].count, 8u);
    EXPECT_TRUE(capture.texts().empty()) << "a full half refuses without a trace";

    // Two gaps are made so that the next insert has a choice. It takes slot 2 and leaves 5 empty,
    // so slot order is not arrival order once slots have been released.
    queueReleaseSlot(q, QUEUE_DERIVED, 5);
    queueReleaseSlot(q, QUEUE_DERIVED, 2);
    EXPECT_EQ(q->half[QUEUE_DERIVED].count, 6u);
    ASSERT_EQ(eexpc_queueDerivedMsg(q, 3, 4, "abcd"), 1);
    ASSERT_NE(q->half[QUEUE_DERIVED].slot[2], nullptr) << "the lowest empty slot";
    EXPECT_EQ(memcmp(q->half[QUEUE_DERIVED].slot[2] + 8, "abcd", 4), 0);
    EXPECT_EQ(q->half[QUEUE_DERIVED].slot[5], nullptr);

    // The limit applies to payload and prefix together: 99993 + 8 gives the same 100001 as the
    // direct request, one more than is allowed.
    EXPECT_EQ(queueInMsg(q, QUEUE_INPUT, 100001, &ninth), 2);
    EXPECT_EQ(eexpc_queueDerivedMsg(q, 3, 99993, nullptr), 2);
    EXPECT_TRUE(capture.has("msgLen plus EEXPX_MSG_t sizde too big -> 100001"));
    EXPECT_EQ(q->half[QUEUE_INPUT].count, 0u);

    // Pools exhausted: refused, slots and count unchanged.
    std::vector<void*> held;
    while (void* b = bp_malloc(1)) held.push_back(b);
    capture.clear();
    // The input half is empty, so this refusal can only come from the allocation. Slot and count
    // are untouched, so no slot is left counted without a buffer.
    EXPECT_EQ(queueInMsg(q, QUEUE_INPUT, 8, &ninth), 2);
    EXPECT_TRUE(capture.has("Malloc returned NULL"));
    EXPECT_EQ(q->half[QUEUE_INPUT].count, 0u);
    EXPECT_EQ(q->half[QUEUE_INPUT].slot[0], nullptr);
}

}  // namespace
