// Ring operations of the main thread against both RTP threads in real time: the
// transmitter paced by the system clock, the receiver fed by a sender thread. Audio
// arrives whole and in order on both sides. A thread the system refuses leaves its stream
// stopped, with the reason said.
#include <gtest/gtest.h>

#include <gmock/gmock.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <sys/socket.h>
#include <thread>
#include <vector>

#include "osAbstraction/byteOrder.h"
#include "rtp/rtpSink.h"
#include "rtp/rtpSource.h"
#include "capturedOutput.h"
#include "loopback.h"
#include "refusingThreadStarter.h"
#include "rtpPackets.h"

using namespace audioStreamingSpace;

namespace {

// Two hundred packets carry 51200 frames, fewer than the 88200 samples each ring holds. With the
// transmitter's second of latency the last packet is due about 2.2 seconds after the start, well
// inside the test's deadline.
constexpr uint32_t packets = 200;

TEST(rtpStreamsConcurrent, mainThreadRingOperationsAgainstBothThreads) {
    const uniqueFd listener = udpPeer();
    const uniqueFd sender = udpPeer();
    const uint16_t sinkPort = freeUdpPort();
    CRtpSource source{1, 88200, 2};
    CRtpSink sink{1, 88200, 2};
    // The test reads only channel 0 of the sink. Channel 1 keeps all it receives, and its ring
    // must therefore have room for the whole run, or drops would begin.
    ASSERT_EQ(sink.startReceiver(sinkPort, 4410, 0, 44100.0, 44100.0), 0);
    // One deadline bounds the wait for the port, the feeder's throttle and the main loop, so a
    // stalled stream ends in failed checks and not in a hang.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!udpPortTaken(sinkPort) && std::chrono::steady_clock::now() < end) std::this_thread::yield();
    ASSERT_EQ(source.startTransmitter("127.0.0.1", boundPort(listener.get()), 0), 0);

    // Atomic because the main thread advances it while the feeder reads it to judge how far ahead
    // it has sent.
    std::atomic<uint32_t> read{0};
    // The feeder pauses once it is more than 40 packets ahead of what the sink took in. After
    // sending packet k = 41 it compares 10240 plus the samples taken with 10496, so it waits until
    // at least 256 have arrived.
    std::thread feeder([&] {
        for (uint32_t k = 0; k < packets; ++k) {
            const std::vector<uint8_t> p = rtpPacketOf(k * 256);
            const sockaddr_in to = loopbackAddress(sinkPort);
            sendto(sender.get(), p.data(), p.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
            // Keeps the socket's queue short, so nothing is lost to the system's buffer.
            while (read + sink.fillCount(0) + 40 * 256 < k * 256 && std::chrono::steady_clock::now() < end)
                std::this_thread::yield();
        }
    });

    uint32_t fed = 0;
    uint32_t received = 0;
    uint16_t expectedSequence = 0;
    while ((received < packets || read < packets * 256) && std::chrono::steady_clock::now() < end) {
        // Both channels get the same values, so fed moves on only after channel 1. At 512 frames a
        // turn the whole run is written in 100 rounds.
        for (int channel = 0; channel < 2 && fed < packets * 256; ++channel) {
            int16_t* block = nullptr;
            const int32_t room = source.getWriteBlock(channel, &block);
            // A negative result is raised to 0 first, since the cast to unsigned would turn it
            // into a huge count.
            const uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(std::max(room, 0)), 512);
            for (uint32_t i = 0; i < n; ++i) block[i] = static_cast<int16_t>(fed + i);
            source.writeAudioSamples(channel, n);
            if (channel == 1) fed += n;
        }
        const int16_t* samples = nullptr;
        const int32_t readable = sink.getReadBlock(0, &samples);
        // The block starts at sample number read, which is raised only after this check. Both
        // sides wrap at 16 bits, so sample 32768 is expected as -32768.
        for (int32_t i = 0; i < readable; ++i) ASSERT_EQ(samples[i], static_cast<int16_t>(read.load() + static_cast<uint32_t>(i)));
        if (readable > 0) {
            sink.readAudioSamples(0, static_cast<uint32_t>(readable));
            read += static_cast<uint32_t>(readable);
        }
        uint8_t packet[1100];
        // A zero timeout lets the loop return to the rings when no packet waits. The buffer is
        // larger than a packet, so an overlong datagram shows a size other than 1036 and is not
        // cut to fit.
        while (waitReadable(listener.get(), 0) && recv(listener.get(), packet, sizeof packet, 0) == 1036) {
            // The sequence number is in bytes 2 and 3 in network order. Counting from 0 without a
            // gap shows that no packet was lost, repeated or reordered.
            ASSERT_EQ(loadBe16(packet + 2), expectedSequence);
            ++expectedSequence;
            ++received;
        }
    }
    // The feeder uses the sink and the sender socket, so it has to end before either goes away.
    feeder.join();
    EXPECT_EQ(received, packets);
    // The last packet's worth stays below the high watermark once the sender stops.
    EXPECT_GE(read + 4410, packets * 256);
    source.stopTransmitter();
    sink.stopReceiver();
}

TEST(rtpStreamsConcurrent, aRefusedThreadLeavesItsStreamStoppedAndSaysWhy) {
    const uniqueFd listener = udpPeer();
    const uint16_t sinkPort = freeUdpPort();
    CRtpSource source{1, 88200, 2};
    CRtpSink sink{1, 88200, 2};
    // Both streams are put in one shape so that the same steps run on each. The lambdas hold
    // references to the locals above.
    const struct {
        const char* thread;
        std::function<streamStatus()> start;
        std::function<bool()> started;
        const char* line;  // the error line's form, its source line left out
    } streams[] = {
        {"rtpRxThread", [&] { return sink.startReceiver(sinkPort, 4410, 0, 44100.0, 44100.0); },
         [&] { return sink.started(); },
         "ERROR in CRtpSink::startReceiver\\(\\) - line [0-9]+: Unable to start RTP receive thread: Resource "
         "temporarily unavailable\n"},
        {"rtpTxThread", [&] { return source.startTransmitter("127.0.0.1", boundPort(listener.get()), 0); },
         [&] { return source.started(); },
         "ERROR in CRtpSource::startTransmitter\\(\\) - line [0-9]+: Unable to start RTP transmit thread: "
         "Resource temporarily unavailable\n"},
    };
    for (const auto& stream : streams) {
        SCOPED_TRACE(stream.thread);
        {
            // The refusal is meant for this block alone: it is in place before the start and gone
            // before the retry below. Checking refused() ties the failure to the thread and not
            // to, say, the address or port.
            refusingThreadStarter refuse = refusingThreadStarter::named(stream.thread);
            const capturedOutput printed = captureOutput([&] { EXPECT_EQ(stream.start(), streamFailed); });
            EXPECT_TRUE(refuse.refused());
            EXPECT_THAT(printed.out, testing::ContainsRegex(stream.line));
            EXPECT_FALSE(stream.started());
        }
        // The retry repeats the refused call with the same arguments, so a failed start must leave
        // nothing behind that blocks the next one.
        EXPECT_EQ(stream.start(), streamOk) << "a later start runs";
        EXPECT_TRUE(stream.started());
    }
    source.stopTransmitter();
    sink.stopReceiver();
}

}  // namespace
