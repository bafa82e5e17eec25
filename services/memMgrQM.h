// The exporter's memory manager: the base manager whose buffers are the card's DMA
// memory, so that the card's engines can move audio into and out of them, and which
// hands DMA buffers back to the card.
#pragma once

#include "services/dmaMemory.h"
#include "services/memManagerBase.h"

class memMgrQM : public memManagerBase {
public:
    // The card, or null when the process has none.
    void memMgrSetPci(dmaMemory* card) { card_ = card; }

    // DMA memory of the card; heap memory (bus address 0) without a card or when the
    // card has none to give.
    int grantMemory(memDescriptor* descriptor, int32_t size) override;
    // The card's result for the handle, or 0 without a card.
    int releaseMemory(int32_t reference, int32_t handle) override;

private:
    dmaMemory* card_ = nullptr;
};
