// The exporter's memory manager: heap buffers, and DMA buffers released through the card.
#include "services/memMgrQM.h"

int memMgrQM::grantMemory(memDescriptor* descriptor, int32_t size) {
    descriptor->memDescAttachHeap(size);
    if (descriptor->memDescSize() > 0)
        QM_TRACE(traceLevel_, 4, "Memory granted. %i bytes in DERIVED (memManagerMarovane) class\n", size);
    return 0;
}

int memMgrQM::releaseMemory(int32_t, int32_t handle) {
    return card_ ? card_->dmaFree(static_cast<uint32_t>(handle)) : 0;
}
