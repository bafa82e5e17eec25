// Labels, levels and flash timers of the status rows.
#include "ui/statusRows.h"

#include <algorithm>
#include <cstdio>

// The count in use and the width grow but never shrink, so a shorter label set later keeps the
// wider column. A longest label of 5 characters gives width 6 and the format "%6s: ".
void statusRows::setLabel(int index, const char* label) {
    if (!valid(index) || !label) return;
    row& r = rows_[static_cast<size_t>(index)];
    r.label = label;
    inUse_ = std::max(inUse_, index + 1);
    const int length = static_cast<int>(r.label.size());
    if (length + 1 > labelWidth_) {
        labelWidth_ = length + 1;
        snprintf(labelFormat_, sizeof labelFormat_, "%%%is: ", labelWidth_);
    }
}

void statusRows::setLevel(int index, int32_t level, bool flashForever) {
    if (!valid(index)) return;
    row& r = rows_[static_cast<size_t>(index)];
    r.level = level;
    tmrStart(&r.flashTimer, flashForever ? flashForeverSeconds : flashSeconds);
    r.flashing = true;
    anyFlashing_ = true;
}

bool statusRows::serviceTimers() {
    if (!anyFlashing_) return false;
    // Cleared first and rebuilt from the rows, so that the next call returns at once when the last
    // flash has ended.
    anyFlashing_ = false;
    for (row& r : rows_) {
        if (r.flashing && tmrExpired(&r.flashTimer)) r.flashing = false;
        anyFlashing_ = anyFlashing_ || r.flashing;
    }
    return anyFlashing_;
}
