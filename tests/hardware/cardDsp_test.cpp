// The card object's DSP host port against the card model: word access with its busy
// limit, reset and run, and the memory-interface set-up.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "capturedOutput.h"
#include "dspCardRig.h"
#include "fakeClock.h"
#include "hardware/dspMemTester.h"
#include "hardware/dspProgramLoad.h"
#include "hardware/exporterPciInterface.h"
#include "hardware/noCardPciKit.h"
#include "tekHexWriter.h"
#include "tempDir.h"


// Drives the card object's DSP calls from the host side and checks them from the other side,
// through the model's dspWord and setDspWord, which reach DSP memory without the port. A fault
// made alike in reading and writing therefore cannot cancel itself out. Faults and delays are set
// in a simDspConfig before the rig is built, and table cases build a new rig each, so memory,
// reset counts and the log of peripheral writes start afresh. Calls that cannot do their work
// return -1, and the memory test also leaves its message in the caller's text.
TEST(cardDsp, wordsGoThroughTheHostPort) {
    dspCardRig rig;
    EXPECT_EQ(rig.card->dspWriteWord(0, 0x1000, 0x12345678), 0);
    EXPECT_EQ(rig.model.dspWord(0x1000), 0x12345678u);
    rig.model.setDspWord(0x2004, 0xCAFEF00D);
    uint32_t value = 0;
    EXPECT_EQ(rig.card->dspReadWord(0, 0x2004, &value), 0);
    EXPECT_EQ(value, 0xCAFEF00Du);
    EXPECT_EQ(rig.card->dspReadWord(0, 0x2006, &value), 0) << "the low address bits are ignored";
    EXPECT_EQ(value, 0xCAFEF00Du);
}

// The port may stay busy for up to 99 reads of its status; the 100th busy read fails the
// operation.
TEST(cardDsp, aBusyPortFailsAtTheHundredthRead) {
    struct busyCase {
        uint32_t busyReads;
        bool stuck;
        int result;
    };
    // The values lie on both sides of the limit. At 99 all three calls pass and at 100 all three
    // fail, so the allowance is counted anew for each operation and not over the rig's life.
    const busyCase cases[] = {{0, false, 0}, {99, false, 0}, {100, false, -1}, {0, true, -1}};
    for (const busyCase& c : cases) {
        simDspConfig dsp;
        dsp.busyReads = c.busyReads;
        dsp.hostPortStuck = c.stuck;
        dspCardRig rig(dsp);
        rig.model.setDspWord(0x40, 7);
        uint32_t value = 0;
        EXPECT_EQ(rig.card->dspWriteWord(0, 0x44, 9), c.result) << c.busyReads << (c.stuck ? " stuck" : "");
        EXPECT_EQ(rig.card->dspReadWord(0, 0x40, &value), c.result) << c.busyReads << (c.stuck ? " stuck" : "");
        EXPECT_EQ(rig.card->dspHpiControl(1), c.result) << c.busyReads << (c.stuck ? " stuck" : "");
    }
}

TEST(cardDsp, withoutACardThePortNeverAnswers) {
    fakeClock clock;
    noCardPciKit none;
    std::unique_ptr<exporterPciInterface> card;
    captureOutput([&] { card = std::make_unique<exporterPciInterface>(none); });
    // The word starts at 1 so that 0 afterwards shows the failed read clearing the caller's value
    // instead of leaving it as it was.
    uint32_t value = 1;
    EXPECT_EQ(card->dspReadWord(0, 0, &value), -1);
    EXPECT_EQ(value, 0u);
    EXPECT_EQ(card->dspWriteWord(0, 0, 1), -1);
    EXPECT_EQ(card->dspReset(), -1);
    tempDir dir;
    const std::string program = dir.file("SystemTest.x0");
    ASSERT_TRUE(writeSystemTestProgram(program));
    dspProgramLoad load(*card);
    const capturedOutput printed = captureOutput([&] {
        // begin succeeds without a card; the dead port is first noticed in step, which names the
        // address it was trying.
        EXPECT_EQ(load.begin(program.c_str()), 0);
        EXPECT_EQ(load.step(), -1);
    });
    EXPECT_EQ(printed.out, "ERROR: DSP host port does not answer at address 0x00000000\n");
    captureOutput([&] { card.reset(); });
}

// The set-up writes reach the DSP's registers in this order; the clock control word is
// read first and changed bit by bit (here it starts as 0x41).
TEST(cardDsp, hpiInitWritesTheMemoryInterfaceAndClockInOrder) {
    // The whole list is compared, so a missing, extra or swapped write fails as well as a wrong
    // value. The clock word goes 0x41, 0x40, 0x48 with bit 0 cleared and bit 3 set, then after the
    // divider writes back to 0x40 and 0x41, each change being a write of its own.
    dspCardRig rig;
    rig.model.setDspWord(0x01B7C100, 0x00000041);
    EXPECT_EQ(rig.card->hpiInit(), 0);
    const std::vector<std::pair<uint32_t, uint32_t>> expected = {
        {0x01800000, 0x00003078}, {0x01800008, 0x00000030}, {0x01800004, 0x41A28A22}, {0x01800010, 0x0000C041},
        {0x01800014, 0x21010420}, {0x01800018, 0x53338000}, {0x0180001C, 0x00000350}, {0x01800020, 0x000544A7},
        {0x01B7C100, 0x00000040}, {0x01B7C100, 0x00000048}, {0x01B7C114, 0x00008000}, {0x01B7C110, 0x00000008},
        {0x01B7C124, 0x00008000}, {0x01B7C120, 0x00008003}, {0x01B7C11C, 0x00008001}, {0x01B7C118, 0x00008000},
        {0x01B7C100, 0x00000040}, {0x01B7C100, 0x00000041},
    };
    std::vector<std::pair<uint32_t, uint32_t>> written;
    for (const simDspWrite& w : rig.model.dspPeripheralWrites()) written.emplace_back(w.address, w.value);
    EXPECT_EQ(written, expected);
    EXPECT_EQ(rig.model.dspWord(0), 0xDEADBEEFu) << "the port is tried at address 0 first";

    // With a dead port the trial at address 0 fails, and no set-up register may be written after
    // it.
    simDspConfig stuck;
    stuck.hostPortStuck = true;
    dspCardRig dead(stuck);
    EXPECT_EQ(dead.card->hpiInit(), -1);
    EXPECT_TRUE(dead.model.dspPeripheralWrites().empty());
}

// Steps of the memory test: which reset, which set the DSP up, and which words they test
// (written, compared and cleared: a marker inside the range ends as 0, one beyond stays).
TEST(cardDsp, memoryTestStepsResetSetUpAndTestTheirShare) {
    struct stepCase {
        int steps;
        int step;
        bool resets;
        bool setsUp;
        uint32_t end;  // tested words lie in [0, end)
        const char* summary;
    };
    // Of 20 steps, step 0 only resets, and the other 19 share the range: 0x2FFFF / 19 = 196607 /
    // 19 gives 10347 after rounding down. Whole words are tested, from address 0 to 10344, which
    // makes 2587 words or 10348 bytes. Step counts of 1 and 0 both do everything in one call.
    const stepCase cases[] = {
        {20, 0, true, false, 0, "unchanged"},
        {20, 1, false, true, 10347, "     10348 Bytes OK\n         0 Bytes FAILED\nTest took 0 seconds\n"},
        {1, 0, true, true, 0x2FFFF, "    196608 Bytes OK\n         0 Bytes FAILED\nTest took 0 seconds\n"},
        {0, 0, true, true, 0x2FFFF, "    196608 Bytes OK\n         0 Bytes FAILED\nTest took 0 seconds\n"},
    };
    constexpr uint32_t marker = 0x600DF00D;
    for (const stepCase& c : cases) {
        dspCardRig rig;
        // The markers go into the last word tested and the first one after it. For an end of 10347
        // these are (10346 & ~3) = 10344 and (10350 & ~3) = 10348. When nothing is tested, the end
        // is 0 and the markers at 0x100 and 0 must both stay.
        const uint32_t lastInside = c.end == 0 ? 0x100 : (c.end - 1) & ~3u;
        const uint32_t firstBeyond = (c.end + 3) & ~3u;
        rig.model.setDspWord(lastInside, marker);
        rig.model.setDspWord(firstBeyond, marker);
        char text[100] = "unchanged";
        int result = -1;
        const capturedOutput printed =
            captureOutput([&] { result = rig.card->dspMemoryTest(text, sizeof text, c.steps, c.step); });
        const std::string name = std::to_string(c.steps) + "," + std::to_string(c.step);
        EXPECT_EQ(result, 0) << name;
        EXPECT_EQ(printed.out, "") << name;
        EXPECT_STREQ(text, c.summary) << name;
        EXPECT_EQ(rig.model.dspResets(), c.resets ? 1u : 0u) << name;
        // 18 is the length of the full set-up sequence checked for hpiInit, so a partial set-up
        // does not pass.
        EXPECT_EQ(rig.model.dspPeripheralWrites().size(), c.setsUp ? 18u : 0u) << name;
        EXPECT_EQ(rig.model.dspWord(lastInside), c.end == 0 ? marker : 0u) << name;
        EXPECT_EQ(rig.model.dspWord(firstBeyond), marker) << name;
    }
}

// A bit stuck at 0 or at 1 anywhere in the word fails the test: each bit of the test's
// words takes both values.
TEST(cardDsp, memoryTestFindsABitStuckAnywhere) {
    // The top bits are included because rand() on glibc gives 31 bits: a pattern made from a
    // single call would never set bit 31, and that bit stuck at 0 would go unseen.
    const struct {
        uint32_t high;
        uint32_t low;
    } cases[] = {{0, 0x00000001}, {0, 0x40000000}, {0, 0x80000000}, {0x00000001, 0}, {0x80000000, 0}};
    for (const auto& c : cases) {
        simDspConfig dsp;
        dsp.stuckHigh = c.high;
        dsp.stuckLow = c.low;
        dspCardRig rig(dsp);
        char text[100] = {};
        int result = 0;
        // Step 1 of 20 sets the DSP up and tests just 10348 bytes, enough to find a stuck bit
        // without going through the whole memory.
        captureOutput([&] { result = rig.card->dspMemoryTest(text, sizeof text, 20, 1); });
        EXPECT_EQ(result, -1) << std::hex << "stuck high 0x" << c.high << " low 0x" << c.low;
        EXPECT_NE(std::string(text).find("Bytes FAILED"), std::string::npos) << text;
    }
}

// Every bit stuck at 1 makes every word wrong: ten lines and the note are printed, the
// summary counts them all, and a summary longer than the caller's text is cut to fit.
TEST(cardDsp, everyWordWrongShowsTenFailuresAndCountsAll) {
    simDspConfig dsp;
    dsp.stuckHigh = 0xFFFFFFFF;
    for (size_t textSize : {size_t{200}, size_t{20}}) {
        dspCardRig rig(dsp);
        char text[256];
        // Filling with 1 gives a sentinel: the byte at index textSize must still be 1 after the
        // call, whichever size was passed.
        std::memset(text, 1, sizeof text);
        int result = 0;
        const capturedOutput printed = captureOutput([&] { result = rig.card->dspMemoryTest(text, textSize, 20, 1); });
        EXPECT_EQ(result, -1);
        // Seeding again with the rig's clock restarts the sequence the memory test drew its
        // patterns from, so nextPattern yields the same values in the same order. It has to come
        // after the test, which uses up numbers of its own.
        std::srand(static_cast<unsigned>(rig.clock.wall().tv_sec));
        std::string expected;
        for (uint32_t address = 0; address < 40; address += 4) {
            const uint32_t value = dspMemTester::nextPattern();
            char line[100];
            std::snprintf(line, sizeof line, "ERROR: Addr 0x%08x: Expected 0x%08x, Read 0xffffffff\n", address, value);
            expected += line;
        }
        expected += "NOTE: First 10 failures only shown, remainder suppressed\n";
        EXPECT_EQ(printed.out, expected);
        const std::string summary = "         0 Bytes OK\n     10348 Bytes FAILED\nTest took 0 seconds\n";
        // A size of 20 leaves room for 19 characters and the terminator, while 200 holds the
        // summary in full.
        EXPECT_EQ(std::string(text), summary.substr(0, textSize - 1)) << textSize;
        EXPECT_EQ(text[textSize], 1) << "nothing written beyond the text";
    }
}

TEST(cardDsp, memoryTestStepsFailWhenThePortDoesNotAnswer) {
    simDspConfig dsp;
    dsp.hostPortStuck = true;
    struct failCase {
        int step;
        const char* message;
    };
    // Each step fails at its own first use of the port: step 0 in the reset, step 1 in the set-up.
    // The message goes to both places, with a line end on the output and without one in the text.
    for (const failCase& c : {failCase{0, "ERROR: DSP Reset fails"}, failCase{1, "ERROR: DSP Init Fails"}}) {
        dspCardRig rig(dsp);
        char text[40] = {};
        int result = 0;
        const capturedOutput printed = captureOutput([&] { result = rig.card->dspMemoryTest(text, sizeof text, 20, c.step); });
        EXPECT_EQ(result, -1) << c.step;
        EXPECT_EQ(printed.out, std::string(c.message) + "\n") << c.step;
        EXPECT_STREQ(text, c.message) << c.step;
    }
}

// The test program's stand-in: ready once run, and an answer to each request after the
// delay in card time.
TEST(cardDsp, theTestProgramAnswersRequestsAfterItsDelay) {
    // A request is a tag in the upper 16 bits and a test number in the lower ones, and the answer
    // repeats the tag: 0x4B1D0001 is answered with 0x4B1D000C on a pass and 0x4B1D0008 on a
    // failure. Request 1 is the external memory and 2 the FIFO; 3 gets no answer.
    struct answerCase {
        const char* name;
        uint32_t request;
        bool sdramFails;
        bool fifoFails;
        bool neverAnswers;
        uint32_t answer;  // low bits of word 0xFF00 beside the tag; 0: no answer
    };
    const answerCase cases[] = {
        {"external memory passes", 1, false, false, false, 0xC},
        {"FIFO passes", 2, false, false, false, 0xC},
        {"external memory fails", 1, true, false, false, 0x8},
        {"FIFO fails", 2, false, true, false, 0x8},
        {"a FIFO fault leaves the memory test alone", 1, false, true, false, 0xC},
        {"no answer", 1, false, false, true, 0},
        {"neither test requested", 3, false, false, false, 0},
    };
    for (const answerCase& c : cases) {
        simDspConfig dsp;
        dsp.answerDelayMs = 1000;
        dsp.sdramFails = c.sdramFails;
        dsp.fifoFails = c.fifoFails;
        dsp.neverAnswers = c.neverAnswers;
        dspCardRig rig(dsp);
        EXPECT_EQ(rig.card->dspRun(), 0);
        uint32_t ready = 0;
        rig.card->dspReadWord(0, 0xFF04, &ready);
        EXPECT_EQ(ready, 0xEA470000u) << c.name;
        // The request goes into the same word that held the ready value, so ready has to be read
        // first. The answer comes in another word, 0xFF00.
        EXPECT_EQ(rig.card->dspWriteWord(0, 0xFF04, 0x4B1D0000 | c.request), 0);
        // The delay of 1000 ms is 44100 samples at 44.1 kHz. After 44099 there must be nothing,
        // and one sample more brings the answer.
        rig.model.advanceSamples(44099);
        // Starting at 1 makes the 0 read below a value that really came from the card.
        uint32_t answer = 1;
        rig.card->dspReadWord(0, 0xFF00, &answer);
        EXPECT_EQ(answer, 0u) << c.name << ": not before the delay";
        rig.model.advanceSamples(1);
        rig.card->dspReadWord(0, 0xFF00, &answer);
        EXPECT_EQ(answer, c.answer == 0 ? 0u : 0x4B1D0000 | c.answer) << c.name;
    }
}

TEST(cardDsp, aProgramThatNeverStartsOrIsResetDoesNotAnswer) {
    simDspConfig dsp;
    // With no delay, a missing answer cannot be put down to the time not having passed.
    dsp.answerDelayMs = 0;
    dsp.neverReady = true;
    dspCardRig lazy(dsp);
    lazy.card->dspRun();
    uint32_t ready = 0;
    lazy.card->dspReadWord(0, 0xFF04, &ready);
    EXPECT_NE(ready, 0xEA470000u);

    dsp.neverReady = false;
    dspCardRig reset(dsp);
    reset.card->dspRun();
    // Bypass is switched on before the reset so that there is another board control bit to lose; a
    // reset that wrote the register without keeping its other bits would turn it off.
    reset.card->setBypass(1);
    EXPECT_EQ(reset.card->dspReset(), 0);
    EXPECT_EQ(reset.model.dspResets(), 1u);
    EXPECT_EQ(reset.card->isBypassActive(), 1) << "the reset leaves the other board control bits alone";
    // The request number is 1, which a running program would answer at once here, so a word still
    // at 0 shows that the reset stopped it.
    reset.card->dspWriteWord(0, 0xFF04, 0x12340001);
    EXPECT_EQ(reset.model.dspWord(0xFF00), 0u);
}

TEST(cardDsp, registerTestChecksWriteDataAndAddress) {
    dspCardRig rig;
    // The size is an exact fit: the three lines take 21, 31 and 23 characters, 75 in all, and the
    // terminator is the 76th. A longer message needs a larger array.
    char text[76];
    EXPECT_EQ(rig.card->dspRegisterTest(text, sizeof text), 0);
    EXPECT_STREQ(text, "Write Register Works\nRead Register cannot be tested\nAddress Register Works\n");
}
