// The judge of a running qmMn's real-time faults: the machine's starvation where a thread
// that serves the fault waited in one stretch as long as the fault needs, behind work not
// qmMn's, or a hypervisor held a processor it ran on that long; the product's fault
// otherwise. Shown on a stand-in process whose serving thread sleeps or spins where it
// should serve, or waits behind its own real-time thread (the product's, quiet and beside
// spinning processes on its processor), or is starved by those spinning processes (the
// machine's).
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

TEST(realTimeVerdict, aFaultIsTheMachinesOnlyWhereAServingThreadWaitedAtOnceAsLongAsItTakes) {
    const struct {
        size_t count;
        longestWait waited;
        realTimeFault fault;
        std::string text;
    } cases[] = {
        {0, {"dlmE2xThread", false, 5000, 0}, realTimeFault::none, ""},
        {2, {"dlmE2xThread", false, 412, 0}, realTimeFault::machineStarvation,
         "machine starvation: 2 late timing releases while qmMn's thread dlmE2xThread waited 412 ms at once to run "
         "behind work not qmMn's (46 ms at once makes them)"},
        {1, {"cpu3", true, 250, 0}, realTimeFault::machineStarvation,
         "machine starvation: 1 late timing releases while a hypervisor held cpu3 for 250 ms (46 ms at once makes "
         "them)"},
        {1, {"dlmE2xThread", false, 46, 0}, realTimeFault::machineStarvation,
         "machine starvation: 1 late timing releases while qmMn's thread dlmE2xThread waited 46 ms at once to run "
         "behind work not qmMn's (46 ms at once makes them)"},
        {3, {"dlmE2xThread", false, 12, 0}, realTimeFault::productFault,
         "product fault: 3 late timing releases while qmMn's thread dlmE2xThread waited no more than 12 ms at once "
         "to run behind work not qmMn's, nor was a processor it ran on held longer (46 ms at once makes them)"},
        {2, {"cpu6", true, 15, 0}, realTimeFault::productFault,
         "product fault: 2 late timing releases while a hypervisor held cpu6, where a thread that serves them ran, "
         "no more than 15 ms at once, nor did such a thread wait longer to run behind work not qmMn's (46 ms at once "
         "makes them)"},
        // Read at least 44 ms at once, and up to 50: the readings cannot show it was shorter.
        {1, {"servingThread", false, 44.6, 0, 5.2}, realTimeFault::machineStarvation,
         "machine starvation: 1 late timing releases while qmMn's thread servingThread waited 45 to 50 ms at once to "
         "run behind work not qmMn's (46 ms at once makes them)"},
        {1, {"servingThread", false, 30, 0, 5}, realTimeFault::productFault,
         "product fault: 1 late timing releases while qmMn's thread servingThread waited no more than 35 ms at once "
         "to run behind work not qmMn's, nor was a processor it ran on held longer (46 ms at once makes them)"},
        // The rest of a long wait was qmMn's own threads running in its place.
        {1, {"simKitIrq", false, 20, 280}, realTimeFault::productFault,
         "product fault: 1 late timing releases while qmMn's thread simKitIrq waited no more than 20 ms at once to "
         "run behind work not qmMn's (its own threads ran 280 ms beside that wait), nor was a processor it ran on "
         "held longer (46 ms at once makes them)"},
    };
    for (const auto& c : cases) {
        const realTimeVerdict verdict = judgeRealTime(c.count, "late timing releases", c.waited, holdMs);
        EXPECT_EQ(verdict.fault, c.fault) << c.text;
        EXPECT_EQ(verdict.text, c.text);
    }
}

// Readings 5 ms apart of a process's serving thread (101) and one sibling (102), and of
// two processors.
struct twoReadings {
    uint64_t waitedGrewMs;
    int servingRealTime, servingProcessor;
    uint64_t siblingRanMs;
    int siblingRealTime, siblingProcessor;
    uint64_t stolenGrewMs;  // on processor 1
};

std::deque<waitSample> readingsOf(const twoReadings& r) {
    waitSample before, after;
    before.atUs = 1000000;
    after.atUs = before.atUs + 5000;
    before.threads[101] = {"serving", 1000000, 0, r.servingProcessor, r.servingRealTime};
    before.threads[102] = {"sibling", 1000000, 0, r.siblingProcessor, r.siblingRealTime};
    after.threads[101] = before.threads[101];
    after.threads[101].waitedNs = r.waitedGrewMs * 1000000;
    after.threads[102] = before.threads[102];
    after.threads[102].ranNs += r.siblingRanMs * 1000000;
    before.stolenMs = {0, 1000};
    after.stolenMs = {0, 1000 + r.stolenGrewMs};
    // A reading a second before, as the recorder keeps them: the stretch lies within them.
    waitSample earlier = before;
    earlier.atUs -= 1000000;
    return {earlier, before, after};
}

TEST(realTimeVerdict, aStretchIsTheGrowthOfTheRunDelayPastTheReadingsLessWhatQmMnsOwnThreadsRanInItsPlace) {
    const struct {
        const char* name;
        twoReadings readings;
        double machineMs, ownMs;  // the serving thread's stretch; -1: none
        double mostMs;            // the most its machine's part may have been
        double heldMs;            // processor 1 held; -1: none
    } cases[] = {
        {"a wait no longer than the readings' distance", {5, 0, 0, 0, 0, 0, 0}, -1, -1, -1, -1},
        {"a long wait beside nothing of its own", {300, 0, 0, 0, 0, 0, 0}, 295, 0, 300, -1},
        {"an ordinary sibling running on its processor", {300, 0, 0, 300, 0, 0, 0}, 0, 295, 0, -1},
        {"an ordinary sibling running part of it", {300, 0, 0, 100, 0, 0, 0}, 195, 100, 200, -1},
        {"a sibling running elsewhere", {300, 0, 0, 300, 0, 1, 0}, 295, 0, 300, -1},
        {"an ordinary sibling below a real-time thread", {300, 20, 0, 300, 0, 0, 0}, 295, 0, 300, -1},
        {"a real-time sibling above a real-time thread", {300, 20, 0, 300, 50, 0, 0}, 0, 295, 0, -1},
        {"a processor held by the hypervisor", {0, 0, 1, 0, 0, 0, 300}, -1, -1, -1, 285},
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

TEST(realTimeVerdict, eachRiseOfTheCountIsJudgedByTheLongestWaitJustBeforeIt) {
    // The longest wait that ended at each second.
    const auto waitsBy = [](std::vector<double> perSecond) {
        return [perSecond](int64_t fromUs, int64_t toUs) {
            longestWait longest{"dlmE2xThread", false, 0, 0};
            for (size_t s = 0; s < perSecond.size(); ++s) {
                const int64_t atUs = static_cast<int64_t>(s) * 1000000;
                if (atUs >= fromUs && atUs <= toUs && perSecond[s] > longest.ms) longest.ms = perSecond[s];
            }
            return longest;
        };
    };
    const struct {
        const char* name;
        std::vector<double> waits;   // the longest wait that ended at each second
        std::vector<size_t> counts;  // the count marked at each second
        size_t afterTheLast;
        realTimeFault fault;
    } cases[] = {
        {"no fault", {0, 500, 0}, {0, 0, 0}, 0, realTimeFault::none},
        {"a fault right after a long wait", {0, 0, 300, 0}, {0, 0, 0, 1}, 1, realTimeFault::machineStarvation},
        {"a fault long after the wait", {0, 400, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 1}, 1, realTimeFault::productFault},
        {"a fault with no wait", {0, 5, 5}, {0, 1, 1}, 1, realTimeFault::productFault},
        {"one starved fault, one not", {0, 300, 0, 0, 0, 0, 0}, {0, 1, 1, 1, 1, 1, 2}, 2, realTimeFault::productFault},
        {"the stop's fault, after a wait at the end", {0, 0, 0, 260}, {0, 0, 0, 0}, 1, realTimeFault::machineStarvation},
        {"the stop's fault, with no wait", {0, 1, 2, 3}, {0, 0, 0, 0}, 1, realTimeFault::productFault},
    };
    for (const auto& c : cases) {
        realTimeTimeline timeline;
        for (size_t s = 0; s < c.counts.size(); ++s) timeline.mark(static_cast<int64_t>(s) * 1000000, {c.counts[s]});
        timeline.finalCounts({c.afterTheLast});
        const realTimeVerdict verdict = timeline.verdict(0, "late wakes", waitsBy(c.waits), holdMs);
        EXPECT_EQ(verdict.fault, c.fault) << c.name << ": " << verdict.text;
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
    sleeps,            // sleeps 300 ms once a second where it should serve
    spins,             // spins 300 ms once a second where it should serve
    ownThreadSpins,    // a real-time thread of the same process spins 300 ms once a second on its processor
    none,              // serves, at the idle policy: anything else on its processor keeps it waiting
};

// The serving thread's real-time priority, as the exporter's pacing thread has one:
// ordinary work beside it (the other tests', the spinners) cannot keep it waiting long.
constexpr int servingPriority = 10;
constexpr int64_t servingPeriodUs = 10000;
constexpr int64_t faultUs = 300000;
constexpr int standInSeconds = 4;

// The stand-in, a process of its own on one processor: its thread "servingThread" wakes
// every 10 ms against a deadline and writes each wake later than the hold to the pipe
// (when, how late), under the real-time policy or the ordinary one, or where it is to be
// starved the idle one. Its own spinning thread has a higher real-time priority.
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
        const int64_t startUs = nowUs();
        int64_t deadlineUs = startUs;
        for (int pass = 1; nowUs() < startUs + standInSeconds * 1000000; ++pass) {
            if (pass % 100 == 0 && fault == standInFault::sleeps) usleep(faultUs);
            if (pass % 100 == 0 && fault == standInFault::spins) spinFor(faultUs);
            const int64_t lateUs = nowUs() - deadlineUs;
            if (lateUs >= holdMs * 1000) {
                const int64_t event[2] = {nowUs(), lateUs};
                if (write(events, event, sizeof event) != static_cast<ssize_t>(sizeof event)) break;
            }
            deadlineUs = std::max(deadlineUs + servingPeriodUs, nowUs() - nowUs() % servingPeriodUs + servingPeriodUs);
            const timespec wake{static_cast<time_t>(deadlineUs / 1000000), static_cast<long>(deadlineUs % 1000000 * 1000)};
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &wake, nullptr);
        }
    });
    serving.join();
    done.store(true);
    if (own.joinable()) own.join();
    _exit(0);
}

// The stand-in run once, its late wakes judged by its serving thread's waits.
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
    realTimeTimeline timeline;
    timeline.mark(nowUs(), {0});
    lateWakes = 0;
    for (int64_t event[2]; read(events[0], event, sizeof event) == static_cast<ssize_t>(sizeof event);)
        timeline.mark(event[0], {++lateWakes});
    close(events[0]);
    int status = -1;
    EXPECT_EQ(waitpid(standIn, &status, 0), standIn);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    waits.stop();
    return timeline.verdict(
        0, "late wakes",
        [&](int64_t fromUs, int64_t toUs) { return waits.longestBetween(fromUs, toUs, {"servingThread"}); }, holdMs);
}

TEST(realTimeVerdict, aStandInsOwnFaultIsTheProductsAtEveryLoadAndItsStarvationTheMachines) {
    const struct {
        const char* name;
        standInFault fault;
        bool realTime;
        int spinners;
        realTimeFault verdict;
    } cases[] = {
        {"sleeps, quiet", standInFault::sleeps, true, 0, realTimeFault::productFault},
        {"sleeps, beside four spinners", standInFault::sleeps, true, 4, realTimeFault::productFault},
        // Its many short waits beside the spinners add up far past the hold; none is long.
        {"sleeps at the ordinary policy, beside four spinners", standInFault::sleeps, false, 4,
         realTimeFault::productFault},
        {"spins, quiet", standInFault::spins, true, 0, realTimeFault::productFault},
        {"spins, beside four spinners", standInFault::spins, true, 4, realTimeFault::productFault},
        {"waits behind its own real-time thread", standInFault::ownThreadSpins, true, 0, realTimeFault::productFault},
        {"starved by four spinners", standInFault::none, false, 4, realTimeFault::machineStarvation},
    };
    for (const auto& c : cases) {
        size_t lateWakes = 0;
        const realTimeVerdict verdict = judgeStandIn(c.fault, c.realTime, c.spinners, lateWakes);
        printf("%s: %zu late wakes; %s\n", c.name, lateWakes, verdict.text.c_str());
        EXPECT_GT(lateWakes, 0u) << c.name;
        EXPECT_EQ(verdict.fault, c.verdict) << c.name << ": " << verdict.text;
    }
}

}  // namespace
