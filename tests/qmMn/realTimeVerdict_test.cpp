// The judge of a running qmMn's real-time faults: the machine's starvation where a thread
// on the fault's road waited behind work not qmMn's, at once or in all within the span the
// fault arose in, as long as the fault needs, or a hypervisor held a processor it ran on
// that long; the product's fault otherwise. Where a late release's lateness arose, as its
// line tells it. Shown on a stand-in process whose serving thread sleeps or spins where it
// should serve, or waits behind its own real-time thread (the product's, quiet and beside
// spinning processes on its processor), or is starved by those spinning processes, long at
// once or in many short stretches as it works (the machine's).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "realTimeVerdict.h"
#include "spinningNeighbours.h"

namespace {

constexpr double holdMs = 46;

// The road's waits: its longest stretch at once, and the most one thread waited in all.
roadWaits waited(longestWait atOnce, waitsInAll inAll = {"simKitIrq", 0, 92, 0, 0}) { return {atOnce, inAll}; }

TEST(realTimeVerdict, aFaultIsTheMachinesOnlyWhereAThreadOnItsRoadWaitedAsLongAsItNeedsAtOnceOrInAll) {
    const struct {
        size_t count;
        roadWaits waits;
        realTimeFault fault;
        std::string text;
    } cases[] = {
        {0, waited({"dlmE2xThread", false, 5000, 0}), realTimeFault::none, ""},
        {2, waited({"dlmE2xThread", false, 412, 0}), realTimeFault::machineStarvation,
         "machine starvation: 2 late timing releases while qmMn's thread dlmE2xThread waited 412 ms at once to run "
         "behind work not qmMn's (46 ms makes them)"},
        {1, waited({"cpu3", true, 250, 0}), realTimeFault::machineStarvation,
         "machine starvation: 1 late timing releases while a hypervisor held cpu3 for 250 ms (46 ms makes them)"},
        {1, waited({"dlmE2xThread", false, 46, 0}), realTimeFault::machineStarvation,
         "machine starvation: 1 late timing releases while qmMn's thread dlmE2xThread waited 46 ms at once to run "
         "behind work not qmMn's (46 ms makes them)"},
        // Read at least 44 ms at once, and up to 50: the readings cannot show it was shorter.
        {1, waited({"servingThread", false, 44.6, 0, 5.2}), realTimeFault::machineStarvation,
         "machine starvation: 1 late timing releases while qmMn's thread servingThread waited 45 to 50 ms at once to "
         "run behind work not qmMn's (46 ms makes them)"},
        // Many short stretches that add up: none long, as long in all.
        {3, waited({"simKitIrq", false, 9, 0}, {"simKitIrq", 61, 90, 17, 8}), realTimeFault::machineStarvation,
         "machine starvation: 3 late timing releases while qmMn's thread simKitIrq waited 61 ms in all within 90 ms, "
         "in short stretches (in 17 readings, at most 8 ms between two), to run behind work not qmMn's (46 ms makes "
         "them)"},
        {3, waited({"dlmE2xThread", false, 12, 0}, {"qmMn.x", 30, 92, 12, 6}), realTimeFault::productFault,
         "product fault: 3 late timing releases while no thread on their road waited as long to run behind work not "
         "qmMn's, nor was a processor one ran on held as long: qmMn's thread dlmE2xThread waited no more than 12 ms at "
         "once, qmMn.x no more than 30 ms in all within 92 ms (46 ms makes them)"},
        {2, waited({"cpu6", true, 15, 0}), realTimeFault::productFault,
         "product fault: 2 late timing releases while no thread on their road waited as long to run behind work not "
         "qmMn's, nor was a processor one ran on held as long: a hypervisor held cpu6 no more than 15 ms at once, "
         "simKitIrq no more than 0 ms in all within 92 ms (46 ms makes them)"},
        {1, waited({"servingThread", false, 30, 0, 5}), realTimeFault::productFault,
         "product fault: 1 late timing releases while no thread on their road waited as long to run behind work not "
         "qmMn's, nor was a processor one ran on held as long: qmMn's thread servingThread waited no more than 35 ms "
         "at once, simKitIrq no more than 0 ms in all within 92 ms (46 ms makes them)"},
        // The rest of a long wait was qmMn's own threads running in its place.
        {1, waited({"simKitIrq", false, 20, 280}), realTimeFault::productFault,
         "product fault: 1 late timing releases while no thread on their road waited as long to run behind work not "
         "qmMn's, nor was a processor one ran on held as long: qmMn's thread simKitIrq waited no more than 20 ms at "
         "once (its own threads ran 280 ms beside that wait), simKitIrq no more than 0 ms in all within 92 ms (46 ms "
         "makes them)"},
    };
    for (const auto& c : cases) {
        const realTimeVerdict verdict = judgeRealTime(c.count, "late timing releases", c.waits, holdMs);
        EXPECT_EQ(verdict.fault, c.fault) << c.text;
        EXPECT_EQ(verdict.text, c.text);
    }
}

// Readings of a process's serving thread (101) and one sibling (102), and of two
// processors: a second apart, then 5 ms; the serving thread's wait ends in the last 5 ms,
// the sibling runs in the second before.
struct twoReadings {
    uint64_t waitedGrewMs;
    int servingRealTime, servingProcessor;
    uint64_t siblingRanMs;
    int siblingRealTime, siblingProcessor;
    uint64_t stolenGrewMs;  // on processor 1
};

std::deque<waitSample> readingsOf(const twoReadings& r) {
    waitSample earlier, before, after;
    earlier.atUs = 1000000;
    earlier.threads[101] = {"serving", 1000000, 0, r.servingProcessor, r.servingRealTime};
    earlier.threads[102] = {"sibling", 1000000, 0, r.siblingProcessor, r.siblingRealTime};
    earlier.stolenMs = {0, 1000};
    before = earlier;
    before.atUs = earlier.atUs + 1000000;
    before.threads[102].ranNs += r.siblingRanMs * 1000000;
    after = before;
    after.atUs = before.atUs + 5000;
    after.threads[101].waitedNs = r.waitedGrewMs * 1000000;
    after.stolenMs = {0, 1000 + r.stolenGrewMs};
    return {earlier, before, after};
}

TEST(realTimeVerdict, aStretchIsTheGrowthOfTheRunDelayPastTheReadingsLessWhatQmMnsOwnThreadsRanInItsPlace) {
    const struct {
        const char* name;
        twoReadings readings;
        double machineMs, ownMs;  // the serving thread's stretch; -1: none
        double mostMs;            // the most its machine's part may have been
        double summedMs;          // all it waited, the machine's part; -1: none
        double heldMs;            // processor 1 held; -1: none
    } cases[] = {
        {"a wait no longer than the readings' distance", {5, 0, 0, 0, 0, 0, 0}, -1, -1, -1, 5, -1},
        {"a long wait beside nothing of its own", {300, 0, 0, 0, 0, 0, 0}, 295, 0, 300, 300, -1},
        // The last 5 ms of the wait it did not run there.
        {"an ordinary sibling running on its processor", {300, 0, 0, 300, 0, 0, 0}, 0, 295, 5, 5, -1},
        {"an ordinary sibling running part of it", {300, 0, 0, 100, 0, 0, 0}, 195, 100, 200, 200, -1},
        {"a sibling running elsewhere", {300, 0, 0, 300, 0, 1, 0}, 295, 0, 300, 300, -1},
        {"an ordinary sibling below a real-time thread", {300, 20, 0, 300, 0, 0, 0}, 295, 0, 300, 300, -1},
        {"a real-time sibling above a real-time thread", {300, 20, 0, 300, 50, 0, 0}, 0, 295, 5, 5, -1},
        {"a processor held by the hypervisor", {0, 0, 1, 0, 0, 0, 300}, -1, -1, -1, -1, 285},
    };
    for (const auto& c : cases) {
        const stretchesSeen seen = stretchesEnded(readingsOf(c.readings));
        const longestWait* serving = nullptr;
        for (const longestWait& w : seen.waited)
            if (w.name == "serving") serving = &w;
        if (c.machineMs < 0) {
            EXPECT_EQ(serving, nullptr) << c.name;
        } else {
            ASSERT_NE(serving, nullptr) << c.name;
            EXPECT_NEAR(serving->ms, c.machineMs, 0.01) << c.name;
            EXPECT_NEAR(serving->ownMs, c.ownMs, 0.01) << c.name;
            EXPECT_NEAR(serving->mostMs(), c.mostMs, 0.01) << c.name;
        }
        const periodTime* summed = nullptr;
        for (const periodTime& w : seen.periods)
            if (w.name == "serving") summed = &w;
        if (c.summedMs < 0) {
            EXPECT_EQ(summed, nullptr) << c.name;
        } else {
            ASSERT_NE(summed, nullptr) << c.name;
            EXPECT_NEAR(summed->ms, c.summedMs, 0.01) << c.name;
        }
        if (c.heldMs < 0) {
            EXPECT_TRUE(seen.held.empty()) << c.name;
        } else {
            ASSERT_EQ(seen.held.size(), 1u) << c.name;
            EXPECT_EQ(seen.held[0].held.name, "cpu1");
            EXPECT_NEAR(seen.held[0].held.ms, c.heldMs, 0.01) << c.name;
            EXPECT_EQ(seen.held[0].threadsOn, (std::vector<std::string>{"serving", "serving"})) << c.name;
        }
    }
}

TEST(realTimeVerdict, eachRiseOfTheCountIsJudgedByTheWaitsJustBeforeIt) {
    // What the road waited that ended at each second: its longest stretch, and the most in
    // all within any span of twice the hold.
    const auto waitsBy = [](std::vector<double> longest, std::vector<double> inAll) {
        return [longest, inAll](int64_t fromUs, int64_t toUs, int64_t spanUs) {
            EXPECT_EQ(spanUs, static_cast<int64_t>(2 * holdMs * 1000));
            roadWaits waits{{"dlmE2xThread", false, 0, 0}, {"dlmE2xThread", 0, 92, 0, 0}};
            for (size_t s = 0; s < longest.size(); ++s) {
                const int64_t atUs = static_cast<int64_t>(s) * 1000000;
                if (atUs < fromUs || atUs > toUs) continue;
                waits.atOnce.ms = std::max(waits.atOnce.ms, longest[s]);
                if (s < inAll.size()) waits.inAll.ms = std::max(waits.inAll.ms, inAll[s]);
            }
            return waits;
        };
    };
    const struct {
        const char* name;
        std::vector<double> longest, inAll;  // at each second
        std::vector<size_t> counts;          // the count marked at each second, or at the marks below
        size_t afterTheLast;
        realTimeFault fault;
        std::vector<int64_t> marksMs = {};
    } cases[] = {
        {"no fault", {0, 500, 0}, {}, {0, 0, 0}, 0, realTimeFault::none},
        {"a fault right after a long wait", {0, 0, 300, 0}, {}, {0, 0, 0, 1}, 1, realTimeFault::machineStarvation},
        {"a fault right after many short waits", {0, 0, 9, 0}, {0, 0, 70, 0}, {0, 0, 0, 1}, 1,
         realTimeFault::machineStarvation},
        {"a fault after short waits that add up to less", {0, 0, 9, 0}, {0, 0, 40, 0}, {0, 0, 0, 1}, 1,
         realTimeFault::productFault},
        {"a fault long after the wait", {0, 400, 0, 0, 0, 0}, {}, {0, 0, 0, 0, 0, 1}, 1, realTimeFault::productFault},
        {"a fault with no wait", {0, 5, 5}, {}, {0, 1, 1}, 1, realTimeFault::productFault},
        {"one starved fault, one not", {0, 300, 0, 0, 0, 0, 0}, {}, {0, 1, 1, 1, 1, 1, 2}, 2,
         realTimeFault::productFault},
        {"the stop's fault, after a wait at the end", {0, 0, 0, 260}, {}, {0, 0, 0, 0}, 1,
         realTimeFault::machineStarvation},
        {"the stop's fault, with no wait", {0, 1, 2, 3}, {}, {0, 0, 0, 0}, 1, realTimeFault::productFault},
        // A starved reader of the counts marks late, several at once.
        {"marks close together, after a long wait", {0, 0, 0, 0, 300, 0}, {}, {0, 0, 0, 0, 0, 1}, 1,
         realTimeFault::machineStarvation, {0, 1000, 5000, 5001, 5002, 5003}},
    };
    for (const auto& c : cases) {
        realTimeTimeline timeline;
        for (size_t s = 0; s < c.counts.size(); ++s) {
            timeline.mark(c.marksMs.empty() ? static_cast<int64_t>(s) * 1000000 : c.marksMs[s] * 1000, {c.counts[s]});
        }
        timeline.finalCounts({c.afterTheLast});
        const realTimeVerdict verdict = timeline.verdict(0, "late wakes", waitsBy(c.longest, c.inAll), holdMs);
        EXPECT_EQ(verdict.fault, c.fault) << c.name << ": " << verdict.text;
    }
}

// A release held on the link is explained by the link thread's own waits, or by those of
// the threads whose locks it takes, one after another, for as long as it was blocked.
TEST(realTimeVerdict, aReleaseHeldOnTheLinkIsExplainedByItsLockHoldersOnlyWhileTheLinkWasBlocked) {
    const roadWaits link{{"dlmE2xThread", false, 12, 0}, {"dlmE2xThread", 20, 300, 4, 6}};
    const std::vector<roadWaits> holders = {{{"qmMn.x", false, 80, 0, 5}, {"qmMn.x", 95, 300, 30, 12}},
                                            {{"simCardClock", false, 229, 0}, {"simCardClock", 238, 300, 8, 229}},
                                            {{"simKitIrq", false, 0, 0}, {"simKitIrq", 0, 300, 0, 0}}};
    const struct {
        const char* name;
        double linkBlockedMs;
        std::string atOnce, inAll;
        double atOnceMs, inAllMs;
    } cases[] = {
        {"blocked throughout", 300, "simCardClock", "qmMn.x and simCardClock", 229, 300},
        {"blocked part of it", 100, "simCardClock", "qmMn.x and simCardClock", 100, 100},
        {"running or ready throughout", 0, "dlmE2xThread", "dlmE2xThread", 12, 20},
    };
    // Holders that waited only in short stretches are named for their longest too.
    const roadWaits quietLink{{"dlmE2xThread", false, 0, 0}, {"dlmE2xThread", 0, 300, 0, 0}};
    const std::vector<roadWaits> shortWaits = {{{"qmMn.x", false, 0, 0}, {"qmMn.x", 30, 300, 10, 4}}};
    EXPECT_EQ(onTheLinkWaits(quietLink, shortWaits, 300).atOnce.name, "qmMn.x");
    for (const auto& c : cases) {
        const roadWaits judged = onTheLinkWaits(link, holders, c.linkBlockedMs);
        EXPECT_EQ(judged.atOnce.name, c.atOnce) << c.name;
        EXPECT_EQ(judged.inAll.name, c.inAll) << c.name;
        EXPECT_NEAR(judged.atOnce.mostMs(), c.atOnceMs, 0.01) << c.name;
        EXPECT_NEAR(judged.inAll.ms, c.inAllMs, 0.01) << c.name;
    }
}

// A late release's line, read as the release is written, places its lateness: where most
// of it arose, in what span, and what waits explain it.
TEST(realTimeVerdict, aLateReleaseIsJudgedWhereMostOfItsLatenessArose) {
    constexpr int64_t releasedUs = 100000000, slopUs = 20000;
    const double leadMs = timingLeadMs(), hold = lateReleaseHoldMs();
    const struct {
        const char* name;
        double leftMs, reachedMs;
        bool onTheLink;
        double fromMs, toMs;  // the span from the release, before the slop
        double neededMs;
    } cases[] = {
        {"reached in time, held on the link", 300, -700, true, -300, 0, 300 - hold},
        {"reached in time, held a little past the hold", 60, -500, true, -60, 0, hold},
        {"held less than the hold", 30, -500, true, -30, 0, 30},
        {"made late before the link, sent at once", 700, 699, false, -700 - 2 * leadMs, -1, 699 - hold},
        {"late on both sides, most on the link", 400, 100, true, -300, 0, 300 - hold},
        {"late on both sides, most before the link", 400, 300, false, -400 - 2 * leadMs, -100, 300 - hold},
    };
    for (const auto& c : cases) {
        const latenessPart part = lateReleasePart(releasedUs, c.leftMs, c.reachedMs, slopUs);
        EXPECT_EQ(part.onTheLink, c.onTheLink) << c.name;
        EXPECT_NEAR(static_cast<double>(part.fromUs - releasedUs + slopUs) / 1000, c.fromMs, 0.01) << c.name;
        EXPECT_NEAR(static_cast<double>(part.toUs - releasedUs - slopUs) / 1000, c.toMs, 0.01) << c.name;
        EXPECT_NEAR(part.neededMs, c.neededMs, 0.01) << c.name;
    }
}

int64_t nowUs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t{now.tv_sec} * 1000000 + now.tv_nsec / 1000;
}

void spinFor(int64_t us) {
    for (const int64_t until = nowUs() + us; nowUs() < until;) {
    }
}

// How the stand-in's serving thread goes wrong, or is kept from running.
enum class standInFault {
    sleeps,          // sleeps 300 ms once a second where it should serve
    spins,           // spins 300 ms once a second where it should serve
    ownThreadSpins,  // a real-time thread of the same process spins 300 ms once a second on its processor
    none,            // serves, at the idle policy: anything else on its processor keeps it waiting
    works,           // each quarter second works 40 ms of processor at the ordinary policy: work beside it
                     // takes turns with it in short slices
};

// The serving thread's real-time priority, as the exporter's pacing thread has one:
// ordinary work beside it (the other tests', the spinners) cannot keep it waiting long.
constexpr int servingPriority = 10;
constexpr int64_t servingPeriodUs = 10000;
constexpr int64_t faultUs = 300000;
constexpr int64_t workingPeriodUs = 250000, workUs = 40000;
constexpr int standInSeconds = 4;
// A wake is late, for the stand-in, by twice the hold: whatever kept it from serving then
// lasted the hold with as much again to spare, so that the judge's readings, a period or
// two apart, cannot take the machine's starvation for less than the hold.
constexpr double lateWakeMs = 2 * holdMs;
// How far a wake's instant may lie from the reading periods the waits that made it end in.
constexpr int64_t wakeSlopUs = 10000;

int64_t threadProcessorUs() {
    timespec ran{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ran);
    return int64_t{ran.tv_sec} * 1000000 + ran.tv_nsec / 1000;
}

// Runs until the calling thread has had that much processor.
void workFor(int64_t us) {
    for (const int64_t until = threadProcessorUs() + us; threadProcessorUs() < until;) {
    }
}

// The stand-in, a process of its own on one processor: its thread "servingThread" wakes
// every period against a deadline, does its work, and writes each pass later than the
// late wake (less its work) to the pipe (when, how late), under the real-time policy or
// the ordinary one, or where it is to be starved the idle one. Its own spinning thread has
// a higher real-time priority.
[[noreturn]] void runStandIn(standInFault fault, bool realTime, int processor, int events) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(processor, &one);
    sched_setaffinity(0, sizeof one, &one);
    std::atomic<bool> done{false};
    std::thread own;
    if (fault == standInFault::ownThreadSpins) {
        own = std::thread([&] {
            pthread_setname_np(pthread_self(), "ownSpinner");
            const sched_param realTime{servingPriority + 10};
            pthread_setschedparam(pthread_self(), SCHED_FIFO, &realTime);
            for (int second = 1; second < standInSeconds && !done.load(); ++second) {
                usleep(1000000 - faultUs);
                spinFor(faultUs);
            }
        });
    }
    std::thread serving([&] {
        pthread_setname_np(pthread_self(), "servingThread");
        if (fault == standInFault::none) {
            const sched_param idle{0};
            pthread_setschedparam(pthread_self(), SCHED_IDLE, &idle);
        } else if (realTime) {
            const sched_param priority{servingPriority};
            pthread_setschedparam(pthread_self(), SCHED_FIFO, &priority);
        }
        const bool working = fault == standInFault::works;
        const int64_t periodUs = working ? workingPeriodUs : servingPeriodUs;
        const int64_t startUs = nowUs();
        int64_t deadlineUs = startUs;
        for (int pass = 1; nowUs() < startUs + standInSeconds * 1000000; ++pass) {
            if (pass % 100 == 0 && fault == standInFault::sleeps) usleep(faultUs);
            if (pass % 100 == 0 && fault == standInFault::spins) spinFor(faultUs);
            if (working) workFor(workUs);
            const int64_t lateUs = nowUs() - deadlineUs - (working ? workUs : 0);
            if (lateUs >= lateWakeMs * 1000) {
                const int64_t event[2] = {nowUs(), lateUs};
                if (write(events, event, sizeof event) != static_cast<ssize_t>(sizeof event)) break;
            }
            deadlineUs = std::max(deadlineUs + periodUs, nowUs() - nowUs() % periodUs + periodUs);
            const timespec wake{static_cast<time_t>(deadlineUs / 1000000), static_cast<long>(deadlineUs % 1000000 * 1000)};
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &wake, nullptr);
        }
    });
    serving.join();
    done.store(true);
    if (own.joinable()) own.join();
    _exit(0);
}

// The stand-in run once, each late wake judged by its serving thread's waits from its
// deadline to the wake: the span its lateness arose in.
realTimeVerdict judgeStandIn(standInFault fault, bool realTime, int spinnerCount, size_t& lateWakes) {
    // Clear of the two the end-to-end test's spinning cases hold, where there are more.
    const std::string three = lastProcessors(3);
    const std::string processor = three.substr(0, three.find(','));
    const spinningNeighbours neighbours(processor, spinnerCount, 30);
    int events[2];
    EXPECT_EQ(pipe2(events, O_CLOEXEC), 0);
    const pid_t standIn = fork();
    if (standIn == 0) {
        close(events[0]);
        runStandIn(fault, realTime, std::atoi(processor.c_str()), events[1]);
    }
    close(events[1]);
    waitRecorder waits;
    waits.start(standIn);
    std::vector<std::pair<int64_t, int64_t>> wakes;
    for (int64_t event[2]; read(events[0], event, sizeof event) == static_cast<ssize_t>(sizeof event);)
        wakes.emplace_back(event[0], event[1]);
    close(events[0]);
    int status = -1;
    EXPECT_EQ(waitpid(standIn, &status, 0), standIn);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    waits.stop();
    realTimeTally tally;
    for (const auto& [atUs, lateUs] : wakes) {
        const int64_t fromUs = atUs - lateUs - wakeSlopUs, toUs = atUs + wakeSlopUs;
        tally.add(1, waits.waitedBetween(fromUs, toUs, toUs - fromUs, {"servingThread"}),
                  neededWaitMs(static_cast<double>(lateUs) / 1000, holdMs));
    }
    lateWakes = wakes.size();
    return tally.verdict("late wakes");
}

TEST(realTimeVerdict, aStandInsOwnFaultIsTheProductsAtEveryLoadAndItsStarvationTheMachines) {
    const struct {
        const char* name;
        standInFault fault;
        bool realTime;
        int spinners;
        realTimeFault verdict;
        const char* said;  // how its verdict says what it waited
    } cases[] = {
        {"sleeps, quiet", standInFault::sleeps, true, 0, realTimeFault::productFault, "no thread"},
        {"sleeps, beside four spinners", standInFault::sleeps, true, 4, realTimeFault::productFault, "no thread"},
        // Beside the spinners it waits for each wake a little; what makes it late is its sleep.
        {"sleeps at the ordinary policy, beside four spinners", standInFault::sleeps, false, 4,
         realTimeFault::productFault, "no thread"},
        {"spins, quiet", standInFault::spins, true, 0, realTimeFault::productFault, "no thread"},
        {"spins, beside four spinners", standInFault::spins, true, 4, realTimeFault::productFault, "no thread"},
        {"waits behind its own real-time thread", standInFault::ownThreadSpins, true, 0, realTimeFault::productFault,
         "its own threads ran"},
        {"starved at the idle policy by four spinners", standInFault::none, false, 4, realTimeFault::machineStarvation,
         "machine starvation"},
        // Each turn it waits a few milliseconds; its turns add up.
        {"kept waiting in short stretches as it works, beside four spinners", standInFault::works, false, 4,
         realTimeFault::machineStarvation, "in all within"},
    };
    for (const auto& c : cases) {
        size_t lateWakes = 0;
        const realTimeVerdict verdict = judgeStandIn(c.fault, c.realTime, c.spinners, lateWakes);
        printf("%s: %zu late wakes; %s\n", c.name, lateWakes, verdict.text.c_str());
        EXPECT_GT(lateWakes, 0u) << c.name;
        EXPECT_EQ(verdict.fault, c.verdict) << c.name << ": " << verdict.text;
        EXPECT_NE(verdict.text.find(c.said), std::string::npos) << c.name << ": " << verdict.text;
    }
}

}  // namespace
