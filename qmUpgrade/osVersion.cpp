// The "-v" action: the operating system's version from its version file.
#include <cstdio>
#include <memory>
#include <string>

#include "qmUpgrade/upgradeTool.h"

namespace {
constexpr size_t versionOffset = 9;
constexpr size_t versionLength = 7;
}  // namespace

void printOsVersion(const std::string& path) {
    std::unique_ptr<FILE, int (*)(FILE*)> in(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!in) {
        std::printf("ERROR: Unable to open OSVersion.txt\n");
        return;
    }
    // Only the field is read, whatever the file's size.
    char head[versionOffset + versionLength] = {};
    const size_t got = std::fread(head, 1, sizeof head, in.get());
    std::string version;
    if (got > versionOffset) version.assign(head + versionOffset, got - versionOffset);
    version = version.substr(0, version.find('\0'));
    std::printf("OS Version: %s\n", version.empty() ? "N/A" : version.c_str());
}
