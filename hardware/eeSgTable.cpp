// The engines' scatter-gather tables in the card's memory space, and the polled engine
// helpers for callers that keep their own lists.
#include <cstdio>

#include "hardware/dmaHandler.h"
#include "hardware/ee_pci_lib.h"
#include "services/clock.h"

namespace {

uint32_t entryOffset(int engine, int entry) {
    return cardRegister::sgEntryOffset(static_cast<uint32_t>(engine), static_cast<uint32_t>(entry));
}

// Prints the entries of one half up to and including the first empty one.
void printHalf(EE_DEVICE* dev, int engine, int first, const char* label) {
    for (int i = first; i < first + static_cast<int>(cardRegister::sgEntriesPerHalf); ++i) {
        int valid = 0;
        uint32_t address = 0;
        uint32_t count = 0;
        eeReadSgEntry(dev, engine, i, &valid, &address, &count);
        std::printf("  %s %2d:  %s 0x%08x 0x%05x bytes\n", label, i, valid ? "V" : "I", address, count);
        if (address == 0 || !valid) break;
    }
}

}  // namespace

void eeClearSgTable(EE_DEVICE* dev, int engine) {
    for (int i = 0; i < static_cast<int>(cardRegister::sgEntriesPerEngine); ++i) eeWriteSgEntry(dev, engine, i, 0, 0);
}

void eeWriteSgEntry(EE_DEVICE* dev, int engine, int entry, uint32_t address, uint32_t count) {
    const uint32_t valid = address != 0 && count != 0 ? cardRegister::sgValid : 0;
    eeWriteRegister(dev, entryOffset(engine, entry), valid | (count & cardRegister::sgCountMask));
    eeWriteRegister(dev, entryOffset(engine, entry) + 4, address);
}

void eeReadSgEntry(EE_DEVICE* dev, int engine, int entry, int* valid, uint32_t* address, uint32_t* count) {
    const uint32_t word0 = eeReadRegister(dev, entryOffset(engine, entry));
    *valid = (word0 & cardRegister::sgValid) != 0;
    *count = word0 & cardRegister::sgCountMask;
    *address = eeReadRegister(dev, entryOffset(engine, entry) + 4);
}

void eePrintSgTable(EE_DEVICE* dev, int engine) {
    std::printf("Scatter Gather Table for DMA%d\n", engine);
    printHalf(dev, engine, 0, "L");
    printHalf(dev, engine, static_cast<int>(cardRegister::sgEntriesPerHalf), "U");
}

int eeWaitDmaIdle(EE_DEVICE* dev, int engine, int64_t timeoutUs) {
    const int64_t start = wallUs();
    const uint32_t idle = cardBit::engineIdle(static_cast<uint32_t>(engine));
    while ((eeReadDmaStatus(dev) & idle) == 0) {
        if (wallUs() - start > timeoutUs) return -1;
    }
    return 0;
}

void eeStartDmaEngine(EE_DEVICE* dev, int engine) {
    const auto n = static_cast<uint32_t>(engine);
    eeClearSgTable(dev, engine);
    eeWriteDmaStatus(dev, eeReadDmaStatus(dev) & ~cardBit::engineFlagB(n));
    eeWriteDmaControl(dev, eeReadDmaControl(dev) | cardBit::engineReset(n));
    dev->activeEngines |= 1u << n;
}

void eeStopDmaEngine(EE_DEVICE* dev, int engine) {
    const auto n = static_cast<uint32_t>(engine);
    eeWriteDmaStatus(dev, eeReadDmaStatus(dev) & ~cardBit::engineFlagB(n));
    eeWriteDmaControl(dev, eeReadDmaControl(dev) | cardBit::engineReset(n));
    dev->activeEngines &= ~(1u << n);
}

// One polled pass over an engine whose lists the caller keeps: finished entries of the
// half the card left are given back in the out lists and that half is refilled from the
// caller's lists. Returns the number of entries given back, or -1.
int ee_ServiceDMA(EE_DEVICE* dev, int engine, const uint32_t* addresses, const uint32_t* counts,
                  uint32_t* doneAddresses, uint32_t* doneCounts) {
    if (engine < 0 || engine >= dmaEngineCount) {
        eeLibError("Invalid DMA number (%d)\n", engine);
        return -1;
    }
    if (!addresses || !counts || !doneAddresses || !doneCounts) {
        eeLibError("Must provide scater gather list pointers\n");
        return -1;
    }
    const auto n = static_cast<uint32_t>(engine);
    const bool trace = eeTraceLevel() > 2;
    if (trace) {
        for (int i = 0; i < 16; ++i) std::printf("I DMA%d:  %d: 0x%08x %05x\n", engine, i, addresses[i], counts[i]);
    }
    const uint32_t status = eeReadDmaStatus(dev);
    const bool a = (status & cardBit::engineFlagA(n)) != 0;
    const bool b = (status & cardBit::engineFlagB(n)) != 0;
    if (a == b) return 0;  // the card is still working on a half
    const int half = a ? 0 : 1;  // (1, 0): low half done; (0, 1): high half done
    int given = 0;
    for (int i = 0; i < 16; ++i) {
        int valid = 0;
        eeReadSgEntry(dev, engine, half * 16 + i, &valid, &doneAddresses[i], &doneCounts[i]);
        if (trace) {
            std::printf("%s DMA%d:  %d: 0x%08x %05x\n", half ? "U" : "L", engine, i, doneAddresses[i], doneCounts[i]);
        }
        if (doneAddresses[i] != 0) ++given;
        eeWriteSgEntry(dev, engine, half * 16 + i, addresses[i], counts[i]);
    }
    const uint32_t armed = half ? cardBit::engineHighArmed(n) : cardBit::engineLowArmed(n);
    eeWriteDmaStatus(dev, a ? status | cardBit::engineFlagB(n) : status & ~cardBit::engineFlagB(n));
    eeWriteDmaControl(dev, eeReadDmaControl(dev) | armed | cardBit::engineRun(n));
    return given;
}
