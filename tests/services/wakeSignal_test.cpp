// The wake-up of a waiting thread: by another thread, by a signal handler, by a readable
// descriptor; and the wait of a simulated clock, which stays the polling pass it was.
// A fault here shows as a wait that never ends (the test's time-out).
#include "services/wakeSignal.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <memory>
#include <thread>

#include "descriptorShortage.h"
#include "fakeClock.h"
#include "osAbstraction/uniqueFd.h"
#include "services/clock.h"

namespace {

TEST(wakeSignal, aNotificationGivenBeforeOrDuringTheWaitEndsItAndIsTaken) {
    const wakeSignal wake;
    wake.notify();
    wake.wait(-1);  // given before: not lost
    // The wait took it: the next wait lasts its whole bound.
    constexpr int64_t boundUs = 20000;
    const int64_t start = monotonicUs();
    wake.wait(boundUs);
    EXPECT_GE(monotonicUs() - start, boundUs) << "a notification outlived the wait that it ended";
    std::thread giver([&] { wake.notify(); });
    wake.wait(-1);  // given while waiting, or just before
    giver.join();
}

const wakeSignal* handlerWake = nullptr;
void onSignal(int) { handlerWake->notify(); }

TEST(wakeSignal, aSignalHandlerCanGiveIt) {
    const wakeSignal wake;
    handlerWake = &wake;
    struct sigaction action {}, previous{};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);
    raise(SIGUSR1);
    wake.wait(-1);
    sigaction(SIGUSR1, &previous, nullptr);
}

TEST(wakeSignal, aReadableDescriptorEndsTheWaitAndAnUnusedSlotIsIgnored) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    const uniqueFd readEnd(ends[0]), writeEnd(ends[1]);
    const wakeSignal wake;
    const int descriptors[2] = {-1, readEnd.get()};
    std::thread writer([&] { ASSERT_EQ(write(writeEnd.get(), "x", 1), 1); });
    wake.wait(-1, descriptors, 2);
    writer.join();
    char byte = 0;
    EXPECT_EQ(read(readEnd.get(), &byte, 1), 1);
}

// In simulated time another thread's event cannot be seen: the wait is the pass's sleep,
// whatever its bound, so tests in simulated time step through the passes as before.
TEST(wakeSignal, aSimulatedClockSleepsOnePassInstead) {
    fakeClock clock;
    const wakeSignal wake;
    wake.notify();
    for (const int64_t bound : {int64_t{-1}, int64_t{0}, int64_t{5000}}) {
        const int64_t before = clock.nowUs();
        activeClock().waitForWork(wake, bound, 500);
        EXPECT_EQ(clock.nowUs() - before, 500) << bound;
    }
}

// A wake-up without its descriptor says why; a thread that would wait on it is not
// started, with that reason, while one whose wake-ups were all made runs.
TEST(wakeSignal, aThreadIsStartedOnlyOnWakeUpsThatWereMade) {
    std::unique_ptr<wakeSignal> missing;
    {
        const descriptorShortage none;
        ASSERT_TRUE(none.holds());
        missing = std::make_unique<wakeSignal>();
    }
    EXPECT_EQ(missing->failure(), EMFILE);
    const wakeSignal made;
    EXPECT_EQ(made.failure(), 0);

    static std::atomic<int> runs{0};
    threadObject thread{};
    thread.threadFunc = [](void*) -> void* {
        ++runs;
        return nullptr;
    };
    errno = 0;
    EXPECT_EQ(startThreadWaitingOn(&thread, {&made, missing.get()}), OSA_THREAD_ERROR);
    EXPECT_EQ(errno, EMFILE);
    ASSERT_EQ(startThreadWaitingOn(&thread, {&made}), OSA_OK);
    osaDeleteThread(&thread);
    EXPECT_EQ(runs.load(), 1);
}

}  // namespace
