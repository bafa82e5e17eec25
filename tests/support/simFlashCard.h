// A card object over a simulated card, whose flash chip it reaches through the card's
// registers, and the callers' protocol for writing and reading a region of the flash.
#pragma once

#include <cstdint>
#include <vector>

#include "fakeClock.h"
#include "hardware/exporterPciInterface.h"
#include "hardware/sim/simCard.h"
#include "hardware/sim/simPciKit.h"

// Started as the card starts: identification, then the flash errors cleared.
struct simFlashCard {
    explicit simFlashCard(const spiNorFlashConfig& config = {});
    simCard model;
    simPciKit kit;
    exporterPciInterface card;
    spiNorFlash& flash;
};

// Writes data with the callers' protocol: the same call until it gives a count, then on
// from there, and a last call with nothing left; after each 0 the clock moves 500 us.
// Returns the last result: -1 when all went well, else the error.
int writeFlashRegion(exporterPciInterface& card, const fakeClock& clock, uint32_t address,
                     const std::vector<uint8_t>& data);
// Reads length bytes piece by piece; a piece larger than a read allows is a test failure.
std::vector<uint8_t> readFlashRegion(exporterPciInterface& card, uint32_t address, size_t length);
// Pseudo-random bytes, the same for the same seed.
std::vector<uint8_t> randomBytes(size_t length, unsigned seed);
