// Nested consoles as command levels on standard input, each with its own table and
// prompt; the innermost level is current.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "services/cmdConsole.h"

class cmdConsoleStack {
public:
    // The current level, if any, is kept underneath; a new console on descriptor 0
    // becomes current and is returned. A malformed table throws 1 and changes nothing.
    cmdConsole* pushCommandLevel(const cmdTableEntry* table, const cmdTableEntry* common,
                                 int32_t level, const char* prompt);
    // Drops the current level when an outer one exists; returns the current level.
    cmdConsole* popCommandLevel();
    cmdConsole* current() const { return current_.get(); }

private:
    std::unique_ptr<cmdConsole> current_;
    std::vector<std::unique_ptr<cmdConsole>> outer_;  // last in, first out
};
