// The main of a benchmark that creates message queues or shared memory: it refuses to run
// outside scripts/sandbox, gives the queues a fresh key directory under /mnt and removes
// them and the directory afterwards.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <unistd.h>

// touches: what the benchmark creates, for the refusal text. The queue ids are the
// master/client pair's ('A' and its inverse).
inline int runSandboxBenchmarks(int argc, char** argv, const char* touches, std::string* keyDirectory) {
    if (!getenv("QM_SANDBOX_INNER")) {
        fprintf(stderr, "This benchmark creates %s: run it through scripts/sandbox.\n", touches);
        return 1;
    }
    char pattern[] = "/mnt/qmbenchXXXXXX";
    if (!mkdtemp(pattern)) return 1;
    *keyDirectory = pattern;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (int id : {0x41, 0xBE}) {
        const int queue = msgget(static_cast<key_t>(static_cast<uint32_t>(ftok(pattern, id)) + 99u), 0);
        if (queue >= 0) msgctl(queue, IPC_RMID, nullptr);
    }
    rmdir(pattern);
    return 0;
}
