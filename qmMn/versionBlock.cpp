// The version block's lines and the readers of the OS version and processor files.
#include "qmMn/versionBlock.h"

#include <cctype>
#include <cstdarg>
#include <cstring>

namespace {

constexpr int fileLineSize = 120;  // at most 119 characters of a file line are read at once

// Where each line sits in the block, in the order the file lists them.
enum blockLine : int { wobr = 0, host, userIf, marovane, fpga, pcb, extIf, os, cpu };

// The versions of this software and of the exporter core it carries.
constexpr unsigned wobrVersion[4] = {4, 4, 7, 0};
constexpr unsigned hostVersion[4] = {1, 8, 0, 3};

__attribute__((format(printf, 2, 3))) std::string formatLine(char* line, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, versionLineMax + 1, format, args);
    va_end(args);
    return line;
}

// Reads up to four dot-separated numbers from the text's first digit on, blanks allowed
// before each number after the first; numbers not reached stay 0. A number too large for
// 32 bits stays at the largest value.
void readVersionNumbers(const char* text, unsigned numbers[4]) {
    for (int i = 0; i < 4; ++i) numbers[i] = 0;
    const char* p = text;
    while (*p && !std::isdigit(static_cast<unsigned char>(*p))) ++p;
    for (int i = 0; i < 4; ++i) {
        while (std::isspace(static_cast<unsigned char>(*p))) ++p;
        if (!std::isdigit(static_cast<unsigned char>(*p))) return;
        uint64_t value = 0;
        for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
            value = value * 10 + static_cast<unsigned>(*p - '0');
            if (value > UINT32_MAX) value = UINT32_MAX;
        }
        numbers[i] = static_cast<unsigned>(value);
        if (*p != '.') return;
        ++p;
    }
}

std::string readOsLine(const std::string& path) {
    std::FILE* in = std::fopen(path.c_str(), "r");
    if (!in) return "OS:      N/A";
    std::string line = osVersionLine(in);
    std::fclose(in);
    return line;
}

std::string readCpuName(const std::string& path) {
    std::FILE* in = std::fopen(path.c_str(), "r");
    if (!in) return "(unknown CPU)";
    std::string name = cpuName(in);
    std::fclose(in);
    return name;
}

}  // namespace

std::string osVersionLine(std::FILE* in) {
    unsigned numbers[4] = {0, 0, 0, 0};
    std::string result;
    char text[fileLineSize];
    char line[versionLineMax + 1];
    while (std::fgets(text, sizeof text, in)) {
        if (text[0] != '#' && std::strstr(text, "OS:")) readVersionNumbers(text, numbers);
        result = formatLine(line, "OS:      %2u.%2u.%2u.%2u", numbers[0], numbers[1], numbers[2], numbers[3]);
    }
    return result;
}

std::string cpuName(std::FILE* in) {
    struct known {
        const char* mark;
        const char* name;
    };
    // Tested in this order on every line: the first mark found names the processor.
    static constexpr known processors[] = {
        {"D525", "Atom D525"}, {"D425", "Atom D425"}, {"E4300", "Duo E4300"}, {"Celeron", "Celeron M"}};
    char text[fileLineSize];
    while (std::fgets(text, sizeof text, in)) {
        for (const known& p : processors)
            if (std::strstr(text, p.mark)) return p.name;
    }
    return "(unknown CPU)";
}

bool composeVersionBlock(const versionInputs& in, const versionSources& sources, uint8_t* block,
                         std::string* fileText) {
    std::memset(block, 0, versionBlockSize);
    bool complete = true;
    char text[versionLineMax + 1];
    auto put = [&](blockLine at, const std::string& line) {
        std::memcpy(block + at * versionLineSize, line.c_str(), line.size());
        if (fileText) *fileText += line + "\n";
    };
    put(marovane, formatLine(text, "Marovane: %2u.%2u.%2u.%2u", hostVersion[0], hostVersion[1], hostVersion[2],
                             hostVersion[3]));
    put(wobr, formatLine(text, "WOBR:    %2u.%2u.%2u.%2u", wobrVersion[0], wobrVersion[1], wobrVersion[2],
                         wobrVersion[3]));
    put(host, formatLine(text, "Host:    %2u.%2u.%2u.%2u", hostVersion[0], hostVersion[1], hostVersion[2],
                         hostVersion[3]));
    const uint32_t v = in.userIfVersion;
    put(userIf, formatLine(text, "User If: %2u.%2u.%2u.%2u", v >> 24, (v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF));
    if (v == 0) complete = false;
    put(extIf, formatLine(text, "Ext If:  %2u.%2u", unsigned{in.boardVersion}, 0u));
    if (in.boardVersion == 0) complete = false;
    put(fpga, formatLine(text, "FPGA:    %2u.%2u.%2u", static_cast<unsigned>(in.fpgaMajor),
                         static_cast<unsigned>(in.fpgaMinor), static_cast<unsigned>(in.fpgaBuild)));
    put(pcb, formatLine(text, "PCB:     %2u.%2u", static_cast<unsigned>(in.pcbRevision), 0u));
    put(os, readOsLine(sources.osVersionPath));
    put(cpu, formatLine(text, "CPU:      %s", readCpuName(sources.cpuInfoPath).c_str()));
    return complete;
}
