// The pacer of the exciter's timing messages as a state machine: a walk of its transitions,
// a core that stalls after a stream paced in time, and a core initialised again near the
// numbering's wrap while the card's capture started again, on a counter that runs with
// the injected clock.
#include "links/e2xPacing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "audioCounters.h"
#include "fakeClock.h"
#include "services/nameTables.h"
#include "timingRelease.h"

namespace {

constexpr int64_t audioMessage = e2xAudioMessageSamples;
constexpr uint32_t onAudioMessageGrid = 0xFFF800;

int64_t usFor(int64_t samples) { return (samples * 1000000 + audioSampleRate - 1) / audioSampleRate; }
int64_t samplesIn(int64_t us) { return us * audioSampleRate / 1000000; }

// The lines the pacer wrote to the error log (on standard output without a log object).
int linesOf(const std::string& out, const std::string& word) {
    int n = 0;
    for (size_t at = out.find("ERROR in dataLinkManager"); at != std::string::npos;
         at = out.find("ERROR in dataLinkManager", at + 1)) {
        const size_t end = out.find('\n', at);
        if (out.substr(at, end - at).find(word) != std::string::npos) ++n;
    }
    return n;
}

e2xPaceResult paceNow(e2xPacer& pacer, uint16_t seq) { return pacer.paceTimingMessage(seq, [] { return false; }); }

// Each step: an event, then the states it leaves, the counter as the readings found it,
// and the error-log lines of late and unpaced releases and of numbers that cannot follow
// so far. A message comes at the clock's time given from the counter's start (or at once
// when the clock is past it); a capture start is read at the next message's first reading.
TEST(e2xPacing, walkOfTheStates) {
    enum class event { message, coreInit, captureStartThenMessage };
    struct step {
        const char* name;
        event what;
        uint16_t seq;
        int64_t atUs;
        e2xNumbering numbering;
        e2xRelease release;
        e2xCounter counter;
        int lateLines, unpacedLines, anomalyLines;
        uint32_t numberingStart;  // where block 0 lies, or anyStart
    };
    constexpr uint32_t anyStart = UINT32_MAX;
    using N = e2xNumbering;
    using R = e2xRelease;
    using C = e2xCounter;
    const int64_t blockUs = usFor(e2xBlockSamples);
    const step steps[] = {
        {"INIT before any message: the first core's block 0 begins with the capture", event::coreInit, 0, 0, N::first,
         R::inTime, C::unread, 0, 0, 0, anyStart},
        {"the capture started again at 0x400000 before the first message: block 0 there", event::captureStartThenMessage,
         0, 0, N::following, R::inTime, C::running, 0, 0, 0, 0x400000},
        {"the next", event::message, 1, blockUs, N::following, R::inTime, C::running, 0, 0, 0, 0x400000},
        {"the next, 3 s after it was made: late, logged", event::message, 2, 2 * blockUs + 3000000, N::following,
         R::late, C::running, 1, 0, 0, 0x400000},
        {"the next, late again: counted, not logged", event::message, 3, 0, N::following, R::late, C::running, 1, 0, 0, 0x400000},
        {"a number further on, its target ahead: in time", event::message, 40, 0, N::following, R::inTime, C::running,
         1, 0, 0, 0x400000},
        {"a number back: late within the episode, an anomaly logged, the numbering kept", event::message, 10, 0,
         N::following, R::late, C::running, 1, 0, 1, 0x400000},
        {"the same number again: late, the anomaly's episode goes on", event::message, 10, 0, N::following, R::late,
         C::running, 1, 0, 1, 0x400000},
        {"the numbering's next: in time", event::message, 41, 0, N::following, R::inTime, C::running, 1, 0, 1, 0x400000},
        {"in time, later on", event::message, 100, 100 * blockUs, N::following, R::inTime, C::running, 1, 0, 1,
         0x400000},
        {"late after a quiet period: a new episode, logged", event::message, 160, 160 * blockUs + 3000000,
         N::following, R::late, C::running, 2, 0, 1, 0x400000},
        {"made in time again", event::message, 200, 200 * blockUs, N::following, R::inTime, C::running, 2, 0, 1,
         0x400000},
        {"the capture starts again: the numbering carried across", event::captureStartThenMessage, 201, 0,
         N::acrossRestart, R::inTime, C::running, 2, 0, 1, anyStart},
        {"a message made before the stop keeps its instant", event::message, 202, 0, N::acrossRestart, R::inTime,
         C::running, 2, 0, 1, anyStart},
        {"the first made from the new capture takes it up", event::message, 220, 0, N::following, R::inTime,
         C::running, 2, 0, 1, anyStart},
        {"the capture starts again", event::captureStartThenMessage, 221, 0, N::acrossRestart, R::inTime, C::running,
         2, 0, 1, anyStart},
        {"the core's INIT", event::coreInit, 0, 0, N::newCore, R::inTime, C::running, 2, 0, 1, anyStart},
        {"the new core's first: taken up where the counter stands", event::message, 0, 0, N::following, R::inTime,
         C::running, 2, 0, 1, anyStart},
        {"a target beyond the longest lead: unpaced, logged", event::message, 30, 0, N::following, R::unpaced,
         C::running, 2, 1, 1, anyStart},
        {"beyond again: not logged again", event::message, 31, 0, N::following, R::unpaced, C::running, 2, 1, 1, anyStart},
        {"the core's INIT", event::coreInit, 0, 0, N::newCore, R::unpaced, C::running, 2, 1, 1, anyStart},
        {"a capture start before the new core's first carries nothing", event::captureStartThenMessage, 0, 0,
         N::following, R::inTime, C::running, 2, 1, 1, anyStart},
        {"the core's INIT again", event::coreInit, 0, 0, N::newCore, R::inTime, C::running, 2, 1, 1, anyStart},
        {"the core's INIT once more", event::coreInit, 0, 0, N::newCore, R::inTime, C::running, 2, 1, 1, anyStart},
    };
    fakeClock clock;
    clock.setStepPerReadUs(5);
    const int64_t t0 = clock.nowUs();
    clockAudioCounter counter(e2xBlockSamples);  // the first block's samples are in
    e2xPacer pacer(&counter);
    std::string out;
    for (const step& s : steps) {
        if (clock.nowUs() < t0 + s.atUs) clock.advanceUs(t0 + s.atUs - clock.nowUs());
        testing::internal::CaptureStdout();
        if (s.what == event::coreInit) {
            pacer.coreInitialised();
        } else {
            if (s.what == event::captureStartThenMessage) counter.restartAt(clock.nowUs(), 0x400000);
            paceNow(pacer, s.seq);
        }
        out += testing::internal::GetCapturedStdout();
        EXPECT_EQ(pacer.numbering(), s.numbering) << s.name;
        EXPECT_EQ(pacer.release(), s.release) << s.name;
        EXPECT_EQ(pacer.counterState(), s.counter) << s.name;
        EXPECT_EQ(linesOf(out, ": late"), s.lateLines) << s.name << "\n" << out;
        EXPECT_EQ(linesOf(out, "unpaced"), s.unpacedLines) << s.name << "\n" << out;
        EXPECT_EQ(linesOf(out, "cannot follow"), s.anomalyLines) << s.name << "\n" << out;
        if (s.numberingStart != anyStart) {
            EXPECT_EQ(pacer.numberingStart(), s.numberingStart) << s.name;
        }
    }
    EXPECT_EQ(pacer.lateReleases(), 5u) << out;
    EXPECT_EQ(pacer.lateEpisode().episodes(), 2u) << out;
}

// A stream paced in time; then the core stalls: its messages reach the link late, and come
// at once as it catches up. Those whose targets have passed go at once, as late ones, in
// one logged episode whose line tells the lateness by the clock; the stream then returns to
// its own targets, its numbering unmoved. So for one stall of 2.5 s, also when the card's
// capture stops during it (the counter's first reading after it has moved since the last
// but lags the clock, and the stream is paced by the counter run on by the clock), and for
// a core that gets its processor for only 60 ms of every second, its messages late around
// the bound for a minute. The test exciter's release check, told of each release with the
// counter read at it, finds none early.
TEST(e2xPacing, aStalledCoreIsLateAndTheStreamReturnsToItsTargets) {
    enum class stall { once, onceWhileTheCaptureStops, everySecond };
    constexpr uint16_t inTimeBefore = 100;
    constexpr int64_t onceUs = 2500000;
    constexpr int64_t everySecondUs = 960000;  // a block's lead is 0.88 s
    for (const stall kind : {stall::once, stall::onceWhileTheCaptureStops, stall::everySecond}) {
        const bool captureStops = kind == stall::onceWhileTheCaptureStops;
        const uint16_t blocks = kind == stall::everySecond ? 800 : 200;
        SCOPED_TRACE(kind == stall::once ? "once" : captureStops ? "once, the capture stopping" : "every second");
        fakeClock clock;
        clock.setStepPerReadUs(5);
        const int64_t t0 = clock.nowUs();
        clockAudioCounter counter(e2xBlockSamples);
        const int64_t stallFromUs = t0 + usFor(int64_t{inTimeBefore} * e2xBlockSamples);
        if (captureStops) counter.restartAt(INT64_MAX, 0, stallFromUs + onceUs * 4 / 5);
        e2xPacer pacer(&counter);
        timingReleaseCheck check("");
        // Made once the block's samples are in and the core has had its processor since.
        const auto madeUs = [&](uint16_t seq) {
            const int64_t normal = t0 + usFor(int64_t{seq} * e2xBlockSamples);
            if (normal < stallFromUs) return normal;
            if (kind != stall::everySecond) return std::max(normal, stallFromUs + onceUs);
            const int64_t intoSecond = (normal - stallFromUs) % 1000000;
            return intoSecond < everySecondUs ? normal - intoSecond + everySecondUs : normal;
        };
        testing::internal::CaptureStdout();
        uint64_t late = 0;
        int32_t worstAfterBacklog = 0;
        int64_t firstLateByClock = 0;
        int32_t firstLateByPacer = 0;
        for (uint16_t seq = 0; seq < blocks; ++seq) {
            SCOPED_TRACE(testing::Message() << "SEQ " << seq);
            const int64_t made = madeUs(seq);
            if (clock.nowUs() < made) clock.advanceUs(made - clock.nowUs());
            ASSERT_EQ(paceNow(pacer, seq), e2xPaceResult::onTime);
            const int64_t due = t0 + usFor(e2xTimingTarget(seq) - int64_t{e2xBlockSamples});
            const int64_t released = clock.nowUs();
            EXPECT_GE(samplesIn(released - due), -audioMessage) << "released early";
            EXPECT_LE(samplesIn(released - std::max(made, due)), audioMessage) << "held beyond its target";
            EXPECT_EQ(pacer.numberingStart(), 0u);
            if (samplesIn(released - due) > audioMessage && late++ == 0) {
                firstLateByClock = samplesIn(released - due);
                firstLateByPacer = -pacer.lastDiff();
            }
            if (made < due && !captureStops)
                worstAfterBacklog = std::max<int32_t>(worstAfterBacklog, counterDiff24(pacer.counter(), pacer.target()));
            clock.setStepPerReadUs(0);
            check.arrivedWith(seq, true, counter.reading(), 0);
            clock.setStepPerReadUs(5);
        }
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_GT(late, 0u);
        EXPECT_EQ(pacer.lateReleases(), late);
        EXPECT_GE(firstLateByPacer, firstLateByClock - audioMessage) << "the first late one's lateness, as logged";
        EXPECT_EQ(linesOf(out, "late"), 1) << out;
        EXPECT_EQ(linesOf(out, "unpaced"), 0) << out;
        EXPECT_LE(worstAfterBacklog, 1) << "samples after their targets, once the backlog went";
        const timingReleaseCheck::summary judged = check.counts();
        EXPECT_EQ(judged.checked, blocks);
        EXPECT_GE(judged.minLateness, -1) << "the test exciter's check: early " << judged.early;
    }
}

// A late episode's line tells how late its message reached the link as well as how late
// it left: one the core made late reached it late, one the link held reached it in time.
// Each lateness by the clock, to within the samples of the readings' steps.
TEST(e2xPacing, aLateLineSaysHowLateItsMessageReachedTheLink) {
    const struct {
        const char* name;
        int64_t reachedUs;  // from its target's instant
        int64_t heldUs;     // on the link before its pacing began
        const char* side;   // of its target it reached the link
    } cases[] = {
        {"made late by the core, paced at once", 1000000, 0, "after"},
        {"reached in time, held by the link", -500000, 1500000, "before"},
        {"reached late, held by the link too", 200000, 800000, "after"},
    };
    constexpr uint16_t seq = 1;
    constexpr int32_t readingSteps = 2;
    for (const auto& c : cases) {
        fakeClock clock;
        clock.setStepPerReadUs(5);
        clockAudioCounter counter(e2xBlockSamples);
        e2xPacer pacer(&counter);
        clock.advanceUs(usFor(e2xTimingTarget(seq) - int64_t{e2xBlockSamples}) + c.reachedUs);
        const int64_t reached = clock.nowUs();
        clock.advanceUs(c.heldUs);
        pacer.reachedLink(reached);
        testing::internal::CaptureStdout();
        EXPECT_EQ(paceNow(pacer, seq), e2xPaceResult::onTime) << c.name;
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(pacer.release(), e2xRelease::late) << c.name;
        int left = 0, came = 0;
        char side[8] = {};
        const size_t at = out.find("timing message 1 released ");
        ASSERT_NE(at, std::string::npos) << c.name << ": " << out;
        ASSERT_EQ(std::sscanf(out.c_str() + at,
                              "timing message 1 released %d samples after its target %*6x: late, having reached the "
                              "link %d samples %7s it",
                              &left, &came, side),
                  3)
            << c.name << ": " << out;
        EXPECT_NEAR(left, samplesIn(c.reachedUs + c.heldUs), readingSteps) << c.name;
        EXPECT_NEAR(came, samplesIn(std::abs(c.reachedUs)), readingSteps) << c.name;
        EXPECT_STREQ(side, c.side) << c.name;
    }
}

// The core's last number is 65,529; it is closed, the card's capture stops and starts
// again meanwhile, and the core is initialised again: its timing messages, numbered from
// 0, come once each block's samples are in and are paced from where the counter stood at
// its INIT, none at once, none logged.
TEST(e2xPacing, aCoreInitialisedNearTheWrapAcrossACaptureRestartIsPaced) {
    constexpr uint16_t firstCoreFrom = 65400;
    constexpr uint16_t firstCoreLast = 65529;
    constexpr uint16_t newCoreBlocks = 20;
    fakeClock clock;
    clock.setStepPerReadUs(5);
    const int64_t t0 = clock.nowUs();
    // The first core's first block has just ended: its block 0 began at count 0 of the
    // numbering the counter's wrap keeps.
    clockAudioCounter counter((uint32_t{firstCoreFrom} + 1) * e2xBlockSamples);
    e2xPacer pacer(&counter);
    testing::internal::CaptureStdout();
    for (uint32_t n = firstCoreFrom; n <= firstCoreLast; ++n) {
        const int64_t made = t0 + usFor(int64_t{n - firstCoreFrom} * e2xBlockSamples);
        if (clock.nowUs() < made) clock.advanceUs(made - clock.nowUs());
        ASSERT_EQ(paceNow(pacer, static_cast<uint16_t>(n)), e2xPaceResult::onTime) << n;
        ASSERT_EQ(pacer.release(), e2xRelease::inTime) << n;
    }
    // Closed; the capture stops half a second later, and starts again a second after that.
    const int64_t closedUs = clock.nowUs();
    counter.restartAt(closedUs + 1500000, 0, closedUs + 500000);
    const int64_t initUs = closedUs + 3000000;
    clock.advanceUs(initUs - clock.nowUs());
    cardAudioStatus status{};
    uint32_t atInit = 0;
    counter.getAudioStatus(&status, &atInit, nullptr);
    pacer.coreInitialised();
    int waited = 0;
    for (uint16_t seq = 0; seq < newCoreBlocks; ++seq) {
        SCOPED_TRACE(testing::Message() << "new core, SEQ " << seq);
        const int64_t made = initUs + usFor((int64_t{seq} + 1) * e2xBlockSamples);
        if (clock.nowUs() < made) clock.advanceUs(made - clock.nowUs());
        const int64_t came = clock.nowUs();
        EXPECT_EQ(paceNow(pacer, seq), e2xPaceResult::onTime);
        const uint32_t target = ((atInit & onAudioMessageGrid) + e2xTimingTarget(seq)) & audioCounterMask;
        EXPECT_EQ(pacer.target(), target);
        const int32_t late = counterDiff24(pacer.counter(), target);
        EXPECT_GE(late, 0);
        EXPECT_LE(late, 1);
        if (samplesIn(clock.nowUs() - came) > audioMessage) ++waited;
    }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(waited, newCoreBlocks) << "messages that waited for their targets";
    EXPECT_EQ(pacer.lateReleases(), 0u);
    EXPECT_EQ(out, "") << "nothing logged";
}

}  // namespace
