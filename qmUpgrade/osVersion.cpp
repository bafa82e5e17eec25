// The "-v" action: the operating system's version from its version file.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "qmUpgrade/upgradeTool.h"

namespace {
constexpr size_t versionOffset = 9;
constexpr size_t versionLength = 7;
}  // namespace

bool printOsVersion(const std::string& path) {
    std::unique_ptr<FILE, int (*)(FILE*)> in(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!in) {
        std::fprintf(stderr, "ERROR: Unable to open OSVersion.txt (%s: %s)\n", path.c_str(), std::strerror(errno));
        return false;
    }
    // Only the field is read, whatever the file's size.
    char head[versionOffset + versionLength] = {};
    const size_t got = std::fread(head, 1, sizeof head, in.get());
    std::string version;
    if (got > versionOffset) version.assign(head + versionOffset, got - versionOffset);
    // A shorter field ends at a zero byte or at its line's end (a file a shell wrote).
    version = version.substr(0, version.find_first_of(std::string("\0\n", 2)));
    std::printf("OS Version: %s\n", version.empty() ? "N/A" : version.c_str());
    if (!version.empty()) return true;
    std::fflush(stdout);
    std::fprintf(stderr, "ERROR: no version field in %s\n", path.c_str());
    return false;
}
