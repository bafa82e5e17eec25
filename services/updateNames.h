// The checks on the update host and package name that reach the tftp client and the
// local file system, shared by the upgrade tool and the menu's software update.
#pragma once

#include <string>

// A dotted IPv4 address: four decimal numbers 0-255 without leading zeros.
bool validUpdateHost(const std::string& host);
// 1-60 letters, digits, '.', '_', '-' or '/'; no leading '-', no '..' component, and a
// last component that names a file.
bool validUpdateFile(const std::string& file);
// Where the fetched package lands in the update folder: the name's last component (the
// tftp client stores it so).
std::string updateLocalName(const std::string& file);
// A hidden name beside the folder, of the folder's name and the suffix: the staging
// folders ("/mnt/run/.update.XXXXXX") and the update's lock ("/mnt/run/.update.lock").
std::string besideFolder(const std::string& folder, const std::string& suffix);
