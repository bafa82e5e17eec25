// The configuration items and faults of the time keeper.
#pragma once

#include <cstdint>

#include "config/antennaCoordinate.h"

namespace timeKeeperItems {

constexpr int32_t timeZone = 16;  // minutes
// Zero makes the lock message report no lock and keeps the PLL from raising faultPllUnlocked.
constexpr int32_t useGpsTime = 17;
constexpr int32_t dstObserved = 18;
constexpr int32_t dstActive = 19;  // 2: automatic
constexpr int32_t dstSchedule = 20;  // 1 US/Canada, 2 Europe
constexpr int32_t dstTxSchedule = 21;
constexpr int32_t pendingLeapSeconds = 22;
constexpr int32_t presentLeapSeconds = 23;
// Saved when the PLL settles; ppsPllReset starts the loop from it.
constexpr int32_t storedIntegrator = 129;
constexpr int32_t timeAnnounce = 131;
constexpr int32_t antennaLongitude = antennaCoordinate::longitudeItem;
constexpr int32_t antennaLatitude = antennaCoordinate::latitudeItem;
constexpr int32_t antennaAltitude = 149;  // metres

constexpr int32_t faultPllUnlocked = 29;
constexpr int32_t faultCommunication = 30;
// Raised when a PLL step finds no room in the integrator for the proportional term, and cleared by
// ppsPllReset.
constexpr int32_t faultPllError = 31;

}  // namespace timeKeeperItems
