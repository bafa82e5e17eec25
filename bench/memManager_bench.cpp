// Hand-out and release of pooled buffers: the time of 10^6 get/release cycles and the
// heap allocations they make once the pools are warm (there should be none).
#include <chrono>
#include <cstdio>

#include "heapCounting.h"
#include "services/memMgrQM.h"

namespace {

// One cycle as the core request path uses the pool: a request and a response paired,
// the request cut into segments, then both given back together.
void cycle(memMgrQM& manager, int i) {
    static const int32_t lengths[] = {256, 0};
    memDescriptor* request = nullptr;
    memDescriptor* response = nullptr;
    manager.bufGetMinSize(&request, 100 + static_cast<uint32_t>(i % 900));
    manager.bufGetMinSize(&response, 2048);
    request->partner = response;
    response->partner = request;
    request->memDescSetSegments(1 + i % 3, 0, lengths);
    manager.memDescReleasePair(&request);
}

}  // namespace

int main() {
    constexpr int cycles = 1000000;
    memMgrQM manager;
    manager.createMemDesc(4, 1024);
    manager.createMemDesc(4, 4096);
    for (int i = 0; i < 1000; ++i) cycle(manager, i);

    const uint64_t before = heapNow().allocations;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < cycles; ++i) cycle(manager, i);
    const auto stop = std::chrono::steady_clock::now();
    const unsigned long long made = heapNow().allocations - before;

    const double ns = std::chrono::duration<double, std::nano>(stop - start).count();
    printf("memManager: %d get/release cycles (request+response pair, segments)\n", cycles);
    printf("  time per cycle: %.1f ns\n", ns / cycles);
    printf("  heap allocations after warm-up: %llu\n", made);
    return made == 0 ? 0 : 1;
}
