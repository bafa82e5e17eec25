// How the update's script is run and stopped, shared by the upgrade tool, whose
// "--run_update" runs it and carries out its stop, and the menu's software update, which
// asks for the stop and says how the script ended.
#pragma once

#include <csignal>
#include <cstdint>

// A stop tells the script's session to end (SIGTERM) and kills what is left of it
// (SIGKILL) once this grace is over.
constexpr int64_t updateStopGraceUs = 3000000;
// The run's status after a stop: its session ended within the grace, or what was left of
// it had to be killed.
constexpr int updateStoppedStatus = 128 + SIGTERM;
constexpr int updateKilledStatus = 128 + SIGKILL;
