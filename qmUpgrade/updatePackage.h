// The software update package, a gzip-compressed tar fetched over unauthenticated tftp:
// checked whole before anything lands, then unpacked into the update folder all or
// nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qmUpgrade/treeRemoval.h"

struct updatePackageLimits {
    uint64_t packageBytes = 64ull << 20;   // the compressed file
    uint64_t contentBytes = 256ull << 20;  // the tar stream inside it
    uint64_t memberBytes = 128ull << 20;   // any one file, as its header gives it and as read
    int members = 4096;
    size_t memberNameBytes = 1024;  // a member's name, its components joined
};

// Checks the package: gzip with a good check value, a tar whose every header is sound,
// names inside the folder and within their limit, only files and directories (a link
// would not be installed, so the update would land incomplete), nothing above the limits,
// nothing truncated. An empty text when it passes, else why not, naming the member.
std::string checkUpdatePackage(const std::string& package, const updatePackageLimits& limits);
// Checks the package, then extracts its regular files and directories into a staging
// folder beside the target and swaps that folder into place, keeping the target's files of
// the names given (the package, the transfer script) and nothing else it holds;
// on any failure the target stays as it was. An empty text on success, else why not.
std::string unpackUpdatePackage(const std::string& package, const std::string& folder,
                                const updatePackageLimits& limits, const std::vector<std::string>& keptNames);
// Removes the staging folders an interrupted unpacking left beside the folder (folders of
// the staging name only, nothing else). Only for a caller that holds the transfer's lock,
// so that no running unpacking owns one of them.
void removeStagingLeftovers(const std::string& folder);
