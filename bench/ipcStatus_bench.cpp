// The round trip of one master/client message over the System V queues, and the cost of
// a commit and a read of the shared status area. Both touch machine state: run it through
// scripts/sandbox (scripts/sandbox build/release/bench/ipcStatus_bench).
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "services/ipcMsgQ_Mstr_Clnt.h"
#include "services/qmSharedMem.h"
#include "sandboxBenchMain.h"

namespace {

std::string keyDirectory;

// The client: echoes every message back under its own id until it gets a goodbye.
[[noreturn]] void echoClient() {
    msgQ_IO link("echo", keyDirectory.c_str(), 'A', 10000, 0, nullptr, nullptr);
    std::vector<uint8_t> message(10000 + ipcHeaderSize + ipcSpareBytes);
    for (;;) {
        const int32_t kind = link.cfgQueueGetMsg();
        if (kind == 0) continue;
        if (kind == IPC_REGISTRATION_GOODBYE) _exit(0);
        const int32_t length = link.ipcRxLength();
        memcpy(message.data() + ipcHeaderSize, link.ipcRxPayload(), static_cast<size_t>(length));
        link.ipcSendMsg(kind, link.rxQueue().value(), message.data(),
                        length + static_cast<int32_t>(ipcHeaderSize));
    }
}

void messageRoundTrip(benchmark::State& state) {
    msgQ_IO master("master", keyDirectory.c_str(), 'A', 10000, 1, nullptr, nullptr);
    const pid_t child = fork();
    if (child == 0) echoClient();
    while (master.cfgQueueGetMsg() != IPC_REGISTRATION_REQUEST) {
    }
    const int32_t client = master.ipcRxSender();
    const int32_t payload = static_cast<int32_t>(state.range(0));
    std::vector<uint8_t> message(static_cast<size_t>(payload) + ipcHeaderSize + ipcSpareBytes, 'x');
    for (auto _ : state) {
        master.ipcCopySendMsg(IPC_BINARY_DATA_RESP, 0, message.data(),
                              payload + static_cast<int32_t>(ipcHeaderSize), client);
        while (master.cfgQueueGetMsg() == 0) {
        }
    }
    master.ipcCopySendMsg(IPC_REGISTRATION_GOODBYE, 0, client);
    waitpid(child, nullptr, 0);
}
BENCHMARK(messageRoundTrip)->Arg(0)->Arg(1000)->Arg(8000);

void statusCommit(benchmark::State& state) {
    sharedStatusMem writer;
    writer.initSharedMem(nullptr, true);
    const int channel = static_cast<int>(state.range(0));
    std::vector<uint8_t> record(4097, 1);
    for (auto _ : state) {
        uint8_t* slot = nullptr;
        writer.shmNextWriteSlot(channel, &slot);
        memcpy(slot, record.data(), shmChannelShapes[channel].slotSize);
        writer.shmCommitWrite(channel);
    }
    writer.closeSharedMem();
}
BENCHMARK(statusCommit)->Arg(0)->Arg(7);

// A commit and the read that finds it (a read of a new slot costs the difference to
// statusCommit).
void statusCommitAndRead(benchmark::State& state) {
    sharedStatusMem writer;
    writer.initSharedMem(nullptr, true);
    sharedStatusMem reader;
    reader.initSharedMem(nullptr, false);
    const int channel = static_cast<int>(state.range(0));
    std::vector<uint8_t> record(4097);
    for (auto _ : state) {
        uint8_t* slot = nullptr;
        writer.shmNextWriteSlot(channel, &slot);
        memcpy(slot, record.data(), shmChannelShapes[channel].slotSize);
        writer.shmCommitWrite(channel);
        benchmark::DoNotOptimize(reader.shmReadNew(channel, record.data(), 4097));
    }
    writer.closeSharedMem();
}
BENCHMARK(statusCommitAndRead)->Arg(0)->Arg(7);

// The idle poll: nothing new on the channel.
void statusReadNothing(benchmark::State& state) {
    sharedStatusMem writer;
    writer.initSharedMem(nullptr, true);
    sharedStatusMem reader;
    reader.initSharedMem(nullptr, false);
    std::vector<uint8_t> record(4097);
    reader.shmReadNew(7, record.data(), 4097);
    for (auto _ : state) benchmark::DoNotOptimize(reader.shmReadNew(7, record.data(), 4097));
    writer.closeSharedMem();
}
BENCHMARK(statusReadNothing);

}  // namespace

int main(int argc, char** argv) {
    const std::string touches = std::string("message queues and ") + sharedStatusMem::objectName;
    return runSandboxBenchmarks(argc, argv, touches.c_str(), &keyDirectory);
}
