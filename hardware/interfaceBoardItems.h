// The configuration items and faults the interface board link reads and writes, and the
// bits of the board's input and output words.
#pragma once

#include <cstdint>

namespace interfaceBoardItems {

constexpr int32_t useGpsTime = 17;
constexpr int32_t powerOffRequest = 49;
constexpr int32_t powerOffCommand = 50;
constexpr int32_t watchdogEnable = 65;
constexpr int32_t delayRequired = 125;   // seconds
constexpr int32_t delayIncrement = 127;  // microseconds
constexpr int32_t delayRampEnable = 128;
constexpr int32_t boardVersion = 312;    // version x 10

constexpr int32_t statusGroup = 0;
constexpr int32_t faultBypassSwitch = 15;
constexpr int32_t faultSoftwareBypass = 16;
constexpr int32_t faultDelayRamping = 22;

constexpr uint32_t inPower = 0x0008;
constexpr uint32_t inDelayDecrease = 0x0100;
constexpr uint32_t inDelayIncrease = 0x0200;
constexpr uint32_t inRampDown = 0x0400;
constexpr uint32_t inRampUp = 0x0800;

constexpr int outOperation = 2;
constexpr int outShutdown = 3;
constexpr int outBypass = 4;
constexpr int outRamping = 5;
constexpr int outRampState = 6;
constexpr int outAlarm = 7;
constexpr int outBypassControl = 10;

}  // namespace interfaceBoardItems
