// A menu walked down one answered key at a time.
#include "menuWalk.h"

namespace {

constexpr int mostDowns = 20;

// The selected row from the marker on (what stands left of it, a status column, changes by
// itself); empty unless exactly one row holds the marker, as a screen half redrawn may
// show it on two rows or on none.
std::string selectedRow(const menuScreen::rows& rows, const std::string& marker) {
    std::string selected;
    int marked = 0;
    for (const std::string& row : rows) {
        const size_t at = row.find(marker);
        if (at == std::string::npos) continue;
        selected = row.substr(at);
        ++marked;
    }
    return marked == 1 ? selected : std::string();
}

}  // namespace

bool downUntilSelected(const menuScreen& screen, const std::string& marker, const std::string& entry) {
    std::string before;  // the selection the last Down left, none before the first
    for (int downs = 0;; ++downs) {
        std::string now;
        const bool answered = screen.waitFor([&](const menuScreen::rows& rows) {
            now = selectedRow(rows, marker);
            return !now.empty() && now != before;
        });
        if (!answered) return false;
        if (now.find(entry) != std::string::npos) return true;
        if (downs == mostDowns) return false;
        before = now;
        screen.pressDown();
    }
}
