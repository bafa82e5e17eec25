// The test exciter's arrival stamps: a packet, over UDP or TCP, carries the time the kernel
// received it, which the receiving thread's own delay in taking it does not move. And its
// arrival hooks: a watch that ends waits for its hook's call under way and calls it no more.
#include "testExciter.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "osAbstraction/uniqueFd.h"
#include "services/clock.h"

namespace {

// The stamp is carried from the real-time clock to the monotonic one through two
// readings, each truncated to the microsecond.
constexpr int64_t carryUs = 5;

TEST(testExciter, kernelStampIsTheArrivalEvenWhenTheThreadTakesThePacketLate) {
    for (const bool tcp : {false, true}) {
        SCOPED_TRACE(tcp ? "tcp" : "udp");
        std::mutex lock;
        std::condition_variable changed;
        bool holding = false;
        bool released = false;
        int seen = 0;
        auto release = [&] {
            {
                std::lock_guard<std::mutex> hold(lock);
                released = true;
            }
            changed.notify_all();
        };
        auto exciter = tcp ? testExciter::tcp(exciterAnswer::grant) : testExciter::udp();
        ASSERT_TRUE(exciter);
        const arrivalWatch watch = exciter->watchArrivals([&](const exciterPacket&) {
            std::unique_lock<std::mutex> hold(lock);
            if (seen++ > 0) return;
            holding = true;
            changed.notify_all();
            changed.wait(hold, [&] { return released; });
        });
        // A failed assertion leaves through here too: the held hook goes on before its watch
        // waits for it to end.
        struct releasedOnExit {
            std::function<void()> release;
            ~releasedOnExit() { release(); }
        } releaser{release};

        const uniqueFd sender(socket(AF_INET, (tcp ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0));
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(exciter->port());
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(connect(sender.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
        // A link-control packet to the importer's side: over TCP not a link request, so it
        // is taken like any other.
        std::vector<uint8_t> packet = exciterLinkPacket({1, 0, 0, 0});
        packet[13] = 1;
        auto sendOne = [&] {
            ASSERT_EQ(send(sender.get(), packet.data(), packet.size(), 0), static_cast<ssize_t>(packet.size()));
        };
        sendOne();
        {
            std::unique_lock<std::mutex> hold(lock);
            ASSERT_TRUE(changed.wait_for(hold, std::chrono::seconds(20), [&] { return holding; }));
        }
        // The receiving thread is held on the first packet while the second one arrives.
        const int64_t beforeSend = monotonicUs();
        sendOne();
        const int64_t afterSend = monotonicUs();
        release();

        const std::vector<exciterPacket> arrived = exciter->waitFor(2, 20000);
        ASSERT_EQ(arrived.size(), 2u);
        const exciterPacket& second = arrived[1];
        EXPECT_TRUE(second.wellFormed);
        EXPECT_GE(second.kernelArrivalUs, beforeSend - carryUs);
        EXPECT_LE(second.kernelArrivalUs, afterSend + carryUs);
        EXPECT_GT(second.arrivalUs, afterSend) << "the thread took it only once released";
    }
}

// The watch ends on another thread while the hook is held on the first packet; the hook
// goes on only once that end has begun, and the end returns after the hook has: whatever
// the hook reads, declared before its watch, outlives every call.
TEST(testExciter, aWatchEndsAfterItsHookReturnsAndCallsItNoMore) {
    auto exciter = testExciter::udp();
    ASSERT_TRUE(exciter);
    std::mutex lock;
    std::condition_variable changed;
    bool entered = false, ending = false;
    std::atomic<int> calls{0};
    std::atomic<bool> returned{false};
    arrivalWatch watch = exciter->watchArrivals([&](const exciterPacket&) {
        ++calls;
        std::unique_lock<std::mutex> hold(lock);
        entered = true;
        changed.notify_all();
        changed.wait(hold, [&] { return ending; });
        returned = true;
    });
    const uniqueFd sender(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(exciter->port());
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const std::vector<uint8_t> packet = exciterLinkPacket({1, 0, 0, 0});
    auto sendOne = [&] {
        ASSERT_EQ(sendto(sender.get(), packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                         sizeof to),
                  static_cast<ssize_t>(packet.size()));
    };
    sendOne();
    {
        std::unique_lock<std::mutex> hold(lock);
        ASSERT_TRUE(changed.wait_for(hold, std::chrono::seconds(20), [&] { return entered; }));
    }
    bool returnedFirst = false;
    std::thread ender([&] {
        {
            std::lock_guard<std::mutex> hold(lock);
            ending = true;
        }
        changed.notify_all();
        watch.end();
        returnedFirst = returned;
    });
    ender.join();
    EXPECT_TRUE(returnedFirst) << "the end waited for the call under way";

    sendOne();
    EXPECT_EQ(exciter->waitFor(2, 20000).size(), 2u);
    EXPECT_EQ(calls, 1) << "no call once the watch has ended";
}

}  // namespace
