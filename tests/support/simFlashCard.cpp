// The card over a simulated flash chip, and the callers' write and read protocol.
#include "simFlashCard.h"

#include <gtest/gtest.h>

#include <random>

namespace {

// Builds a simulated card around a flash configuration and gives tests whole-region writes and
// reads through the card's own calls. The write loop works by the result of each call: a count
// moves it on, a zero moves the fake clock, and a negative value ends it.
simCardConfig withFlash(const spiNorFlashConfig& flash) {
    simCardConfig config;
    config.flash = flash;
    return config;
}

}  // namespace

// The members are built in the order the struct declares them, since kit takes the address of
// model and card works through kit.
simFlashCard::simFlashCard(const spiNorFlashConfig& config)
    : model(withFlash(config)), kit({&model}), card(kit), flash(model.flash()) {
    card.initializeSerialFlash();
}

int writeFlashRegion(exporterPciInterface& card, const fakeClock& clock, uint32_t address,
                     const std::vector<uint8_t>& data) {
    size_t done = 0;
    for (int calls = 0; calls < 10000000; ++calls) {
        const int result = card.writeSerialFlash(address + static_cast<uint32_t>(done),
                                                 data.data() + done,
                                                 static_cast<uint32_t>(data.size() - done));
        // Once done reaches the size, the call goes out again with length 0, and its negative
        // result ends the loop.
        if (result > 0) {
            done += static_cast<size_t>(result);
        } else if (result == 0) {
            clock.advanceUs(500);
        } else {
            return result;
        }
    }
    ADD_FAILURE() << "the write did not end";
    return -100;
}

std::vector<uint8_t> readFlashRegion(exporterPciInterface& card, uint32_t address, size_t length) {
    std::vector<uint8_t> data(length);
    size_t done = 0;
    while (done < length) {
        const int n = card.readSerialFlash(address + static_cast<uint32_t>(done), data.data() + done,
                                           static_cast<uint32_t>(length - done));
        EXPECT_GT(n, 0);
        EXPECT_LE(n, static_cast<int>(exporterPciInterface::maxFlashRead));
        // The bytes not read stay zero, and the vector keeps its full length.
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    return data;
}

std::vector<uint8_t> randomBytes(size_t length, unsigned seed) {
    std::mt19937 generator(seed);
    std::vector<uint8_t> data(length);
    for (uint8_t& b : data) b = static_cast<uint8_t>(generator());
    return data;
}
