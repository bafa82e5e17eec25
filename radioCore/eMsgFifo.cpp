// Message rings of the multiplexer.
#include "radioCore/eMsgFifo.h"

#include "radioCore/bufferPool.h"
#include "radioCore/coreTrace.h"

namespace {

// Keeps the messages in order with a write index, a read index and a count. The count decides
// between full and empty, because the two indexes are equal in both cases.
constexpr char coreTraceSource[] = "smxtx";

// Index 199 goes back to 0.
uint8_t advance(uint8_t index) { return static_cast<uint8_t>(index + 1 == EMSG_FIFO_ITEMS ? 0 : index + 1); }

}  // namespace

int eMsgFifoPush(eMsgFifo_t* fifo, void* msg) {
    if (fifo->count >= EMSG_FIFO_ITEMS) {
        CORE_TRACE(CORE_LOG_ERROR, "local FIFO full, rIdx =%d wrIdx = %d", fifo->rdIdx, fifo->wrIdx);
        return 2;
    }
    // Reference 0 marks an empty place, so it is refused before the ring changes.
    const uint32_t ref = bp_bufRef(msg);
    if (ref == 0) return 2;
    fifo->item[fifo->wrIdx] = ref;
    fifo->wrIdx = advance(fifo->wrIdx);
    ++fifo->count;
    return 1;
}

int eMsgFifoPop(eMsgFifo_t* fifo, void** msg) {
    if (fifo->count == 0) {
        CORE_TRACE(CORE_LOG_ERROR, "FIFO empty");
        return 2;
    }
    *msg = bp_bufAt(fifo->item[fifo->rdIdx]);
    fifo->item[fifo->rdIdx] = 0;
    fifo->rdIdx = advance(fifo->rdIdx);
    --fifo->count;
    return 1;
}

void eMsgFifoFreeAll(eMsgFifo_t* fifo) {
    void* msg = nullptr;
    while (fifo->count != 0 && eMsgFifoPop(fifo, &msg) == 1) {
        if (msg) bp_freebuf(msg);
    }
}
