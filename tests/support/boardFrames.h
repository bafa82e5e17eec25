// Frames as the interface board sends them, built here apart from the link and the
// simulated board: addresses 01 02, type, count, data, and the 16-bit check that brings
// the sum of every byte to zero.
#pragma once

#include <cstdint>
#include <vector>

inline std::vector<uint8_t> boardFrame(uint8_t type, std::vector<uint8_t> data) {
    std::vector<uint8_t> frame{0x01, 0x02, type, static_cast<uint8_t>(data.size())};
    frame.insert(frame.end(), data.begin(), data.end());
    unsigned sum = 0;
    for (uint8_t byte : frame) sum += byte;
    const unsigned check = (0x10000u - (sum & 0xFFFFu)) & 0xFFFFu;
    frame.push_back(static_cast<uint8_t>(check >> 8));
    frame.push_back(static_cast<uint8_t>(check & 0xFF));
    return frame;
}
