// Fetching the update package by tftp into the update folder and unpacking it there.
#pragma once

#include <string>

#include "qmUpgrade/updatePackage.h"

// The host and the package name are checked first; one transfer runs at a time (a second
// one is refused); staging folders an interrupted transfer left are removed; the folder
// is made afresh, the tftp client connects to the host and runs the script
// "getUpdate.tftp" written there, and the package found under the name's last component
// is unpacked beside those two files. 0, or 1 after one line on standard error saying why
// nothing was unpacked.
int transferUpdate(const std::string& host, const std::string& file, const std::string& folder,
                   const updatePackageLimits& limits = {});
