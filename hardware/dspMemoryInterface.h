// The DSP's memory-interface and clock set-up that the host writes before it uses the
// DSP's external memory: the memory-interface registers, then the clock dividers written
// while the clock runs in bypass. The values belong to the DSP and are written unchanged.
#pragma once

#include <cstdint>

struct dspRegisterWrite {
    uint32_t address;
    uint32_t value;
};

namespace dspSetup {

constexpr dspRegisterWrite memoryInterface[] = {
    {0x01800000, 0x00003078}, {0x01800008, 0x00000030}, {0x01800004, 0x41A28A22},
    {0x01800010, 0x0000C041}, {0x01800014, 0x21010420}, {0x01800018, 0x53338000},
    {0x0180001C, 0x00000350}, {0x01800020, 0x000544A7},
};

// The clock's control word: bit 0 enables the multiplied clock, bit 3 resets it.
constexpr uint32_t clockControl = 0x01B7C100;
constexpr uint32_t clockEnable = 1u << 0;
constexpr uint32_t clockReset = 1u << 3;

constexpr dspRegisterWrite clockDividers[] = {
    {0x01B7C114, 0x8000}, {0x01B7C110, 0x0008}, {0x01B7C124, 0x8000},
    {0x01B7C120, 0x8003}, {0x01B7C11C, 0x8001}, {0x01B7C118, 0x8000},
};

}  // namespace dspSetup
