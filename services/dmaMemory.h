// The card's DMA memory as the memory manager needs it: buffers the card can reach by
// their bus address, named by a handle, and their release. The card object implements
// it; the manager holds it through this interface.
#pragma once

#include <cstdint>

class dmaMemory {
public:
    virtual ~dmaMemory() = default;
    // A zeroed buffer of size bytes: its bus address, its address here and its handle.
    // 0, or negative when none can be had.
    virtual int dmaMalloc(uint32_t size, uint32_t* physical, void** user, uint32_t* handle) = 0;
    // Releases the DMA buffer the handle names; returns 0.
    virtual int dmaFree(uint32_t handle) = 0;
};
