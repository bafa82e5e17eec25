// What a shell on the unit sees of the menu's software update: whether its lock is held,
// a transfer started beside it, and the package scripts still running, whose sessions a
// test that failed half-way ends.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>

// Whether no update holds the update folder's lock now.
bool updateLockFree();
// The upgrade tool as a shell on the unit starts it, fetching the file from the host: its
// exit status and all it printed.
std::pair<int, std::string> transferFromShell(const std::string& host, const std::string& file);
// The process id a script wrote into the file, 0 when none.
pid_t pidIn(const std::string& path);
// Kills the session of every package script still running (the script runs in a session of
// its own, which outlives the menu) and the upgrade tool that runs it, so that its lock
// holds up no later test.
void killLeftoverScripts();
