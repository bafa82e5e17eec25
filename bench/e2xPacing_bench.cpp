// Figures of the exciter link: how close to its target a timing message leaves against a
// sample counter that follows the clock at 44100 Hz (release count minus target, in
// samples), the CPU the wait uses per block, both at the normal policy and under the
// real-time policy the exciter link's thread asks for (when this process may have it),
// and the time to send a 15 KB packet as raw IPv4 fragments over loopback (needs the
// right to open raw sockets).
//   e2xPacing_bench [blocks]   (default 100 blocks, about 9 s)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "audioCounters.h"
#include "hardware/audioStatusRecord.h"
#include "links/e2xPacing.h"
#include "links/reverseUdpSender.h"
#include "osAbstraction/systemActions.h"
#include "osAbstraction/uniqueFd.h"
#include "services/nameTables.h"

namespace {

int64_t nowNs(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

template <typename T>
T percentile(std::vector<T> values, double p) {
    std::sort(values.begin(), values.end());
    const auto at = static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

void releaseError(int blocks, const char* policy) {
    // The first target lies 2000 samples ahead, the next ones a block apart.
    clockAudioCounter counter(e2xTargetOffset - 2000);
    e2xPacer pacer(&counter);
    std::vector<int32_t> errors;
    std::vector<double> cpuUs;
    for (int block = 0; block < blocks; ++block) {
        const int64_t cpuBefore = nowNs(CLOCK_THREAD_CPUTIME_ID);
        pacer.paceTimingMessage(static_cast<uint16_t>(block), [] { return false; });
        cardAudioStatus status{};
        uint32_t now = 0;
        counter.getAudioStatus(&status, &now, nullptr);
        cpuUs.push_back(static_cast<double>(nowNs(CLOCK_THREAD_CPUTIME_ID) - cpuBefore) / 1000.0);
        errors.push_back(counterDiff24(now, pacer.target()));
    }
    std::vector<int32_t> magnitudes(errors.size());
    std::transform(errors.begin(), errors.end(), magnitudes.begin(), [](int32_t e) { return e < 0 ? -e : e; });
    printf("%s: release error over %d blocks (samples): min %d, median %d, max %d, p99 of |error| %d\n", policy, blocks,
           *std::min_element(errors.begin(), errors.end()), percentile(errors, 0.5),
           *std::max_element(errors.begin(), errors.end()), percentile(magnitudes, 0.99));
    printf("%s: CPU of the wait per block (us): median %.0f, p99 %.0f (a block lasts %.0f us)\n", policy,
           percentile(cpuUs, 0.5),
           percentile(cpuUs, 0.99), 4096.0 * 1e6 / 44100.0);
}

void fragmentSend() {
    traceLevel quiet{-2};
    reverseUdpSender sender(&quiet, "lo");
    uniqueFd sink(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(sink.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t length = sizeof a;
    getsockname(sink.get(), reinterpret_cast<sockaddr*>(&a), &length);
    if (sender.openReverseUdpSocket(127, 0, 0, 1, ntohs(a.sin_port)) != 0) {
        printf("15 KB packet as fragments: no raw socket here\n");
        return;
    }
    std::vector<uint8_t> packet(15000, 0x5A);
    std::vector<uint8_t> drain(65536);
    std::vector<double> us;
    for (int i = 0; i < 2000; ++i) {
        const int64_t before = nowNs(CLOCK_MONOTONIC);
        if (sender.sendReverseUdp(packet.data(), static_cast<int32_t>(packet.size())) != 15000) break;
        us.push_back(static_cast<double>(nowNs(CLOCK_MONOTONIC) - before) / 1000.0);
        while (recv(sink.get(), drain.data(), drain.size(), MSG_DONTWAIT) > 0) {
        }
    }
    if (us.empty()) return;
    printf("15 KB packet as 11 fragments over loopback (us): median %.1f, p99 %.1f\n", percentile(us, 0.5),
           percentile(us, 0.99));
}

}  // namespace

int main(int argc, char** argv) {
    const int blocks = argc > 1 ? std::max(2, atoi(argv[1])) : 100;
    releaseError(blocks, "normal policy");
    const int refused = machine().useRealTimePolicy(e2xRealTimePriority);
    if (refused == 0) {
        releaseError(blocks, "real-time policy");
    } else {
        printf("real-time policy refused (%s)\n", strerror(refused));
    }
    fragmentSend();
    return 0;
}
