// The exciter link: pacing targets, the ARP table, the release of timing messages
// against the sample counter, the state walk, and the link against the test exciter on
// loopback (UDP with holdoff, TCP grants and denials with the denial's dump, a grant
// after a packet cut short, data drop, a disabled address).
#include "links/e2xLink.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <sys/socket.h>

#include "audioCounters.h"
#include "e2xRig.h"
#include "fakeClock.h"
#include "hardware/audioStatusRecord.h"
#include "hdpLib/hdpPacket.h"
#include "loopback.h"
#include "rawExciter.h"
#include "services/nameTables.h"
#include "tempDir.h"
#include "testExciter.h"
#include "timingRelease.h"

namespace {

// A loopback peer's answer (an exciter's thread, the kernel's handshake), however loaded
// the machine: a wait that ends when the answer comes costs nothing more.
constexpr int peerDeadlineMs = 20000;

// A counter that moves by a fixed step at every reading, with a hook on the first.
class steppingCounter final : public cardAudioSource {
public:
    steppingCounter(uint32_t start, uint32_t step) : count_(start), step_(step) {}
    int32_t getAudioStatus(cardAudioStatus*, uint32_t* sampleCounter, captureStartRecord* counterStart) override {
        if (reads_++ == 0 && onFirstRead) onFirstRead();
        *sampleCounter = count_;
        *counterStart = {1, 0, 0};
        count_ = (count_ + step_) & audioCounterMask;
        return 0;
    }
    bool isBypassActive() override { return false; }
    uint32_t reads() const { return reads_; }
    std::function<void()> onFirstRead;

private:
    uint32_t count_;
    uint32_t step_;
    uint32_t reads_ = 0;
};

TEST(e2xPacing, targetsWrapAt24Bits) {
    struct targetCase {
        uint16_t seq;
        uint32_t target;
    };
    const targetCase cases[] = {{0, 0x00A800}, {1, 0x00B800}, {0x0FFF, 0x009800}, {0x1000, 0x00A800}, {0xFFFF, 0x009800}};
    for (const targetCase& c : cases) EXPECT_EQ(e2xTimingTarget(c.seq), c.target) << c.seq;
    EXPECT_EQ(counterDiff24(0x000010, 0xFFFFF0), 32);
    EXPECT_EQ(counterDiff24(0xFFFFF0, 0x000010), -32);
}

TEST(e2xArpCheck, exciterLineIsFoundByItsExactAddress) {
    const std::string head = "IP address       HW type     Flags       HW address            Mask     Device\n";
    struct arpCase {
        const char* name;
        std::string table;
        const char* exciter;
        bool usable;
    };
    const arpCase cases[] = {
        {"complete", "10.10.10.100     0x1         0x2         00:11:22:33:44:55     *        eth0\n", "10.10.10.100", true},
        {"permanent", "10.10.10.100     0x1         0x6         00:11:22:33:44:55     *        eth0\n", "10.10.10.100", true},
        {"incomplete", "10.10.10.100     0x1         0x0         00:00:00:00:00:00     *        eth0\n", "10.10.10.100", false},
        {"missing", "192.168.1.1      0x1         0x0         00:00:00:00:00:00     *        eth0\n", "10.10.10.100", true},
        {"other line holds the address as a prefix",
         "10.10.10.100     0x1         0x0         00:00:00:00:00:00     *        eth0\n", "10.10.10.1", true},
        {"own line after a longer neighbour",
         "10.10.10.100     0x1         0x2         00:11:22:33:44:55     *        eth0\n"
         "10.10.10.1       0x1         0x0         00:00:00:00:00:00     *        eth0\n",
         "10.10.10.1", false},
        {"flags unreadable", "10.10.10.100     0x1\n", "10.10.10.100", false},
    };
    for (const arpCase& c : cases) EXPECT_EQ(e2xArpEntryUsable((head + c.table).c_str(), c.exciter), c.usable) << c.name;

    tempDir dir;
    char buffer[e2xArpBufferBytes];
    EXPECT_FALSE(e2xArpCheck((dir.path() + "/none").c_str(), "10.10.10.100", buffer));
    const std::string empty = dir.path() + "/empty";
    std::ofstream(empty).close();
    EXPECT_FALSE(e2xArpCheck(empty.c_str(), "10.10.10.100", buffer));
    const std::string full = dir.path() + "/arp";
    std::ofstream(full) << head << cases[0].table;
    EXPECT_TRUE(e2xArpCheck(full.c_str(), "10.10.10.100", buffer));
}

// A counter that moves one sample per reading: the message must leave exactly at its
// target, never before; a target too far ahead or a counter that stands still is sent
// unpaced, and the sleep before the poll is one of the clock's.
TEST(e2xPacing, timingMessageIsNeverReleasedBeforeItsTarget) {
    struct paceCase {
        const char* name;
        uint16_t seq;
        uint32_t counter;
        uint32_t step;
        e2xPaceResult result;
        uint32_t releasedAt;  // counter value at release (onTime)
        int64_t sleptUs;
    };
    const uint32_t t5 = e2xTimingTarget(5);
    const paceCase cases[] = {
        {"within the poll window", 5, t5 - 300, 1, e2xPaceResult::onTime, t5, 0},
        {"a sleep, then the poll", 5, t5 - 5000, 1, e2xPaceResult::onTime, t5, 5000 * 22 - 9680},
        {"across the wrap", 0xFFFF, 0xFFFF00, 1, e2xPaceResult::onTime, 0x009800, (0x009800 + 0x100) * 22 - 9680},
        {"target passed", 5, t5 + 10, 1, e2xPaceResult::onTime, t5 + 10, 0},
        {"too far ahead", 5, t5 - 90000, 1, e2xPaceResult::unpaced, 0, 0},
        {"counter stopped", 5, t5 - 5000, 0, e2xPaceResult::unpaced, 0, 5000 * 22 - 9680},
    };
    for (const paceCase& c : cases) {
        fakeClock clock;
        steppingCounter counter(c.counter, c.step);
        e2xPacer pacer(&counter);
        const int64_t before = clock.nowUs();
        EXPECT_EQ(pacer.paceTimingMessage(c.seq, [] { return false; }), c.result) << c.name;
        EXPECT_EQ(clock.nowUs() - before, c.sleptUs) << c.name;
        if (c.result == e2xPaceResult::onTime) {
            EXPECT_EQ(pacer.counter(), c.releasedAt) << c.name;
            EXPECT_LE(counterDiff24(pacer.target(), pacer.counter()), 0) << c.name;
        }
    }
    // Once the counter is known to stand still, the next message does not wait again.
    fakeClock clock;
    steppingCounter stopped(t5 - 5000, 0);
    e2xPacer pacer(&stopped);
    EXPECT_EQ(pacer.paceTimingMessage(5, [] { return false; }), e2xPaceResult::unpaced);
    const int64_t before = clock.nowUs();
    EXPECT_EQ(pacer.paceTimingMessage(6, [] { return false; }), e2xPaceResult::unpaced);
    EXPECT_EQ(clock.nowUs(), before);
}

// A counter that keeps the nominal rate of the clock: after the first sleep the pacer
// sleeps again to a few samples before the target, so the poll that releases the message
// reads the counter a handful of times instead of for the whole window; the message
// still leaves at its target, never before.
TEST(e2xPacing, counterAtTheNominalRateIsPolledOnlyForTheLastFewSamples) {
    for (const uint32_t lead : {5000u, 40000u}) {
        fakeClock clock;
        clock.setStepPerReadUs(5);  // every reading of the clock takes a little time
        clockAudioCounter counter(e2xTimingTarget(5) - lead);
        e2xPacer pacer(&counter);
        EXPECT_EQ(pacer.paceTimingMessage(5, [] { return false; }), e2xPaceResult::onTime) << lead;
        const int32_t late = counterDiff24(pacer.counter(), pacer.target());
        EXPECT_GE(late, 0) << lead;
        EXPECT_LE(late, 1) << lead;
        EXPECT_LE(pacer.pollReads(), static_cast<uint32_t>(3 * e2xSpinSamples)) << lead;
    }
}

// A number 1 to e2xNumberingGap after the last one's (a wrap included) goes on with the
// numbering, however late it comes; one that cannot follow (the same again, back, or more
// than e2xNumberingGap on) is an anomaly, logged once, and is paced in the numbering as it
// stands, late where its target has passed. Only the core's INIT begins a numbering, whose
// block 0 lies where the message's number puts it a block before the counter, on the
// grid of the audio messages.
constexpr uint32_t onAudioMessageGrid = 0xFFF800;  // 24 bits, in whole messages of 2048 samples

TEST(e2xPacing, aNumberThatCannotFollowKeepsTheNumbering) {
    struct numberCase {
        const char* name;
        uint16_t last, next;
        int64_t between;  // samples the counter runs on after the last one's release
        bool coreInitialised;  // the core's INIT passed between the two
        bool renumbered;
        bool anomaly;
        e2xRelease release;
    };
    const int64_t lead = e2xMadeLead;
    const int64_t block = e2xBlockSamples;
    const int64_t second = 44100;
    using R = e2xRelease;
    const numberCase cases[] = {
        {"the next", 10, 11, 0, false, false, false, R::inTime},
        {"a wrap", 0xFFFF, 0, 0, false, false, false, R::inTime},
        {"a few lost", 10, 10 + e2xNumberingGap, e2xNumberingGap * block, false, false, false, R::inTime},
        {"more lost than the queue holds, the counter ran on with them", 10, 11 + e2xNumberingGap,
         (e2xNumberingGap + 1) * block, false, false, true, R::inTime},
        {"more lost than the queue holds, a second late", 10, 11 + e2xNumberingGap,
         (e2xNumberingGap + 1) * block + second, false, false, true, R::late},
        {"the same again at once", 10, 10, 0, false, false, true, R::inTime},
        {"the same again, a second late", 10, 10, second, false, false, true, R::late},
        {"back to 0 without the core's INIT", 10, 0, 0, false, false, true, R::late},
        {"back by one", 10, 9, 0, false, false, true, R::late},
        {"the next, late by less than a lead", 10, 11, block + lead - 2048, false, false, false, R::late},
        {"the next, late by more than a lead: late, not renumbered", 10, 11, block + lead + 2048, false, false, false,
         R::late},
        {"a wrap late by more than a lead: late, not renumbered", 0xFFFF, 0, 10 * second, false, false, false, R::late},
        {"a wrap after the core's INIT", 0xFFFF, 0, 10 * second, true, true, false, R::inTime},
        {"the next after the core's INIT", 10, 11, 0, true, true, false, R::inTime},
    };
    for (const numberCase& c : cases) {
        fakeClock clock;
        clock.setStepPerReadUs(5);
        clockAudioCounter counter(e2xTimingTarget(c.last) - 1000);  // the last one goes in time
        e2xPacer pacer(&counter);
        testing::internal::CaptureStdout();
        ASSERT_EQ(pacer.paceTimingMessage(c.last, [] { return false; }), e2xPaceResult::onTime) << c.name;
        EXPECT_EQ(pacer.numberingStart(), 0u) << c.name << ": the first numbering starts at count 0";
        clock.advanceUs(c.between * 1000000 / 44100);
        if (c.coreInitialised) pacer.coreInitialised();
        EXPECT_EQ(pacer.paceTimingMessage(c.next, [] { return false; }), e2xPaceResult::onTime) << c.name;
        EXPECT_EQ(pacer.release(), c.release) << c.name;
        const uint32_t came = pacer.counterAtTarget();
        // The anomaly once more: still one episode, one line.
        if (c.anomaly) pacer.paceTimingMessage(c.next, [] { return false; });
        const std::string out = testing::internal::GetCapturedStdout();
        const uint32_t start =
            c.renumbered ? ((came - (uint32_t{c.next} + 1) * e2xBlockSamples) & onAudioMessageGrid) : 0;
        EXPECT_EQ(pacer.numberingStart(), start) << c.name;
        EXPECT_EQ(pacer.target(), (e2xTimingTarget(c.next) + start) & audioCounterMask) << c.name;
        EXPECT_EQ(pacer.numberAnomaly().episodes(), c.anomaly ? 1u : 0u) << c.name;
        const size_t lines = c.anomaly ? 1 : 0;
        size_t found = 0;
        for (size_t at = out.find("cannot follow"); at != std::string::npos; at = out.find("cannot follow", at + 1))
            ++found;
        EXPECT_EQ(found, lines) << c.name << "\n" << out;
    }
}

// A core closed and initialised again numbers its timing messages from 0 while the
// counter has run on: its INIT passes through the link, and its messages are paced from
// where their first came, each released
// at its target, a block's samples after the one before, the first with the lead the
// first core's first had, whether the first core's targets for those numbers lie behind
// the counter or far ahead of it, and whether the first core's last number lies near the
// wrap, so that the new 0 follows it as a number.
TEST(e2xPacing, aCoreInitialisedAgainIsPacedFromItsFirstTimingMessage) {
    constexpr uint32_t checked = 20;  // the first and the last messages of each core
    const int32_t firstLead = static_cast<int32_t>(e2xTargetOffset - e2xBlockSamples);
    struct reopenCase {
        int closedSeconds;
        uint32_t firstCoreLast;  // the first core's last number
    };
    const reopenCase cases[] = {{10, checked - 1}, {370, checked - 1}, {10, 65400}, {10, 65535}};
    for (const reopenCase& c : cases) {
        fakeClock clock;
        clock.setStepPerReadUs(5);
        clockAudioCounter counter(e2xBlockSamples);  // the first block's samples are in
        e2xPacer pacer(&counter);
        uint32_t start = 0;  // where the numbering's block 0 started
        for (int core = 0; core < 2; ++core) {
            const uint32_t last = core == 0 ? c.firstCoreLast : checked - 1;
            for (uint32_t n = 0; n <= last; ++n) {
                const uint16_t seq = static_cast<uint16_t>(n);
                if (n >= checked && n + checked <= last) {
                    pacer.paceTimingMessage(seq, [] { return false; });
                    continue;
                }
                SCOPED_TRACE(testing::Message() << "closed " << c.closedSeconds << " s after " << c.firstCoreLast
                                                << ", core " << core << ", SEQ " << seq);
                EXPECT_EQ(pacer.paceTimingMessage(seq, [] { return false; }), e2xPaceResult::onTime);
                const uint32_t target = (start + e2xTimingTarget(seq)) & audioCounterMask;
                EXPECT_EQ(pacer.target(), target);
                const int32_t late = counterDiff24(pacer.counter(), target);
                EXPECT_GE(late, 0);
                EXPECT_LE(late, 1);
                if (seq == 0) {
                    const int32_t lead = counterDiff24(target, pacer.counterAtTarget());
                    EXPECT_LE(lead, firstLead);
                    EXPECT_GT(lead, firstLead - static_cast<int32_t>(e2xAudioMessageSamples));
                }
            }
            // The core is closed for a while; the new one's first timing message comes once
            // its first block's samples are in.
            clock.advanceUs(int64_t{c.closedSeconds} * 1000000);
            pacer.coreInitialised();
            cardAudioStatus status{};
            uint32_t now = 0;
            counter.getAudioStatus(&status, &now, nullptr);
            start = (now - e2xBlockSamples) & onAudioMessageGrid;
        }
    }
}

// The card's counter starts again with every start of its capture, mid-stream, while the
// core's numbers go on: the core makes a block's timing message once its samples are in,
// its blocks going on from the last whole audio message it took before the capture
// stopped. A block is due 10.5 blocks after its samples began to come from the capture
// that completed it. Every message is paced: released no earlier than an audio message
// before it is due, and no later than an audio message after it was due or made. So the
// messages made before a restart keep their release instants, also while a counter that
// the card stopped with its capture stands still, those made from the new capture their
// lead, and blocks the card delivered late go at once.
TEST(e2xPacing, aCounterStartedAgainKeepsTheStreamPaced) {
    struct restart {
        int64_t atUs;      // after the counter's first start
        int64_t stillUs;   // the capture delivered nothing for this long before
        uint32_t count;    // where the counter starts again
        int64_t heldUs;    // the new capture's blocks reach the core only this long after
        bool counterStood;  // the card stopped the capture: its counter stood still meanwhile
    };
    struct restartCase {
        const char* name;
        std::vector<restart> restarts;
    };
    const restartCase cases[] = {
        {"at once, from 0", {{3300000, 0, 0, 0, false}}},
        {"at once, in the poll window", {{3367000, 0, 0, 0, false}}},
        {"at once, near the wrap", {{3300000, 0, 0xFFF000, 0, false}}},
        {"twice", {{3300000, 0, 0, 0, false}, {6150000, 2000, 0x123000, 0, false}}},
        {"after standing still", {{4250000, 1200000, 0, 0, false}}},
        {"after standing still, delivered late", {{4250000, 1200000, 0x7FF000, 2500000, false}}},
        {"after the card stopped it", {{4250000, 1200000, 0, 0, true}}},
        {"after the card stopped it for less than the lead", {{4250000, 300000, 0x400000, 0, true}}},
        {"after the card stopped it, delivered late", {{4250000, 1200000, 0x7FF000, 2500000, true}}},
        {"twice after the card stopped it", {{3300000, 500000, 0, 0, true}, {6150000, 1100000, 0x123000, 0, true}}},
        {"twice while nothing came, the first start unread",
         {{4100000, 1050000, 0, 0, false}, {6600000, 2500000, 0, 0, false}}},
    };
    constexpr int blocks = 150;
    constexpr int64_t audioMessage = e2xAudioMessageSamples;
    const auto samplesIn = [](int64_t us) { return us * audioSampleRate / 1000000; };
    const auto usFor = [](int64_t samples) { return (samples * 1000000 + audioSampleRate - 1) / audioSampleRate; };
    for (const restartCase& c : cases) {
        fakeClock clock;
        clock.setStepPerReadUs(5);
        const int64_t t0 = clock.nowUs();
        clockAudioCounter counter(0);
        e2xPacer pacer(&counter);
        // The test exciter's check, told of each release with the counter read at it; and
        // one whose exciter gets no processor for a second after each capture start, a
        // machine's starvation that restarts captures, and reads what came meanwhile after.
        timingReleaseCheck check("");
        timingReleaseCheck starvedCheck("");
        std::deque<std::pair<uint16_t, int64_t>> unread;  // numbers and arrivals
        constexpr int64_t exciterStarvedUs = 1000000;
        // Each capture: when it started, the samples the core had taken before, when its
        // blocks began to reach the core, and when it stopped delivering.
        struct capture {
            int64_t startUs, taken, reachesUs, stopsUs;
        };
        std::vector<capture> captures = {{t0, 0, t0, INT64_MAX}};
        for (const restart& r : c.restarts) {
            capture& last = captures.back();
            last.stopsUs = t0 + r.atUs - r.stillUs;
            const int64_t taken = last.taken + samplesIn(last.stopsUs - last.startUs) / audioMessage * audioMessage;
            captures.push_back({t0 + r.atUs, taken, t0 + r.atUs + r.heldUs, INT64_MAX});
        }
        for (const restart& r : c.restarts)
            counter.restartAt(t0 + r.atUs, r.count, r.counterStood ? t0 + r.atUs - r.stillUs : INT64_MAX);
        for (uint16_t seq = 0; seq < blocks; ++seq) {
            SCOPED_TRACE(testing::Message() << c.name << ", SEQ " << seq);
            const int64_t blockEnd = (int64_t{seq} + 1) * e2xBlockSamples;
            size_t e = 0;
            while (captures[e].startUs + usFor(blockEnd - captures[e].taken) > captures[e].stopsUs) ++e;
            const capture& from = captures[e];
            const int64_t made = std::max(from.startUs + usFor(blockEnd - from.taken), from.reachesUs);
            const int64_t firstSample = std::max<int64_t>(0, int64_t{seq} * e2xBlockSamples - from.taken);
            const int64_t due = from.startUs + usFor(firstSample + e2xTargetOffset);
            if (clock.nowUs() < made) clock.advanceUs(made - clock.nowUs());
            const e2xPaceResult result = pacer.paceTimingMessage(seq, [] { return false; });
            EXPECT_EQ(result, e2xPaceResult::onTime);
            if (result != e2xPaceResult::onTime) break;
            EXPECT_GE(samplesIn(clock.nowUs() - due), -audioMessage);
            EXPECT_LE(samplesIn(clock.nowUs() - std::max(made, due)), audioMessage);
            // Read at the release's instant: the clock's step per reading is the pacer's.
            clock.setStepPerReadUs(0);
            const cardCounterReading now = counter.reading();
            check.arrivedWith(seq, true, now, 0);
            unread.emplace_back(seq, clock.nowUs());
            const bool starved = std::any_of(c.restarts.begin(), c.restarts.end(), [&](const restart& r) {
                return clock.nowUs() >= t0 + r.atUs && clock.nowUs() < t0 + r.atUs + exciterStarvedUs;
            });
            for (; !starved && !unread.empty(); unread.pop_front())
                starvedCheck.arrivedWith(unread.front().first, true, now,
                                         static_cast<int32_t>(samplesIn(clock.nowUs() - unread.front().second)));
            clock.setStepPerReadUs(5);
        }
        const timingReleaseCheck::summary judged = check.counts();
        EXPECT_GE(judged.minLateness, -audioMessage) << c.name << ": the test exciter's check, early " << judged.early;
        const timingReleaseCheck::summary starved = starvedCheck.counts();
        EXPECT_GE(starved.minLateness, -audioMessage)
            << c.name << ": the starved exciter's check, early " << starved.early << " of " << starved.checked;
    }
}

// A terminate or a force-disconnect while a timing message waits ends the wait at the
// end of the sleep slice: the message is not sent and the loop ends on terminate.
TEST(e2xLinkRig, stopRequestsEndTheWaitAtTheNextSlice) {
    for (const bool terminate : {true, false}) {
        fakeClock clock;
        auto exciter = testExciter::udp();
        ASSERT_TRUE(exciter);
        steppingCounter counter(e2xTimingTarget(3) - 40000, 1);
        e2xRig rig(&counter);
        counter.onFirstRead = [&] {
            if (terminate) {
                rig.dlm.terminateDataLinkManager();
            } else {
                rig.dlm.forceE2xDisconnect();
            }
        };
        rig.configure(e2xProtocolUdp, "127.0.0.1", exciter->port(), 0);
        rig.pass();
        ASSERT_EQ(rig.state(), E2X_OPERATIONAL);
        rig.queue(e2xTimingMsgId, 3);
        const int64_t before = clock.nowUs();
        if (terminate) {
            EXPECT_EQ(rig.link->serviceE2xConnection(), 0);
        } else {
            rig.pass();
        }
        EXPECT_EQ(clock.nowUs() - before, e2xSleepSliceUs) << terminate;
        EXPECT_EQ(rig.dlm.e2xPacketsSent(), 0) << terminate;
        if (!terminate) {
            rig.pass();  // the flag is taken: the link closes
            EXPECT_EQ(rig.state(), E2X_DISCONNECTED);
        }
        EXPECT_TRUE(exciter->waitFor(1, 100).empty()) << terminate;
    }
}

class e2xLoopback : public testing::Test {
protected:
    // The counter stands far past every target of the blocks the tests queue.
    manualAudioCounter counter;
    fakeClock clock;
    void SetUp() override { counter.setCount(0x400000); }
};

TEST_F(e2xLoopback, udpStreamStartsAtTheHoldoffWithConsecutiveSequenceNumbers) {
    struct holdoffCase {
        uint32_t holdoff;
        size_t received;
        uint16_t firstAflSeq;
        uint16_t firstClSeq;
    };
    for (const holdoffCase& c : {holdoffCase{16, 50, 31, 15}, holdoffCase{0, 80, 1, 0}}) {
        auto exciter = testExciter::udp();
        ASSERT_TRUE(exciter);
        e2xRig rig(&counter);
        rig.configure(e2xProtocolUdp, "127.0.0.1", exciter->port(), c.holdoff);
        rig.pass();
        ASSERT_EQ(rig.state(), E2X_OPERATIONAL);
        rig.queueBlocks(0, 40);
        rig.drain();
        const std::vector<exciterPacket> got = exciter->waitFor(c.received, peerDeadlineMs);
        ASSERT_EQ(got.size(), c.received) << c.holdoff;
        EXPECT_EQ(got[0].aflSeq, c.firstAflSeq);
        EXPECT_EQ(got[0].clMsg, e2xTimingMsgId);
        EXPECT_EQ(got[0].clSeq, c.firstClSeq);
        for (const exciterPacket& p : got) {
            EXPECT_TRUE(p.crcOk);
            EXPECT_EQ(p.talSrc, 5);
            EXPECT_EQ(p.talDst, 3);
        }
        const exciterCounts n = exciter->counts();
        EXPECT_EQ(n.aflSeqBreaks + n.timingOutOfOrder + n.dataPerBlockFaults + n.malformed + n.startsWithoutTiming, 0u);
        EXPECT_EQ(rig.dlm.e2xPacketsSent(), 80);
        EXPECT_EQ(rig.dlm.freePacketQueue()->count(true), uint32_t{dlmPoolPackets});
    }
}

TEST_F(e2xLoopback, dataDropSpoilsExactlyTheNextTwoDataMessages) {
    auto exciter = testExciter::udp();
    e2xRig rig(&counter);
    rig.configure(e2xProtocolUdp, "127.0.0.1", exciter->port(), 0);
    rig.pass();
    rig.dlm.setE2xDropCount(2);
    rig.queueBlocks(0, 4, 6);
    rig.drain();
    const std::vector<exciterPacket> got = exciter->waitFor(8, peerDeadlineMs);
    ASSERT_EQ(got.size(), 8u);
    for (size_t i = 0; i < got.size(); ++i) {
        const bool spoiled = i == 1 || i == 3;
        EXPECT_EQ(got[i].crcOk, !spoiled) << i;
        if (spoiled) {
            const auto& b = got[i].bytes;
            const uint16_t carried = static_cast<uint16_t>(b[b.size() - 2] << 8 | b[b.size() - 1]);
            EXPECT_EQ(static_cast<uint16_t>(carried - 0x1234), exciterCrc16(b.data(), b.size() - 2)) << i;
        }
    }
    EXPECT_EQ(rig.dlm.e2xDropCount(), 0);
}

// A count below 0 never runs out: it spoils nothing.
TEST_F(e2xLoopback, aNegativeDropCountSpoilsNothing) {
    auto exciter = testExciter::udp();
    e2xRig rig(&counter);
    rig.configure(e2xProtocolUdp, "127.0.0.1", exciter->port(), 0);
    rig.pass();
    rig.dlm.setE2xDropCount(-1);
    rig.queueBlocks(0, 4, 6);
    rig.drain();
    const std::vector<exciterPacket> got = exciter->waitFor(8, peerDeadlineMs);
    ASSERT_EQ(got.size(), 8u);
    for (size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(got[i].crcOk) << i;
    EXPECT_EQ(rig.dlm.e2xDropCount(), -1);
}

TEST_F(e2xLoopback, addressZeroConsumesPacketsUnsent) {
    e2xRig rig(&counter);
    rig.configure(e2xProtocolUdp, "0.0.0.0", 9000, 0);
    rig.queueBlocks(0, 5);
    rig.drain();
    EXPECT_EQ(rig.state(), E2X_DISCONNECTED);
    EXPECT_TRUE(rig.dlm.e2xQueue()->isEmpty(true));
    EXPECT_EQ(rig.dlm.freePacketQueue()->count(true), uint32_t{dlmPoolPackets});
    EXPECT_EQ(rig.dlm.e2xPacketsSent(), 0);
    EXPECT_LT(rig.e2xSocketDescriptor(), 0);
}

// The core's INIT reaches the pacer on the packets: the first timing message marked with the
// next opening of the core begins a numbering where the counter stands, though its number
// follows the last core's, and waits for its target; without the INIT it is one more of the
// old numbering, late, and goes at once.
TEST(e2xLinkRig, theFirstTimingMessageAfterTheCoresInitBeginsANumbering) {
    for (const bool initialised : {false, true}) {
        fakeClock clock;
        clock.setStepPerReadUs(5);
        clockAudioCounter counter(e2xBlockSamples);
        e2xRig rig(&counter);
        rig.configure(e2xProtocolUdp, "0.0.0.0", 9000, 0);
        rig.queueBlocks(0, 3);
        rig.drain();
        clock.advanceUs(10000000);
        if (initialised) ++rig.coreGeneration;
        rig.queueBlocks(3, 1);
        const int64_t before = clock.nowUs();
        rig.drain();
        const int64_t waitedSamples = (clock.nowUs() - before) * 44100 / 1000000;
        if (initialised) {
            EXPECT_GT(waitedSamples, e2xMadeLead - static_cast<int32_t>(e2xAudioMessageSamples));
        } else {
            EXPECT_LT(waitedSamples, static_cast<int64_t>(e2xAudioMessageSamples));
        }
    }
}

// Runs passes until the TCP link has sent its request (a pass holding a packet sends
// it), waiting on the socket rather than on the clock.
void passUntilLinkRequested(e2xRig& rig) {
    rig.pass();
    for (int i = 0; i < 50 && (rig.state() == E2X_SOCKET_CONNECT || rig.state() == E2X_INSERT_LINK_REQ); ++i) {
        if (rig.state() == E2X_SOCKET_CONNECT) waitWritable(rig.e2xSocketDescriptor(), peerDeadlineMs);
        if (rig.dlm.e2xQueue()->isEmpty(true)) rig.queue(4, 0);
        rig.pass();
    }
}

// Then, while the link awaits its grant, until what the exciter sent has been read.
void passWhileAwaitingTheGrant(e2xRig& rig) {
    while (rig.state() == E2X_WAIT_LINK_RESP && waitReadable(rig.e2xSocketDescriptor(), peerDeadlineMs)) rig.pass();
}

// Both: until the exciter's answer has been taken.
void passUntilAnswered(e2xRig& rig) {
    passUntilLinkRequested(rig);
    passWhileAwaitingTheGrant(rig);
}

TEST_F(e2xLoopback, tcpLinkIsGrantedOnlyByTheLittleEndianWordOne) {
    struct grantCase {
        exciterAnswer answer;
        const char* reason;
        uint32_t state;
        const char* printed;
    };
    const grantCase cases[] = {
        {exciterAnswer::grant, "", E2X_OPERATIONAL, "E2X link granted"},
        {exciterAnswer::grantBigEndian, "", E2X_DISCONNECTED, "E2X link denied. Reason: \n"},
        {exciterAnswer::deny, "busy", E2X_DISCONNECTED, "E2X link denied. Reason: busy\n"},
        // The word is read only when its four bytes came.
        {exciterAnswer::shortGrant, "", E2X_DISCONNECTED, "E2X link denied. Reason: \n"},
    };
    for (const grantCase& c : cases) {
        auto exciter = testExciter::tcp(c.answer, c.reason);
        ASSERT_TRUE(exciter);
        e2xRig rig(&counter, 1);
        testing::internal::CaptureStdout();
        rig.configure(e2xProtocolTcp, "127.0.0.1", exciter->port(), 0);
        passUntilAnswered(rig);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(rig.state(), c.state) << c.printed;
        EXPECT_NE(out.find(c.printed), std::string::npos) << out;

        const std::vector<exciterPacket> requests = exciter->linkRequests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].bytes.size(), 60u);
        EXPECT_TRUE(requests[0].crcOk);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(requests[0].payload())), "E2XDataIn");
        if (c.state == E2X_OPERATIONAL) {
            rig.queueBlocks(0, 3);
            rig.drain();
            EXPECT_EQ(exciter->waitFor(6, peerDeadlineMs).size(), 6u);
            EXPECT_EQ(exciter->counts().crcFailures, 0u);
        } else {
            // Reopened no sooner than a second after the opening.
            rig.pass();
            EXPECT_EQ(exciter->connections(), 1);
            clock.advanceUs(1000000);
            rig.pass();
            EXPECT_NE(rig.state(), E2X_DISCONNECTED);
        }
    }
}

// At trace level 2 a denied grant is dumped as it came: the link's close empties the
// packet being read, so the dump comes before it.
TEST_F(e2xLoopback, aDeniedGrantIsDumpedWithTheBytesThatDeniedIt) {
    auto exciter = testExciter::tcp(exciterAnswer::deny, "busy");
    ASSERT_TRUE(exciter);
    e2xRig rig(&counter, 2);
    testing::internal::CaptureStdout();
    rig.configure(e2xProtocolTcp, "127.0.0.1", exciter->port(), 0);
    passUntilAnswered(rig);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(rig.state(), E2X_DISCONNECTED);
    const std::string dump = out.substr(out.find("E2X link denied. Reason: busy\n"));
    EXPECT_NE(dump.find("MSG-10000000"), std::string::npos) << dump;
    EXPECT_NE(dump.find("Payload:"), std::string::npos) << dump;
    EXPECT_NE(dump.find("62 75 73 79"), std::string::npos) << "the reason's bytes\n" << dump;
    EXPECT_EQ(dump.find("TBD"), std::string::npos) << dump;
}

TEST_F(e2xLoopback, silentExciterIsDroppedAfterThreeSecondsAndReopened) {
    auto exciter = testExciter::tcp(exciterAnswer::silent);
    e2xRig rig(&counter);
    clock.setMonotonicUs(100000000);
    rig.configure(e2xProtocolTcp, "127.0.0.1", exciter->port(), 0);
    passUntilLinkRequested(rig);
    ASSERT_EQ(rig.state(), E2X_WAIT_LINK_RESP);
    const int64_t opened = clock.nowUs();
    for (int i = 0; i < 2; ++i) {
        clock.advanceUs(1000000);
        rig.pass();
        EXPECT_EQ(rig.state(), E2X_WAIT_LINK_RESP) << i;
    }
    clock.advanceUs(1000000);
    rig.pass();
    EXPECT_NE(rig.state(), E2X_WAIT_LINK_RESP);
    EXPECT_GE(clock.nowUs() - opened, 3000000);
    EXPECT_EQ(exciter->waitForConnections(2, peerDeadlineMs), 2);
}

// An exciter that cut a packet short left nothing behind it: whether it closed the
// connection or the link gave up waiting for the grant, the next connection is read from
// its first byte, and its grant grants the link.
TEST_F(e2xLoopback, packetCutShortIsNotContinuedByTheNextConnection) {
    const std::vector<uint8_t> grant = exciterLinkPacket({1, 0, 0, 0});
    const std::vector<uint8_t> largest = exciterLinkPacket(std::vector<uint8_t>(65535));
    struct cutCase {
        const char* name;
        std::vector<uint8_t> sent;
        bool exciterCloses;  // else it stays silent until the link's set-up time-out
    };
    const cutCase cases[] = {
        {"one byte", cutShort(grant, 1), true},
        {"the whole AFL header", cutShort(grant, 10), true},
        {"into the CL header", cutShort(grant, 20), true},
        {"into the payload", cutShort(grant, 28), true},
        {"into a payload of 65535 bytes", cutShort(largest, 126), true},
        {"the whole AFL header, then silence", cutShort(grant, 10), false},
    };
    clock.setMonotonicUs(400000000);
    for (const cutCase& c : cases) {
        const uniqueFd listener = tcpListener();
        e2xRig rig(&counter);
        rig.configure(e2xProtocolTcp, "127.0.0.1", boundPort(listener.get()), 0);
        passUntilLinkRequested(rig);
        ASSERT_EQ(rig.state(), E2X_WAIT_LINK_RESP) << c.name;
        uniqueFd cut = acceptLinkRequest(listener.get(), peerDeadlineMs);
        ASSERT_TRUE(cut.valid()) << c.name;
        ASSERT_EQ(send(cut.get(), c.sent.data(), c.sent.size(), MSG_NOSIGNAL), static_cast<ssize_t>(c.sent.size()));
        if (c.exciterCloses) {
            cut.reset();
            passWhileAwaitingTheGrant(rig);
        } else {
            waitReadable(rig.e2xSocketDescriptor(), peerDeadlineMs);
            rig.pass();
            for (int i = 0; i < 3; ++i) {
                clock.advanceUs(1000000);
                rig.pass();
            }
        }
        ASSERT_NE(rig.state(), E2X_WAIT_LINK_RESP) << c.name;

        clock.advanceUs(1000000);
        passUntilLinkRequested(rig);
        const uniqueFd next = acceptLinkRequest(listener.get(), peerDeadlineMs);
        ASSERT_TRUE(next.valid()) << c.name;
        ASSERT_EQ(send(next.get(), grant.data(), grant.size(), MSG_NOSIGNAL), static_cast<ssize_t>(grant.size()));
        passWhileAwaitingTheGrant(rig);
        EXPECT_EQ(rig.state(), E2X_OPERATIONAL) << c.name;
    }
}

// A TCP link with the MAC enabled is not reopened by the comparison of its settings;
// changes made within a second give one opening, and after a forced disconnect the link
// opens again only in the next second.
TEST_F(e2xLoopback, atMostOneOpeningPerSecond) {
    auto exciter = testExciter::tcp(exciterAnswer::grant);
    e2xRig rig(&counter);
    clock.setMonotonicUs(200100000);
    rig.configure(e2xProtocolTcp, "127.0.0.1", exciter->port(), 0, true, "02:00:00:00:00:01");
    passUntilAnswered(rig);
    ASSERT_EQ(rig.state(), E2X_OPERATIONAL);
    for (int s = 0; s < 3; ++s) {
        clock.advanceUs(1000000);
        rig.refresh();
        rig.pass();
        EXPECT_EQ(rig.state(), E2X_OPERATIONAL) << s;
    }
    EXPECT_EQ(exciter->waitForConnections(1, peerDeadlineMs), 1);

    clock.setMonotonicUs(210100000);
    rig.cfg.setIntValue(9, 0);
    rig.cfg.setIntValue(7, exciter->port());
    rig.refresh();
    rig.pass();
    EXPECT_EQ(exciter->waitForConnections(2, peerDeadlineMs), 2);
    rig.dlm.forceE2xDisconnect();
    for (int i = 0; i < 3; ++i) {
        clock.advanceUs(200000);
        rig.pass();
        EXPECT_EQ(rig.state(), E2X_DISCONNECTED) << i;
    }
    clock.setMonotonicUs(211000000);
    rig.pass();
    EXPECT_NE(rig.state(), E2X_DISCONNECTED);
    EXPECT_EQ(exciter->waitForConnections(3, peerDeadlineMs), 3);
}

// The link's transition table, walked in one run against loopback exciters in simulated
// time: each step names the event and the state the pass leaves.
TEST_F(e2xLoopback, walkOfTheTransitionTable) {
    auto udpExciter = testExciter::udp();
    auto granting = testExciter::tcp(exciterAnswer::grant);
    auto silent = testExciter::tcp(exciterAnswer::silent);
    auto denying = testExciter::tcp(exciterAnswer::deny, "busy");
    uint16_t closedPort = 0;
    {
        uniqueFd unused = tcpListener();
        closedPort = boundPort(unused.get());
    }
    e2xRig rig(&counter);
    int64_t second = 300;
    // Two seconds on: the manager refreshes its settings and the link may open again.
    auto nextSecond = [&] {
        second += 2;
        clock.setMonotonicUs(second * 1000000 + 100000);
    };
    auto tcpTo = [&](uint16_t port) {
        nextSecond();
        rig.configure(e2xProtocolTcp, "127.0.0.1", port, 0);
        rig.pass();
    };
    auto passUntil = [&](uint32_t wanted) {
        for (int i = 0; i < 50 && rig.state() != wanted; ++i) {
            if (rig.state() == E2X_SOCKET_CONNECT) waitWritable(rig.e2xSocketDescriptor(), peerDeadlineMs);
            if (rig.state() == E2X_WAIT_LINK_RESP) waitReadable(rig.e2xSocketDescriptor(), peerDeadlineMs);
            // The link request goes out on a pass that holds a packet.
            if (rig.state() == E2X_INSERT_LINK_REQ && wanted != E2X_INSERT_LINK_REQ) rig.queue(4, 1);
            rig.pass();
        }
    };
    struct walkStep {
        const char* event;
        std::function<void()> cause;
        uint32_t state;
    };
    const walkStep walk[] = {
        {"thread start", [] {}, E2X_DISCONNECTED},
        {"address 0.0.0.0", [&] { rig.configure(e2xProtocolUdp, "0.0.0.0", 9000, 0); rig.pass(); }, E2X_DISCONNECTED},
        {"UDP socket opened",
         [&] {
             nextSecond();
             rig.configure(e2xProtocolUdp, "127.0.0.1", udpExciter->port(), 0);
             rig.pass();
         },
         E2X_OPERATIONAL},
        {"force-disconnect, and no second opening in this second",
         [&] {
             rig.dlm.forceE2xDisconnect();
             rig.pass();
         },
         E2X_DISCONNECTED},
        {"reopened in the next second", [&] { nextSecond(); rig.pass(); }, E2X_OPERATIONAL},
        {"TCP connect refused", [&] { tcpTo(closedPort); passUntil(E2X_DISCONNECTED); }, E2X_DISCONNECTED},
        {"TCP socket opened", [&] { tcpTo(silent->port()); }, 0},
        {"connect completed", [&] { passUntil(E2X_INSERT_LINK_REQ); }, E2X_INSERT_LINK_REQ},
        {"link request sent with a packet held", [&] { rig.queue(4, 1); rig.pass(); }, E2X_WAIT_LINK_RESP},
        {"no grant within the set-up time",
         [&] {
             for (int i = 0; i < 3; ++i) {
                 clock.advanceUs(1000000);
                 rig.pass();
             }
         },
         0},
        {"granted", [&] { tcpTo(granting->port()); passUntil(E2X_OPERATIONAL); }, E2X_OPERATIONAL},
        {"connection lost",
         [&] {
             granting.reset();
             for (int i = 0; i < 50 && rig.state() != E2X_DISCONNECTED; ++i) {
                 waitReadable(rig.e2xSocketDescriptor(), 100);
                 rig.queue(4, 2);
                 rig.pass();
             }
         },
         E2X_DISCONNECTED},
        {"denied", [&] { tcpTo(denying->port()); passUntil(E2X_DISCONNECTED); }, E2X_DISCONNECTED},
    };
    for (const walkStep& step : walk) {
        step.cause();
        const uint32_t now = rig.state();
        // 0: the TCP socket is open, its connect completed or still in progress.
        const bool reached = step.state != 0 ? now == step.state : now == E2X_SOCKET_CONNECT || now == E2X_INSERT_LINK_REQ;
        EXPECT_TRUE(reached) << step.event << ": state " << now;
    }
    // The silent exciter's link was closed and opened again.
    EXPECT_EQ(silent->waitForConnections(2, peerDeadlineMs), 2);
}

// A clock whose sleeps move it on at once and hand the sleeper's length to the test.
class sleepHookClock final : public clockSource {
public:
    sleepHookClock() { setClockSource(this); }
    ~sleepHookClock() override { setClockSource(nullptr); }
    timespec monotonic() const override {
        return timespecOfUs(us_.load());
    }
    timeval wall() const override { return timeval{1700000000 + us_.load() / 1000000, 0}; }
    void sleepUs(int64_t microseconds) const override {
        us_ += microseconds;
        if (onSleep) onSleep(microseconds);
    }
    std::function<void(int64_t)> onSleep;

private:
    mutable std::atomic<int64_t> us_{100000000};
};

// Makes the rig's log the process's, for the once-per-episode lines.
struct processLogOf {
    explicit processLogOf(ErrTrcLog& log) { setProcessLog(&log); }
    ~processLogOf() { setProcessLog(nullptr); }
};

std::vector<std::string> linkLines(const recordingSyslog& sink) {
    std::vector<std::string> lines;
    for (const auto& e : sink.entries()) {
        if (e.text.rfind("exciter link: ", 0) == 0) lines.push_back(e.text);
    }
    return lines;
}

// An exciter that stops reading for a moment fills the link's send buffer: the packet
// goes out on a later try and the link stays up.
TEST(e2xLinkBusy, fullSendBufferDeliversThePacketOnALaterTry) {
    manualAudioCounter counter;
    counter.setCount(0x400000);
    sleepHookClock clock;
    auto exciter = testExciter::tcp(exciterAnswer::grant);
    ASSERT_TRUE(exciter);
    e2xRig rig(&counter);
    processLogOf logged(rig.log);
    rig.configure(e2xProtocolTcp, "127.0.0.1", exciter->port(), 0);
    passUntilAnswered(rig);
    ASSERT_EQ(rig.state(), E2X_OPERATIONAL);

    std::mutex lock;
    std::condition_variable changed;
    bool paused = false;
    bool released = false;
    const auto release = [&] {
        {
            std::lock_guard<std::mutex> hold(lock);
            released = true;
        }
        changed.notify_all();
    };
    const arrivalWatch watch = exciter->watchArrivals([&](const exciterPacket& p) {
        if (p.clSeq != 100) return;
        std::unique_lock<std::mutex> hold(lock);
        paused = true;
        changed.notify_all();
        changed.wait(hold, [&] { return released; });
    });
    rig.queue(4, 100);
    rig.pass();
    {
        std::unique_lock<std::mutex> hold(lock);
        ASSERT_TRUE(changed.wait_for(hold, std::chrono::milliseconds(peerDeadlineMs), [&] { return paused; }));
    }
    // The exciter reads nothing now: what the link's buffers hold fills them.
    const int fd = rig.e2xSocketDescriptor();
    const std::vector<uint8_t> filler(4096, 0);
    while (send(fd, filler.data(), filler.size(), MSG_DONTWAIT) > 0) {
    }
    const int sentBefore = rig.dlm.e2xPacketsSent();
    int retrySleeps = 0;
    clock.onSleep = [&](int64_t microseconds) {
        if (microseconds != e2xSendRetryUs || retrySleeps++ > 0) return;
        release();
        waitWritable(fd, peerDeadlineMs);
    };
    rig.queue(4, 101);
    rig.pass();
    clock.onSleep = nullptr;
    release();  // had no retry come, the hook would hold its watch's end
    EXPECT_GE(retrySleeps, 1) << "the first try found the buffer full";
    EXPECT_EQ(rig.state(), E2X_OPERATIONAL);
    EXPECT_EQ(rig.dlm.e2xPacketsSent(), sentBefore + 1);
    bool delivered = false;
    for (const exciterPacket& p : exciter->waitFor(2, peerDeadlineMs))
        delivered = delivered || (p.clSeq == 101 && p.crcOk);
    EXPECT_TRUE(delivered);
    EXPECT_EQ(exciter->connections(), 1);
    EXPECT_TRUE(linkLines(rig.sink).empty()) << "a packet delivered within its tries is no fault";
}

// The exciter's end of a TCP link closing is noticed on the next pass, without a packet
// to send; the loss and the recovery are one line each, however many reopenings fail.
TEST_F(e2xLoopback, closedExciterIsNoticedAtOnceAndReportedOncePerEpisode) {
    auto exciter = testExciter::tcp(exciterAnswer::grant);
    ASSERT_TRUE(exciter);
    const uint16_t port = exciter->port();
    e2xRig rig(&counter);
    processLogOf logged(rig.log);
    rig.configure(e2xProtocolTcp, "127.0.0.1", port, 0);
    passUntilAnswered(rig);
    ASSERT_EQ(rig.state(), E2X_OPERATIONAL);

    const int fd = rig.e2xSocketDescriptor();
    exciter.reset();
    ASSERT_TRUE(waitReadable(fd, peerDeadlineMs));
    testing::internal::CaptureStdout();
    rig.pass();
    EXPECT_EQ(rig.state(), E2X_DISCONNECTED) << "the closed link is kept until a send fails";
    for (int second = 0; second < 5; ++second) {
        clock.advanceUs(1000000);
        rig.queue(4, static_cast<uint16_t>(second));
        rig.pass();
        if (rig.state() == E2X_SOCKET_CONNECT) waitWritable(rig.e2xSocketDescriptor(), peerDeadlineMs);
        rig.pass();
    }
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(linkLines(rig.sink), (std::vector<std::string>{"exciter link: data socket closed"}));

    exciter = testExciter::tcp(exciterAnswer::grant, "", "127.0.0.1", port);
    ASSERT_TRUE(exciter);
    clock.advanceUs(1000000);
    passUntilAnswered(rig);
    ASSERT_EQ(rig.state(), E2X_OPERATIONAL);
    rig.queueBlocks(0, 2);
    rig.drain();
    const std::vector<std::string> lines = linkLines(rig.sink);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].rfind("exciter link: sending again after ", 0), 0u) << lines[1];
    EXPECT_FALSE(rig.log.fatal);
}

// A counter that runs with the injected clock; the clock runs on by the hold just after
// the first reading that finds the target reached: what holds the message between the
// pacing's last reading and its send (a lock, a send waiting for room, a processor taken
// away).
class heldAtTheTarget final : public cardAudioSource {
public:
    heldAtTheTarget(const fakeClock& clock, uint32_t target, int64_t holdUs)
        : clock_(clock), target_(target), holdUs_(holdUs) {}
    int32_t getAudioStatus(cardAudioStatus* status, uint32_t* sampleCounter, captureStartRecord* counterStart) override {
        const int32_t result = counter_.getAudioStatus(status, sampleCounter, counterStart);
        if (!held_ && counterDiff24(*sampleCounter, target_) >= 0) {
            held_ = true;
            clock_.advanceUs(holdUs_);
        }
        return result;
    }
    bool isBypassActive() override { return false; }

private:
    const fakeClock& clock_;
    clockAudioCounter counter_{e2xBlockSamples};
    const uint32_t target_;
    const int64_t holdUs_;
    bool held_ = false;
};

// A timing message the pacing released in time but that was held before its send for more
// than an audio message reaches the exciter late all the same: it is a late release, counted
// and logged as one, with how late it went; one held for less is in time.
TEST(e2xLinkRig, aReleaseHeldBeforeItsSendIsToldLate) {
    constexpr uint16_t seq = 3;
    const struct {
        int64_t holdUs;
        bool late;
    } cases[] = {{0, false}, {20000, false}, {100000, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "held " << c.holdUs << " us");
        fakeClock clock;
        clock.setStepPerReadUs(5);
        auto exciter = testExciter::udp();
        ASSERT_TRUE(exciter);
        heldAtTheTarget counter(clock, e2xTimingTarget(seq), c.holdUs);
        e2xRig rig(&counter);
        processLogOf logged(rig.log);
        rig.configure(e2xProtocolUdp, "127.0.0.1", exciter->port(), 0);
        rig.pass();
        ASSERT_EQ(rig.state(), E2X_OPERATIONAL);
        rig.queue(e2xTimingMsgId, seq);
        rig.drain();
        ASSERT_EQ(exciter->waitFor(1, peerDeadlineMs).size(), 1u);
        std::vector<std::string> late;
        for (const std::string& report : rig.sink.reports())
            if (report.find("timing message " + std::to_string(seq) + " released ") != std::string::npos) late.push_back(report);
        ASSERT_EQ(late.size(), c.late ? 1u : 0u) << testing::PrintToString(rig.sink.reports());
        if (!c.late) continue;
        int left = 0;
        ASSERT_EQ(std::sscanf(late[0].c_str() + late[0].find("released "), "released %d samples after", &left), 1)
            << late[0];
        EXPECT_GE(left, c.holdUs * audioSampleRate / 1000000) << late[0];
    }
}

}  // namespace
