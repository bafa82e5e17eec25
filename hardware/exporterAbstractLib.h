// The card's audio capture object.
#pragma once

#include <cstdint>

class exporterAbstractLib {
public:
    // Requested transfer sizes of the analog and digital capture paths, as size codes
    // (1..7 for 64..4096 bytes) and in bytes; applied when the transfers are next set up.
    int32_t analogBlockCode = 6;
    int32_t digitalBlockCode = 6;
    int32_t analogBlockBytes = 2048;
    int32_t digitalBlockBytes = 2048;
};
