// Arbitrary "/osVersion.txt" and "/proc/cpuinfo" texts: the OS line stays within its 30
// characters and is either empty or an "OS:" line of four numbers, and the processor is
// one of the names the block knows.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "qmMn/versionBlock.h"

namespace {

void check(bool condition) {
    if (!condition) __builtin_trap();
}

// The bytes as a file the readers take; null for no bytes (then an empty file stands in).
std::FILE* asFile(std::vector<char>& bytes) {
    if (bytes.empty()) return std::tmpfile();
    return fmemopen(bytes.data(), bytes.size(), "r");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<char> bytes(data, data + size);
    std::FILE* os = asFile(bytes);
    check(os != nullptr);
    const std::string line = osVersionLine(os);
    std::fclose(os);
    check(line.size() <= static_cast<size_t>(versionLineMax));
    check(line.empty() || line.compare(0, 9, "OS:      ") == 0);

    std::FILE* cpu = asFile(bytes);
    check(cpu != nullptr);
    const std::string name = cpuName(cpu);
    std::fclose(cpu);
    static const char* const known[] = {"Atom D525", "Atom D425", "Duo E4300", "Celeron M", "(unknown CPU)"};
    bool isKnown = false;
    for (const char* k : known) isKnown = isKnown || name == k;
    check(isKnown);
    return 0;
}
