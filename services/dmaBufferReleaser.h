// The one card operation the memory manager needs: giving back a DMA buffer by its
// handle. The card object implements it; the manager holds it through this interface.
#pragma once

#include <cstdint>

class dmaBufferReleaser {
public:
    virtual ~dmaBufferReleaser() = default;
    // Releases the DMA buffer the handle names; returns 0.
    virtual int dmaFree(uint32_t handle) = 0;
};
