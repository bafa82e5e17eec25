// The front panel's fixed tables: its message types with their command bytes, the
// programmable character sets and the panel's own settings screens.
#pragma once

#include <array>
#include <cstdint>

namespace lcdTables {

// One message type of the panel protocol; each has a buffer of its own in the driver.
struct messageType {
    uint8_t command;
    bool keep;  // every queued request is sent, not only the newest
};

constexpr int typePing = 0;
constexpr int typeSavePowerUp = 1;
constexpr int typeCursorPosition = 2;
constexpr int typeCursorStyle = 3;
constexpr int typeContrast = 4;
constexpr int typeBacklight = 5;
constexpr int typeLedFirstElement = 6;    // LEDs 0-3: types 6-9
constexpr int typeLedSecondElement = 10;  // LEDs 0-3: types 10-13
constexpr int typeRow = 14;               // rows 0-3: types 14-17
constexpr int typeStatus = 18;
constexpr int typeKeyReporting = 19;
constexpr int typeKeyState = 20;
constexpr int typeWriteUserFlash = 21;
constexpr int typeReadUserFlash = 22;
constexpr int typeCharacter = 23;  // characters 0-7: types 23-30
constexpr int typeCount = 31;

constexpr std::array<messageType, typeCount> messageTypes = {{
    {0, false},  {4, false},  {11, false}, {12, false}, {13, false}, {14, false}, {34, false}, {34, false},
    {34, false}, {34, false}, {34, false}, {34, false}, {34, false}, {34, false}, {31, false}, {31, false},
    {31, false}, {31, false}, {30, false}, {23, false}, {24, true},  {2, false},  {3, false},  {9, false},
    {9, false},  {9, false},  {9, false},  {9, false},  {9, false},  {9, false},  {9, false},
}};

// A programmable character: its index, then its eight rows of five dots.
using character = std::array<uint8_t, 9>;

// Set 0: the blank, the tick that accepts and the cross that cancels.
constexpr std::array<character, 3> characterSet0 = {{
    {0, 0, 0, 0, 0, 0, 0, 0, 0},
    {2, 0, 0, 1, 3, 54, 60, 24, 0},
    {1, 51, 51, 30, 12, 30, 51, 51, 0},
}};

// Set 1: the level bars' average fill, span, and six marks moving left to right.
constexpr std::array<character, 8> characterSet1 = {{
    {0, 42, 21, 42, 21, 42, 21, 42, 0},
    {1, 0, 0, 16, 45, 2, 0, 0, 0},
    {2, 32, 32, 32, 32, 32, 32, 32, 0},
    {3, 16, 16, 16, 32, 16, 16, 16, 0},
    {4, 8, 8, 24, 40, 8, 8, 8, 0},
    {5, 4, 4, 20, 44, 4, 4, 4, 0},
    {6, 2, 2, 18, 46, 2, 2, 2, 0},
    {7, 1, 1, 17, 45, 3, 1, 1, 0},
}};

// The panel's settings screens, by screen type 1-5.
enum class settingsScreen : int {
    none = 0,
    contrast = 1,
    normalBacklight = 2,
    dimmedBacklight = 3,
    backlightTimeout = 4,
    ledBrightness = 5,
};

struct settingsLook {
    int smallStep;  // up adds it, down takes it away
    int largeStep;  // right adds it, left takes it away
    int minimum;
    int maximum;
    const char* valueFormat;
    float quietSeconds;  // a quiet period this long accepts
};

// Indexed by screen type; row 0 is the "none" screen.
constexpr std::array<settingsLook, 6> settingsLooks = {{
    {0, 0, 0, 0, "", 0.0f},
    {2, 15, 5, 250, "CONTRAST=%03i **** ", 5.0f},
    {1, 8, 0, 100, "NORMAL BCKLIGHT=%03i ", 5.0f},
    {1, 8, 0, 100, "DIMMED BCKLIGHT=%03i ", 5.0f},
    {5, 20, 0, 250, "BACKLGHT TIMEOUT=%03i", 5.0f},
    {1, 7, 2, 100, " LED BRIGHTNESS=%03i", 10.0f},
}};

}  // namespace lcdTables
