// The serial flash parts the card may carry, by their identification.
#pragma once

#include <cstdint>

struct serialFlashPart {
    uint32_t id;         // the three bytes of the identification command's answer
    uint32_t sizeBytes;
};

constexpr serialFlashPart serialFlashParts[] = {
    {0x202015, 0x200000},
    {0x898911, 0x200000},
    {0x898912, 0x400000},
    {0x898913, 0x800000},
};

// The size of the part with this identification, or 0 for a part not listed.
constexpr uint32_t serialFlashSizeForId(uint32_t id) {
    for (const serialFlashPart& part : serialFlashParts) {
        if (part.id == id) return part.sizeBytes;
    }
    return 0;
}
