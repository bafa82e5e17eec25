// Four threads open and close sockets at once through the one socket table: no two
// sockets share a slot, and a stray second close never frees another thread's socket.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "loopback.h"
#include "osAbstraction/osaSocket.h"

namespace {

TEST(osaSocketConcurrent, fourThreadsOpenAndClose) {
    const uniqueFd sink = udpPeer();
    const uint16_t port = boundPort(sink.get());
    constexpr int rounds = 10000;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&failures, port, t] {
            sockObject held[3];
            for (int round = 0; round < rounds; ++round) {
                sockObject& s = held[round % 3];
                if (s.isOpen) {
                    if (osaGetFileDescriptor(&s) < 0) ++failures;  // another thread took its slot
                    osaSockClose(&s);
                    if (round % 7 == t) osaSockClose(&s);  // a stray second close
                }
                s = sockObject{};
                s.type = (round + t) % 2 ? OSA_UDP_TRANSMIT : OSA_UDP_RECEIVE;
                s.ipAddr[0] = 127;
                s.ipAddr[3] = 1;
                s.remotePort = port;
                s.rxDepth = 256;
                if (osaSockOpen(&s) != OSA_OK || s.index < 1 || s.index > 63) ++failures;
                if (s.type == OSA_UDP_TRANSMIT && round % 50 == 0 && osaSockWrite(&s, "x", 1) != 1) ++failures;
            }
            for (auto& s : held) {
                if (osaGetFileDescriptor(&s) < 0) ++failures;
                osaSockClose(&s);
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures, 0);

    // Every slot came back.
    std::vector<sockObject> all(63);
    for (auto& s : all) {
        s.type = OSA_UDP_RECEIVE;
        s.rxDepth = 16;
        ASSERT_EQ(osaSockOpen(&s), OSA_OK);
    }
    for (auto& s : all) osaSockClose(&s);
}

}  // namespace
