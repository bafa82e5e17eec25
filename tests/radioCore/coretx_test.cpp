// Core timing: init per configuration, strobes to blocks and frames, the timing indication
// and the timing message, strobes derived from audio, the GPS lock, the core's commands
// with the state dump, and steps that cannot get a pool buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "radioCore/alfnTime.h"
#include "radioCore/bufferPool.h"
#include "radioCore/eexpxState.h"
#include "coreHarness.h"

namespace {

// Block and frame expectations are counted from this value: the first block carries it, and the
// sixteenth carries startAlfn + 1.
constexpr uint32_t startAlfn = 606086869;  // 2008 day 203 16:10:14, the harness image's time

// Kept at namespace scope because recordIndications is a plain function without access to the
// fixture. Entries pile up across calls and sessions until a test or SetUp clears them.
std::vector<coreTimingInd_t> indications;
// Null until the recording step has run once. It points into the running session, so it must not
// be used after that session ends.
eexpxState_t* live = nullptr;  // the instance record, seen by the recording step
std::vector<void*> held;       // pool buffers a test holds to exhaust the pools
// Gate for the wrapped steps, which run on every call: a test raises it after init so that only
// the call under test finds the pools empty.
bool exhaust = false;

// Records what the core timing handed the multiplexer and takes it, in the multiplexer's
// place: the block flow is tested on its own.
int recordIndications(eexpxState_t* state, EEXPX_IO_t*) {
    // Gives a test access to the instance between two calls, for instance to plant audio words
    // before the strobe that completes a block.
    live = state;
    moduleQueue_t& queue = state->smx.timingQueue;
    for (uint32_t slot = 0; slot < MODULE_QUEUE_SLOTS; ++slot) {
        const uint8_t* msg = queue.half[QUEUE_DERIVED].slot[slot];
        if (!msg) continue;
        // A queued message starts with two words, here 5 and the payload length 20, and the
        // payload follows at byte 8.
        uint32_t words[2];
        memcpy(words, msg, 8);
        EXPECT_EQ(words[0], 5u);
        EXPECT_EQ(words[1], 20u);
        indications.push_back(coreTimingInd_load(msg + 8));
        // The slot must be emptied here: routing refuses the next call with 2 when the timing
        // queue's derived half still holds a message.
        queueReleaseSlot(&queue, QUEUE_DERIVED, slot);
    }
    return 1;
}

// Takes every buffer up to L, as an exhausted pool package would hold them.
void exhaustPools() {
    // Without the flag this does nothing, so init and ordinary calls pass through the wrapped
    // steps unharmed.
    if (!exhaust) return;
    while (void* b = bp_malloc(1)) held.push_back(b);
}
// Lowering the flag matters as much as returning the buffers: the overridden step runs again on
// the next call and would otherwise drain the pools once more.
void releasePools() {
    for (void* b : held) bp_freebuf(b);
    held.clear();
    exhaust = false;
}

// Packs the values in host byte order, as the interface's own words are; on a little-endian
// machine words({1}) gives 01 00 00 00.
std::vector<uint8_t> words(std::initializer_list<uint32_t> values) {
    std::vector<uint8_t> bytes(4 * values.size());
    size_t at = 0;
    for (uint32_t v : values) memcpy(bytes.data() + 4 * at++, &v, 4);
    return bytes;
}

// Body of the GPS lock command: the six time values and the lock byte at 24.
std::vector<uint8_t> gpsLock(std::initializer_list<uint32_t> time, uint8_t lock) {
    std::vector<uint8_t> body = words(time);
    // Six time words fill 24 bytes. Growing to 28 makes room for the lock byte at 24 and leaves
    // bytes 25 to 27 zero.
    body.resize(28, 0);
    body[24] = lock;
    return body;
}

// Runs a whole session through the harness with two module steps replaced. The multiplexer step
// only records indications, so each test sees what core timing produced without the block flow
// consuming it. Tests call core.init themselves, since many need a changed image or a further
// override first.
class timing : public testing::Test {
protected:
    void SetUp() override {
        // The recorder's variables outlive a fixture, so results of an earlier test have to be
        // dropped here.
        indications.clear();
        live = nullptr;
        override.modules.steps[2] = recordIndications;
        // The main programme service takes the audio it is given.
        override.modules.steps[3] = [](eexpxState_t* state, EEXPX_IO_t* out) {
            // MPS input left in its queue would make routing refuse the following call. Releasing
            // it before the real step runs lets tests send audio without setting up a consumer for
            // it.
            for (uint32_t slot = 0; slot < MODULE_QUEUE_SLOTS; ++slot) {
                queueReleaseSlot(&state->mps.mpsQueue, QUEUE_INPUT, slot);
            }
            return mpstx_process(state, out);
        };
    }
    // Runs while core still exists, so buffers held by a test that stopped at a failed assertion
    // are back in the pools before the session is torn down.
    void TearDown() override { releasePools(); }

    // Puts all n strobes into a single call. core.messages() then shows the output of that call
    // alone, so strobes(2) and two times strobes(1) differ in what can be checked afterwards.
    int strobes(int n) {
        coreIoBuilder in;
        for (int i = 0; i < n; ++i) in.add(EEXPX_TO_EXPORTER, EEXPX_CORE_MSG_STROBE);
        return core.call(in);
    }
    // The sender decides where a reply goes: with the default the tests expect outputTo 3. The
    // sequence number is expected back unchanged in the reply.
    int command(uint32_t id, const std::vector<uint8_t>& body = {}, uint16_t seq = 0,
                uint32_t from = EEXPX_TO_EXPORTER) {
        coreIoBuilder in;
        in.add(from, id, body, seq);
        return core.call(in);
    }
    // Uses EXPECT because ASSERT cannot be used in a function that returns a value; a missing
    // reply gives an empty vector. The request replaces core.messages(), so a test must check an
    // earlier reply before calling this.
    std::vector<uint8_t> stateDump() {
        EXPECT_EQ(command(EEXPX_CORE_MSG_EMB_EXP_STATE_ID), 1);
        EXPECT_EQ(core.messages().size(), 1u);
        return core.messages().empty() ? std::vector<uint8_t>() : core.messages()[0].body;
    }

    // Declared ahead of core, so it is built first and destroyed last: the replaced steps outlive
    // the session that calls them. The name is legal because override is a keyword only in certain
    // positions.
    coreModuleOverride override;
    coreSession core;
};

// Each case spoils one setting of a good image. Init must return 2 with a single error of code 1,
// whose text names the refused setting and its byte offset.
TEST_F(timing, initFailures) {
    const struct {
        const char* name;
        uint32_t offset;
        uint32_t value;
        const char* trace;
    } cases[] = {
        {"cfg 0", coreInitImage::CORE_CFG, 0, "unsupported primaryCarrierCfg 0"},
        {"cfg 8", coreInitImage::CORE_CFG, 8, "unsupported primaryCarrierCfg 8"},
        {"1024 samples", coreInitImage::CORE_PER_STROBE, 1024, "unsupported audioSamplesPerStrobe 1024"},
        {"1979", coreInitImage::CORE_TIME, 1979, "problem with alfn computation"},
        {"before 6 January 1980", coreInitImage::CORE_TIME + 4, 5, "problem with alfn computation"},
    };
    coreLogCapture capture;
    for (const auto& c : cases) {
        capture.clear();
        coreInitImage image;
        // CORE_TIME holds the year and the next word the day of the year. Day 5 of 1980 is 5
        // January, one day before the GPS epoch; with the image's own 2008 the day would be valid.
        if (c.offset == coreInitImage::CORE_TIME + 4) image.u32(coreInitImage::CORE_TIME, 1980);
        image.u32(c.offset, c.value);
        // A new session per case, so nothing an earlier failed init left behind can affect the
        // result.
        coreSession failing;
        EXPECT_EQ(failing.init(image), 2) << c.name;
        const coreErrorMsg error = failing.onlyError();
        EXPECT_EQ(error.code, 1u) << c.name;
        EXPECT_TRUE(capture.has(c.trace)) << c.name;
        // A setting refused is named by its place in the image; the time is no setting's.
        const std::string carried = c.offset == coreInitImage::CORE_TIME || c.offset == coreInitImage::CORE_TIME + 4
                                        ? ""
                                        : ": " + std::string(c.trace) + " (INIT byte " + std::to_string(c.offset) + ")";
        EXPECT_EQ(error.text, "Could not sync state (initialize) correctly" + carried) << c.name;
    }
}

// Configurations 1 to 3 give amFlag 0 and 4 to 7 give 1, while the configuration itself is passed
// on unchanged. The values just outside this range, 0 and 8, are refused in initFailures.
TEST_F(timing, carrierConfigsGiveTheAmFlag) {
    for (uint32_t cfg = 1; cfg <= 7; ++cfg) {
        indications.clear();
        // Shadows nothing of the fixture: core stays without an init here, and each configuration
        // gets its own session.
        coreSession session;
        ASSERT_EQ(session.init(coreInitImage().u32(coreInitImage::CORE_CFG, cfg)), 1) << cfg;
        coreIoBuilder in;
        // Two strobes, because one alone completes no block and would leave no indication to look
        // at.
        in.add(EEXPX_TO_EXPORTER, EEXPX_CORE_MSG_STROBE).add(EEXPX_TO_EXPORTER, EEXPX_CORE_MSG_STROBE);
        ASSERT_EQ(session.call(in), 1);
        ASSERT_EQ(indications.size(), 1u);
        EXPECT_EQ(indications[0].amFlag, cfg >= 4 ? 1u : 0u) << cfg;
        EXPECT_EQ(indications[0].primaryCarrierCfg, cfg);
    }
}

TEST_F(timing, twoStrobesMakeABlock) {
    coreLogCapture capture;
    ASSERT_EQ(core.init(), 1);
    EXPECT_TRUE(capture.has("Time: 2008 203 16:10:14 (00), Start ALFN --> 606086869 :: alfnGpsLocked --> 1"));
    // Half a block: the strobe is counted but nothing is sent. The recording step has run all the
    // same, so live is set from here on.
    ASSERT_EQ(strobes(1), 1);
    EXPECT_TRUE(core.messages().empty());
    EXPECT_TRUE(indications.empty());

    const int32_t audio[4] = {1, 2, 3, -1};  // words 4 to 7 of the last digital audio body
    // Planted between the two strobes, which shows that the timing message takes the audio words
    // as they stand when the block completes. The -1 makes a sign or width error visible in the
    // golden bytes.
    memcpy(live->mps.audioWords, audio, sizeof audio);
    ASSERT_EQ(strobes(1), 1);
    ASSERT_EQ(indications.size(), 1u);
    const coreTimingInd_t& ind = indications[0];
    EXPECT_EQ(ind.alfn, startAlfn);
    EXPECT_EQ(ind.blockCount, 1u) << "the first block announced is block 1";
    EXPECT_EQ(ind.frameCount, startAlfn);
    EXPECT_EQ(ind.amFlag, 0u);
    EXPECT_EQ(ind.primaryCarrierCfg, 1u);
    EXPECT_TRUE(capture.has("Message sent to SMX Indication blk:alfn --> 1:606086869"));

    // Compared byte by byte because two byte orders meet here: the record's words and the audio
    // words are little-endian, while the CL header has id 12 as 00 00 00 0C and length 16 as 00 00
    // 00 10.
    const std::vector<uint8_t> golden = {
        0x02, 0x00, 0x00, 0x00, 0x1C, 0x00, 0x00, 0x00,                          // outputTo 2, msgLen 28
        0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x00, 0x00, 0x00, 0x10,  // CL: SEQ 0, id 12, LEN 16
        0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF,
    };
    ASSERT_EQ(core.out()->numMsg, 1u);
    // 36 is 8 bytes of outputTo and msgLen, 12 of CL header and 16 of audio; msgLen counts only
    // the last two, 28.
    ASSERT_EQ(core.out()->bLen, 36u);
    const uint8_t* record = reinterpret_cast<const uint8_t*>(core.out()) + EEXPX_IO_HDR_SIZE;
    EXPECT_EQ(std::vector<uint8_t>(record, record + 36), golden);
}

// Sixteen blocks of two strobes each form a frame. ALFN and frame counter step when the block
// count wraps to 0, not when it reaches 1.
TEST_F(timing, thirtyTwoStrobesMakeAFrame) {
    ASSERT_EQ(core.init(), 1);
    std::vector<uint16_t> seqs;
    for (int call = 0; call < 16; ++call) {
        ASSERT_EQ(strobes(2), 1);
        ASSERT_EQ(core.messages().size(), 1u);
        EXPECT_EQ(core.messages()[0].msgId, 12u);
        seqs.push_back(core.messages()[0].seq);
    }
    ASSERT_EQ(indications.size(), 16u);
    for (uint32_t i = 0; i < 16; ++i) {
        // Blocks run 1, 2 up to 15 and then 0. For i = 14 this gives block 15 in the starting
        // frame, for i = 15 block 0 with startAlfn + 1.
        const uint32_t block = (i + 1) % 16;
        const uint32_t frame = startAlfn + (block == 0 ? 1 : 0);
        EXPECT_EQ(indications[i].blockCount, block) << i;
        EXPECT_EQ(indications[i].alfn, frame) << i;
        EXPECT_EQ(indications[i].frameCount, frame) << i;
        // The message sequence number counts messages and does not restart with the frame, as the
        // 16 and 17 below confirm.
        EXPECT_EQ(seqs[i], i);
    }
    // Four strobes in one call: two blocks, two timing messages in order.
    ASSERT_EQ(strobes(4), 1);
    ASSERT_EQ(core.messages().size(), 2u);
    EXPECT_EQ(core.messages()[0].seq, 16);
    EXPECT_EQ(core.messages()[1].seq, 17);
    // The new frame was already opened by block 0, so these two continue it with blocks 1 and 2.
    EXPECT_EQ(indications[16].blockCount, 1u);
    EXPECT_EQ(indications[17].blockCount, 2u);
}

TEST_F(timing, strobesDerivedFromDigitalAudio) {
    // With this setting at 1, routing adds a strobe of its own for each digital audio message it
    // queues.
    ASSERT_EQ(core.init(coreInitImage().byte(coreInitImage::CORE_STROBE_LOCKED, 1)), 1);
    coreLogCapture capture;
    coreIoBuilder in;
    // Two digital messages around one analog message: two strobes, hence exactly one block. Had
    // the analog audio counted too, there would be three timing cycles instead of two.
    in.add(EEXPX_TO_EXCITER, EEXPX_MPS_MSG_AUDIO_DIG_PCM_ID, std::vector<uint8_t>(32))
        .add(EEXPX_TO_EXCITER, EEXPX_MPS_MSG_AUDIO_ANLG_PCM_ID, std::vector<uint8_t>(32))
        .add(EEXPX_TO_EXCITER, EEXPX_MPS_MSG_AUDIO_DIG_RUQC_ID, std::vector<uint8_t>(32));
    ASSERT_EQ(core.call(in), 1);
    EXPECT_EQ(capture.count(" cycled core Timing"), 2u);
    ASSERT_EQ(indications.size(), 1u) << "the analog audio is no strobe";
    ASSERT_EQ(core.messages().size(), 1u);
    EXPECT_EQ(core.messages()[0].msgId, 12u);
    EXPECT_EQ(core.messages()[0].outputTo, 2u);

    // Locking to audio does not shut out explicit strobes. The first of these is half a block and
    // sends nothing, the second completes block 2.
    ASSERT_EQ(strobes(1), 1) << "strobe messages count alike";
    ASSERT_EQ(core.messages().size(), 0u);
    ASSERT_EQ(strobes(1), 1);
    ASSERT_EQ(indications.size(), 2u);
    EXPECT_EQ(indications[1].blockCount, 2u);
}

TEST_F(timing, gpsLockAfterAnUnlockedInit) {
    coreInitImage image;
    // The word at CORE_TIME + 20 is the sixth time value, the extra seconds. A non-zero 3 lets the
    // test tell later whether the command's own value replaced it.
    image.byte(coreInitImage::CORE_GPS_LOCKED, 0).u32(coreInitImage::CORE_TIME + 20, 3);
    ASSERT_EQ(core.init(image), 1);
    uint32_t unlocked = 0;
    // The expected ALFN comes from the conversion function itself, so this test covers when the
    // value is taken over and not the arithmetic.
    ASSERT_EQ(alfnFromGpsTime(2008, 203, 16, 10, 14, 3, &unlocked), 1);
    ASSERT_EQ(strobes(2), 1);
    ASSERT_EQ(indications.back().alfn, unlocked);

    coreLogCapture capture;
    // The command carries 99 extra seconds, which must not be used. Its sequence number 9 has to
    // come back in the reply.
    ASSERT_EQ(command(EEXPX_CORE_MSG_ALFN_GPS_LOCKED_ID, gpsLock({2010, 100, 12, 0, 0, 99}, 1), 9), 1);
    ASSERT_EQ(core.messages().size(), 1u);
    const coreMsg& reply = core.messages()[0];
    EXPECT_EQ(reply.outputTo, 3u);
    EXPECT_EQ(reply.msgId, EEXPX_CORE_MSG_ALFN_GPS_LOCKED_ID);
    EXPECT_EQ(reply.seq, 9);
    EXPECT_EQ(reply.body, words({1}));
    EXPECT_TRUE(indications.size() == 1) << "the ALFN moves only with the next strobe";

    uint32_t locked = 0;
    ASSERT_EQ(alfnFromGpsTime(2010, 100, 12, 0, 0, 3, &locked), 1) << "the image's extra seconds stay";
    ASSERT_EQ(strobes(2), 1);
    // The handler only stores the time; the new ALFN is worked out and logged when the timing next
    // cycles.
    EXPECT_TRUE(capture.has("New GPS Locked  ALFN --> " + std::to_string(locked)));
    ASSERT_EQ(indications.size(), 2u);
    EXPECT_EQ(indications[1].alfn, locked);
    // Only the ALFN jumps. The block count goes on from 1 to 2, so the lock does not realign
    // blocks.
    EXPECT_EQ(indications[1].blockCount, 2u);
    EXPECT_EQ(indications[1].frameCount, unlocked) << "the frame counter keeps counting";

    const std::vector<uint8_t> dump = stateDump();
    ASSERT_EQ(dump.size(), 856u);
    // The dump starts with a 4-byte status, so the six time words at dump byte 24 lie at byte 20
    // of the settings, and the lock byte follows at 48. Year to second come from the command, the
    // 3 from the image.
    EXPECT_EQ(std::vector<uint8_t>(dump.begin() + 24, dump.begin() + 48), words({2010, 100, 12, 0, 0, 3}));
    EXPECT_EQ(dump[48], 1) << "gpsLocked";

    // The lock moves the ALFN once only.
    capture.clear();
    // The session is locked by now. The command is still accepted, but the next two strobes give
    // block 3 of the same frame with the ALFN unchanged.
    ASSERT_EQ(command(EEXPX_CORE_MSG_ALFN_GPS_LOCKED_ID, gpsLock({2020, 1, 0, 0, 0, 0}, 1)), 1);
    ASSERT_EQ(strobes(2), 1);
    EXPECT_FALSE(capture.has("New GPS Locked  ALFN --> " + std::to_string(locked)));
    EXPECT_EQ(indications.back().alfn, locked);
}

TEST_F(timing, gpsLockThatTakesNothing) {
    ASSERT_EQ(core.init(coreInitImage().byte(coreInitImage::CORE_GPS_LOCKED, 0)), 1);
    // The whole dump is the reference, so a change to any dumped setting would show, not just one
    // to the time or the lock byte.
    const std::vector<uint8_t> before = stateDump();
    const struct {
        const char* name;
        std::vector<uint8_t> body;
        uint32_t status;
    } cases[] = {
        {"lock byte 0", gpsLock({2010, 100, 12, 0, 0, 0}, 0), 1},
        {"lock byte 2", gpsLock({2010, 100, 12, 0, 0, 0}, 2), 1},
        // The lock byte lies past a body of 24 bytes: nothing is read beyond it.
        {"24 bytes", words({2010, 100, 12, 0, 0, 1}), 2},
        {"no body", {}, 2},
    };
    for (const auto& c : cases) {
        // The call itself returns 1 even for a short body: the refusal travels in the reply and
        // does not stop the engine.
        ASSERT_EQ(command(EEXPX_CORE_MSG_ALFN_GPS_LOCKED_ID, c.body), 1) << c.name;
        ASSERT_EQ(core.messages().size(), 1u) << c.name;
        // Must come before stateDump, which overwrites core.messages() with its own reply.
        EXPECT_EQ(core.messages()[0].body, words({c.status})) << c.name;
        EXPECT_EQ(stateDump(), before) << c.name;
    }
    ASSERT_EQ(strobes(2), 1);
    // No strobe was sent before, so this is block 1 and still carries the ALFN from init.
    EXPECT_EQ(indications.back().alfn, startAlfn);
}

TEST_F(timing, stateDumpGolden) {
    coreInitImage image;
    // Two distinctive values in the settings of different modules, to show that the dump collects
    // each module's part and puts it back at its image offset.
    image.u32(coreInitImage::MPS_PROG_TYPE, 0x11223344).u32(coreInitImage::SMX_LOG, 0x55667788);
    ASSERT_EQ(core.init(image), 1);
    ASSERT_EQ(command(EEXPX_CORE_MSG_EMB_EXP_STATE_ID, {}, 77), 1);
    ASSERT_EQ(core.messages().size(), 1u);
    const coreMsg& reply = core.messages()[0];
    EXPECT_EQ(reply.outputTo, 3u);
    EXPECT_EQ(reply.msgId, EEXPX_CORE_MSG_EMB_EXP_STATE_ID);
    EXPECT_EQ(reply.seq, 77);
    // 868 is the 12-byte CL header plus an 856-byte body: 4 bytes of status and 852 of settings.
    EXPECT_EQ(reply.msgLen, 868u);

    // Status 1, then the image as the modules hold it: the multiplexer's default allocation
    // gives P1 18011 programme bytes, and PIDS always has its 10.
    std::vector<uint8_t> expected = words({1});
    expected.insert(expected.end(), image.bytes.begin(), image.bytes.end());
    // The 4 skips the status word in front of the image. Entries of the allocation are 8 bytes,
    // two words each, so entry 4 begins 32 bytes further on.
    const uint32_t smx = 4 + coreInitImage::SMX_CFG;
    memcpy(expected.data() + smx + 8 * 0, words({18011, 0}).data(), 8);
    memcpy(expected.data() + smx + 8 * 4, words({10, 0}).data(), 8);
    EXPECT_EQ(reply.body, expected);

    ASSERT_EQ(command(EEXPX_CORE_MSG_EMB_EXP_STATE_ID, {}, 5, EEXPX_TO_IMPORTER_ADMIN), 1);
    ASSERT_EQ(core.messages().size(), 1u);
    EXPECT_EQ(core.messages()[0].outputTo, 1u) << "the reply goes back where the request came from";
}

// These commands succeed without any output, whether they are carried out, too short or unknown. A
// null trace means the id is known and must merely not be reported as unrecognized.
TEST_F(timing, commandsWithoutReply) {
    ASSERT_EQ(core.init(), 1);
    coreLogCapture capture;
    const struct {
        uint32_t id;
        std::vector<uint8_t> body;
        const char* trace;
    } cases[] = {
        {EEXPX_CORE_MSG_STATUS_ID, {}, "core status not yet implemented"},
        {EEXPX_CORE_MSG_SET_LOG_LVL_ID, {3, 0, 0, 0, 4, 0, 0, 0, 1}, nullptr},
        {EEXPX_CORE_MSG_SET_LOG_LVL_ID, {3, 0, 0, 0}, "log level message of 4 bytes too short"},
        {0x01020001, {}, nullptr},
        {0x01020004, {}, nullptr},
        {0x01020007, {}, "Unrecognized message id = 16908295"},
    };
    for (const auto& c : cases) {
        capture.clear();
        ASSERT_EQ(command(c.id, c.body), 1) << std::hex << c.id;
        EXPECT_TRUE(core.messages().empty()) << std::hex << c.id;
        if (c.trace) {
            EXPECT_TRUE(capture.has(c.trace)) << c.trace;
        } else {
            EXPECT_FALSE(capture.has("Unrecognized message id = " + std::to_string(c.id)));
        }
    }
}

TEST_F(timing, noHeaderBufferForTimingMessages) {
    // The real timing runs first and gets its buffers; only then are the pools drained. The
    // failure therefore hits the header of the timing message and not the indication.
    override.modules.cycleTiming = [](eexpxState_t* state) {
        const int result = coretx_cycleTiming(state);
        exhaustPools();
        return result;
    };
    ASSERT_EQ(core.init(), 1);
    coreLogCapture capture;
    // Raised after init, which runs with full pools.
    exhaust = true;
    ASSERT_EQ(strobes(2), 2);
    EXPECT_EQ(core.onlyError().code, 13u);
    EXPECT_TRUE(capture.has("Failure to malloc clHdrPtrOut"));
    releasePools();
    // A call without input finishes the pending message, so the block is not lost. Its sequence
    // number is still 0: the failed attempt used none up.
    ASSERT_EQ(core.callEmpty(), 1);
    ASSERT_EQ(core.messages().size(), 1u) << "the request stayed queued";
    EXPECT_EQ(core.messages()[0].msgId, 12u);
    EXPECT_EQ(core.messages()[0].seq, 0);
}

TEST_F(timing, noReplyBufferForACommand) {
    // Draining after the critical timing step leaves the command already copied to its queue, so
    // the allocation that fails is the one for the reply.
    override.modules.steps[0] = [](eexpxState_t* state, EEXPX_IO_t* out) {
        const int result = coretx_critTiming(state, out);
        exhaustPools();
        return result;
    };
    ASSERT_EQ(core.init(), 1);
    coreLogCapture capture;
    exhaust = true;
    ASSERT_EQ(command(EEXPX_CORE_MSG_EMB_EXP_STATE_ID, {}, 3), 2);
    EXPECT_EQ(core.onlyError().code, 12u);
    EXPECT_TRUE(capture.has("Malloc returned NULL !!!!!!"));
    releasePools();
    // The queued request is served without being sent again, and the reply is complete, with the
    // original sequence number 3.
    ASSERT_EQ(core.callEmpty(), 1);
    ASSERT_EQ(core.messages().size(), 1u) << "the request stayed queued";
    EXPECT_EQ(core.messages()[0].seq, 3);
    EXPECT_EQ(core.messages()[0].body.size(), 856u);
}

// A destroy after an init that failed half-way returns what the init took.
TEST(coretxLifecycle, destroyAfterAFailedInit) {
    ASSERT_EQ(BP_init(), 1);
    auto* state = static_cast<eexpxState_t*>(bp_malloc(sizeof(eexpxState_t)));
    ASSERT_NE(state, nullptr);
    // Destroy tells what exists by its pointers, so the record must start zeroed: pool memory has
    // no defined content.
    memset(static_cast<void*>(state), 0, sizeof *state);
    bpStat_t before;
    // Taken after the record itself was allocated, so the record is in both counts and the
    // comparison shows only what init took and destroy returned.
    bp_stat(&before);
    EXPECT_EQ(coretx_destroy(state), 1) << "nothing built yet";

    coreInitImage image;
    image.u32(coreInitImage::CORE_CFG, 9);  // fails after the pool block and the handle
    coreState_t core;
    // The core settings are the leading bytes of the image, so its start can be copied straight
    // into the structure.
    memcpy(&core, image.bytes.data(), sizeof core);
    EXPECT_EQ(coretx_init(&core, state), 2);
    // A failed init leaves its allocations in place, and the caller has to call destroy to get
    // them back.
    EXPECT_NE(state->core.coreVars, nullptr);
    EXPECT_EQ(coretx_destroy(state), 1);
    // The cleared pointer is what makes the second destroy below harmless.
    EXPECT_EQ(state->core.coreVars, nullptr);
    bpStat_t after;
    bp_stat(&after);
    // Compared pool by pool, since a sum could hide a buffer returned to the wrong one.
    for (uint32_t pool = 0; pool < BP_NUM_POOLS; ++pool) EXPECT_EQ(after.freeBufs[pool], before.freeBufs[pool]) << pool;
    EXPECT_EQ(coretx_destroy(state), 1) << "a second destroy finds nothing";
    bp_close();
}

}  // namespace
