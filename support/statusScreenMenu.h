// A menu of one entry "SCREENS" that holds every status and text screen, for tests and
// fuzz targets that draw the screens.
#pragma once

#include <cstdint>
#include <vector>

#include "ui/treeItemDef.h"

inline constexpr int32_t screensMenuId = 501;
inline constexpr treeItemDef statusScreenMenu[] = {
    {-1, screensMenuId, 0, 0, "SCREENS", "Screens", 0, nullptr},
    {screensMenuId, 330, 3, 0, "DIGITAL LEVELS", "Digital Levels", 0, nullptr},
    {screensMenuId, 331, 3, 0, "ANALOG LEVELS", "Analog Levels", 0, nullptr},
    {screensMenuId, 332, 3, 0, "IF INPUTS", "IF Inputs", 0, nullptr},
    {screensMenuId, 333, 3, 0, "IF OUTPUTS", "IF Outputs", 0, nullptr},
    {screensMenuId, 334, 3, 0, "GPS", "GPS Status", 0, nullptr},
    {screensMenuId, 335, 3, 0, "DATE", "Date and Time", 0, nullptr},
    {screensMenuId, 336, 4, 0, "VERSION", "Version", 0, nullptr},
    {screensMenuId, 338, 3, 0, "EMPTY", "Empty", 0, nullptr},
    {screensMenuId, 339, 3, 0, "AUDIO", "Audio Status", 0, nullptr},
    {screensMenuId, 341, 3, 0, "DELAY", "Diversity Delay", 0, nullptr},
    {screensMenuId, 342, 3, 0, "ETH0", "Ethernet0 Status", 0, nullptr},
    {screensMenuId, 343, 3, 0, "ETH1", "Ethernet1 Status", 0, nullptr},
    {screensMenuId, 345, 4, 0, "FAULTS", "Faults", 0, nullptr},
    {-1, -1, 0, 0, nullptr, nullptr, 0, nullptr},
};
// The screens' ids in their menu order.
inline const std::vector<int32_t> statusScreenOrder{330, 331, 332, 333, 334, 335, 336, 338, 339, 341, 342, 343, 345};
