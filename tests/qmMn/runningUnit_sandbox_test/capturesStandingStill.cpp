// The card's captures on the running unit. The console's "rdma" resets the card's DMA
// master, which switches both captures off and puts every engine in reset: the captures
// start again and the exciter's stream comes back, its timing messages released no earlier
// than the card's counter, started again with the captures, allows, and none unpaced.
// Interrupts that no longer reach the exporter leave both captures standing still: while
// they are held the console's "as" and qmCU.x -v AudioStatus show a capture error on both
// inputs, never OK, and the error log holds one episode of it; the stream comes back once
// they reach it again, paced as after rdma, and the check ends with the episode ended, as
// the other checks expect to find none open. A digital capture the card stops by itself, as
// it does when its DMA fails, stands still with its counter until the captures are
// restarted for it: the stream is paced across the stop and the restart, none early, none
// unpaced, and the episode ends once the captures have delivered for its quiet period. The
// stream is back once more blocks have come than the exciter link's queue could have held
// from before: the seconds that took and the blocks of each second are printed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "exporterConsoleLine.h"
#include "exporterErrorLog.h"
#include "links/e2xNumbering.h"
#include "runningUnit.h"
#include "sandbox.h"
#include "services/clock.h"

namespace {

// Blocks beyond the most the exciter link's queue holds: made after the stream came back.
constexpr size_t backBlocks = e2xNumberingGap + 20;
// The blocks watched once the stream is back, about five seconds of them.
constexpr size_t watchedBlocks = 54;
// How long the status may take to show what the captures do: it is published every half
// second; the deadline only bounds a broken run.
constexpr int shownDeadlineMs = 60000;
constexpr const char* episodeName = "audio capture:";

bool cardCommand(const std::string& command) {
    const std::string line = std::string(QM_CARDSIMCTL) + " -s " + runDir + "/cardsim.sock " + command + " >/dev/null";
    return std::system(line.c_str()) == 0;
}

// The reply's line that holds the text, "" when none does.
std::string lineWith(const std::string& reply, const std::string& text) {
    for (const std::string& line : lines(reply))
        if (contains(line, text)) return line;
    return "";
}

// "as" shows a capture loss on both inputs.
bool asShowsBothLost(consoleLine& console) {
    return contains(lineWith(console.ask("as"), "Capture Loss:"), "YES      YES");
}

// The third line of the audio status text as qmCU.x -v AudioStatus prints it, "" when it
// printed none.
std::string statusErrorsLine() {
    const std::vector<std::string> rows = lines(runControlUnit({"-v", "AudioStatus"}).out);
    return rows.size() >= 3 ? rows[2] : "";
}

// The published text shows a capture error on both inputs, and no OK.
bool publishedShowsBothLost() {
    const std::string errors = statusErrorsLine();
    return errors.find("CERR") == 0 && errors.find("CERR", 1) != std::string::npos && !contains(errors, "OK");
}

// Waits until the stream is back: more blocks since `fromUs` (the exciter had `blocksBefore`
// then) than the link's queue could have held from before. Prints how long that took and
// the blocks of each second since `fromUs`.
bool streamComesBack(heardByExciter& exciter, int64_t fromUs, size_t blocksBefore, const std::string& what) {
    const bool back = waitFor([&] { return exciter.blocks() >= blocksBefore + backBlocks; }, unitDeadlineMs);
    const double seconds = static_cast<double>(monotonicUs() - fromUs) / 1e6;
    std::printf("the stream back %s %.1f s later\n", what.c_str(), seconds);
    printBlocksPerSecond(exciter.blocksPerSecond(fromUs, static_cast<int>(seconds) + 1), what);
    return back;
}

std::vector<std::string> episodeLines(const std::string& err) {
    return entriesStartingWith(errorLogEntries(err), episodeName);
}

// The release check's findings, printed; whether it checked enough and found none early.
void expectReleasedOnTime(const timingReleaseCheck::summary& r, const std::string& what) {
    std::printf("%s: released early %llu of %llu (lateness %d to %d samples, %llu unread)\n", what.c_str(),
                static_cast<unsigned long long>(r.early), static_cast<unsigned long long>(r.checked), r.minLateness,
                r.maxLateness, static_cast<unsigned long long>(r.unread));
    EXPECT_GE(r.checked, 50u) << what;
    EXPECT_EQ(r.early, 0u) << what;
}

TEST(capturesStandingStill, rdmaResetsTheCardsDmaAndTheStreamComesBack) {
    QM_REQUIRE_SANDBOX();
    runningUnit& u = unit();
    const size_t logBefore = u.run.err().size();
    u.exciter.checkReleases(runDir + "/cardsim.sock");
    const size_t blocksBefore = u.exciter.blocks();
    ASSERT_TRUE(waitFor([&] { return u.exciter.blocks() >= blocksBefore + 20; }, unitDeadlineMs)) << "the unit streams";
    const std::string reply = u.console->ask("rdma");
    EXPECT_TRUE(hasLines(reply, "Resetting DMA master reset\n")) << reply;
    const int64_t resetUs = monotonicUs();
    const size_t atReset = u.exciter.blocks();
    ASSERT_TRUE(streamComesBack(u.exciter, resetUs, atReset, "after rdma"))
        << "the audio status says \"" << statusErrorsLine() << "\", \"as\" "
        << lineWith(u.console->ask("as"), "Capture Loss:") << "\n"
        << u.run.err().substr(logBefore);
    const size_t back = u.exciter.blocks();
    ASSERT_TRUE(waitFor([&] { return u.exciter.blocks() >= back + watchedBlocks; }, unitDeadlineMs));
    expectReleasedOnTime(u.exciter.endReleaseCheck(), "timing messages from before rdma to after the stream was back");
    const std::vector<std::string> entries = errorLogEntries(u.run.err().substr(logBefore));
    EXPECT_TRUE(entriesNaming(entries, {"unpaced"}).empty()) << testing::PrintToString(entries);
    EXPECT_TRUE(episodeLines(u.run.err().substr(logBefore)).empty()) << "the reset's own restart leaves no standstill";
}

TEST(capturesStandingStill, capturesStandingStillShowAnErrorUntilTheyFlowAgain) {
    QM_REQUIRE_SANDBOX();
    runningUnit& u = unit();
    const size_t logBefore = u.run.err().size();
    u.exciter.checkReleases(runDir + "/cardsim.sock");
    ASSERT_TRUE(cardCommand("interrupt-line hold"));
    const int64_t heldUs = monotonicUs();
    // A second without a block is a capture standing still; the status is published every
    // half second.
    const bool shown = waitFor([&] { return asShowsBothLost(*u.console) && publishedShowsBothLost(); }, shownDeadlineMs);
    std::printf("\"as\" and -v AudioStatus showed the capture errors %.1f s after the card's interrupts stopped "
                "reaching qmMn\n",
                static_cast<double>(monotonicUs() - heldUs) / 1e6);
    EXPECT_TRUE(shown) << statusErrorsLine() << "\n" << u.run.err().substr(logBefore);
    // Three seconds standing still: every look shows the errors, on both inputs.
    const int64_t stillFromUs = monotonicUs();
    for (int look = 1; shown && monotonicUs() - stillFromUs < 3000000; ++look) {
        EXPECT_TRUE(asShowsBothLost(*u.console)) << "look " << look;
        EXPECT_TRUE(publishedShowsBothLost()) << "look " << look << ": " << statusErrorsLine();
    }
    printBlocksPerSecond(u.exciter.blocksPerSecond(stillFromUs, 3), "while the captures stood still");
    EXPECT_EQ(episodeLines(u.run.err().substr(logBefore)).size(), 1u) << u.run.err().substr(logBefore);

    const size_t atRelease = u.exciter.blocks();
    ASSERT_TRUE(cardCommand("interrupt-line release"));
    const int64_t releasedUs = monotonicUs();
    EXPECT_TRUE(streamComesBack(u.exciter, releasedUs, atRelease, "after the card's interrupts reach qmMn again"));
    EXPECT_TRUE(waitFor([&] { return contains(lineWith(u.console->ask("as"), "Capture Loss:"), "NO       NO"); },
                        shownDeadlineMs));
    EXPECT_TRUE(waitFor([&] { return !contains(statusErrorsLine(), "CERR"); }, shownDeadlineMs));
    // The episode ends once the captures have delivered for its quiet period. The two
    // captures' last blocks may come a routing run apart, and then each stands still in
    // its own run: one episode either way.
    EXPECT_TRUE(waitFor([&] { return episodeLines(u.run.err().substr(logBefore)).size() == 2; }, shownDeadlineMs));
    const std::vector<std::string> episode = episodeLines(u.run.err().substr(logBefore));
    ASSERT_EQ(episode.size(), 2u) << u.run.err().substr(logBefore);
    const std::vector<std::string> starts = {
        "audio capture: analog and digital stood still for 1 s: restarting the captures",
        "audio capture: analog stood still for 1 s: restarting the captures",
        "audio capture: digital stood still for 1 s: restarting the captures"};
    EXPECT_NE(std::find(starts.begin(), starts.end(), episode[0]), starts.end()) << episode[0];
    const std::vector<std::string> ends = {"audio capture: flowing again after 1 occurrence",
                                           "audio capture: flowing again after 2 occurrences"};
    EXPECT_NE(std::find(ends.begin(), ends.end(), episode[1]), ends.end()) << episode[1];
    expectReleasedOnTime(u.exciter.endReleaseCheck(), "timing messages around the captures standing still");
    const std::vector<std::string> entries = errorLogEntries(u.run.err().substr(logBefore));
    EXPECT_TRUE(entriesNaming(entries, {"unpaced"}).empty()) << testing::PrintToString(entries);
}

TEST(capturesStandingStill, aCaptureTheCardStopsIsPacedAcrossItsRestart) {
    QM_REQUIRE_SANDBOX();
    runningUnit& u = unit();
    const size_t logBefore = u.run.err().size();
    u.exciter.checkReleases(runDir + "/cardsim.sock");
    const size_t blocksBefore = u.exciter.blocks();
    ASSERT_TRUE(waitFor([&] { return u.exciter.blocks() >= blocksBefore + 20; }, unitDeadlineMs)) << "the unit streams";
    const size_t atStop = u.exciter.blocks();
    ASSERT_TRUE(cardCommand("capture-stop digital"));
    const int64_t stoppedUs = monotonicUs();
    ASSERT_TRUE(streamComesBack(u.exciter, stoppedUs, atStop, "after the card stopped its digital capture"))
        << u.run.err().substr(logBefore);
    const size_t back = u.exciter.blocks();
    ASSERT_TRUE(waitFor([&] { return u.exciter.blocks() >= back + watchedBlocks; }, unitDeadlineMs));
    expectReleasedOnTime(u.exciter.endReleaseCheck(),
                         "timing messages from before the card's stop to after the stream was back");
    const std::vector<std::string> entries = errorLogEntries(u.run.err().substr(logBefore));
    EXPECT_TRUE(entriesNaming(entries, {"unpaced"}).empty()) << testing::PrintToString(entries);
    EXPECT_TRUE(waitFor([&] { return episodeLines(u.run.err().substr(logBefore)).size() == 2; }, shownDeadlineMs));
    EXPECT_EQ(episodeLines(u.run.err().substr(logBefore)),
              (std::vector<std::string>{"audio capture: digital stood still for 1 s: restarting the captures",
                                        "audio capture: flowing again after 1 occurrence"}));
}

}  // namespace
