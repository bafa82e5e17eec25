// The lock that gives the update folder to one software update at a time: the upgrade
// tool holds it while it fetches and unpacks a package, and the menu's software update
// for the whole update, its package's script included, so that no transfer replaces the
// folder under a running script. A file beside the folder ("/mnt/run/.update.lock")
// locked with flock: the kernel drops the lock with the last descriptor of its holder,
// however that ends.
#pragma once

#include <string>

#include "osAbstraction/uniqueFd.h"

// The descriptor at which a holder of the lock hands it to the upgrade tool it starts.
constexpr int handedUpdateLock = 3;

// Takes the lock of the folder without waiting: the descriptor that holds it (closed on
// exec), or an invalid one and the one line that says why not, "ERROR: another update
// transfer is running" while another update holds it.
uniqueFd takeUpdateLock(const std::string& folder, std::string& refusal);
// The lock its caller handed this process at handedUpdateLock: the descriptor, now closed
// on exec, when that is the folder's lock file and its lock is this process's; else an
// invalid one and the descriptor is left as it was.
uniqueFd handedLock(const std::string& folder);
// The lock handed down by a caller that holds it for a whole update (the menu), else taken
// as takeUpdateLock takes it.
uniqueFd handedOrTakenLock(const std::string& folder, std::string& refusal);
