// The exporter's fixed fault table: its four groups, its 36 items with names and levels,
// and the configuration items into which each group's level and change count go.
#pragma once

#include <cstdint>

#include "services/faultManager.h"

namespace exporterFaultTable {

struct groupRow {
    int32_t id;
    const char* name;
};

struct itemRow {
    int32_t id;
    int32_t group;
    const char* name;
    int32_t level;
};

// The configuration items of one group: its level and its change count.
struct statusItems {
    int32_t group;
    int32_t levelItem;
    int32_t countItem;
};

constexpr int32_t statusGroup = 0;
constexpr int32_t audioGroup = 1;
constexpr int32_t gpsGroup = 2;
constexpr int32_t importerGroup = 3;

// Items that the fault object itself sets.
constexpr int32_t otherGroupsItem = 1;
constexpr int32_t digitalSilenceItem = 13;
constexpr int32_t analogSilenceItem = 14;
constexpr int32_t bypassSwitchItem = 15;
constexpr int32_t softwareBypassItem = 16;
constexpr int32_t digitalUnlockItem = 27;
constexpr int32_t analogUnlockItem = 28;

inline constexpr groupRow groups[] = {
    {statusGroup, "Status"},
    {audioGroup, "Audio"},
    {gpsGroup, "GPS"},
    {importerGroup, "Importer"},
};

constexpr int32_t W = faultLevel::warning;
constexpr int32_t E = faultLevel::error;

// In ascending id order within each group, the groups in ascending order; 5 is unused.
inline constexpr itemRow items[] = {
    {0, statusGroup, "Exciter Output", E},
    {1, statusGroup, "Other Groups", W},
    {2, statusGroup, "DSP Hardware Fault", E},
    {3, statusGroup, "Reliable HD Trsprt Retry", W},
    {4, statusGroup, "Power off pending", W},
    {6, statusGroup, "No PCI Card", E},
    {7, statusGroup, "Overtemperature detect", E},
    {8, statusGroup, "Can't send to ostrel", E},
    {9, statusGroup, "No route to host", E},
    {10, statusGroup, "TCP/IP connect failure", E},
    {11, statusGroup, "Ostrel configuration problem", E},
    {12, statusGroup, "Ostrel reported HD transmit error", E},
    {13, audioGroup, "Digital silence detected", W},
    {14, audioGroup, "Analog silence detected", W},
    {15, audioGroup, "Analog audio bypass switch active", W},
    {16, audioGroup, "Analog audio software bypass active", W},
    {17, audioGroup, "Analog capture fault minor", W},
    {18, audioGroup, "Digital capture fault minor", W},
    {19, audioGroup, "Analog playback fault minor", W},
    {20, audioGroup, "Digital playback fault minor", W},
    {21, audioGroup, "Initial playback fault", W},
    {22, audioGroup, "Diversity delay ramping", W},
    {23, audioGroup, "Analog capture fault major", E},
    {24, audioGroup, "Digital capture fault major", E},
    {25, audioGroup, "Analog playback fault major", E},
    {26, audioGroup, "Digital playback fault major", E},
    {27, audioGroup, "Digital SRC unlock", E},
    {28, audioGroup, "Analog SRC unlock", E},
    {29, gpsGroup, "FPGA PLL unlocked from 1PPS", W},
    {30, gpsGroup, "Communication failure", E},
    {31, gpsGroup, "FPGA PLL error", E},
    {32, importerGroup, "Importer connection stopped", W},
    {33, importerGroup, "Importer version mismatch", E},
    {34, importerGroup, "PSD Data was discarded", W},
    {35, importerGroup, "Importer with AM exporter", E},
    {36, importerGroup, "Could not open importer socket", E},
};

// The GPS group writes its level to 60 and its count to 59, the other way round from
// the other groups; qmCU reads them so.
inline constexpr statusItems published[] = {
    {statusGroup, 55, 56},
    {audioGroup, 57, 58},
    {gpsGroup, 60, 59},
    {importerGroup, 61, 62},
};

}  // namespace exporterFaultTable
