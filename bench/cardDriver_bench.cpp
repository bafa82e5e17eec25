// The card driver's costs on the simulated card in manual time, both captures running:
// the interrupt handler's time per block (median and 99th percentile) and the cost of
// one dmaTransfer, with the heap blocks allocated on the transfer path (none expected).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "hardware/exporterPciInterface.h"
#include "hardware/sim/simPciKit.h"
#include "heapCounting.h"

namespace {

using clockType = std::chrono::steady_clock;

// Converts to a floating-point count, so parts of a microsecond are kept.
double microseconds(clockType::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

}  // namespace

int main() {
    simCard model;
    simPciKit kit({&model});
    exporterPciInterface card(kit);  // interrupts stay off: the handler runs here
    // One list of free blocks per capture, held as physical addresses; list s belongs to
    // engines[s].
    std::vector<uint32_t> free[2];
    for (auto& list : free) {
        for (int i = 0; i < 48; ++i) {
            uint32_t physical = 0, handle = 0;
            void* user = nullptr;
            card.dmaMalloc(cardAudio::blockBytes, &physical, &user, &handle);
            list.push_back(physical);
        }
    }
    card.configureCapture(1, 0, 1, 0);
    const int engines[2] = {0, 2};
    constexpr int blocks = 20000;
    std::vector<double> handlerUs;
    // Reserved up front so that the vector does not reallocate and copy itself during the run.
    handlerUs.reserve(blocks);
    double transferUs = 0;
    uint64_t transfers = 0;
    uint64_t allocations = 0;
    for (int b = 0; b < blocks; ++b) {
        for (int s = 0; s < 2; ++s) {
            uint32_t address = 0, count = 0;
            void* tag = nullptr;
            const uint64_t heapBefore = heapAllocations.load();
            const auto start = clockType::now();
            int calls = 0;
            // The emptiness test must come first, because back() on an empty vector is undefined.
            // The block is only looked at here and leaves the list once the call has returned 1,
            // so a refused block stays available.
            while (!free[s].empty() && card.dmaTransfer(engines[s], free[s].back(), cardAudio::blockBytes, nullptr,
                                                        &address, &count, &tag) == 1) {
                free[s].pop_back();
                ++calls;
                // A nonzero address is a block coming back from the engine. Popping keeps the
                // vector's capacity, so putting blocks back does not allocate while the list holds
                // no more than its first 48.
                if (address) free[s].push_back(address);
            }
            // Address and length 0 offer no new block; these calls only collect blocks until none
            // comes back. At least one such call is made per round, and it counts towards the
            // average.
            do {
                card.dmaTransfer(engines[s], 0, 0, nullptr, &address, &count, &tag);
                ++calls;
                if (address) free[s].push_back(address);
            } while (address);
            // The time spans both loops, list handling included, and is divided by the number of
            // calls at the end.
            transferUs += microseconds(clockType::now() - start);
            transfers += static_cast<uint64_t>(calls);
            allocations += heapAllocations.load() - heapBefore;
        }
        // The model advances only after both engines have been offered blocks, and the handler is
        // then called directly on this thread, so its time holds no wake-up delay.
        model.advanceSamples(cardAudio::samplesPerBlock);
        const auto start = clockType::now();
        card.interruptHandler();
        handlerUs.push_back(microseconds(clockType::now() - start));
    }
    // The percentiles are read by position: of 20000 sorted times, entry 10000 is the median and
    // entry 19800 the 99th percentile.
    std::sort(handlerUs.begin(), handlerUs.end());
    std::printf("interrupt handler per block: median %.2f us, p99 %.2f us, max %.2f us (%d blocks)\n",
                handlerUs[handlerUs.size() / 2], handlerUs[handlerUs.size() * 99 / 100], handlerUs.back(), blocks);
    std::printf("dmaTransfer: %.3f us per call over %llu calls; heap blocks allocated on the path: %llu\n",
                transferUs / static_cast<double>(transfers), static_cast<unsigned long long>(transfers),
                static_cast<unsigned long long>(allocations));
    // The losses are only printed; the exit code is 0 whatever they are.
    const simCardCounters counters = model.counters();
    std::printf("capture losses: analog %llu, digital %llu\n",
                static_cast<unsigned long long>(counters.streams[0].captureLosses),
                static_cast<unsigned long long>(counters.streams[1].captureLosses));
    return 0;
}
