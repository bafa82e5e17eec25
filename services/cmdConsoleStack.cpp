// Console levels.
#include "services/cmdConsoleStack.h"

#include <unistd.h>

// Keeps one console current and the outer ones waiting beneath it, building the new one first so
// that a throw leaves the levels as they were.
cmdConsole* cmdConsoleStack::pushCommandLevel(const cmdTableEntry* table, const cmdTableEntry* common,
                                              int32_t level, const char* prompt) {
    auto made = std::make_unique<cmdConsole>(table, common, level, prompt, STDIN_FILENO);
    if (current_) outer_.push_back(std::move(current_));
    current_ = std::move(made);
    return current_.get();
}

cmdConsole* cmdConsoleStack::popCommandLevel() {
    if (!outer_.empty()) {
        // This destroys the inner console, so pointers to it must not be used afterwards.
        current_ = std::move(outer_.back());
        outer_.pop_back();
    }
    return current_.get();
}
