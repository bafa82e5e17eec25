// The exporter's memory manager: heap buffers, and DMA buffers released through the card.
#include "services/memMgrQM.h"

int memMgrQM::grantMemory(memDescriptor* descriptor, int32_t size) {
    return grantFromHeap(descriptor, size, "DERIVED (memManagerMarovane)");
}

int memMgrQM::releaseMemory(int32_t, int32_t handle) {
    return card_ ? card_->dmaFree(static_cast<uint32_t>(handle)) : 0;
}
