// The exporter's memory manager: the base manager that can also hand DMA buffers back
// to the card.
#pragma once

#include "services/dmaBufferReleaser.h"
#include "services/memManagerBase.h"

class memMgrQM : public memManagerBase {
public:
    // The card, or null when the process has none.
    void memMgrSetPci(dmaBufferReleaser* card) { card_ = card; }

    int grantMemory(memDescriptor* descriptor, int32_t size) override;
    // The card's result for the handle, or 0 without a card.
    int releaseMemory(int32_t reference, int32_t handle) override;

private:
    dmaBufferReleaser* card_ = nullptr;
};
