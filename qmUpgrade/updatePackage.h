// The software update package, a gzip-compressed tar fetched over unauthenticated tftp:
// checked whole before anything lands, then unpacked into the update folder all or
// nothing.
#pragma once

#include <cstdint>
#include <string>

struct updatePackageLimits {
    uint64_t packageBytes = 64ull << 20;   // the compressed file
    uint64_t contentBytes = 256ull << 20;  // the tar stream inside it
    uint64_t memberBytes = 128ull << 20;   // any one file
    int members = 4096;
};

// Checks the package: gzip with a good check value, a tar whose every header is sound,
// names inside the folder, no device, FIFO or socket, no link that leaves the folder and
// no member under a link, nothing above the limits, nothing truncated. An empty text when
// it passes, else why not.
std::string checkUpdatePackage(const std::string& package, const updatePackageLimits& limits);
// Checks the package, then extracts its regular files and directories into a temporary
// folder beside the target and swaps that folder into place, keeping the target's own
// files (the package among them);
// on any failure the target stays as it was. An empty text on success, else why not.
std::string unpackUpdatePackage(const std::string& package, const std::string& folder,
                                const updatePackageLimits& limits);
// Removes the path with all it holds; links are removed, never followed. 0 or -1.
int removeTree(const std::string& path);
