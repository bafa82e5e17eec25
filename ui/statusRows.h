// The status rows beside the menu: up to eight labelled levels (0 OK, 1 warning, 2 error,
// anything else out of range), each flashing for a while after it changes.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "services/cppTimer.h"

class statusRows {
public:
    static constexpr int rowCount = 8;
    static constexpr float flashSeconds = 10.0f;
    static constexpr float flashForeverSeconds = 134217728.0f;

    struct row {
        std::string label;
        int32_t level = 0;
        bool flashing = false;
        cppTimer flashTimer{};
    };

    // Rows outside 0-7 are ignored.
    void setLabel(int index, const char* label);
    // Stores the level and flashes the row for 10 s, or for good when asked.
    void setLevel(int index, int32_t level, bool flashForever);
    // Ends the flashing of rows whose time is up; true while any row still flashes.
    bool serviceTimers();

    int rowsInUse() const { return inUse_; }
    // One more than the longest label: the field width of the labels.
    int labelWidth() const { return labelWidth_; }
    // "%<labelWidth>s: ", the format the labels are printed with.
    const char* labelFormat() const { return labelFormat_; }
    const row& at(int index) const { return rows_[static_cast<size_t>(index)]; }
    static bool valid(int index) { return index >= 0 && index < rowCount; }

    cppTimer statusTimer{};  // redraws the rows once a second

private:
    std::array<row, rowCount> rows_{};
    int inUse_ = 0;
    int labelWidth_ = 0;
    char labelFormat_[16] = "%0s: ";
    bool anyFlashing_ = false;
};
