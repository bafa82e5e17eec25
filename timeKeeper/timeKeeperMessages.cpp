// The two core messages of each status pass: the GPS lock with the GPS time of day, for
// the core's frame numbering, and the station's time and location, for the station
// information service.
#include <cstdio>
#include <cstring>
#include <string>

#include "config/videvi_config.h"
#include "osAbstraction/byteOrder.h"
#include "radioCore/coreInputPort.h"
#include "services/errTrcLog.h"
#include "services/shownText.h"
#include "services/trace.h"
#include "timeKeeper/dstRules.h"
#include "timeKeeper/gpsTimeKeeper.h"
#include "timeKeeper/timeKeeperItems.h"

using namespace timeKeeperItems;

namespace {

constexpr uint32_t msgGpsLocked = 0x01020006;
constexpr uint32_t msgSetTimeInfo = 0x03020007;
constexpr uint32_t routeExporter = 3;
constexpr uint8_t clVersion = 0x10;
constexpr uint32_t clHeaderBytes = 12;
constexpr uint32_t gpsLockBody = 28;
constexpr uint32_t stationTimeBody = 60;

// The record's route and length words and its CL header; returns where the body goes.
uint8_t* startRecord(std::vector<uint32_t>& words, uint32_t messageId, uint32_t bodyBytes, uint16_t sequence) {
    std::fill(words.begin(), words.end(), 0);
    words[0] = routeExporter;
    words[1] = clHeaderBytes + bodyBytes;
    uint8_t* cl = reinterpret_cast<uint8_t*>(words.data()) + EEXPX_MSG_HDR_SIZE;
    cl[0] = clVersion;
    cl[1] = 0;
    storeBe16(cl + 2, sequence);
    storeBe32(cl + 4, messageId);
    storeBe32(cl + 8, bodyBytes);
    return cl + clHeaderBytes;
}

void putFloat(uint8_t* at, float value) { std::memcpy(at, &value, sizeof value); }
void putInt(uint8_t* at, int32_t value) { storeHost32(at, static_cast<uint32_t>(value)); }

// The PLL as the station information reports it: 1 locked, 2 holdover, 3 tracking.
int32_t pllCode(int state) {
    switch (state) {
        case gpsTimeKeeper::pllTracking: return 3;
        case gpsTimeKeeper::pllLocked: return 1;
        case gpsTimeKeeper::pllHoldover: return 2;
        default: return 0;
    }
}

}  // namespace

void gpsTimeKeeper::queueGpsLock(const tm& gpsTime, bool locked) {
    uint8_t* body = startRecord(lockRecord_, msgGpsLocked, gpsLockBody, lockSequence_++);
    putInt(body, gpsTime.tm_year + 1900);
    putInt(body + 4, gpsTime.tm_yday + 1);
    putInt(body + 8, gpsTime.tm_hour);
    putInt(body + 12, gpsTime.tm_min);
    putInt(body + 16, gpsTime.tm_sec);
    body[24] = locked && intItem(useGpsTime) != 0 ? 1 : 0;
    core_->putInputMsg(reinterpret_cast<const EEXPX_MSG_t*>(lockRecord_.data()), true);
}

void gpsTimeKeeper::queueStationTime(const tm& local, const tm& utc, bool locked) {
    uint8_t* body = startRecord(stationRecord_, msgSetTimeInfo, stationTimeBody, stationSequence_++);
    const int dst = dstRules::dstInEffect(intItem(dstActive), intItem(dstSchedule), local, utc);
    QM_TRACE(trace_, 0, "DST is %d wday %d\n", dst, local.tm_wday);
    putInt(body, intItem(pendingLeapSeconds));
    putInt(body + 4, intItem(presentLeapSeconds));
    putInt(body + 8, intItem(timeZone));
    putInt(body + 12, intItem(dstObserved));
    putInt(body + 16, dst);
    // The schedule goes on air only when it is to be transmitted; 0 says none.
    putInt(body + 20, intItem(dstTxSchedule) != 0 ? intItem(dstSchedule) : 0);
    putInt(body + 24, pllCode(pllState_));
    const antennaCoordinate::coordinate latitude = antennaPosition(antennaLatitude, antennaCoordinate::axis::latitude);
    const antennaCoordinate::coordinate longitude =
        antennaPosition(antennaLongitude, antennaCoordinate::axis::longitude);
    putInt(body + 28, latitude.degrees);
    putFloat(body + 32, latitude.minutes);
    putInt(body + 36, latitude.hemisphere);
    putInt(body + 40, longitude.degrees);
    putFloat(body + 44, longitude.minutes);
    putInt(body + 48, longitude.hemisphere);
    putFloat(body + 52, static_cast<float>(intItem(antennaAltitude)));
    if (locked) ++lockPassCount_;
    putInt(body + 56, lockPassCount_);
    core_->putInputMsg(reinterpret_cast<const EEXPX_MSG_t*>(stationRecord_.data()), true);
}

std::string gpsTimeKeeper::antennaText(int32_t itemId) const {
    char text[32] = {};
    config_->getStringValue(itemId, text, sizeof text, true);
    return text;
}

antennaCoordinate::coordinate gpsTimeKeeper::antennaPosition(int32_t itemId, antennaCoordinate::axis axis) {
    const std::string text = antennaText(itemId);
    antennaCoordinate::coordinate read{};
    if (antennaCoordinate::readCoordinate(text.c_str(), axis, &read)) return read;
    const bool latitude = axis == antennaCoordinate::axis::latitude;
    QM_TRACE(trace_, 0, "%s misconfigured 2 (%s)\n", latitude ? "Latitude" : "Longitude", text.c_str());
    // The item then holds the zero text, so that each unreadable value is said once.
    const char* zero = antennaCoordinate::zeroText(axis);
    if (log_)
        log_message(log_, 4, "Antenna %s \"%s\" is no position (%s): replaced by %s",
                    latitude ? "latitude" : "longitude", shownText(text.c_str()).c_str(),
                    antennaCoordinate::takesText(axis), zero);
    config_->changeValue(itemId, zero);
    return {0, 0.0f, zero[0]};
}

bool gpsTimeKeeper::antennaPositionUnset() const {
    if (!config_) return false;
    antennaCoordinate::coordinate latitude{}, longitude{};
    // A text the messages would replace by its zero text counts as zero.
    antennaCoordinate::readCoordinate(antennaText(antennaLatitude).c_str(), antennaCoordinate::axis::latitude,
                                      &latitude);
    antennaCoordinate::readCoordinate(antennaText(antennaLongitude).c_str(), antennaCoordinate::axis::longitude,
                                      &longitude);
    return latitude.degrees == 0 && longitude.degrees == 0;
}
