// Walks a menu down on a screen a test reads (a terminal's pane, a simulated panel) until
// the selected entry is the one wanted, judging each step only once the screen has
// answered the key.
#pragma once

#include <functional>
#include <string>
#include <vector>

struct menuScreen {
    using rows = std::vector<std::string>;
    // Waits until the screen's rows satisfy the condition, within a deadline a loaded
    // machine keeps; whether they did.
    std::function<bool(const std::function<bool(const rows&)>&)> waitFor;
    std::function<void()> pressDown;
};

// Presses Down until the selected row (the one that holds the marker) holds the entry,
// starting on a screen that has answered every key sent before (a key still on its way
// would be taken for the first Down's answer). After each Down it waits until the
// selection has moved, so a screen that answers late costs time, never a Down too many.
// False after twenty Downs, or when a Down moves nothing within the screen's deadline.
bool downUntilSelected(const menuScreen& screen, const std::string& marker, const std::string& entry);
