// The test exciter's arrival stamps: a packet, over UDP or TCP, carries the time the kernel
// received it, which the receiving thread's own delay in taking it does not move.
#include "testExciter.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <condition_variable>
#include <functional>
#include <mutex>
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
        // A failed assertion leaves through here too: the held thread goes before the exciter joins it.
        struct releasedOnExit {
            std::function<void()> release;
            ~releasedOnExit() { release(); }
        } releaser{release};
        exciter->onArrival([&](const exciterPacket&) {
            std::unique_lock<std::mutex> hold(lock);
            if (seen++ > 0) return;
            holding = true;
            changed.notify_all();
            changed.wait(hold, [&] { return released; });
        });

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

}  // namespace
