// The configuration items and the fault that the audio control reads and sets.
#pragma once

#include <cstdint>

namespace audioControlItems {

constexpr int32_t volumeAdjust = 3;       // dB, taken within -8..7
constexpr int32_t blendControl = 4;       // 0 none, 1 listener, 2 always, 3 automatic
constexpr int32_t monitorSource = 13;     // 0..6
constexpr int32_t monitorVolume = 14;     // dBFS of the test tone
constexpr int32_t muteAnalog = 25;
constexpr int32_t muteDigital = 26;
constexpr int32_t invertAnalog = 33;
constexpr int32_t invertDigital = 34;
constexpr int32_t toneFrequency = 38;     // Hz
constexpr int32_t toneChannels = 39;      // 0 both, 1 right only, 2 left only
constexpr int32_t headphoneVolume = 40;   // percent
constexpr int32_t rtpTxAddress = 73;
constexpr int32_t rtpTxPort = 74;
constexpr int32_t carrierConfig = 77;     // 4 AM hybrid, 5 AM all digital
constexpr int32_t diversityDelay = 125;   // seconds required
constexpr int32_t diversityRate = 126;    // ramp time per second of delay change
constexpr int32_t diversityEnable = 128;  // ramp up (1) or down (0)

constexpr int32_t faultDiversityRamping = 22;

}  // namespace audioControlItems
