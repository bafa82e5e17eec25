// Flash operations from two threads share the card's transfer buffers: the device mutex
// must keep every transfer whole.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "simFlashCard.h"

namespace {

TEST(serialFlashConcurrent, readsAndIdentificationsStayWholeDuringAWrite) {
    fakeClock clock;
    // Never busy: a busy chip answers reads with nothing, which is no fault of the card.
    spiNorFlashConfig config;
    config.eraseBusyUs = 0;
    config.programBusyUs = 0;
    simFlashCard sim(config);
    const std::vector<uint8_t> fixed = randomBytes(4096, 10);
    sim.flash.preload(0x200000, fixed);
    const std::vector<uint8_t> data = randomBytes(0x20000, 11);

    std::atomic<bool> writing{true};
    std::thread writer([&] {
        EXPECT_EQ(writeFlashRegion(sim.card, clock, 0xC0000, data), -1);
        writing = false;
    });
    int rounds = 0;
    int badIds = 0;
    int badReads = 0;
    while (writing || rounds < 10) {
        badIds += sim.card.readSerialFlashId() != 0x898912;
        badReads += readFlashRegion(sim.card, 0x200000, fixed.size()) != fixed;
        ++rounds;
    }
    writer.join();
    EXPECT_EQ(badIds, 0);
    EXPECT_EQ(badReads, 0);
    EXPECT_TRUE(readFlashRegion(sim.card, 0xC0000, data.size()) == data);
}

}  // namespace
