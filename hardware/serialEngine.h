// The card's serial control engine as the card object sees it: the one place where the
// card's flash operations touch the hardware.
#pragma once

#include <cstdint>

// Devices on the engine's select lines.
constexpr int serialFlashDevice = 5;

class serialEngine {
public:
    // The engine's byte count field is ten bits wide.
    static constexpr int maxTransferBytes = 1023;

    virtual ~serialEngine() = default;

    // One transfer: sends count bytes of out to the device and stores the count bytes
    // received meanwhile in in. Returns 0, or a negative value when the transfer did not
    // complete (in is then left as it was).
    virtual int transfer(int device, const uint8_t* out, uint8_t* in, int count) = 0;
};
