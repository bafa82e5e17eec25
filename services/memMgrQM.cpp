// The exporter's memory manager: DMA buffers of the card, granted and released.
#include "services/memMgrQM.h"

namespace {

constexpr const char* className = "DERIVED (memManagerMarovane)";

}  // namespace

int memMgrQM::grantMemory(memDescriptor* descriptor, int32_t size) {
    uint32_t physical = 0;
    void* user = nullptr;
    uint32_t handle = 0;
    // The size test runs before the cast, which would turn a negative size into a huge unsigned
    // one. A non-zero dmaMalloc result also takes the heap path.
    if (!card_ || size <= 0 || card_->dmaMalloc(static_cast<uint32_t>(size), &physical, &user, &handle) != 0) {
        return grantFromHeap(descriptor, size, className);
    }
    descriptor->memDescAttach(size, static_cast<uint8_t*>(user), physical, handle);
    QM_TRACE(traceLevel_, 4, "Memory granted. %i bytes in %s class\n", size, className);
    return 0;
}

// The handle alone names the memory to the card; the reference is ignored.
int memMgrQM::releaseMemory(int32_t, int32_t handle) {
    return card_ ? card_->dmaFree(static_cast<uint32_t>(handle)) : 0;
}
