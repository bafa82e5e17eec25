// The serial control engine of a simulated card whose one wired device is its flash
// chip on device 5: the card object's flash operations reach the chip through it.
#pragma once

#include "hardware/serialEngine.h"

class spiNorFlash;

class simSerialEngine final : public serialEngine {
public:
    explicit simSerialEngine(spiNorFlash& flash) : flash_(flash) {}
    // Transfers to any other device, or longer than the engine's count field, fail.
    int transfer(int device, const uint8_t* out, uint8_t* in, int count) override;

private:
    spiNorFlash& flash_;
};
