// "testdsp" on the running unit with something other than a small whole program in the
// test program's place: a FIFO holds neither the main loop, nor the stream, nor the
// configuration, and it, an empty file, a folder, a file that ends before its termination
// record and one with letters beyond F are each a programming failure; a whole program
// still programs; and one of tens of megabytes programs while the stream goes on.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "controlUnitRun.h"
#include "exporterErrorLog.h"
#include "runningUnit.h"
#include "sandbox.h"
#include "services/clock.h"
#include "tekHexWriter.h"

namespace {

constexpr int watchedSeconds = 3;
// The memory test and the load take well under a second; the deadline bounds a held loop.
constexpr int selfTestDeadlineMs = unitDeadlineMs;

std::string programFile() { return runDir + "/SystemTest.x0"; }

// A valid program of about the size: records of 30 words over the DSP's internal memory,
// written again and again (a program may write a word twice), then the termination
// record.
constexpr size_t largeProgramBytes = size_t{30} << 20;
constexpr uint32_t internalMemoryBytes = 0x30000;
constexpr uint32_t wordsPerRecord = 30;
// Loading it takes seconds; the deadline bounds a broken run.
constexpr int largeProgramDeadlineMs = 300000;

bool writeLargeProgram(const std::string& path, size_t bytes) {
    std::string round;
    for (uint32_t address = 0; address + 4 * wordsPerRecord <= internalMemoryBytes; address += 4 * wordsPerRecord) {
        std::vector<uint32_t> words(wordsPerRecord);
        for (uint32_t k = 0; k < wordsPerRecord; ++k) words[k] = (address + 4 * k) * 2654435761u;
        round += tekDataRecord(address, words) + "\n";
    }
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    for (size_t written = 0; written < bytes; written += round.size()) file << round;
    file << tekTerminationRecord(0) << "\n";
    return static_cast<bool>(file.flush());
}

// "testdsp" and what it printed up to the end of its programming verdict ("Start DSP
// Programming" has no blank after it, the verdicts have).
std::string testDsp(runningUnit& u) {
    std::string reply = u.console->ask("testdsp");
    reply += u.console->readUntil("DSP Programming ", selfTestDeadlineMs);
    reply += u.console->readUntil("\n", selfTestDeadlineMs);
    return reply;
}

TEST(dspProgramFile, aFifoInItsPlaceHoldsNeitherTheLoopNorTheStream) {
    QM_REQUIRE_SANDBOX();
    runningUnit& u = unit();
    ASSERT_EQ(mkfifo(programFile().c_str(), 0600), 0);
    const int64_t fromUs = monotonicUs();
    const std::string reply = testDsp(u);
    EXPECT_TRUE(contains(reply, "ERROR: not a regular file (SystemTest.x0).\n")) << reply;
    EXPECT_TRUE(contains(reply, "DSP Programming Fails")) << reply;
    const controlUnitResult shown = runControlUnit({"-v", "SoftwareVersion"});
    EXPECT_EQ(shown.status, 0) << shown.output();
    ASSERT_TRUE(waitFor([&] { return u.exciter.blockArrivedAfter(fromUs + int64_t{watchedSeconds} * 1000000); },
                        unitDeadlineMs))
        << "the stream went on";
    printBlocksPerSecond(u.exciter.blocksPerSecond(fromUs, watchedSeconds), "while testdsp met a FIFO");
    std::filesystem::remove(programFile());
}

TEST(dspProgramFile, onlyAWholeProgramPrograms) {
    QM_REQUIRE_SANDBOX();
    runningUnit& u = unit();
    const std::string end = tekTerminationRecord(0) + "\n";
    const struct {
        const char* name;
        bool folder;
        std::string text;
        const char* verdict;
    } cases[] = {
        {"an empty file", false, "", "Fails"},
        {"a folder", true, "", "Fails"},
        {"a file that ends before its termination record", false, tekDataRecord(0, {1, 2}) + "\n", "Fails"},
        {"letters beyond F", false, tekRecord('6', 0, "0000ZZZZ") + "\n" + end, "Fails"},
        {"a whole program", false, tekDataRecord(0, {1, 2}) + "\n" + end, "Succeeds"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(programFile());
        if (c.folder) ASSERT_TRUE(std::filesystem::create_directory(programFile()));
        else std::ofstream(programFile(), std::ios::binary) << c.text;
        const std::string reply = testDsp(u);
        EXPECT_TRUE(contains(reply, std::string("DSP Programming ") + c.verdict)) << reply;
    }
    // The rest of the passing test, so that no step of it is left for the next check.
    EXPECT_TRUE(contains(u.console->readUntil("DSP Test took ", selfTestDeadlineMs), "DSP FIFO OK"));
    std::filesystem::remove_all(programFile());
}

// The load goes a slice a main-loop pass: the stream goes on, and what it lost or made late
// meanwhile is told.
TEST(dspProgramFile, aProgramOfTensOfMegabytesProgramsWhileTheStreamGoesOn) {
    QM_REQUIRE_SANDBOX();
    runningUnit& u = unit();
    ASSERT_TRUE(writeLargeProgram(programFile(), largeProgramBytes));
    latenessTold lateness(u);
    const int64_t fromUs = monotonicUs();
    std::string reply = u.console->ask("testdsp");
    reply += u.console->readUntil("DSP Programming ", largeProgramDeadlineMs);
    reply += u.console->readUntil("\n", selfTestDeadlineMs);
    const int64_t loadedUs = monotonicUs();
    EXPECT_TRUE(contains(reply, "DSP Programming Succeeds")) << reply;
    const int seconds = std::max(1, static_cast<int>((loadedUs - fromUs) / 1000000));
    std::printf("a %zu-byte program loaded in %.1f s\n", static_cast<size_t>(std::filesystem::file_size(programFile())),
                static_cast<double>(loadedUs - fromUs) / 1e6);
    ASSERT_TRUE(waitFor([&] { return u.exciter.blockArrivedAfter(fromUs + int64_t{seconds} * 1000000); },
                        unitDeadlineMs))
        << "the stream went on";
    printBlocksPerSecond(u.exciter.blocksPerSecond(fromUs, seconds), "while a large program loaded");
    EXPECT_TRUE(contains(u.console->readUntil("DSP Test took ", selfTestDeadlineMs), "DSP FIFO OK"));
    lateness.expectAllTold("while a large program loaded");
    std::filesystem::remove(programFile());
}

}  // namespace
