// Empties a FIFO of the core into copies of its elements, oldest first, as its reader
// would take them. Header-only.
#pragma once

#include <cstdint>
#include <vector>

#include "radioCore/stfifo.h"

inline std::vector<std::vector<uint8_t>> stfifoDrain(stfifo_t& fifo) {
    std::vector<std::vector<uint8_t>> elements;
    uint8_t* at = nullptr;
    uint32_t length = 0;
    while (stfifo_pop(&fifo, &at, &length) == 1) {
        elements.emplace_back(at, at + length);
        stfifo_free(&fifo);
    }
    return elements;
}
