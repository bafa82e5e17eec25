// The judge of a running qmMn's lost captures and late DMA recoveries: the machine's
// starvation where one of qmMn's threads (the card model's clock among them) waited to run,
// or a hypervisor held a processor, as long as the card holds its captures unserved around
// the fault; the product's fault otherwise. And the waits it reads are the scheduler's for
// real threads.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "realTimeVerdict.h"

namespace {

constexpr double holdMs = 209;

TEST(realTimeVerdict, aFaultIsTheMachinesOnlyWhereSomethingWaitedAsLongAsTheCardHolds) {
    const struct {
        size_t count;
        longestWait waited;
        realTimeFault fault;
        std::string text;
    } cases[] = {
        {0, {"simKitIrq", false, 5000}, realTimeFault::none, ""},
        {2, {"simKitIrq", false, 412}, realTimeFault::machineStarvation,
         "machine starvation: 2 capture losses while qmMn's thread simKitIrq waited 412 ms ready to run (the card "
         "holds 209 ms unserved)"},
        // The card model late by its own clock thread's wait.
        {1, {"simCardClock", false, 300}, realTimeFault::machineStarvation,
         "machine starvation: 1 capture losses while qmMn's thread simCardClock waited 300 ms ready to run (the "
         "card holds 209 ms unserved)"},
        {1, {"cpu3", true, 250}, realTimeFault::machineStarvation,
         "machine starvation: 1 capture losses while a hypervisor held cpu3 for 250 ms (the card holds 209 ms "
         "unserved)"},
        {1, {"simKitIrq", false, 209}, realTimeFault::machineStarvation,
         "machine starvation: 1 capture losses while qmMn's thread simKitIrq waited 209 ms ready to run (the card "
         "holds 209 ms unserved)"},
        {3, {"qmMn.x", false, 12}, realTimeFault::productFault,
         "product fault: 3 capture losses while no thread of qmMn waited more than 12 ms ready to run, nor a "
         "hypervisor held a processor longer (the card holds 209 ms unserved)"},
        {1, {"simKitIrq", false, 208}, realTimeFault::productFault,
         "product fault: 1 capture losses while no thread of qmMn waited more than 208 ms ready to run, nor a "
         "hypervisor held a processor longer (the card holds 209 ms unserved)"},
    };
    for (const auto& c : cases) {
        const realTimeVerdict verdict = judgeRealTime(c.count, "capture losses", c.waited, holdMs);
        EXPECT_EQ(verdict.fault, c.fault) << c.text;
        EXPECT_EQ(verdict.text, c.text);
    }
}

// A snapshot of qmMn's two threads and one processor, in ms waited so far.
waitSnapshot waits(uint64_t irqMs, uint64_t clockMs, uint64_t stolenMs = 0) {
    waitSnapshot s;
    s.threads[101] = {"simKitIrq", irqMs * 1000000};
    s.threads[102] = {"simCardClock", clockMs * 1000000};
    s.stolenMs = {stolenMs};
    return s;
}

TEST(realTimeVerdict, eachRiseOfTheCountIsJudgedByTheWaitsJustBeforeIt) {
    const struct {
        const char* name;
        std::vector<waitSnapshot> snapshots;
        std::vector<size_t> losses;  // the count at each snapshot
        size_t afterTheLast;         // the final count, seen after the last snapshot
        realTimeFault fault;
    } cases[] = {
        {"no loss", {waits(0, 0), waits(500, 0), waits(500, 0)}, {0, 0, 0}, 0, realTimeFault::none},
        {"a loss right after a long wait", {waits(0, 0), waits(1, 1), waits(301, 1), waits(302, 2)}, {0, 0, 0, 1}, 1,
         realTimeFault::machineStarvation},
        {"a loss after the card model's clock waited",
         {waits(0, 0), waits(1, 1), waits(2, 2), waits(3, 250), waits(4, 251)}, {0, 0, 0, 0, 2}, 2,
         realTimeFault::machineStarvation},
        {"a loss after a processor was held", {waits(0, 0, 0), waits(1, 1, 0), waits(2, 2, 240)}, {0, 0, 1}, 1,
         realTimeFault::machineStarvation},
        {"a loss long after the wait",
         {waits(0, 0), waits(400, 0), waits(401, 1), waits(402, 2), waits(403, 3), waits(404, 4)},
         {0, 0, 0, 0, 0, 1}, 1, realTimeFault::productFault},
        {"a loss with no wait", {waits(0, 0), waits(5, 5), waits(10, 10)}, {0, 1, 1}, 1,
         realTimeFault::productFault},
        {"one starved loss, one not",
         {waits(0, 0), waits(300, 0), waits(301, 0), waits(302, 0), waits(303, 0), waits(304, 0), waits(305, 0)},
         {0, 1, 1, 1, 1, 1, 2}, 2, realTimeFault::productFault},
        {"the stop's loss, after a wait at the end", {waits(0, 0), waits(1, 1), waits(2, 2), waits(260, 2)},
         {0, 0, 0, 0}, 1, realTimeFault::machineStarvation},
        {"the stop's loss, with no wait", {waits(0, 0), waits(1, 1), waits(2, 2), waits(3, 3)}, {0, 0, 0, 0}, 1,
         realTimeFault::productFault},
        // qmMn gone: its last threads stand for it, the processors are read on.
        {"a snapshot after qmMn ended", {waits(0, 0), waits(1, 1), waitSnapshot{{}, {0}}}, {0, 0, 1}, 1,
         realTimeFault::productFault},
    };
    for (const auto& c : cases) {
        realTimeTimeline timeline;
        for (size_t at = 0; at < c.snapshots.size(); ++at) timeline.mark(c.snapshots[at], {c.losses[at]});
        timeline.finalCounts({c.afterTheLast});
        const realTimeVerdict verdict = timeline.verdict(0, "capture losses", holdMs);
        EXPECT_EQ(verdict.fault, c.fault) << c.name << ": " << verdict.text;
    }
}

TEST(realTimeVerdict, eachKindIsJudgedByItsOwnCount) {
    realTimeTimeline timeline;
    timeline.mark(waits(0, 0), {0, 0});
    timeline.mark(waits(1, 1), {0, 3});
    timeline.mark(waits(400, 1), {1, 3});
    EXPECT_EQ(timeline.verdict(0, "capture losses", holdMs).fault, realTimeFault::machineStarvation);
    const realTimeVerdict late = timeline.verdict(1, "late DMA recoveries", holdMs);
    EXPECT_EQ(late.fault, realTimeFault::productFault);
    EXPECT_NE(late.text.find("3 late DMA recoveries"), std::string::npos) << late.text;
}

// Two threads that never block, held to one processor: each waits while the other runs,
// and the snapshot names them with the waits the scheduler counts.
TEST(realTimeVerdict, threadsHeldFromRunningShowTheirWaitsByName) {
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    int cpu = 0;
    while (!CPU_ISSET(cpu, &allowed)) ++cpu;
    std::atomic<bool> done{false};
    const auto spin = [&](const char* name) {
        pthread_setname_np(pthread_self(), name);
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        sched_setaffinity(0, sizeof one, &one);
        while (!done.load()) {
        }
    };
    std::thread first(spin, "spinnerOne"), second(spin, "spinnerTwo");
    const auto spinnersWaited = [](const waitSnapshot& s) {
        uint64_t ns = 0;
        size_t seen = 0;
        for (const auto& [tid, thread] : s.threads) {
            if (thread.name != "spinnerOne" && thread.name != "spinnerTwo") continue;
            ++seen;
            ns += thread.waitedNs;
        }
        return seen == 2 ? ns : 0;
    };
    waitSnapshot now;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    do {
        std::this_thread::yield();
        now = waitsOf(getpid());
    } while (spinnersWaited(now) == 0 && std::chrono::steady_clock::now() < deadline);
    done.store(true);
    first.join();
    second.join();
    EXPECT_GT(spinnersWaited(now), 0u) << "both spinners named, and their waits counted";
    EXPECT_FALSE(now.stolenMs.empty()) << "the processors' stolen time read";
}

}  // namespace
