// The DSP self-test of a running qmMn, started by "testdsp" through the console FIFO in
// the sandbox, against the simulated card's DSP: the passing run with its messages, and
// stuck internal memory bits ending in the DSP hardware fault that the shared status
// memory and the configuration show.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "exporterConsoleLine.h"
#include "exporterPeers.h"
#include "exporterRig.h"
#include "sandbox.h"
#include "statusReader.h"
#include "tekHexWriter.h"

namespace {

constexpr int32_t itemDspHwFault = 53;
constexpr const char* dspFaultName = "DSP Hardware Fault";
// The whole test, announcements included, takes well under a second on the model; the
// deadline only bounds a broken run.
constexpr int selfTestDeadlineMs = 20000;

// The fault text that the exporter publishes once a second.
std::string publishedFaultText() {
    statusReader reader;
    char text[4097] = {};
    if (!reader.opened || !reader.read(7, text, sizeof text)) return "";
    return text;
}

// qmMn in the loop with its output on the console FIFO and the test program in its
// working directory, the card's DSP set up by cardLines.
struct selfTestRun {
    explicit selfTestRun(const std::string& cardLines) : run(cardLines) {
        if (!writeSystemTestProgram(runDir + "/SystemTest.x0")) return;
        run.start({"-fg"});
        if (!run.inLoop()) return;
        console = std::make_unique<consoleLine>();
        if (!console->open_()) return;
        console->ask("stdout");
        started = true;
    }
    // "testdsp" and everything up to the text. No prompt follows the self-test's
    // messages, so the last one expected ends the wait. Two statements, not one sum: the
    // operands of + have no order, and a wait run before the command waits in vain.
    std::string testDsp(const std::string& lastText) {
        std::string reply = console->ask("testdsp");
        reply += console->readUntil(lastText, selfTestDeadlineMs);
        return reply;
    }
    exporterRun run;
    std::unique_ptr<consoleLine> console;
    bool started = false;
};

TEST(dspSelfTestProcess, aHealthyDspPassesEveryStepAndRaisesNoFault) {
    QM_REQUIRE_SANDBOX();
    selfTestRun unit("");
    ASSERT_TRUE(unit.started) << unit.run.err();
    const std::string reply = unit.testDsp(" seconds\n");
    EXPECT_TRUE(hasLines(reply,
                         "Start DSP internal SRAM test\n"
                         "DSP passes internal SRAM test\n"
                         "Start DSP Programming\n"
                         "DSP Programming Succeeds\n"
                         "Start DSP SDRAM Test (This step will take 35s)\n"
                         "DSP External SDRAM OK\n"
                         "Start DSP FIFO Test\n"
                         "DSP FIFO OK\n"))
        << reply;
    EXPECT_TRUE(contains(reply, "DSP Test took ")) << reply;
    EXPECT_FALSE(contains(reply, "Retry")) << reply;
    configClient client;
    ASSERT_TRUE(client.ready());
    EXPECT_EQ(client.item(itemDspHwFault), 0);
    EXPECT_FALSE(contains(publishedFaultText(), dspFaultName));
}

TEST(dspSelfTestProcess, stuckMemoryBitsGiveUpAfterThreeRetriesWithTheDspFault) {
    QM_REQUIRE_SANDBOX();
    selfTestRun unit("dsp.stuckHigh = 0x80000000\n");
    ASSERT_TRUE(unit.started) << unit.run.err();
    const std::string reply = unit.testDsp("DSP Fails internal SRAM test");
    EXPECT_TRUE(hasLines(reply,
                         "Start DSP internal SRAM test\n"
                         "DSP SRAM Test Retry attempt 1\n"
                         "DSP SRAM Test Retry attempt 2\n"
                         "DSP SRAM Test Retry attempt 3\n"
                         "DSP Failed 3 Times.... giving up\n"
                         "DSP Fails internal SRAM test"))
        << reply;
    EXPECT_FALSE(contains(reply, "Start DSP Programming")) << reply;
    // Failure code 1 becomes the fault and its item on the main loop's next pass; the text
    // follows within the second.
    EXPECT_TRUE(waitFor([] { return contains(publishedFaultText(), dspFaultName); }, selfTestDeadlineMs))
        << publishedFaultText();
    configClient client;
    ASSERT_TRUE(client.ready());
    EXPECT_EQ(client.item(itemDspHwFault), 1);
}

}  // namespace
