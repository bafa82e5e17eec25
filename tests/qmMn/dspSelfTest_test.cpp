// The DSP self-test against the card model in simulated time: the passing run with its
// messages and states, a program loaded a slice a pass, the SRAM retries and the retry
// counter carried into the next run, failed answers, and the waits that end at their
// limits instead of hanging.
#include "qmMn/dspSelfTest.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "capturedOutput.h"
#include "dspCardRig.h"
#include "hardware/dspProgramLoad.h"
#include "tekHexWriter.h"
#include "tempDir.h"
#include "workingDir.h"

namespace {

using st = dspSelfTest::state;

// Simulated time between two steps: about a main-loop pass, so that a limit counted in
// passes would end a wait long before its announced time.
constexpr int64_t passUs = 2000;
constexpr int64_t samplesPerPass = 88;

struct selfTestRig {
    explicit selfTestRig(const simDspConfig& config = {}) : dsp(config) {
        writeSystemTestProgram(dir.file(dspSelfTest::programFile));
        test.attach(dsp.card.get(), &trace);
    }
    // Steps until the test is idle again or the pass limit; the states after each pass.
    std::vector<st> run(int maxPasses = 100000) {
        std::vector<st> states;
        printed += captureOutput([&] {
                       for (int pass = 0; pass < maxPasses; ++pass) {
                           stepOnce();
                           if (states.empty() || states.back() != test.current()) states.push_back(test.current());
                           if (test.current() == st::idle) break;
                       }
                   }).out;
        return states;
    }
    void stepOnce() {
        test.step();
        dsp.clock.advanceUs(passUs);
        dsp.model.advanceSamples(samplesPerPass);
    }
    // Steps until the state is reached (at most maxPasses); the simulated time it took.
    int64_t until(st wanted, int maxPasses = 100000) {
        const int64_t start = dsp.clock.nowUs();
        printed += captureOutput([&] {
                       for (int pass = 0; pass < maxPasses && test.current() != wanted; ++pass) stepOnce();
                   }).out;
        return dsp.clock.nowUs() - start;
    }

    dspCardRig dsp;
    tempDir dir;
    workingDir inDir{dir.path()};
    traceLevel trace{0};
    dspSelfTest test;
    std::string printed;
};

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(dspSelfTest, aHealthyDspPassesEveryStateInOrder) {
    selfTestRig rig;
    rig.test.start();
    EXPECT_EQ(rig.test.dspTestState(), 1);
    const std::vector<st> walked = rig.run();
    EXPECT_EQ(walked, (std::vector<st>{st::sramTest, st::programming, st::waitReady, st::startSdram, st::pollSdram,
                                       st::startFifo, st::pollFifo, st::report, st::idle}));
    size_t at = 0;
    for (const char* message : {"Start DSP internal SRAM test\n", "DSP passes internal SRAM test\n",
                                "Start DSP Programming\n", "DSP Programming Succeeds\n",
                                "Start DSP SDRAM Test (This step will take 35s)\n", "DSP External SDRAM OK\n",
                                "Start DSP FIFO Test\n", "DSP FIFO OK\n", "DSP Test took "}) {
        const size_t found = rig.printed.find(message, at);
        ASSERT_NE(found, std::string::npos) << message << "\n" << rig.printed;
        at = found;
    }
    EXPECT_EQ(rig.test.failureCode(), 0);
    EXPECT_EQ(rig.test.retryCounter(), 1);
    EXPECT_EQ(rig.dsp.model.dspWord(4), systemTestWords()[1]) << "the program file was loaded";
}

// A program of many slices holds no pass longer than a slice takes: it loads over as many
// passes, and a "testdsp" meanwhile drops the load and starts the test over.
TEST(dspSelfTest, aLargeProgramLoadsASliceAPass) {
    std::vector<uint32_t> words(20000);
    for (size_t i = 0; i < words.size(); ++i) words[i] = static_cast<uint32_t>(i) * 2654435761u;
    const std::string program = tekProgram(0, words, 30);
    const int slices = static_cast<int>(program.size() / dspProgramLoad::sliceBytes);
    selfTestRig rig;
    std::ofstream(dspSelfTest::programFile, std::ios::binary | std::ios::trunc) << program;
    rig.test.start();
    rig.until(st::programming);
    rig.until(st::waitReady, slices);
    EXPECT_EQ(rig.test.current(), st::programming) << "still loading after " << slices << " passes";

    rig.test.start();
    rig.run();
    EXPECT_EQ(rig.test.failureCode(), 0) << rig.printed;
    size_t starts = 0;
    for (size_t at = rig.printed.find("Start DSP Programming\n"); at != std::string::npos;
         at = rig.printed.find("Start DSP Programming\n", at + 1)) {
        ++starts;
    }
    EXPECT_EQ(starts, 2u) << rig.printed;
    EXPECT_TRUE(has(rig.printed, "DSP Programming Succeeds\n")) << rig.printed;
    EXPECT_EQ(rig.dsp.model.dspWord(static_cast<uint32_t>(words.size() - 1) * 4), words.back());
}

TEST(dspSelfTest, failedAnswersEndWithTheirCodes) {
    simDspConfig sdram;
    sdram.sdramFails = true;
    simDspConfig fifo;
    fifo.fifoFails = true;
    const struct {
        simDspConfig dsp;
        const char* message;
        int code;
    } cases[] = {
        {sdram, "DSP External SDRAM FAILED <*****************\n", dspSelfTest::sdramFailure},
        {fifo, "DSP FIFO FAILED\n", dspSelfTest::fifoFailure},
    };
    for (const auto& c : cases) {
        selfTestRig rig(c.dsp);
        rig.test.start();
        const std::vector<st> walked = rig.run();
        EXPECT_EQ(walked.end()[-2], st::failed) << c.message;
        EXPECT_EQ(walked.back(), st::idle);
        EXPECT_TRUE(has(rig.printed, c.message)) << rig.printed;
        EXPECT_EQ(rig.test.failureCode(), c.code);
    }
}

TEST(dspSelfTest, aProgramFileThatCannotBeLoadedIsAProgrammingFailure) {
    selfTestRig rig;
    std::remove(dspSelfTest::programFile);
    rig.test.start();
    rig.run();
    EXPECT_TRUE(has(rig.printed, "DSP Programming Fails <*************************\n")) << rig.printed;
    EXPECT_EQ(rig.test.failureCode(), dspSelfTest::programmingFailure);
}

TEST(dspSelfTest, stuckSramBitsGiveThreeRetriesThenCodeOne) {
    simDspConfig stuck;
    stuck.stuckHigh = 0x00010000;
    selfTestRig rig(stuck);
    rig.test.start();
    const std::vector<st> walked = rig.run();
    EXPECT_EQ(walked, (std::vector<st>{st::sramTest, st::failed, st::idle}));
    for (const char* message : {"DSP SRAM Test Retry attempt 1\n", "DSP SRAM Test Retry attempt 2\n",
                                "DSP SRAM Test Retry attempt 3\n", "DSP Failed 3 Times.... giving up\n",
                                "DSP Fails internal SRAM test <**************\n"}) {
        EXPECT_TRUE(has(rig.printed, message)) << message << "\n" << rig.printed;
    }
    EXPECT_FALSE(has(rig.printed, "Retry attempt 4"));
    EXPECT_EQ(rig.test.failureCode(), dspSelfTest::sramFailure);
    EXPECT_EQ(rig.test.retryCounter(), 1);
}

TEST(dspSelfTest, retriesAreCarriedIntoTheNextRunEvenAfterAPass) {
    simDspConfig stuck;
    stuck.stuckHigh = 0x00010000;
    selfTestRig rig(stuck);
    rig.test.start();
    // Two failures, then the memory heals and the run passes.
    rig.printed += captureOutput([&] {
                       while (rig.test.retryCounter() < 3) rig.stepOnce();
                   }).out;
    rig.dsp.model.setDspConfig(simDspConfig{});
    rig.run();
    EXPECT_EQ(rig.test.failureCode(), 0);
    EXPECT_EQ(rig.test.retryCounter(), 3);

    // The next run gives up at its second failure.
    rig.dsp.model.setDspConfig(stuck);
    rig.printed.clear();
    rig.test.start();
    rig.run();
    EXPECT_TRUE(has(rig.printed, "DSP SRAM Test Retry attempt 3\n")) << rig.printed;
    EXPECT_TRUE(has(rig.printed, "DSP Failed 3 Times.... giving up\n")) << rig.printed;
    EXPECT_FALSE(has(rig.printed, "Retry attempt 1\n"));
    EXPECT_EQ(rig.test.failureCode(), dspSelfTest::sramFailure);
}

TEST(dspSelfTest, waitsEndAtTheirLimitsNotBefore) {
    simDspConfig neverReady;
    neverReady.neverReady = true;
    simDspConfig neverAnswers;
    neverAnswers.neverAnswers = true;
    const struct {
        simDspConfig dsp;
        st waiting;
        int64_t limitUs;
        const char* message;
        int code;
    } cases[] = {
        {neverReady, st::waitReady, dspSelfTest::readyLimitUs, "Time out waiting for DSP Test Program\n",
         dspSelfTest::programmingFailure},
        {neverAnswers, st::pollSdram, dspSelfTest::sdramLimitUs, "Time out waiting for DSP External SDRAM Test\n",
         dspSelfTest::sdramFailure},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        selfTestRig rig(c.dsp);
        rig.test.start();
        rig.until(c.waiting);
        ASSERT_EQ(rig.test.current(), c.waiting);
        const int64_t waited = rig.until(st::failed, 100000);
        EXPECT_EQ(rig.test.current(), st::failed);
        EXPECT_GT(waited, c.limitUs - passUs);
        EXPECT_LE(waited, c.limitUs + 2 * passUs);
        EXPECT_TRUE(has(rig.printed, c.message)) << rig.printed;
        EXPECT_EQ(rig.test.failureCode(), c.code);
    }
    // The SDRAM test announces 35 s: a DSP that answers after 35 s passes.
    simDspConfig slow;
    slow.answerDelayMs = 35000;
    selfTestRig rig(slow);
    rig.test.start();
    rig.until(st::startFifo, 100000);
    EXPECT_TRUE(has(rig.printed, "DSP External SDRAM OK\n")) << rig.printed;
    EXPECT_EQ(rig.test.failureCode(), 0);

    // The FIFO wait has its own, shorter limit.
    selfTestRig fifo;
    fifo.test.start();
    fifo.until(st::startFifo);
    fifo.dsp.model.setDspConfig(neverAnswers);
    const int64_t waited = fifo.until(st::failed, 100000);
    EXPECT_LE(waited, dspSelfTest::fifoLimitUs + 3 * passUs);
    EXPECT_TRUE(has(fifo.printed, "Time out waiting for DSP FIFO Test\n")) << fifo.printed;
    EXPECT_EQ(fifo.test.failureCode(), dspSelfTest::fifoFailure);
}

}  // namespace
