// Multiplexer set-up for tests.
#include "smxSetup.h"

#include <gtest/gtest.h>

#include <cstring>

#include "radioCore/bufferPool.h"

// Prepares multiplexer tests: an INIT image with its channels filled in, a zeroed instance record
// from the core's pools, and helpers for message bytes. Each channel gets an active byte and a
// pair of words 8 bytes apart, so channel 3 has its mps at offset 24 and its aas at 28.
coreInitImage smxImage(uint32_t cfg, const std::vector<smxChanAlloc>& channels, int32_t delay) {
    coreInitImage image;
    image.u32(coreInitImage::CORE_CFG, cfg).u32(coreInitImage::SMX_DELAY, static_cast<uint32_t>(delay));
    for (const smxChanAlloc& c : channels) {
        image.byte(coreInitImage::SMX_ACT + static_cast<uint32_t>(c.chan), 1);
        image.u32(coreInitImage::SMX_CFG + 8 * static_cast<uint32_t>(c.chan), static_cast<uint32_t>(c.mps));
        image.u32(coreInitImage::SMX_CFG + 8 * static_cast<uint32_t>(c.chan) + 4, static_cast<uint32_t>(c.aas));
    }
    return image;
}

corePoolState::corePoolState() {
    EXPECT_EQ(BP_init(), 1);
    state = static_cast<eexpxState_t*>(bp_malloc(sizeof(eexpxState_t)));
    EXPECT_NE(state, nullptr);
    if (state) memset(static_cast<void*>(state), 0, sizeof *state);
}

// The record is not freed by itself; state must not be used after this.
corePoolState::~corePoolState() { bp_close(); }

std::vector<uint8_t> hexBytes(const std::string& hex) {
    std::vector<uint8_t> bytes;
    // A single digit left at the end is ignored.
    for (size_t i = 0; i + 1 < hex.size();) {
        if (hex[i] == ' ') {
            ++i;
            continue;
        }
        bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return bytes;
}

int32_t bodyWord(const std::vector<uint8_t>& body, size_t at) {
    int32_t v = 0;
    // A word that would run past the end reads as 0.
    if (at + 4 <= body.size()) memcpy(&v, body.data() + at, 4);
    return v;
}
