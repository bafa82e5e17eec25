// What the configuration's flash manager needs of the card's serial flash. The card
// object implements it; the manager knows nothing else of the card.
#pragma once

#include <cstdint>

class serialFlashPort {
public:
    virtual ~serialFlashPort() = default;

    // Reads at most length bytes at the 24-bit address (a transfer's worth); returns
    // their number, or -1 when the transfer failed (nothing read).
    virtual int readSerialFlash(uint32_t address, uint8_t* destination, uint32_t length) = 0;

    // One step of a write, called on with the rest until it gives -1 for a size of 0:
    // bytes programmed (> 0); 0 when the flash is busy or a sector erase was just started
    // (call again); a negative error (-3 the flash reports a failure, -4 beyond the flash,
    // -5 off a page boundary, -6 write enable or protection stuck, -7 protected area).
    virtual int writeSerialFlash(uint32_t address, const uint8_t* source, uint32_t size) = 0;

    // Before every record write: forgets a started sector erase and clears the flash's
    // error state. 0, or the flash's status as an error (-3 failure bits stay set, -6 the
    // write enable latch cannot be set).
    virtual int resetSerialFlash() = 0;
};
