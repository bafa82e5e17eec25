// The DMA engines: per engine a queue of transfers handed in, the transfers programmed
// into its scatter-gather table and those finished, and the state machine that the card
// interrupt runs to refill one half of the table while the card works on the other.
#pragma once

#include <cstdint>

struct EE_DEVICE;

// One transfer: the bus address, its byte count and the caller's tag.
struct dmaTransferEntry {
    uint32_t address = 0;
    uint32_t count = 0;
    void* tag = nullptr;
};

constexpr int dmaRequestSlots = 16;   // at most 14 pending
constexpr int dmaTransferSlots = 48;
constexpr int dmaCompleteSlots = 80;
constexpr int dmaMaxPending = 13;     // a transfer is accepted while at most this many wait

struct DmaEngine {
    EE_DEVICE* dev = nullptr;
    uint32_t traceLevel = 0;
    int active = 0;
    int number = 0;
    dmaTransferEntry requestQueue[dmaRequestSlots];
    int reqHead = 0;
    int reqTail = 0;
    dmaTransferEntry transferTable[dmaTransferSlots];
    int xferHead = 0;
    int xferTail = 0;
    dmaTransferEntry completeTable[dmaCompleteSlots];
    int doneHead = 0;
    int doneTail = 0;
};

// The engine states, in the order the card's bits are tested.
enum class dmaEngineState : int {
    S1_RESET,             // in reset, nothing pending
    S2_RESET_DATA,        // in reset, transfers pending
    S3_IDLE,              // the card reports the engine idle
    S4_WORKING_LOW,       // the card works on the low half
    S5_WORKING_HIGH,      // the card works on the high half
    S6_DONE_HIGH_NODATA,  // the high half is done, nothing pending
    S7_DONE_HIGH,         // the high half is done, transfers pending
    S8_DONE_LOW_NODATA,   // the low half is done, nothing pending
    S9_DONE_LOW,          // the low half is done, transfers pending
    S10_INVALID,          // none of the above
};
const char* dmaStateName(dmaEngineState state);
dmaEngineState dmaState(const DmaEngine* engine, int pending, uint32_t status, uint32_t control);

int dma_init(DmaEngine* engine, EE_DEVICE* dev, int number, uint32_t traceLevel);
int dma_exit(DmaEngine* engine);
// Queues a transfer (address 0 only collects) and hands back the oldest finished one
// (zeros when none): 1 queued, 0 not queued, -1 engine not active. Takes the device mutex.
int dma_xfer(DmaEngine* engine, uint32_t address, uint32_t count, void* tag, uint32_t* doneAddress,
             uint32_t* doneCount, void** doneTag);
// Services the engine from the card interrupt: 0, or -1 when it is not active. With lock
// 0 the caller holds the device mutex.
int dma_isr(DmaEngine* engine, int lock);
int dmaPendingCount(const DmaEngine* engine);
// The engines of a device, created afresh (in reset, queues empty), and their release.
int eeInitDmaEngines(EE_DEVICE* dev);
void eeExitDmaEngines(EE_DEVICE* dev);
// Finished transfers not yet handed back, and the request queue's size; under the
// device mutex.
int dmaCompletedCount(DmaEngine* engine);
int dmaQueueSize(DmaEngine* engine);
