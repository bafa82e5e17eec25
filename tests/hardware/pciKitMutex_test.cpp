// The kit's mutex: it excludes, and locking it again on the holding thread is caught.
#include <gtest/gtest.h>

#include <thread>

#include "hardware/pciKit.h"

// Four threads raise one plain int under the mutex, so an update lost to overlap leaves the total
// below 40000; the death test locks twice on one thread and matches the abort's message.
TEST(pciKitMutex, excludesOtherThreads) {
    pciKit::kitMutex mutex;
    int counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) {
                std::lock_guard<pciKit::kitMutex> hold(mutex);
                ++counter;
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(counter, 40000);
}

TEST(pciKitMutexDeathTest, relockingOnTheHoldingThreadAborts) {
    // The threadsafe style starts the test binary anew for the dying child instead of only
    // forking.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    pciKit::kitMutex mutex;
    EXPECT_DEATH(
        {
            mutex.lock();
            mutex.lock();
        },
        "locked again");
}
