// The configuration master's service call on the exporter's main thread: an idle call,
// and the call that takes a client's subscription to all 311 items and answers it with
// their values. It creates message queues: run it through scripts/sandbox
// (scripts/sandbox build/release/bench/cfgProtocol_bench).
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "config/cfgPieceWriter.h"
#include "config/cfgQueueLink.h"
#include "config/videvi_config.h"
#include "sandboxBenchMain.h"

namespace {

std::string keyDirectory;
traceLevel quiet{0};
std::vector<uint8_t> subscription;  // built before any link opener is installed

// The master of the exporter's configuration, its queues keyed to the directory.
struct benchMaster {
    ErrTrcLog log;
    videvi_config cfg;
    benchMaster() {
        errTrcSetName(&log, (keyDirectory + "/qmMn.x").c_str());
        setCfgLinkOpener(openCfgQueueLink);
        cfg.activateItemsAll(&quiet, &log, generic_cfg::masterMode, "qmMn.x", nullptr, -1);
    }
};

// The subscription message of a client of the exporter's configuration: header room,
// the list and its zero, the spare bytes. Its configuration runs without a link.
std::vector<uint8_t> subscriptionMessage() {
    videvi_config client;
    client.context().bind(generic_cfg::clientMode, &quiet, nullptr);
    client.addAllConfigItems();
    std::vector<uint8_t> message;
    std::vector<char> buffer(cfgContext::bigBuffSize);
    cfgPieceWriter out(buffer.data(), cfgContext::bigBuffSize, cfgMaxPayload, true,
                       [&message](uint8_t* m, int32_t length) {
                           message.assign(m, m + length + 4);
                           return 0;
                       });
    client.subscriptions().subscriptionLines(out);
    out.finish();
    return message;
}

void idleService(benchmark::State& state) {
    benchMaster master;
    for (auto _ : state) benchmark::DoNotOptimize(master.cfg.serviceCfg(0, 0.0f));
}
BENCHMARK(idleService);

// Only the master's call is timed: the client's send and its reading of the answer are not.
void fullSubscription(benchmark::State& state) {
    benchMaster master;
    msgQ_IO client("qmCU.x", keyDirectory.c_str(), 'A', 10000, 0, &quiet, nullptr);
    while (master.cfg.serviceCfg(0, 0.0f) != IPC_REGISTRATION_REQUEST) {
    }
    while (client.cfgQueueGetMsg() != IPC_REGISTRATION_GRANT) {
    }
    std::vector<uint8_t> message = subscription;
    const int32_t length = static_cast<int32_t>(message.size()) - 4;
    int32_t answer = 0;
    for (auto _ : state) {
        client.ipcSendMsg(IPC_CONFIG_LIST, 0, message.data(), length);
        const auto start = std::chrono::steady_clock::now();
        const int kind = master.cfg.serviceCfg(0, 0.0f);
        const auto end = std::chrono::steady_clock::now();
        if (kind != IPC_CONFIG_LIST || client.cfgQueueGetMsg() != IPC_BINARY_DATA_RESP) {
            state.SkipWithError("no answer to the subscription");
            break;
        }
        answer = client.ipcRxLength();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
    state.counters["listBytes"] = length;
    state.counters["answerBytes"] = answer + 16;
}
BENCHMARK(fullSubscription)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    subscription = subscriptionMessage();
    return runSandboxBenchmarks(argc, argv, "message queues", &keyDirectory);
}
