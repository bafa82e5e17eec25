// The version block that qmMn publishes in the shared status memory and in "version.txt":
// nine fixed lines of the unit's software, firmware and hardware versions.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

constexpr int versionLineSize = 32;  // bytes of one line in the block, its zero included
constexpr int versionLineMax = 30;   // characters of one line
constexpr int versionLineCount = 9;
constexpr int versionBlockSize = versionLineCount * versionLineSize;

// Where the operating system's version and the processor's name are read; tests and the
// fuzz target point them elsewhere.
struct versionSources {
    std::string osVersionPath = "/osVersion.txt";
    std::string cpuInfoPath = "/proc/cpuinfo";
};

// What the block shows of the running unit; a version of 0 is one not known yet.
struct versionInputs {
    uint32_t userIfVersion = 0;  // the control unit's version, most significant byte first
    int fpgaMajor = 0;
    int fpgaMinor = 0;
    int fpgaBuild = 0;
    int pcbRevision = 0;
    uint8_t boardVersion = 0;  // the interface board's
};

// The OS line from an "/osVersion.txt" text: empty for an empty text; otherwise the four
// numbers of the last line that is not a comment and holds "OS:", those it lacks as 0.
std::string osVersionLine(std::FILE* in);
// The "CPU" line's name from a "/proc/cpuinfo" text: the first line naming a known
// processor decides; "(unknown CPU)" when none does.
std::string cpuName(std::FILE* in);

// Formats the nine lines into the block (versionBlockSize bytes, zeroed first) at their
// fixed places, and into the file's text, when asked for, one line each in the file's
// order (Marovane, WOBR, Host, User If, Ext If, FPGA, PCB, OS, CPU). True when both the
// control unit's and the board's versions are known, so the block is complete.
bool composeVersionBlock(const versionInputs& inputs, const versionSources& sources, uint8_t* block,
                         std::string* fileText);
