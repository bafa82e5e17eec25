// The core entry: instance lifecycle, INIT search, module init and step order, the error
// message per failure, CLOSE, the output bound and padding, the pool high-water trace.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "radioCore/bufferPool.h"
#include "radioCore/eexpx.h"
#include "coreHarness.h"

namespace {

// Global because the module operations are plain function pointers and captureless lambdas, which
// can't carry a context of their own. A test that runs several cases must clear it between them,
// as SetUp does so just once per test.
std::vector<std::string> calls;  // what the recording module operations saw, in order

// Appends one small message for the exciter, as a module step would.
int appendOne(EEXPX_IO_t* out, uint32_t bodyLen = 4) {
    // Builds one CL packet and hands it over in two parts, 12 header bytes and the body. With the
    // default body of 4 the message length is 16, and the record takes 8 + 16 = 24 bytes of the
    // output.
    const std::vector<uint8_t> packet = clPacket(12, std::vector<uint8_t>(bodyLen, 0x5A));
    return copyAndBuild(out, EEXPX_MAX_IO_BYTES, EEXPX_TO_EXCITER, static_cast<uint32_t>(packet.size()),
                        packet.data(), 12, bodyLen, packet.data() + 12);
}

// The slot number is a template argument so that every slot gets a distinct function of the plain
// eexpxStepFn type whose recorded name still tells which slot ran.
template <int N>
int recordStep(eexpxState_t*, EEXPX_IO_t* out) {
    calls.push_back("step" + std::to_string(N));
    return appendOne(out);
}
template <int N>
int failStep(eexpxState_t*, EEXPX_IO_t*) {
    // Records its run before it fails, so a failing step counts in calls just like one that
    // succeeds.
    calls.push_back("fail" + std::to_string(N));
    return 2;
}
// Takes the strobes as the timing would, so that later calls may carry messages.
int recordCycle(eexpxState_t* state) {
    calls.push_back("cycle");
    // Goes through the slots without asking which are occupied.
    for (uint32_t slot = 0; slot < MODULE_QUEUE_SLOTS; ++slot) queueReleaseSlot(&state->core.coreQueue, QUEUE_INPUT, slot);
    return 1;
}
// Only records and releases nothing. That suits failedModuleInitReleasesTheModulesStarted, where
// the replaced init functions take nothing either.
template <int N>
int recordDestroy(eexpxState_t*) {
    calls.push_back("destroy" + std::to_string(N));
    return 1;
}
// Succeeds without touching its queue, so whatever was routed to the module stays there for the
// next call.
int noStep(eexpxState_t*, EEXPX_IO_t*) { return 1; }

// Asks the pool package itself, which also answers while it is closed, so the check works with and
// without an instance.
bool poolsOpen() {
    bpStat_t stat;
    bp_stat(&stat);
    return stat.isOpen != 0;
}

class entry : public testing::Test {
protected:
    void SetUp() override { calls.clear(); }
    // Runs after the locals of the test body are destroyed. Tests that end without close()
    // therefore rely on the end of their coreSession to remove the instance.
    void TearDown() override { EXPECT_FALSE(poolsOpen()) << "pools exist only with the instance"; }
};

TEST_F(entry, lifecycle) {
    {
        // The block ends this session before the next one starts, since only one instance can
        // exist at a time.
        coreSession core;
        ASSERT_EQ(core.init(), 1);
        EXPECT_EQ(core.out()->handle, 1u);
        EXPECT_EQ(core.out()->numMsg, 0u);
        EXPECT_EQ(core.out()->bLen, 0u);
        EXPECT_TRUE(poolsOpen());

        EXPECT_EQ(core.callEmpty(), 1);
        EXPECT_EQ(core.out()->handle, 1u);
        EXPECT_TRUE(core.messages().empty());

        ASSERT_EQ(core.close(), 1);
        EXPECT_EQ(core.out()->handle, 1u) << "CLOSE answers with the handle it closed";
        EXPECT_TRUE(core.messages().empty());
        EXPECT_FALSE(poolsOpen());

        // No instance: refused with code 4, reported although the pools are closed.
        EXPECT_EQ(core.callEmpty(), 2);
        // The input named handle 1, as the text below shows, but a refused call answers with
        // handle 0.
        EXPECT_EQ(core.out()->handle, 0u);
        const coreErrorMsg e = core.onlyError();
        EXPECT_EQ(e.code, 4u);
        EXPECT_EQ(e.text, "bad input IO :; hdl 1, numMsg 0, bLen 0");
    }
    coreSession again;
    EXPECT_EQ(again.init(), 1) << "a new instance after CLOSE";
}

TEST_F(entry, errorMessageLayout) {
    coreSession core;
    coreIoBuilder in(0);
    ASSERT_EQ(core.call(in), 2);
    ASSERT_EQ(core.messages().size(), 1u);
    const coreMsg& m = core.messages()[0];
    EXPECT_EQ(m.outputTo, 3u);
    // 272 is the 12-byte CL header plus the 260-byte body, and the body is 4 bytes in front of the
    // text plus 256 for the text. The 8 bytes of the record's own header bring bLen to 280.
    EXPECT_EQ(m.msgLen, 272u);
    EXPECT_EQ(m.ver, 0x10);
    EXPECT_EQ(m.rsr, 0);
    EXPECT_EQ(m.seq, 0);
    EXPECT_EQ(m.msgId, 0x01010003u);
    EXPECT_EQ(m.len, 260u);
    EXPECT_EQ(core.out()->bLen, 280u);
    const std::string text = "input has no INIT MSG with a NULL Handle";
    // Building the string from a C pointer stops at the first zero, so this comparison can't see
    // what follows the text. The loop below covers that: the text has 40 characters, so it checks
    // bytes 44 to 259.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.body.data() + 4)), text);
    for (size_t i = 4 + text.size(); i < 260; ++i) ASSERT_EQ(m.body[i], 0) << "the rest of the text is zero";
}

TEST_F(entry, initSearch) {
    coreLogCapture capture;
    coreInitImage image;
    // One byte less than the 852 an INIT body must have. The trace counts the 12 header bytes too:
    // 12 + 851 = 863.
    const std::vector<uint8_t> short851(image.bytes.begin(), image.bytes.begin() + 851);
    std::vector<uint8_t> badVersion = clPacket(EEXPX_CORE_MSG_INIT, image.bytes);
    badVersion[0] = 0x11;

    // A null trace means that no log text is checked for that case. In "six messages" only the
    // count in the header is raised, there is still one record. In "record past bLen" the record
    // needs 8 + 12 + 852 = 872 bytes, one more than the stated 871.
    struct {
        const char* name;
        coreIoBuilder in;
        const char* trace;
    } cases[] = {
        {"no message", coreIoBuilder(0), nullptr},
        {"851 bytes", std::move(coreIoBuilder(0).add(3, EEXPX_CORE_MSG_INIT, short851)),
         "msgID --> 0x1010002 ( 0x1010002 ) :: len --> 863 ( 852 )"},
        {"six messages", std::move(coreIoBuilder(0).add(3, EEXPX_CORE_MSG_INIT, image.bytes).setNumMsg(6)),
         "too many msgs in the IO STRUCT,allowed 5 actual 6"},
        {"bad header", std::move(coreIoBuilder(0).addPacket(3, badVersion, 864)), nullptr},
        {"record past bLen", std::move(coreIoBuilder(0).add(3, EEXPX_CORE_MSG_INIT, image.bytes).setBLen(871)),
         "IO_MSG size 871 :: acc msg size 872 :: msg Size 864 :: msg(0:1) "},
    };
    for (auto& c : cases) {
        capture.clear();
        coreSession core;
        EXPECT_EQ(core.call(c.in), 2) << c.name;
        EXPECT_EQ(core.out()->handle, 0u);
        const coreErrorMsg e = core.onlyError();
        // The caller gets the same code and text for every reason an INIT isn't found. Only the
        // log trace tells the reasons apart.
        EXPECT_EQ(e.code, 0u) << c.name;
        EXPECT_EQ(e.text, "input has no INIT MSG with a NULL Handle");
        if (c.trace) {
            EXPECT_TRUE(capture.has(c.trace)) << c.name;
        }
        EXPECT_FALSE(poolsOpen()) << c.name;
    }
}

TEST_F(entry, initAsSecondMessageLeavesTheFirstUnrouted) {
    static uint32_t sisQueued;
    // A marker that no step has written yet. If it is still 99 after the INIT call, step 4 didn't
    // run. The 0 after the empty call then proves both that the step ran and that the message in
    // front of the INIT never reached the SIS queue.
    sisQueued = 99;
    coreModuleOverride override;
    override.modules.steps[4] = [](eexpxState_t* state, EEXPX_IO_t*) {
        sisQueued = state->sis.sisQueue.half[QUEUE_INPUT].count;
        return 1;
    };
    coreSession core;
    coreIoBuilder in(0);
    in.add(EEXPX_TO_EXPORTER, 0x03020001).add(EEXPX_TO_EXPORTER, EEXPX_CORE_MSG_INIT, coreInitImage().bytes);
    ASSERT_EQ(core.call(in), 1);
    EXPECT_EQ(core.out()->handle, 1u);
    EXPECT_EQ(sisQueued, 99u) << "no module step runs in the INIT call";
    ASSERT_EQ(core.callEmpty(), 1);
    EXPECT_EQ(sisQueued, 0u);
}

TEST_F(entry, secondInitIsRefusedAndLosesNothing) {
    coreSession core;
    ASSERT_EQ(core.init(), 1);
    // Taken while the first instance is running, so that a buffer kept by the refused INIT would
    // show up as a lower free count afterwards.
    bpStat_t before;
    bp_stat(&before);
    coreSession intruder;
    EXPECT_EQ(intruder.init(), 2);
    const coreErrorMsg e = intruder.onlyError();
    EXPECT_EQ(e.code, 4u);
    EXPECT_EQ(e.text, "bad input IO :; hdl 0, numMsg 1, bLen 872");
    EXPECT_EQ(intruder.out()->handle, 0u);
    bpStat_t after;
    bp_stat(&after);
    EXPECT_EQ(after.freeBufs[BP_POOL_L], before.freeBufs[BP_POOL_L]) << "no second record";
    EXPECT_EQ(core.callEmpty(), 1) << "the instance goes on";
}

TEST_F(entry, failedModuleInitReleasesTheModulesStarted) {
    // The failing module's own destroy is called as well, so a destroy function must cope with an
    // init that failed. The order isn't simply the reverse of the start: when module 3 fails,
    // module 2 is released before it.
    const struct {
        int failing;
        std::vector<std::string> expected;
    } cases[] = {
        {EEXPX_MOD_CORE, {"destroy0"}},
        {EEXPX_MOD_SMX, {"destroy1", "destroy0"}},
        {EEXPX_MOD_SIS, {"destroy2", "destroy1", "destroy0"}},
        {EEXPX_MOD_MPS, {"destroy2", "destroy3", "destroy1", "destroy0"}},
    };
    for (const auto& c : cases) {
        // Static, so that the captureless lambdas below can read it. They are set again for each
        // case and compare it with their own module number.
        static int failing;
        failing = c.failing;
        // Declared before the session and so destroyed after it: the replaced functions are still
        // in place when the session ends. The other tests with an override keep the same order.
        coreModuleOverride override;
        override.modules.coreInit = [](const coreState_t*, eexpxState_t*) { return failing == 0 ? 2 : 1; };
        override.modules.smxInit = [](const smxState_t*, eexpxState_t*) { return failing == 1 ? 2 : 1; };
        override.modules.sisInit = [](sisState_t*, eexpxState_t*) { return failing == 2 ? 2 : 1; };
        override.modules.mpsInit = [](const mpsState_t*, eexpxState_t*) { return failing == 3 ? 2 : 1; };
        override.modules.destroy[0] = recordDestroy<0>;
        override.modules.destroy[1] = recordDestroy<1>;
        override.modules.destroy[2] = recordDestroy<2>;
        override.modules.destroy[3] = recordDestroy<3>;
        // SetUp ran only once for the whole test, so the records of the previous case must go
        // here.
        calls.clear();
        coreSession core;
        EXPECT_EQ(core.init(), 2);
        const coreErrorMsg e = core.onlyError();
        EXPECT_EQ(e.code, 1u);
        EXPECT_EQ(e.text, "Could not sync state (initialize) correctly");
        EXPECT_EQ(core.out()->handle, 0u);
        EXPECT_EQ(calls, c.expected) << "failing module " << c.failing;
        EXPECT_FALSE(poolsOpen());
    }
}

TEST_F(entry, initImagePartsReachTheirModules) {
    // The four replaced init functions each copy their part here. The part sizes 48 + 108 + 668 +
    // 28 add up to 852, so the comparison at the end also fails if a gap or a shifted part appears
    // in the layout.
    static EEXPX_INIT_t seen;
    coreModuleOverride override;
    override.modules.coreInit = [](const coreState_t* p, eexpxState_t*) { return memcpy(&seen.coreState, p, 48), 1; };
    override.modules.smxInit = [](const smxState_t* p, eexpxState_t*) { return memcpy(&seen.smxState, p, 108), 1; };
    override.modules.sisInit = [](sisState_t* p, eexpxState_t*) { return memcpy(&seen.sisState, p, 668), 1; };
    override.modules.mpsInit = [](const mpsState_t* p, eexpxState_t*) { return memcpy(&seen.mpsState, p, 28), 1; };
    coreInitImage image;
    // Multiples of 7 modulo 256 repeat only after 256 bytes, so a part taken from a slightly wrong
    // offset can't match by chance. The values mean nothing as settings, which is fine because the
    // modules' own init functions are replaced.
    for (uint32_t i = 0; i < 852; ++i) image.bytes[i] = static_cast<uint8_t>(i * 7);
    coreSession core;
    ASSERT_EQ(core.init(image), 1);
    EXPECT_EQ(memcmp(&seen, image.bytes.data(), 852), 0);
}

TEST_F(entry, stepOrder) {
    coreModuleOverride override;
    override.modules.cycleTiming = recordCycle;
    override.modules.steps[0] = recordStep<0>;
    override.modules.steps[1] = recordStep<1>;
    override.modules.steps[2] = recordStep<2>;
    override.modules.steps[3] = recordStep<3>;
    override.modules.steps[4] = recordStep<4>;
    // Records without appending. Steps 0 to 4 already give five messages, the most the output
    // check lets pass.
    override.modules.steps[5] = [](eexpxState_t*, EEXPX_IO_t*) { return calls.push_back("step5"), 1; };
    coreSession core;
    ASSERT_EQ(core.init(), 1);
    EXPECT_TRUE(calls.empty());

    ASSERT_EQ(core.callEmpty(), 1);
    EXPECT_EQ(calls, (std::vector<std::string>{"step0", "step1", "step2", "step3", "step4", "step5"}))
        << "no timing cycle without input";
    EXPECT_EQ(core.messages().size(), 5u);
    EXPECT_EQ(core.out()->handle, 1u);

    calls.clear();
    coreIoBuilder in;
    in.add(EEXPX_TO_EXPORTER, EEXPX_CORE_MSG_STROBE);
    ASSERT_EQ(core.call(in), 1);
    EXPECT_EQ(calls.front(), "cycle");
    // The timing cycle plus the six steps. The strobe makes the call carry input, and that is what
    // brings the cycle in ahead of step 0.
    EXPECT_EQ(calls.size(), 7u);
}

TEST_F(entry, eachStepFailureGivesExactlyOneErrorMessage) {
    // Indexed by step number. Message text and log trace are listed separately because their
    // blanks differ: for step 1 the text ends in one blank, the trace in two.
    const struct {
        uint32_t code;
        const char* text;
        const char* trace;
    } cases[EEXPX_NUM_STEPS] = {
        {13, "problem with critical state processing ", "problem with critical state processing "},
        {12, "problem with core CmdRsp processing ", "problem with core CmdRsp processing  "},
        {11, "problem with smx State  processing ", "problem with smx State  processing "},
        {9, "problem with mps State  processing ", "problem with mps State  processing "},
        {7, "problem with sis State processing ", "problem with sis State  processing "},
        {5, "problem with smxRsp State processing ", "problem with smxRsp State  processing "},
    };
    // Template arguments must be constants, so these two tables turn the run-time step number of
    // the loop into the matching function.
    const eexpxStepFn failing[EEXPX_NUM_STEPS] = {failStep<0>, failStep<1>, failStep<2>,
                                                  failStep<3>, failStep<4>, failStep<5>};
    const eexpxStepFn appending[EEXPX_NUM_STEPS] = {recordStep<0>, recordStep<1>, recordStep<2>,
                                                    recordStep<3>, recordStep<4>, recordStep<5>};
    coreLogCapture capture;
    for (int step = 0; step < EEXPX_NUM_STEPS; ++step) {
        coreModuleOverride override;
        // Steps other than the failing one append a message, so for a late failure there is real
        // output that has to be thrown away. With step 5 failing, five messages were already
        // built.
        for (int s = 0; s < EEXPX_NUM_STEPS; ++s) override.modules.steps[s] = s == step ? failing[s] : appending[s];
        coreSession core;
        ASSERT_EQ(core.init(), 1);
        calls.clear();
        capture.clear();
        EXPECT_EQ(core.callEmpty(), 2);
        const coreErrorMsg e = core.onlyError();  // what earlier steps appended is gone
        EXPECT_EQ(e.code, cases[step].code);
        EXPECT_EQ(e.text, cases[step].text);
        EXPECT_TRUE(capture.has(cases[step].trace)) << step;
        EXPECT_EQ(core.out()->handle, 0u);
        // The steps before the failing one and the failing one itself: for step 2 these are step0,
        // step1 and fail2, three entries.
        EXPECT_EQ(calls.size(), static_cast<size_t>(step + 1)) << "later steps do not run";

        // Changes the running instance's step without a new INIT, so the step table is looked up
        // on each call. The other five steps append one message each, which just stays within the
        // limit of five.
        override.modules.steps[step] = noStep;
        EXPECT_EQ(core.callEmpty(), 1) << "the instance stays";
        EXPECT_EQ(core.out()->handle, 1u);
    }
}

TEST_F(entry, unacceptableInputHeaders) {
    coreSession core;
    ASSERT_EQ(core.init(), 1);
    coreLogCapture capture;
    // Each row spoils one header value of an otherwise good strobe record of 8 + 12 = 20 bytes.
    // The handle is printed as a signed number, so 0xFFFFFFFF appears as -1.
    const struct {
        uint32_t handle;
        uint32_t numMsg;
        uint32_t bLen;
        const char* text;
    } cases[] = {
        {1, 6, 20, "bad input IO :; hdl 1, numMsg 6, bLen 20"},
        {2, 1, 20, "bad input IO :; hdl 2, numMsg 1, bLen 20"},
        {0xFFFFFFFF, 1, 20, "bad input IO :; hdl -1, numMsg 1, bLen 20"},
        {1, 1, 100001, "bad input IO :; hdl 1, numMsg 1, bLen 100001"},
    };
    for (const auto& c : cases) {
        coreIoBuilder in;
        in.add(EEXPX_TO_EXPORTER, EEXPX_CORE_MSG_STROBE).setHandle(c.handle).setNumMsg(c.numMsg).setBLen(c.bLen);
        EXPECT_EQ(core.call(in), 2);
        const coreErrorMsg e = core.onlyError();
        EXPECT_EQ(e.code, 4u);
        EXPECT_EQ(e.text, c.text);
        EXPECT_TRUE(capture.has(c.text));
        EXPECT_EQ(core.out()->handle, 0u);
    }
    // Refused headers must not harm the instance: the same handle still works afterwards.
    EXPECT_EQ(core.callEmpty(), 1);
}

TEST_F(entry, inputThatFailsItsCheckGetsNoErrorMessage) {
    coreSession core;
    ASSERT_EQ(core.init(), 1);
    coreLogCapture capture;
    std::vector<uint8_t> packet = clPacket(EEXPX_CORE_MSG_STROBE, {});
    // Sets a reserved bit of the CL header. The IO header itself is acceptable, so the call gets
    // past the check that answers with code 4 and fails later, with handle 1 kept and no message.
    packet[1] = 0x04;
    coreIoBuilder badHeader;
    badHeader.addPacket(EEXPX_TO_EXPORTER, packet, 12);
    EXPECT_EQ(core.call(badHeader), 2);
    EXPECT_TRUE(core.messages().empty());
    EXPECT_EQ(core.out()->handle, 1u);
    EXPECT_TRUE(capture.has("eexpxi_pasrseIO had an Error"));

    coreIoBuilder tooBig;
    // Only the stated record length is too big, the packet behind it has 12 bytes.
    tooBig.addPacket(EEXPX_TO_EXPORTER, clPacket(EEXPX_CORE_MSG_STROBE, {}), 100001);
    capture.clear();
    EXPECT_EQ(core.call(tooBig), 2);
    EXPECT_TRUE(capture.has("eexpxInput:  :: ioMsg too big 100001"));
    EXPECT_TRUE(core.messages().empty());
}

// Creates the instance with an SIS step that never takes its commands, and leaves one
// command in its queue.
void leaveSisCommandQueued(coreModuleOverride& override, coreSession& core) {
    // The override belongs to the caller and must outlive the session, because the step stays
    // replaced after this function returns.
    override.modules.steps[4] = noStep;
    ASSERT_EQ(core.init(), 1);
    coreIoBuilder command;
    command.add(EEXPX_TO_EXPORTER, 0x03020008);
    // This call still succeeds. The command that was left behind is noticed only by the next call
    // that carries messages.
    ASSERT_EQ(core.call(command), 1);
}

TEST_F(entry, leftOverMessagesFailTheRouting) {
    coreModuleOverride override;
    coreSession core;
    leaveSisCommandQueued(override, core);
    coreLogCapture capture;
    coreIoBuilder second;
    second.add(EEXPX_TO_EXPORTER, EEXPX_CORE_MSG_STROBE);
    // The strobe isn't meant for the SIS. It merely makes the call carry a message, so that
    // routing runs and finds the old command.
    EXPECT_EQ(core.call(second), 2);
    const coreErrorMsg e = core.onlyError();
    EXPECT_EQ(e.code, 1u);
    EXPECT_EQ(e.text, "problem with copy Input Msgs to State  ");
    EXPECT_TRUE(capture.has("error, SIS Input Msgs not 0, 1 left over"));
    EXPECT_TRUE(capture.has("InIO Hdle 1 :: numMsg 1 :: bLen 20"));
    EXPECT_EQ(core.callEmpty(), 1) << "calls without messages still run";
    override.modules.steps[4] = [](eexpxState_t* state, EEXPX_IO_t*) {
        // The single command lies in slot 0, so releasing that slot empties the queue. It happens
        // in the empty call below, and only then is the normal close() tried.
        queueReleaseSlot(&state->sis.sisQueue, QUEUE_INPUT, 0);
        return 1;
    };
    EXPECT_EQ(core.callEmpty(), 1);
    EXPECT_EQ(core.close(), 1) << "once the SIS took its command";
}

// Whatever a failing module left queued, CLOSE (alone, or after or before other messages)
// removes the instance, and a new INIT works.
TEST_F(entry, closeIsObeyedWhateverIsLeftQueued) {
    const std::vector<std::vector<uint32_t>> closings = {
        {EEXPX_CORE_MSG_CLOSE},
        {EEXPX_CORE_MSG_STROBE, EEXPX_CORE_MSG_CLOSE},
        {EEXPX_CORE_MSG_CLOSE, 0x03020001},
    };
    for (const std::vector<uint32_t>& ids : closings) {
        coreModuleOverride override;
        coreSession core;
        leaveSisCommandQueued(override, core);
        coreLogCapture capture;
        coreIoBuilder in;
        for (uint32_t id : ids) in.add(EEXPX_TO_EXPORTER, id);
        // The same left-over command makes a strobe alone fail with 2 in the test above. With a
        // CLOSE among the messages the trace still appears, but the call succeeds and no error
        // message is built.
        EXPECT_EQ(core.call(in), 1) << ids.size() << " messages";
        EXPECT_TRUE(capture.has("error, SIS Input Msgs not 0, 1 left over"));
        EXPECT_TRUE(capture.has("Closing the EEXPX INSTANCE"));
        EXPECT_TRUE(core.messages().empty());
        EXPECT_FALSE(poolsOpen());
        // Puts the real modules back, since the replaced SIS step would otherwise carry over into
        // the new instance.
        override.modules = eexpxDefaultModules;
        EXPECT_EQ(core.init(), 1) << "a new INIT after the close";
        EXPECT_EQ(core.close(), 1);
    }
}

TEST_F(entry, closeTogetherWithOtherMessages) {
    static uint32_t queuedAtClose[2];
    coreModuleOverride override;
    // Reads the queues at the last moment they exist, then passes on to the real function so that
    // the SIS part is still released.
    override.modules.destroy[EEXPX_MOD_SIS] = [](eexpxState_t* state) {
        queuedAtClose[0] = state->sis.sisQueue.half[QUEUE_INPUT].count;
        queuedAtClose[1] = state->core.coreQueue.half[QUEUE_INPUT].count;
        return sistx_destroy(state);
    };
    override.modules.cycleTiming = recordCycle;
    override.modules.steps[0] = recordStep<0>;
    coreSession core;
    ASSERT_EQ(core.init(), 1);
    coreLogCapture capture;
    coreIoBuilder in;
    // One message on either side of the CLOSE. The counts of 1 in both queues show that the
    // messages before and after it are routed before the instance goes.
    in.add(EEXPX_TO_EXPORTER, 0x03020001)
        .add(EEXPX_TO_EXPORTER, EEXPX_CORE_MSG_CLOSE)
        .add(EEXPX_TO_EXPORTER, EEXPX_CORE_MSG_STROBE);
    ASSERT_EQ(core.call(in), 1);
    EXPECT_TRUE(capture.has("Closing the EEXPX INSTANCE"));
    EXPECT_EQ(queuedAtClose[0], 1u);
    EXPECT_EQ(queuedAtClose[1], 1u);
    EXPECT_TRUE(calls.empty()) << "no timing and no step after CLOSE";
    EXPECT_TRUE(core.messages().empty());
    EXPECT_EQ(core.out()->handle, 1u);
    EXPECT_FALSE(poolsOpen());
}

TEST_F(entry, poolMarksEvery10000thAcceptedCall) {
    coreSession core;
    ASSERT_EQ(core.init(), 1);
    // What an empty call holds at its peak: the instance record in the smallest pool that
    // fits it, the modules' blocks and the buffers a step takes for the call.
    ASSERT_EQ(core.callEmpty(), 1);
    bpStat_t peak;
    bp_stat(&peak);
    // Finds the smallest pool whose buffers hold the record, by size rather than by a fixed
    // number, so that the test survives a change of the state's size.
    uint32_t recordPool = 0;
    while (BP_BUF_SIZE[recordPool] < sizeof(eexpxState_t)) ++recordPool;
    uint32_t psdPool = 0;  // the main programme service's PSD state
    while (BP_BUF_SIZE[psdPool] < sizeof(psdState_t)) ++psdPool;
    // If the record falls into the smallest pool, the mark is compared with itself and nothing is
    // tested. Otherwise exactly one buffer is expected, or two when the PSD state lands in the
    // same pool.
    EXPECT_EQ(peak.hwm[recordPool], recordPool == BP_POOL_S ? peak.hwm[BP_POOL_S] : 1u + (psdPool == recordPool));
    coreLogCapture capture;
    // Rebuilds the expected trace from the measured marks. One blank stands before the first pool
    // and two before the others, as in "bp HWM :: 0:3  1:1".
    std::string marks = "bp HWM ::";
    for (uint32_t pool = 0; pool < BP_NUM_POOLS; ++pool) {
        marks += (pool ? "  " : " ") + std::to_string(pool) + ":" + std::to_string(peak.hwm[pool]);
    }
    // Hides the global list of the same name within this test. The loop doesn't assume where in
    // the 10000 the count stands, it calls until the trace shows up.
    int calls = 0;
    while (!capture.has(marks) && calls < 10000) {
        capture.clear();
        ASSERT_EQ(core.callEmpty(), 1);
        ++calls;
    }
    ASSERT_TRUE(capture.has(marks)) << "within 10000 calls";
    // 9999 further calls must stay silent, so that the one after the loop is exactly the 10000th
    // since the trace.
    for (int i = 1; i < 10000; ++i) {
        capture.clear();
        ASSERT_EQ(core.callEmpty(), 1);
        ASSERT_FALSE(capture.has(marks)) << i;
        // Happens at 2000, 4000, 6000 and 8000, with two refused calls each time. If those eight
        // were counted, the trace would come early and the check above would fail.
        if (i % 2000 == 0) {
            coreSession refused;  // handle 0 and handle 2 are not counted
            EXPECT_EQ(refused.init(), 2);
            coreIoBuilder wrong(2);
            EXPECT_EQ(refused.call(wrong), 2);
        }
    }
    capture.clear();
    ASSERT_EQ(core.callEmpty(), 1);
    EXPECT_TRUE(capture.has(marks)) << "the marks were reset and raised again to what is held";
}

TEST_F(entry, emptyCallTracesBothChecks) {
    coreSession core;
    ASSERT_EQ(core.init(), 1);
    ASSERT_EQ(core.callEmpty(), 1);  // the first raises the pool marks
    coreLogCapture capture;
    ASSERT_EQ(core.callEmpty(), 1);
    // The complete list of traces is compared, so any additional trace in an empty call fails the
    // test.
    EXPECT_EQ(capture.texts(), (std::vector<std::string>{"eexpxInput: (0) :: IO(#::len::handle)--> 0::0::1",
                                                          "eexpxOutput: (0) :: IO(#::len::handle)--> 0::0::1"}));
}

TEST_F(entry, outputOfMoreThanFiveMessagesFailsItsCheck) {
    coreModuleOverride override;
    override.modules.steps[2] = [](eexpxState_t*, EEXPX_IO_t* out) {
        // Six small records of 24 bytes are only 144 bytes, so it is the count and not the size
        // that is refused. copyAndBuild itself accepts the sixth message, the limit applies when
        // the finished output is checked.
        for (int i = 0; i < 6; ++i) appendOne(out);
        return 1;
    };
    coreSession core;
    ASSERT_EQ(core.init(), 1);
    coreLogCapture capture;
    EXPECT_EQ(core.callEmpty(), 2);
    EXPECT_TRUE(capture.has("eexpxOutput:  :: ioNumMsg too big 6"));
    EXPECT_EQ(core.messages().size(), 6u) << "the output stays as built";
}

TEST_F(entry, poolsThatCannotOpenLeaveACleanOutput) {
    // Static because the pool package is given its address.
    static constexpr bpHeap_t refusing{[](size_t) -> void* { return nullptr; }, [](void*) {}};
    bp_useHeap(&refusing);
    coreLogCapture capture;
    coreSession core;
    EXPECT_EQ(core.init(), 2);
    // Taken back before the expectations, so that nothing that runs later meets the refusing heap.
    bp_useHeap(nullptr);
    EXPECT_TRUE(capture.has("bp init package had an issue"));
    EXPECT_EQ(core.out()->numMsg, 0u);
    EXPECT_EQ(core.out()->bLen, 0u);
    EXPECT_EQ(core.out()->handle, 0u) << "never a stale header a caller could adopt";
}

TEST(copyAndBuild, boundaryAndPadding) {
    coreLogCapture capture;
    coreOutputArea area;
    EEXPX_IO_t* out = area.io();
    const std::vector<uint8_t> header(12, 0x10);
    const std::vector<uint8_t> body(100, 0x42);
    *out = EEXPX_IO_t{3, 99900, 1};
    // The record needs 8 + 112 = 120 bytes, and 99900 + 120 is past the 100000 allowed. A refused
    // record must leave the header as it was.
    EXPECT_EQ(copyAndBuild(out, 100000, 2, 112, header.data(), 12, 100, body.data()), 2);
    EXPECT_TRUE(capture.has("not enough space left on output IO struct"));
    EXPECT_EQ(out->numMsg, 3u);
    EXPECT_EQ(out->bLen, 99900u);

    *out = EEXPX_IO_t{3, 99867, 1};
    ASSERT_EQ(copyAndBuild(out, 100000, 2, 112, header.data(), 12, 100, body.data()), 1);
    EXPECT_EQ(out->numMsg, 4u);
    EXPECT_EQ(out->bLen, 99867u + 120u);
    // The index is 12 for the IO header, 99867 for what was there before, 8 and 12 for the two
    // headers and 99 within the body: 99998, still below 100000.
    EXPECT_EQ(area.bytes()[12 + 99867 + 8 + 12 + 99], 0x42) << "the last body byte lies within the area";

    // msgLen 13 to 17: the next record starts on a multiple of 4, padding not written.
    const struct {
        // A body of 1 gives 8 + 13 = 21 bytes, rounded up to 24. A body of 4 fits 24 exactly, and
        // 5 gives 25, rounded up to 28.
        uint32_t bodyLen;
        uint32_t padded;
    } cases[] = {{1, 24}, {2, 24}, {3, 24}, {4, 24}, {5, 28}};
    area.poison();
    *out = EEXPX_IO_t{0, 0, 1};
    uint32_t expected = 0;
    for (const auto& c : cases) {
        const std::vector<uint8_t> packet = clPacket(12, std::vector<uint8_t>(body.begin(), body.begin() + c.bodyLen));
        ASSERT_EQ(copyAndBuild(out, 100000, 0, 12 + c.bodyLen, packet.data(), 12, c.bodyLen, packet.data() + 12), 1);
        expected += c.padded;
        EXPECT_EQ(out->bLen, expected);
    }
    // The first record covers 21 bytes from offset 12, so offset 33 is its first padding byte and
    // must still hold the poison value.
    EXPECT_EQ(area.bytes()[12 + 20 + 1], 0xEE) << "padding is not written";
    std::vector<coreMsg> messages;
    // Reading back works only if the reader rounds the record lengths in the same way as the
    // writer.
    ASSERT_TRUE(readCoreMessages(out, &messages));
    ASSERT_EQ(messages.size(), 5u);
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(messages[i].body.size(), i + 1);
}

TEST_F(entry, paddedInputRecordsArriveWhole) {
    static std::vector<std::vector<uint8_t>> bodies;
    bodies.clear();
    coreModuleOverride override;
    override.modules.steps[3] = [](eexpxState_t* state, EEXPX_IO_t*) {
        queueHalf_t& half = state->mps.mpsQueue.half[QUEUE_INPUT];
        for (uint32_t slot = 0; slot < MODULE_QUEUE_SLOTS; ++slot) {
            // A slot without a message is null and must be skipped before its length is read.
            if (!half.slot[slot]) continue;
            uint32_t msgLen;
            memcpy(&msgLen, half.slot[slot] + 4, 4);
            // The slot holds the whole record: the message length is at offset 4, the packet
            // starts at 8 and the body at 20. With length 13 the copy runs from 20 to 21, one byte
            // without padding.
            bodies.emplace_back(half.slot[slot] + 20, half.slot[slot] + 8 + msgLen);
            queueReleaseSlot(&state->mps.mpsQueue, QUEUE_INPUT, slot);
        }
        return 1;
    };
    coreSession core;
    ASSERT_EQ(core.init(), 1);
    coreIoBuilder in;
    for (uint8_t n = 1; n <= 4; ++n) in.add(EEXPX_TO_EXCITER, EEXPX_MPS_MSG_ID3_PSD_ID, std::vector<uint8_t>(n, n));
    // Records of 21, 22, 23 and 24 bytes each take 24, so four of them make 96.
    EXPECT_EQ(in.bLen(), 96u);
    ASSERT_EQ(core.call(in), 1);
    ASSERT_EQ(bodies.size(), 4u);
    for (uint8_t n = 1; n <= 4; ++n) EXPECT_EQ(bodies[n - 1], std::vector<uint8_t>(n, n));
}

}  // namespace
