// The core library's two paths: how long a record put into the input queue waits for its
// core call (the core thread passes every 500 us), and how many output records per second
// the routing moves into link packets. The exporter needs about 65 input records and 21.5
// exciter outputs a second.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <vector>

#include "coreIo.h"
#include "coreLink/eexCoreLib.h"
#include "recordingLinks.h"

namespace {

using steady = std::chrono::steady_clock;

constexpr uint32_t stampId = 0x04010001;
constexpr uint32_t burstId = 0x7F010001;
constexpr uint32_t burstRecords = 200;

int64_t nowNs() { return std::chrono::duration_cast<std::chrono::nanoseconds>(steady::now().time_since_epoch()).count(); }

// Notes when the core saw each stamped record; answers a burst trigger with exciter records.
struct benchCore {
    // Written on the core thread and polled by the benchmark thread, hence atomic. A negative
    // value means the stamped record has not been seen yet.
    std::atomic<int64_t> lastLatencyNs{-1};
    std::atomic<uint32_t> bursts{0};

    int call(EEXPX_IO_t* in, EEXPX_IO_t* out) {
        std::vector<coreMsg> records;
        coreIoBuilder reply(1);
        // Only the first record of a call is examined. A call without records, or with an id not
        // matched here, still answers with the empty reply built above.
        if (readCoreMessages(in, &records) && !records.empty()) {
            const coreMsg& m = records[0];
            if (m.msgId == stampId && m.body.size() == 8) {
                int64_t putNs = 0;
                memcpy(&putNs, m.body.data(), 8);
                lastLatencyNs = nowNs() - putNs;
            } else if (m.msgId == burstId) {
                for (uint32_t i = 0; i < burstRecords; ++i) reply.add(EEXPX_TO_EXCITER, 0x0F000002, std::vector<uint8_t>(32));
                // Counted before the reply is copied to the output area, so a thread that sees the
                // new count may still have to wait for the records themselves.
                ++bursts;
            }
        }
        const EEXPX_IO_t* io = reply.io();
        // The reply is local to this call, so its header and the bLen bytes after it are copied
        // into the caller's area before it goes away.
        memcpy(out, io, EEXPX_IO_HDR_SIZE + io->bLen);
        return 1;
    }
};

void inputToCoreCall(benchmark::State& state) {
    benchCore core;
    // The callback holds core by reference; core is declared first and so outlives the library
    // that calls it.
    eexCoreLib lib([&](EEXPX_IO_t* in, EEXPX_IO_t* out) { return core.call(in, out); });
    if (lib.init(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr) != 0) {
        state.SkipWithError("no core thread");
        return;
    }
    std::vector<double> latenciesUs;
    for (auto _ : state) {
        // Reset before the put, otherwise the previous iteration's latency would end the wait
        // below at once.
        core.lastLatencyNs = -1;
        const int64_t put = nowNs();
        std::vector<uint8_t> body(8);
        memcpy(body.data(), &put, 8);
        const coreRecord stamped(EEXPX_TO_EXCITER, stampId, body);
        lib.putInputMsg(stamped.msg(), true);
        const steady::time_point deadline = steady::now() + std::chrono::seconds(1);
        while (core.lastLatencyNs < 0 && steady::now() < deadline) {
        }
        latenciesUs.push_back(static_cast<double>(core.lastLatencyNs.load()) / 1000.0);
    }
    lib.stopCoreThread();
    std::sort(latenciesUs.begin(), latenciesUs.end());
    if (latenciesUs.empty()) return;
    state.counters["p50_us"] = latenciesUs[latenciesUs.size() / 2];
    // With 2000 sorted samples the median is index 1000 and the p99 index 1980.
    state.counters["p99_us"] = latenciesUs[latenciesUs.size() * 99 / 100];
}
BENCHMARK(inputToCoreCall)->Iterations(2000)->UseRealTime();

void routingThroughput(benchmark::State& state) {
    benchCore core;
    recordingLinks links(300);
    eexCoreLib lib([&](EEXPX_IO_t* in, EEXPX_IO_t* out) { return core.call(in, out); });
    if (lib.init(nullptr, nullptr, &links, nullptr, nullptr, nullptr) != 0) {
        state.SkipWithError("no core thread");
        return;
    }
    const coreRecord trigger(EEXPX_TO_EXCITER, burstId);
    // Sums only the time spent inside service(), leaving out the wait for the core call.
    steady::duration routing{};
    size_t routed = 0;
    for (auto _ : state) {
        // Read before the trigger is queued, so a core call that answers immediately still shows
        // as a change.
        const uint32_t before = core.bursts;
        lib.putInputMsg(trigger.msg(), true);
        const steady::time_point deadline = steady::now() + std::chrono::seconds(1);
        while (core.bursts == before && steady::now() < deadline) {
        }
        // The sent list keeps growing across iterations, so the target is a running total: 200
        // after the first burst, 400 after the second.
        const size_t target = routed + burstRecords;
        while (links.sent().size() < target && steady::now() < deadline) {
            const steady::time_point start = steady::now();
            lib.service();
            routing += steady::now() - start;
        }
        // Takes the count actually reached, so a burst cut short by the deadline does not raise
        // the next target.
        routed = links.sent().size();
    }
    lib.stopCoreThread();
    const double seconds = std::chrono::duration<double>(routing).count();
    state.counters["records_per_s"] = seconds > 0 ? static_cast<double>(routed) / seconds : 0;
}
BENCHMARK(routingThroughput)->Iterations(200)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
