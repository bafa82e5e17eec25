// Figures of the RTP transmitter in real time on loopback: the spread of the gaps between
// packets (p50, p99, worst, against the nominal 256/44100 s) while the rings are kept fed,
// and the processor time the transmit thread takes while it has no audio at all.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <sys/socket.h>
#include <thread>
#include <vector>

#include "rtp/rtpSource.h"
#include "loopback.h"

using namespace audioStreamingSpace;

namespace {

constexpr double nominalGapUs = 256.0 * 1000000.0 / 44100.0;

double processCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

void keepFed(CRtpSource& source) {
    for (int channel = 0; channel < 2; ++channel) {
        int16_t* block = nullptr;
        const int32_t room = source.getWriteBlock(channel, &block);
        if (room > 0) source.writeAudioSamples(channel, static_cast<uint32_t>(room));
    }
}

void jitter(int seconds) {
    const uniqueFd listener = udpPeer();
    CRtpSource source{1, 88200, 2};
    source.startTransmitter("127.0.0.1", boundPort(listener.get()), 0);
    std::vector<double> gaps;
    auto last = std::chrono::steady_clock::time_point{};
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds + 1);
    uint8_t packet[1100];
    while (std::chrono::steady_clock::now() < end) {
        keepFed(source);
        if (!waitReadable(listener.get(), 2)) continue;
        if (recv(listener.get(), packet, sizeof packet, 0) != 1036) continue;
        const auto now = std::chrono::steady_clock::now();
        if (last != std::chrono::steady_clock::time_point{})
            gaps.push_back(std::chrono::duration<double, std::micro>(now - last).count() - nominalGapUs);
        last = now;
    }
    source.stopTransmitter();
    if (gaps.empty()) {
        std::printf("no packets arrived\n");
        return;
    }
    for (double& g : gaps) g = g < 0 ? -g : g;
    std::sort(gaps.begin(), gaps.end());
    std::printf("inter-packet jitter over %zu gaps: p50 %.1f us, p99 %.1f us, worst %.1f us (nominal gap %.1f us)\n",
                gaps.size(), gaps[gaps.size() / 2], gaps[gaps.size() * 99 / 100], gaps.back(), nominalGapUs);
}

void starvedCpu(int seconds) {
    CRtpSource source{1, 88200, 2};
    source.startTransmitter("127.0.0.1", 9, 0);
    // Past its first deadline the thread is late and has nothing to send.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    const double before = processCpuSeconds();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double used = processCpuSeconds() - before;
    source.stopTransmitter();
    std::printf("transmit thread while starved: %.2f%% of one core over %d s\n", 100.0 * used / seconds, seconds);
}

}  // namespace

int main() {
    jitter(5);
    starvedCpu(3);
    return 0;
}
