// The DMA engines' queues and their state machine over the scatter-gather halves.
#include "hardware/dmaHandler.h"

#include <cstdio>
#include <mutex>

#include "hardware/cardReport.h"
#include "hardware/ee_pci_lib.h"
#include "services/faultEpisode.h"

namespace {

// Feeds the card's DMA engines from software rings. dma_xfer puts a request into requestQueue,
// dma_isr moves it into the card's scatter-gather table and into transferTable, and once the card
// is through with that half of the table the entry goes to completeTable, from where a later
// dma_xfer returns it with its tag. Entries go in at a ring's head and out at its tail, so
// completions keep the order of the requests. The card works through the low and the high half in
// turn, and dmaState tells which one can be refilled. The device mutex guards rings and registers.
constexpr const char* sourceName = "dmaHandler";
// The half times 16 is its first table index: entries 0 to 15 are the low half, 16 to 31 the high
// one.
constexpr int lowHalf = 0;
constexpr int highHalf = 1;

// Indexed by the state's numeric value in dmaStateName, so the order must follow dmaEngineState.
constexpr const char* stateNames[] = {
    "S1_RESET",    "S2_RESET_DATA", "S3_IDLE",  "S4_WORKING_LOW", "S5_WORKING_HIGH", "S6_DONE_HIGH_NODATA",
    "S7_DONE_HIGH", "S8_DONE_LOW_NODATA", "S9_DONE_LOW", "S10_INVALID",
};

// Strictly greater: the messages tested with 8 need a trace level of 9.
bool traceAbove(const DmaEngine* engine, uint32_t level) { return engine->traceLevel > level; }

// 1 sets the bit, 0 clears it, and any other setting leaves it as read.
uint32_t applyBit(uint32_t value, uint32_t bit, int setting) {
    if (setting == 1) return value | bit;
    if (setting == 0) return value & ~bit;
    return value;
}

// Reads, changes and writes registers that all engines share, so it must run under the device
// mutex or another engine's bits could be lost. Flag B is the driver's answer to flag A: the
// handler sets it to 1 after dealing with the low half and to 0 after the high one, and dmaState
// takes unequal flags for a finished half.
void dmaSetControl(DmaEngine* engine, int reset, int run, int low, int high, int flagB) {
    EE_DEVICE* dev = engine->dev;
    const auto n = static_cast<uint32_t>(engine->number);
    const uint32_t status = applyBit(eeReadDmaStatus(dev), cardBit::engineFlagB(n), flagB);
    uint32_t control = eeReadDmaControl(dev);
    control = applyBit(control, cardBit::engineReset(n), reset);
    control = applyBit(control, cardBit::engineRun(n), run);
    control = applyBit(control, cardBit::engineLowArmed(n), low);
    control = applyBit(control, cardBit::engineHighArmed(n), high);
    // Status goes first, so that flag B is in place before the control write arms a half or
    // releases the reset.
    eeWriteDmaStatus(dev, status);
    eeWriteDmaControl(dev, control);
}

// Moves the oldest count requests into one half. The count may exceed neither the pending requests
// nor 16, and neither is checked here: index 16 of the low half would already be the first entry
// of the high one.
void programSgItems(DmaEngine* engine, int half, int count) {
    if (traceAbove(engine, 6)) {
        std::printf("DMA%d: %s(%d, %d, %d) enter\n", engine->number, "programSgItems", engine->number, half, count);
    }
    for (int i = 0; i < count; ++i) {
        const dmaTransferEntry& request = engine->requestQueue[engine->reqTail];
        if (traceAbove(engine, 7)) {
            std::printf("DMA%d: Programming SG item 0x%08x (%d Bytes)\n", engine->number,
                        request.address, static_cast<int>(request.count));
        }
        eeWriteSgEntry(engine->dev, engine->number, half * 16 + i, request.address, request.count);
        // The table entry holds only address and size; this copy keeps the tag and the order for
        // recoverSgEntries.
        engine->transferTable[engine->xferHead] = request;
        engine->reqTail = (engine->reqTail + 1) % dmaRequestSlots;
        engine->xferHead = (engine->xferHead + 1) % dmaTransferSlots;
        if (engine->xferHead == engine->xferTail) {
            cardError(sourceName, "programSgItems", "dma %d: transfer table overflow - shouldn't happen\n",
                      engine->number);
        }
    }
}

// Takes back one half in table order and pairs each entry with the oldest one in transferTable.
// That works only if the halves are recovered in the order in which they were programmed.
void recoverSgEntries(DmaEngine* engine, int half) {
    static constexpr const char* operation = "recoverSgEntries";
    if (traceAbove(engine, 6)) std::printf("DMA%d: %s(%d) enter\n", engine->number, operation, half);
    if (traceAbove(engine, 8)) eePrintSgTable(engine->dev, engine->number);
    faultEpisode& unexpected = engine->dev->unexpectedAddresses;
    unexpected.expire();
    for (int i = 0; i < 16; ++i) {
        int valid = 0;
        uint32_t address = 0;
        uint32_t count = 0;
        eeReadSgEntry(engine->dev, engine->number, half * 16 + i, &valid, &address, &count);
        // Cleared as soon as it is read, so recovering the same half again stops at its first
        // entry and completes nothing twice.
        eeWriteSgEntry(engine->dev, engine->number, half * 16 + i, 0, 0);
        // Address 0 ends a half that was only partly filled: with 6 entries programmed, the
        // seventh stops the loop. This is also why dma_xfer does not queue address 0.
        if (address == 0) break;
        if (engine->xferHead == engine->xferTail) {
            cardError(sourceName, operation, "transferTable is empty for dma %d\n", engine->number);
        }
        const dmaTransferEntry& oldest = engine->transferTable[engine->xferTail];
        // A machine that serves the interrupt late makes this in every recovery for as long
        // as it starves the exporter: the first of an episode is said in full, the rest
        // counted.
        if (oldest.address != address && unexpected.occurred(nullptr)) {
            cardError(sourceName, operation, "dma %d: unexpected address 0x%08x exp: 0x%08x %s\n", engine->number,
                      address, oldest.address, valid ? "valid" : "invalid");
        }
        if (oldest.count != count) {
            cardError(sourceName, operation, "dma %d: unexpected size 0x%08x exp: 0x%08x\n", engine->number, count,
                      oldest.count);
        }
        // The recorded entry is completed, not the values read from the card, because the tag
        // exists only there. A mismatch is reported but does not hold the entry back.
        engine->completeTable[engine->doneHead] = oldest;
        engine->xferTail = (engine->xferTail + 1) % dmaTransferSlots;
        engine->doneHead = (engine->doneHead + 1) % dmaCompleteSlots;
        if (engine->doneHead == engine->doneTail) {
            cardError(sourceName, operation, "dma %d: complete table overflow - shouldn't happen\n", engine->number);
        }
    }
}

}  // namespace

const char* dmaStateName(dmaEngineState state) { return stateNames[static_cast<int>(state)]; }

// Adding the slot count keeps the difference from going negative after a wrap: with 32 slots, head
// 2 and tail 30 it gives 4. It takes no lock, so callers that need a stable count hold the mutex.
int dmaPendingCount(const DmaEngine* engine) {
    return (engine->reqHead - engine->reqTail + dmaRequestSlots) % dmaRequestSlots;
}

// Reset outranks idle, and idle outranks the flags. Equal flags mean the card is still at work,
// unequal ones that a half is finished: A set, B clear and 3 requests pending is S9, and the
// handler's flag B of 1 then turns it into S5. The four flag combinations are all covered, so S10
// is only the starting value.
dmaEngineState dmaState(const DmaEngine* engine, int pending, uint32_t status, uint32_t control) {
    const auto n = static_cast<uint32_t>(engine->number);
    if (traceAbove(engine, 5)) {
        std::printf("DMA%d: dmaState(%d, %d, 0x%08x, 0x%08x): ", engine->number, engine->number, pending, status, control);
    }
    const bool a = (status & cardBit::engineFlagA(n)) != 0;
    const bool b = (status & cardBit::engineFlagB(n)) != 0;
    dmaEngineState state = dmaEngineState::S10_INVALID;
    if (control & cardBit::engineReset(n)) {
        state = pending == 0 ? dmaEngineState::S1_RESET : dmaEngineState::S2_RESET_DATA;
    } else if (status & cardBit::engineIdle(n)) {
        state = dmaEngineState::S3_IDLE;
    } else if (!a && !b) {
        state = dmaEngineState::S4_WORKING_LOW;
    } else if (a && b) {
        state = dmaEngineState::S5_WORKING_HIGH;
    } else if (!a && b) {
        state = pending == 0 ? dmaEngineState::S6_DONE_HIGH_NODATA : dmaEngineState::S7_DONE_HIGH;
    } else {
        state = pending == 0 ? dmaEngineState::S8_DONE_LOW_NODATA : dmaEngineState::S9_DONE_LOW;
    }
    if (traceAbove(engine, 4)) std::printf("%s\n", dmaStateName(state));
    return state;
}

// The engine must be zeroed or in use already, since its trace level and active mark are read
// before it is reset. It is left in reset; dma_xfer releases it once enough requests are waiting.
int dma_init(DmaEngine* engine, EE_DEVICE* dev, int number, uint32_t traceLevel) {
    if (traceAbove(engine, 8)) std::printf("DMA%d: %s enter\n", number, "dma_init");
    if (!dev) {
        cardError(sourceName, "dma_init", "no EE device\n");
        return -1;
    }
    if (engine->active) {
        cardError(sourceName, "dma_init", "DMA is already active\n");
        return -1;
    }
    *engine = DmaEngine{};
    engine->dev = dev;
    engine->number = number;
    engine->traceLevel = traceLevel;
    // The engine goes into reset before its table is cleared, so it is not working from the
    // entries meanwhile.
    eeWriteDmaControl(dev, eeReadDmaControl(dev) | cardBit::engineReset(static_cast<uint32_t>(number)));
    eeClearSgTable(dev, number);
    engine->active = 1;
    return 0;
}

// Only forgets the software state: the card's registers are not touched, and tags still in the
// rings are not handed back. No lock is taken.
int dma_exit(DmaEngine* engine) {
    if (traceAbove(engine, 8)) std::printf("DMA%d: %s enter\n", engine->number, "dma_exit");
    *engine = DmaEngine{};
    return 0;
}

// Does two independent things per call: it queues one request and hands back at most one completed
// transfer. The result speaks of the queueing alone, so a completion can come with 0, and address
// 0 just collects. With nothing completed the outputs get a default entry; an inactive engine
// leaves them unwritten.
int dma_xfer(DmaEngine* engine, uint32_t address, uint32_t count, void* tag, uint32_t* doneAddress,
             uint32_t* doneCount, void** doneTag) {
    if (traceAbove(engine, 8)) std::printf("DMA%d: %s enter (0x%08x %d B)\n", engine->number, "dma_xfer", address,
                                           static_cast<int>(count));
    if (!engine->active) {
        cardError(sourceName, "dma_xfer", "DMA not active\n");
        return -1;
    }
    EE_DEVICE* dev = engine->dev;
    std::lock_guard<pciKit::kitMutex> hold(dev->mutex);
    int result = 0;
    // Since the limit itself still passes, up to dmaMaxPending + 1 requests can wait.
    if (address != 0 && dmaPendingCount(engine) <= dmaMaxPending) {
        engine->requestQueue[engine->reqHead] = {address, count, tag};
        engine->reqHead = (engine->reqHead + 1) % dmaRequestSlots;
        result = 1;
    }
    dmaTransferEntry done;
    if (engine->doneHead != engine->doneTail) {
        done = engine->completeTable[engine->doneTail];
        engine->doneTail = (engine->doneTail + 1) % dmaCompleteSlots;
    }
    *doneAddress = done.address;
    *doneCount = done.count;
    *doneTag = done.tag;
    const auto n = static_cast<uint32_t>(engine->number);
    const uint32_t control = eeReadDmaControl(dev);
    // True only when the queue has been filled to its last permitted request, so a stopped engine
    // starts with a full supply for both halves.
    if (dmaPendingCount(engine) > dmaMaxPending && (control & cardBit::engineReset(n))) {
        // The card then reports the engine idle, and the interrupt path programs it.
        if (traceAbove(engine, 8)) std::printf("DMA%d: Releasing reset ...\n", engine->number);
        eeClearSgTable(dev, engine->number);
        if (traceAbove(engine, 8)) eePrintSgTable(dev, engine->number);
        eeWriteDmaControl(dev, control & ~(cardBit::engineReset(n) | cardBit::engineLowArmed(n) |
                                           cardBit::engineHighArmed(n)));
    }
    return result;
}

// Works the engine forward until there is nothing to do for now. A nonzero lock takes the device
// mutex here; with 0 the caller must hold it already.
int dma_isr(DmaEngine* engine, int lock) {
    if (traceAbove(engine, 8)) std::printf("DMA%d: %s enter\n", engine->number, "dma_isr");
    if (!engine->active) {
        cardError(sourceName, "dma_isr", "DMA not active\n");
        return -1;
    }
    EE_DEVICE* dev = engine->dev;
    std::unique_lock<pciKit::kitMutex> hold(dev->mutex, std::defer_lock);
    if (lock) hold.lock();
    if (traceAbove(engine, 4)) std::printf("DMA%d: DMA%d enter loop\n", engine->number, engine->number);
    for (;;) {
        // Read afresh in each round, because the step before has changed both the rings and the
        // registers.
        const int pending = dmaPendingCount(engine);
        const uint32_t control = eeReadDmaControl(dev);
        const uint32_t status = eeReadDmaStatus(dev);
        const dmaEngineState state = dmaState(engine, pending, status, control);
        if (state == dmaEngineState::S10_INVALID) {
            cardError(sourceName, "dma_isr", "Invalid DMA state %d\n", static_cast<int>(state));
            break;
        }
        // The resting states: in reset without requests, or busy in one of the halves. The other
        // valid states do a step and look again.
        if (state == dmaEngineState::S1_RESET || state == dmaEngineState::S4_WORKING_LOW ||
            state == dmaEngineState::S5_WORKING_HIGH) {
            break;
        }
        switch (state) {
        case dmaEngineState::S2_RESET_DATA: {
            eeClearSgTable(dev, engine->number);
            // The low half gets the larger share and is never empty: 11 pending make 6 and 5,
            // while 1 makes 1 and 0.
            const int low = pending / 2 + 1;
            programSgItems(engine, lowHalf, low);
            // Releases the reset with the low half armed before the high half is filled. Flag B is
            // 1 here and goes back to 0 below, which together with a clear flag A reads as working
            // on the low half.
            dmaSetControl(engine, 0, 1, 1, 0, 1);
            programSgItems(engine, highHalf, pending - low);
            dmaSetControl(engine, 0, 1, 0, 1, 0);
            break;
        }
        case dmaEngineState::S3_IDLE:
            // Low before high, as the S2 step programmed them, to match the order in
            // transferTable.
            recoverSgEntries(engine, lowHalf);
            recoverSgEntries(engine, highHalf);
            eeClearSgTable(dev, engine->number);
            // Back into reset, with the run bit set: the next round sees S2 and programs anew if
            // requests are waiting, otherwise S1, and the loop ends.
            dmaSetControl(engine, 1, 1, 0, 0, 0);
            break;
        case dmaEngineState::S6_DONE_HIGH_NODATA:
            recoverSgEntries(engine, highHalf);
            // Nothing to refill with, so neither half is armed, but flag B still answers for the
            // finished high half; otherwise the next round would find the same state again.
            dmaSetControl(engine, 0, 1, 0, 0, 0);
            break;
        case dmaEngineState::S7_DONE_HIGH:
            recoverSgEntries(engine, highHalf);
            // All waiting requests go into this one half, unlike the split at the start.
            programSgItems(engine, highHalf, pending);
            dmaSetControl(engine, 0, 1, 0, 1, 0);
            break;
        case dmaEngineState::S8_DONE_LOW_NODATA:
            recoverSgEntries(engine, lowHalf);
            dmaSetControl(engine, 0, 1, 0, 0, 1);
            break;
        // The mirror image of S7: the low half is refilled and flag B becomes 1.
        case dmaEngineState::S9_DONE_LOW:
            recoverSgEntries(engine, lowHalf);
            programSgItems(engine, lowHalf, pending);
            dmaSetControl(engine, 0, 1, 1, 0, 1);
            break;
        default: break;
        }
    }
    if (traceAbove(engine, 4)) std::printf("DMA%d: DMA%d exit loop\n", engine->number, engine->number);
    return 0;
}

// Needs an engine that has been through dma_init, since the mutex is reached through its device.
int dmaCompletedCount(DmaEngine* engine) {
    std::lock_guard<pciKit::kitMutex> hold(engine->dev->mutex);
    return (engine->doneHead - engine->doneTail + dmaCompleteSlots) % dmaCompleteSlots;
}

int dmaQueueSize(DmaEngine* engine) {
    std::lock_guard<pciKit::kitMutex> hold(engine->dev->mutex);
    // The number of slots in the request ring, not how many are taken.
    return dmaRequestSlots;
}

int eeInitDmaEngines(EE_DEVICE* dev) {
    eeWriteDmaStatus(dev, 0);
    eeWriteDmaControl(dev, 0xFFFF);
    if (eeTraceLevel() > 1) std::printf("Initializing DMA engines ...\n");
    // Drops the engines of an earlier initialization, so each pointer must be null or come from
    // here.
    eeExitDmaEngines(dev);
    int failed = 0;
    for (int n = 0; n < dmaEngineCount; ++n) {
        dev->engines[n] = new DmaEngine{};
        // A failure does not stop the loop: the other engines are still set up, and a single -1
        // makes the combined result -1.
        failed |= dma_init(dev->engines[n], dev, n, 0);
    }
    return failed;
}

void eeExitDmaEngines(EE_DEVICE* dev) {
    for (DmaEngine*& engine : dev->engines) {
        delete engine;
        // Nulled so that a second call deletes nothing twice; dma_exit is not called, and the
        // card's registers stay as they are.
        engine = nullptr;
    }
}
