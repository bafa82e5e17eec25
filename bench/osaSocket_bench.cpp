// Loopback UDP receive through the OS abstraction: datagrams per second and bytes per
// second for a few sizes (each iteration sends one datagram and reads it back out of the
// receive ring), and the heap allocations per packet once the socket is open (the ring
// is allocated at open, so the figure should be 0).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "heapCounting.h"
#include "osAbstraction/osaSocket.h"

namespace {

void udpReceive(benchmark::State& state) {
    const auto size = static_cast<size_t>(state.range(0));
    sockObject rx{};
    rx.type = OSA_UDP_RECEIVE;
    if (osaSockOpen(&rx) != OSA_OK) {
        state.SkipWithError("cannot open the receive socket");
        return;
    }
    sockaddr_in to{};
    socklen_t length = sizeof to;
    getsockname(osaGetFileDescriptor(&rx), reinterpret_cast<sockaddr*>(&to), &length);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int tx = socket(AF_INET, SOCK_DGRAM, 0);
    std::vector<char> payload(size, 'p');
    std::vector<char> buffer(size);

    const uint64_t before = heapNow().allocations;
    int64_t packets = 0;
    for (auto _ : state) {
        sendto(tx, payload.data(), size, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        while (osaSockRead(&rx, buffer.data(), static_cast<int32_t>(size)) == 0) {
        }
        ++packets;
    }
    const uint64_t during = heapNow().allocations - before;

    state.SetItemsProcessed(packets);
    state.SetBytesProcessed(packets * static_cast<int64_t>(size));
    state.counters["allocsPerPacket"] = packets ? static_cast<double>(during) / static_cast<double>(packets) : 0;
    close(tx);
    osaSockClose(&rx);
}
BENCHMARK(udpReceive)->Arg(64)->Arg(1036)->Arg(8192);

}  // namespace

BENCHMARK_MAIN();
