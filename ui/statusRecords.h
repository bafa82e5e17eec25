// The status records that qmMn publishes in the shared status memory, read field by field
// from the bytes the control unit copied out of a slot. The writer is another process, so
// every text is read within its own field, terminated or not.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "services/sharedMemLayout.h"

namespace statusRecord {

constexpr size_t audioLevelsSize = shmChannelShapes[0].slotSize;
constexpr size_t audioStatusSize = shmChannelShapes[1].slotSize;
constexpr size_t gpsSize = shmChannelShapes[2].slotSize;
constexpr size_t ifBoardSize = shmChannelShapes[4].slotSize;
constexpr size_t versionSize = shmChannelShapes[5].slotSize;
constexpr size_t faultTextSize = shmChannelShapes[7].slotSize;

// One input's levels, each a signed half of a card reading over 32768.
struct inputLevels {
    float leftUpper;
    float rightUpper;
    float leftLower;
    float rightLower;
};
constexpr size_t analogLevelsOffset = 8;
constexpr size_t digitalLevelsOffset = 24;
inputLevels readInputLevels(const uint8_t* record, size_t offset);

struct audioStatus {
    std::string text;  // lines ended by '\n'
    bool ramping;
    float targetDelay;     // seconds
    float currentDelay;    // seconds
    float remainingRamp;   // seconds
};
constexpr size_t audioStatusTextSize = 101;
audioStatus readAudioStatus(const uint8_t* record);

struct ifBoardStatus {
    uint32_t inputs;
    uint32_t outputs;
};
ifBoardStatus readIfBoardStatus(const uint8_t* record);

// The receiver's navigation fields stay big-endian as received; the state is the host's.
struct gpsStatus {
    uint32_t satelliteMask;
    int32_t latitude;   // 1e-7 degree
    int32_t longitude;  // 1e-7 degree
    uint8_t hdop;       // units of 0.2
    uint8_t timeLocked;
    int32_t state;
};
gpsStatus readGpsStatus(const uint8_t* record);

constexpr int versionLines = 9;
constexpr size_t versionLineSize = 32;
std::string versionLine(const uint8_t* record, int line);

std::string faultText(const uint8_t* record);

}  // namespace statusRecord
