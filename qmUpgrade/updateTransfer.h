// Fetching the update package by tftp into the update folder and unpacking it there.
#pragma once

#include <string>

#include "qmUpgrade/updatePackage.h"

// The host and the package name are checked first; the folder is made afresh, the tftp
// client connects to the host and runs the script "getUpdate.tftp" written there, and the
// package found under the name's last component is unpacked. 0, or 1 after one line on
// standard error saying why nothing was unpacked.
int transferUpdate(const std::string& host, const std::string& file, const std::string& folder,
                   const updatePackageLimits& limits = {});
