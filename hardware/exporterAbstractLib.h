// The card's audio capture object, which also carries the core request transaction.
#pragma once

#include <cstdint>

#include "hardware/coreTransaction.h"

class exporterAbstractLib : public coreTransaction {
public:
    // The second stage of the card's start: the transaction is idle.
    int initPciStage2() {
        initTransaction();
        return 0;
    }

    // Requested transfer sizes of the analog and digital capture paths, as size codes
    // (1..7 for 64..4096 bytes) and in bytes; applied when the transfers are next set up.
    int32_t analogBlockCode = 6;
    int32_t digitalBlockCode = 6;
    int32_t analogBlockBytes = 2048;
    int32_t digitalBlockBytes = 2048;
};
