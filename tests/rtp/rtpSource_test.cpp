// The RTP transmitter against a loopback listener, stepped through its schedule on a
// manual clock: headers, payload, pacing one second behind the reference, starvation,
// re-targeting, addresses, a stream destroyed while running, and a stop that does not
// wait for the next packet's time.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <condition_variable>
#include <dirent.h>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <vector>

#include "osAbstraction/byteOrder.h"
#include "rtp/rtpSource.h"
#include "loopback.h"
#include "manualClock.h"

using namespace audioStreamingSpace;

namespace {

constexpr uint32_t ringLength = 88200;
constexpr int64_t startUs = 5000000;

// The deadline of the packet after `sent` frames, as the transmitter computes it.
int64_t deadlineUs(uint32_t sent) {
    return startUs + 1000000 + static_cast<int64_t>(static_cast<double>(sent) * 1000000.0 / 44100.0);
}

// Left sample n is n, right sample n is 0x8000 + n, stored in network order.
int16_t networkSample(uint32_t value) {
    uint8_t bytes[2];
    storeBe16(bytes, static_cast<uint16_t>(value));
    int16_t sample;
    memcpy(&sample, bytes, 2);
    return sample;
}

void feed(CRtpSource& source, uint32_t firstFrame, uint32_t frames) {
    for (int channel = 0; channel < 2; ++channel) {
        uint32_t done = 0;
        while (done < frames) {
            int16_t* block = nullptr;
            const int32_t room = source.getWriteBlock(channel, &block);
            ASSERT_GT(room, 0);
            const uint32_t n = std::min(frames - done, static_cast<uint32_t>(room));
            for (uint32_t i = 0; i < n; ++i)
                block[i] = networkSample((channel ? 0x8000u : 0u) + firstFrame + done + i);
            ASSERT_EQ(source.writeAudioSamples(channel, n), static_cast<int32_t>(n));
            done += n;
        }
    }
}

std::vector<uint8_t> receive(int fd) {
    std::vector<uint8_t> packet(2000);
    if (!waitReadable(fd, 5000)) return {};
    const ssize_t n = recv(fd, packet.data(), packet.size(), 0);
    packet.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return packet;
}

bool nothingWaiting(int fd) { return !waitReadable(fd, 0); }

void expectPacket(const std::vector<uint8_t>& p, bool marker, uint16_t sequence, uint32_t timestamp,
                  uint32_t firstFrame) {
    ASSERT_EQ(p.size(), 1036u);
    EXPECT_EQ(p[0], 0x80);
    EXPECT_EQ(p[1], marker ? 0x8A : 0x0A);
    EXPECT_EQ(loadBe16(&p[2]), sequence);
    EXPECT_EQ(loadBe32(&p[4]), timestamp);
    for (uint32_t f = 0; f < 256; ++f) {
        ASSERT_EQ(loadBe16(&p[12 + 4 * f]), static_cast<uint16_t>(firstFrame + f)) << f;
        ASSERT_EQ(loadBe16(&p[14 + 4 * f]), static_cast<uint16_t>(0x8000 + firstFrame + f)) << f;
    }
}

size_t threadCount() {
    size_t n = 0;
    DIR* tasks = opendir("/proc/self/task");
    while (dirent* entry = readdir(tasks))
        if (entry->d_name[0] != '.') ++n;
    closedir(tasks);
    return n;
}

class rtpSourceTest : public testing::Test {
protected:
    void TearDown() override {
        clock.runFree();
        if (source.started()) source.stopTransmitter();
    }

    // Moves the clock to the thread's wake-up and waits until it sleeps again.
    int64_t stepToWake() {
        const int64_t wake = clock.waitForSleeper();
        EXPECT_GE(wake, 0);
        clock.advanceUs(wake - clock.nowUs());
        return clock.waitForSleeper();
    }

    manualClock clock{startUs};
    uniqueFd listener = udpPeer();
    uint16_t port = boundPort(listener.get());
    CRtpSource source{1, ringLength, 2};
};

TEST_F(rtpSourceTest, sendsPacedPacketsOneSecondBehindWithMarkerSequenceAndTimestamp) {
    ASSERT_EQ(source.startTransmitter("127.0.0.1", port, 1234), 0);
    EXPECT_EQ(clock.waitForSleeper(), deadlineUs(0));
    feed(source, 0, 3 * 256);

    clock.advanceUs(deadlineUs(0) - 1 - clock.nowUs());
    EXPECT_TRUE(nothingWaiting(listener.get()));
    for (uint32_t k = 0; k < 3; ++k) {
        EXPECT_EQ(stepToWake(), deadlineUs((k + 1) * 256)) << k;
        expectPacket(receive(listener.get()), k == 0, static_cast<uint16_t>(k), k * 256, k * 256);
        EXPECT_TRUE(nothingWaiting(listener.get()));
    }

    char status[256];
    source.printTransmitterStatus(status, sizeof status);
    EXPECT_EQ(std::string(status),
              "RTP Transmitter Status:\n"
              "  Reference:                   1234 @         5.000000\n"
              "  Current:                     2002 @         6.011609\n"
              "  Buffer:                 0 0\n");
}

// Short of audio the thread lets go of its lock and waits a millisecond between looks,
// then catches up with its schedule back to back.
TEST_F(rtpSourceTest, waitsAMillisecondUnlockedWhileStarvedThenCatchesUp) {
    ASSERT_EQ(source.startTransmitter("127.0.0.1", port, 0), 0);
    const int64_t first = clock.waitForSleeper();
    clock.advanceUs(first + 20000 - clock.nowUs());  // 20 ms late, nothing to send
    for (int look = 0; look < 5; ++look) {
        const int64_t wake = clock.waitForSleeper();
        EXPECT_EQ(wake - clock.nowUs(), 1000);
        // A ring operation goes through while the thread waits.
        int16_t* block = nullptr;
        EXPECT_GT(source.getWriteBlock(0, &block), 0);
        clock.advanceUs(wake - clock.nowUs());
    }
    EXPECT_TRUE(nothingWaiting(listener.get()));

    // 26 ms late: the five packets due by now leave at once, the sixth on its schedule.
    const int64_t starvedWake = clock.waitForSleeper();
    feed(source, 0, 8 * 256);
    clock.advanceUs(starvedWake - clock.nowUs());
    ASSERT_EQ(clock.nowUs(), deadlineUs(0) + 26000);
    for (uint32_t k = 0; k < 5; ++k)
        expectPacket(receive(listener.get()), k == 0, static_cast<uint16_t>(k), k * 256, k * 256);
    EXPECT_EQ(clock.waitForSleeper(), deadlineUs(5 * 256));
    EXPECT_TRUE(nothingWaiting(listener.get()));
}

TEST_F(rtpSourceTest, newDestinationRestartsSequenceAndTimestampWithMarker) {
    ASSERT_EQ(source.startTransmitter("127.0.0.1", port, 0), 0);
    feed(source, 0, 4 * 256);
    stepToWake();
    stepToWake();
    expectPacket(receive(listener.get()), true, 0, 0, 0);
    expectPacket(receive(listener.get()), false, 1, 256, 256);

    const uniqueFd other = udpPeer();
    ASSERT_EQ(source.setDestination("127.0.0.1", boundPort(other.get())), 0);
    stepToWake();
    expectPacket(receive(other.get()), true, 0, 0, 512);
    stepToWake();
    expectPacket(receive(other.get()), false, 1, 256, 768);
    EXPECT_TRUE(nothingWaiting(listener.get()));
}

// Without a usable address nothing leaves, yet the rings drain on schedule.
TEST_F(rtpSourceTest, destinationsWithoutSocketSendNothingButDrain) {
    struct destinationCase {
        const char* text;
        streamStatus status;
        const char* message;
    };
    const destinationCase cases[] = {
        {"0.0.0.0", 0, "Setting new destination for RTP socket (0.0.0.0:"},
        {"127.0.0", -1, "Unable to start resolve destination of 127.0.0\n"},
        {"loopback", -1, "Unable to start resolve destination of loopback\n"},
        {"383.0.0.1", -1, "Unable to start resolve destination of 383.0.0.1\n"},
    };
    ASSERT_EQ(source.startTransmitter("127.0.0.1", port, 0), 0);
    uint32_t frame = 0;
    for (const destinationCase& c : cases) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(source.setDestination(c.text, port), c.status) << c.text;
        EXPECT_NE(testing::internal::GetCapturedStdout().find(c.message), std::string::npos) << c.text;
        feed(source, frame, 256);
        stepToWake();
        frame += 256;
        char status[256];
        source.printTransmitterStatus(status, sizeof status);
        EXPECT_NE(std::string(status).find("Buffer:                 0 0\n"), std::string::npos) << c.text;
        EXPECT_TRUE(nothingWaiting(listener.get())) << c.text;
    }
    // A valid address afterwards carries on with a fresh sequence.
    ASSERT_EQ(source.setDestination("127.0.0.1", port), 0);
    feed(source, frame, 256);
    stepToWake();
    expectPacket(receive(listener.get()), true, 0, 0, frame);
}

TEST_F(rtpSourceTest, secondStartIsIgnoredAndStopEndsTheThread) {
    const size_t before = threadCount();
    ASSERT_EQ(source.startTransmitter("127.0.0.1", port, 0), 0);
    clock.waitForSleeper();
    EXPECT_EQ(threadCount(), before + 1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(source.startTransmitter("127.0.0.1", port, 0), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "RTP transmission has already been started ... ignoring\n");
    EXPECT_EQ(threadCount(), before + 1);
    clock.runFree();
    EXPECT_EQ(source.stopTransmitter(), 0);
    EXPECT_EQ(threadCount(), before);
}

// A transmitter destroyed while it runs takes its thread with it.
TEST_F(rtpSourceTest, destroyingARunningStreamJoinsItsThread) {
    const size_t before = threadCount();
    auto running = std::make_unique<CRtpSource>(1, ringLength, 2);
    ASSERT_EQ(running->startTransmitter("127.0.0.1", port, 0), 0);
    feed(*running, 0, 8 * 256);
    clock.runFree();
    running.reset();
    EXPECT_EQ(threadCount(), before);
}

// Time that stands still: a thread that sleeps on it sleeps until the clock lets go, and
// one that waits for work waits for its signal alone. Installed for its life.
class stillClock final : public clockSource {
public:
    stillClock() { setClockSource(this); }
    ~stillClock() override {
        letGo();
        setClockSource(nullptr);
    }
    timespec monotonic() const override { return timespecOfUs(startUs); }
    timeval wall() const override { return timevalOfUs(startUs); }
    void sleepUs(int64_t) const override {
        std::unique_lock<std::mutex> hold(lock_);
        waiting_ = true;
        changed_.notify_all();
        changed_.wait(hold, [&] { return free_; });
    }
    void waitForWork(const wakeSignal& signal, int64_t, int64_t, const int* descriptors, size_t count) const override {
        {
            std::lock_guard<std::mutex> hold(lock_);
            waiting_ = true;
            changed_.notify_all();
        }
        signal.wait(-1, descriptors, count);
    }
    // True once a thread sleeps or waits on the clock (at most twenty seconds, real time).
    bool waiter() const {
        std::unique_lock<std::mutex> hold(lock_);
        return changed_.wait_for(hold, std::chrono::seconds(20), [&] { return waiting_; });
    }
    void letGo() {
        std::lock_guard<std::mutex> hold(lock_);
        free_ = true;
        changed_.notify_all();
    }

private:
    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    mutable bool waiting_ = false;
    bool free_ = false;
};

// The first packet is a second away, which on this clock never comes: the stop ends the
// wait for it (a SIGTERM soon after the start does not wait out the latency).
TEST(rtpSourceStop, endsTheWaitForTheNextPacketsTime) {
    stillClock clock;
    const uniqueFd listener = udpPeer();
    CRtpSource source{1, ringLength, 2};
    ASSERT_EQ(source.startTransmitter("127.0.0.1", boundPort(listener.get()), 0), 0);
    ASSERT_TRUE(clock.waiter());
    std::future<streamStatus> stopped = std::async(std::launch::async, [&] { return source.stopTransmitter(); });
    const bool ended = stopped.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    clock.letGo();
    EXPECT_TRUE(ended) << "the stop waited for the packet's time";
    EXPECT_EQ(stopped.get(), 0);
}

}  // namespace
