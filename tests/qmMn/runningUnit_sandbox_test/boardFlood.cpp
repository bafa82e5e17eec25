// A board on the running unit that writes as fast as its port takes the bytes: the card
// takes them at the line's rate, as a card does, so the exciter's stream goes on, and what
// the card lost and the exciter saw late meanwhile is told in the error log (a card that
// took them as fast stopped the stream for seconds). The frames are input reports of the
// word the board holds, which the unit takes without a word; the board's own answers wait
// behind them on the line, so the check ends once the board is heard again, as the other
// checks expect to find no episode of it open. The blocks of each second are printed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "boardFrames.h"
#include "exporterErrorLog.h"
#include "runningUnit.h"
#include "sandbox.h"
#include "services/clock.h"

namespace {

constexpr int floodSeconds = 10;
constexpr size_t floodBytesBound = size_t{64} << 20;  // far beyond what the seconds take
constexpr int answeredDeadlineMs = 60000;
const std::string boardSilent = "interface board silent: ";

TEST(boardFlood, aBoardWritingAsFastAsItsPortTakesNeverStopsTheProgramme) {
    QM_REQUIRE_SANDBOX();
    runningUnit& u = unit();
    const size_t logBefore = u.run.err().size();
    latenessTold lateness(u);
    const auto logSince = [&] { return errorLogEntries(u.run.err().substr(logBefore)); };

    const uniqueFd port(open(u.boardPort.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_TRUE(port.valid()) << u.boardPort;
    std::vector<uint8_t> frames;
    const std::vector<uint8_t> report = boardFrame(5, {0xFF, 0xFF});  // the board's own input word
    for (int k = 0; k < 128; ++k) frames.insert(frames.end(), report.begin(), report.end());
    const int64_t fromUs = monotonicUs();
    const int64_t untilUs = fromUs + int64_t{floodSeconds} * 1000000;
    size_t sent = 0;
    size_t offset = 0;  // into the frames, so that a short write still leaves whole frames
    while (monotonicUs() < untilUs && sent < floodBytesBound) {
        pollfd writable{port.get(), POLLOUT, 0};
        if (poll(&writable, 1, 100) <= 0) continue;
        const ssize_t n = write(port.get(), frames.data() + offset, frames.size() - offset);
        if (n <= 0) continue;
        sent += static_cast<size_t>(n);
        offset = (offset + static_cast<size_t>(n)) % frames.size();
    }
    std::printf("%zu bytes written to the board's port in %d s\n", sent, floodSeconds);

    ASSERT_TRUE(waitFor([&] { return u.exciter.blockArrivedAfter(untilUs); }, answeredDeadlineMs))
        << "the stream went on";
    printBlocksPerSecond(u.exciter.blocksPerSecond(fromUs, floodSeconds),
                         "while a board wrote as fast as its port took the bytes");

    // The answers the board gave while the line was full come through once it has carried
    // what was written before them.
    EXPECT_TRUE(waitFor(
        [&] {
            const std::vector<std::string> silent = entriesStartingWith(logSince(), boardSilent);
            return silent.empty() || silent.back().find("answering again") != std::string::npos;
        },
        answeredDeadlineMs))
        << testing::PrintToString(logSince());
    lateness.expectAllTold("while a board wrote as fast as its port took the bytes");
}

}  // namespace
