// The card's captures on the running unit. The console's "rdma" resets the card's DMA
// master, which switches both captures off and puts every engine in reset: the captures
// start again and the exciter's stream is back within seconds, its timing messages
// released no earlier than the card's counter, started again with the captures, allows,
// and none unpaced. Interrupts that no longer reach the exporter leave both captures
// standing still: while nothing flows the console's "as" and qmCU.x -v AudioStatus show a
// capture error on both inputs, never OK, and the error log holds one episode of it; the
// stream comes back once they reach it again, paced as after rdma, and the check ends with
// the episode ended, as the other checks expect to find none open. A digital capture the
// card stops by itself, as it does when its DMA fails, stands still with its counter until
// the captures are restarted for it: the stream is paced across the stop and the restart,
// none early, none unpaced, and the episode ends once the captures have delivered for its
// quiet period.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "exporterConsoleLine.h"
#include "exporterErrorLog.h"
#include "runningUnit.h"
#include "sandbox.h"
#include "services/clock.h"

namespace {

constexpr int backWithinSeconds = 20;
constexpr int fullSecondBlocks = 9;  // of the 10 or 11 a second the card's clock gives
// The blocks already on their way when the captures stopped (the core's and the link's
// queues hold about a second of them) reach the exciter in the first two seconds.
constexpr int queuedSeconds = 2;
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

// Waits for a whole second, beyond the queued ones counted from `fromUs`, with at least
// fullSecondBlocks blocks; prints the blocks of each second since `fromUs`. The second it
// was, or -1.
int secondsUntilFullStream(heardByExciter& exciter, int64_t fromUs, const std::string& what) {
    int found = -1;
    waitFor(
        [&] {
            const int whole = static_cast<int>((monotonicUs() - fromUs) / 1000000);
            const std::vector<int> counts = exciter.blocksPerSecond(fromUs, whole);
            for (size_t second = queuedSeconds; second < counts.size() && found < 0; ++second)
                if (counts[second] >= fullSecondBlocks) found = static_cast<int>(second);
            return found >= 0;
        },
        (backWithinSeconds + 1) * 1000);
    const int seconds = found >= 0 ? found + 1 : backWithinSeconds;
    std::printf("blocks the exciter received in each second %s:", what.c_str());
    for (const int n : exciter.blocksPerSecond(fromUs, seconds)) std::printf(" %d", n);
    std::printf("\n");
    return found;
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
    ASSERT_TRUE(waitFor([&] { return u.exciter.blocks() >= blocksBefore + 20; }, 10000)) << "the unit streams";
    const std::string reply = u.console->ask("rdma");
    EXPECT_TRUE(hasLines(reply, "Resetting DMA master reset\n")) << reply;
    const int64_t resetUs = monotonicUs();
    const int found = secondsUntilFullStream(u.exciter, resetUs, "after rdma");
    ASSERT_GE(found, 0) << "no second of " << fullSecondBlocks << " blocks within " << backWithinSeconds
                        << " s after rdma; the audio status says \"" << statusErrorsLine() << "\", \"as\" "
                        << lineWith(u.console->ask("as"), "Capture Loss:") << "\n"
                        << u.run.err().substr(logBefore);
    const int64_t backUs = resetUs + (found + 1) * int64_t{1000000};
    ASSERT_TRUE(waitFor([&] { return monotonicUs() >= backUs + 5000000; }, 10000));
    expectStreamNeverStalled(u.exciter.blocksPerSecond(backUs, 5), "once back after rdma");
    expectReleasedOnTime(u.exciter.endReleaseCheck(), "timing messages from 2 s before rdma to 5 s after the stream was back");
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
    const bool shown = waitFor([&] { return asShowsBothLost(*u.console) && publishedShowsBothLost(); }, 5000);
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
    EXPECT_EQ(u.exciter.blocksPerSecond(stillFromUs, 3), (std::vector<int>{0, 0, 0})) << "nothing flowed";
    EXPECT_EQ(episodeLines(u.run.err().substr(logBefore)).size(), 1u) << u.run.err().substr(logBefore);

    ASSERT_TRUE(cardCommand("interrupt-line release"));
    const int64_t releasedUs = monotonicUs();
    EXPECT_GE(secondsUntilFullStream(u.exciter, releasedUs, "after the card's interrupts reach qmMn again"), 0);
    EXPECT_TRUE(waitFor([&] { return contains(lineWith(u.console->ask("as"), "Capture Loss:"), "NO       NO"); },
                        5000));
    EXPECT_TRUE(waitFor([&] { return !contains(statusErrorsLine(), "CERR"); }, 5000));
    // The episode ends once the captures have delivered for its quiet period. The two
    // captures' last blocks may come a routing run apart, and then each stands still in
    // its own run: one episode either way.
    EXPECT_TRUE(waitFor([&] { return episodeLines(u.run.err().substr(logBefore)).size() == 2; }, 20000));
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
    ASSERT_TRUE(waitFor([&] { return u.exciter.blocks() >= blocksBefore + 20; }, 10000)) << "the unit streams";
    ASSERT_TRUE(cardCommand("capture-stop digital"));
    const int64_t stoppedUs = monotonicUs();
    const int found = secondsUntilFullStream(u.exciter, stoppedUs, "after the card stopped its digital capture");
    ASSERT_GE(found, 0) << "no second of " << fullSecondBlocks << " blocks within " << backWithinSeconds
                        << " s after the card stopped its digital capture\n"
                        << u.run.err().substr(logBefore);
    const int64_t backUs = stoppedUs + (found + 1) * int64_t{1000000};
    ASSERT_TRUE(waitFor([&] { return monotonicUs() >= backUs + 5000000; }, 10000));
    expectStreamNeverStalled(u.exciter.blocksPerSecond(backUs, 5), "once back after the card's stop");
    expectReleasedOnTime(u.exciter.endReleaseCheck(),
                         "timing messages from 2 s before the card's stop to 5 s after the stream was back");
    const std::vector<std::string> entries = errorLogEntries(u.run.err().substr(logBefore));
    EXPECT_TRUE(entriesNaming(entries, {"unpaced"}).empty()) << testing::PrintToString(entries);
    EXPECT_TRUE(waitFor([&] { return episodeLines(u.run.err().substr(logBefore)).size() == 2; }, 20000));
    EXPECT_EQ(episodeLines(u.run.err().substr(logBefore)),
              (std::vector<std::string>{"audio capture: digital stood still for 1 s: restarting the captures",
                                        "audio capture: flowing again after 1 occurrence"}));
}

}  // namespace
