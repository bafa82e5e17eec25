// The time keeper's passes: the second announcement, the status pass over the receiver,
// and the watch for a silent receiver.
#include "timeKeeper/gpsTimeKeeper.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <iostream>

#include "config/exporterPorts.h"
#include "config/videvi_config.h"
#include "osAbstraction/byteOrder.h"
#include "hardware/exporterPciInterface.h"
#include "timeKeeper/navigationTime.h"
#include "timeKeeper/timeKeeperItems.h"
#include "osAbstraction/hexDump.h"
#include "services/faultReporter.h"
#include "services/clock.h"
#include "services/qmSharedMem.h"
#include "services/trace.h"

using namespace timeKeeperItems;

namespace {

constexpr int64_t announceCheckUs = 50000;
constexpr int64_t statusPassUs = 500000;
constexpr int64_t silenceUs = 5000000;
constexpr int gpsStatusChannel = 2;
constexpr uint8_t announceAddress[4] = {10, 10, 10, 255};
constexpr uint16_t announcePort = exporterPorts::timeAnnouncement;
constexpr int lockedPassesForValidTime = 10;
constexpr int minimumSatellites = 3;

int bitCount(uint32_t value) { return __builtin_popcount(value); }

}  // namespace

gpsTimeKeeper::~gpsTimeKeeper() {
    if (announceSocket_.isOpen) osaSockClose(&announceSocket_);
}

void gpsTimeKeeper::timeKeeperInit(const subsystemHandles& handles, faultReporter* faults, traceLevel* level) {
    config_ = handles.config;
    card_ = handles.card;
    core_ = handles.core;
    shared_ = handles.shared;
    faults_ = faults;
    log_ = handles.log;
    if (level) trace_ = level;
    lastAnnounceCheck_ = lastGpsRead_ = lastGpsMessage_ = timeStamp{0, 0};
    lockSequence_ = stationSequence_ = 0;
    receiveFilled_ = 0;
    pllState_ = pllAwaitingLock;
    resetGps(&receiverTrace_, 0);
    lockRecord_.assign(12, 0);
    stationRecord_.assign(20, 0);
    lockPassCount_ = 0;
    ppsPllReset();
    if (announceSocket_.isOpen) osaSockClose(&announceSocket_);
    announceSocket_ = sockObject{};
}

void gpsTimeKeeper::timeKeeperService() {
    const timeStamp now = timeStampNow();
    if (usBetween(now, lastAnnounceCheck_) > announceCheckUs) announceSecond(now);
    if (usBetween(now, lastGpsRead_) > statusPassUs) statusPass(now);
    if (usBetween(now, lastGpsMessage_) > silenceUs) {
        lastGpsMessage_ = now;
        QM_TRACE(trace_, 0, "GPS COmmunication Failure");
        setFault(faultCommunication, true);
    }
}

void gpsTimeKeeper::announceSecond(const timeStamp& now) {
    lastAnnounceCheck_ = now;
    const uint32_t second = card_->readTimingCounter();
    if (intItem(timeAnnounce) == 0) {
        if (announceSocket_.isOpen) osaSockClose(&announceSocket_);
    } else if (!announceSocket_.isOpen) {
        announceSocket_ = sockObject{};
        announceSocket_.type = OSA_UDP_TRANSMIT;
        std::memcpy(announceSocket_.ipAddr, announceAddress, sizeof announceAddress);
        announceSocket_.remotePort = announcePort;
        announceSocket_.broadcast = 1;
        if (osaSockOpen(&announceSocket_) != 0) std::printf("Unable to open time announcement socket\n");
    }
    if (second != lastSecondSeen_) {
        QM_TRACE(trace_, 3, "Second: %d\n", static_cast<int>(second));
        if (announceSocket_.isOpen) {
            std::memset(announcement_, 0, sizeof announcement_);
            storeBe32(announcement_ + 4, second);
            storeBe32(announcement_ + 8, static_cast<uint32_t>(now.sec));
            storeBe32(announcement_ + 12, static_cast<uint32_t>(now.usec));
            const int32_t sent = osaSockWrite(&announceSocket_, announcement_, announcementSize);
            if (sent != announcementSize) {
                std::printf("Unable to send complete time announcement packet %d/%d (%s)\n", static_cast<int>(sent),
                            announcementSize, std::strerror(announceSocket_.error));
            }
        }
    }
    lastSecondSeen_ = second;
}

void gpsTimeKeeper::statusPass(const timeStamp& now) {
    lastGpsRead_ = now;
    lockedTimeRefused_.expire();
    const int received = readReceiver();
    const gpsParseResult parsed = parseGpsBytes(receiveBuffer_, receiveFilled_);
    // What is left is at most the start of a frame: it moves to the front, and what came
    // before it is dropped, so the buffer can never fill up with noise.
    receiveFilled_ -= parsed.keepOffset;
    std::memmove(receiveBuffer_, receiveBuffer_ + parsed.keepOffset, static_cast<size_t>(receiveFilled_));

    passNavigation own;
    if (parsed.messages > 0) {
        lastGpsMessage_ = now;
        if (navDataHeader() == msgGeodetic) {
            QM_TRACE(trace_, 2, "Got sirfRX_GEO_NAV");
            // The buffer keeps the last message: only one that came in this pass speaks
            // for it.
            if (navDataUpdated(false)) own = readNavigation();
            takeNavigation(own);
        }
    }
    if (received > 0 && navDataUpdated(true)) {
        setFault(faultCommunication, false);
        if (fixQuality() < 1 || fixQuality() > 5) setFault(faultCommunication, true);
        if (fixQuality() >= 4) QM_TRACE(trace_, 0, "GPS lock acquired");
    }
    publishStatus(own);
}

int gpsTimeKeeper::readReceiver() {
    const int room = receiveBufferSize - receiveFilled_;
    const int received = card_->serialReadPort0(receiveBuffer_ + receiveFilled_, room);
    if (received <= 0) return 0;
    if (traceOn(trace_, 3)) {
        tracePrint(trace_, "Received %d GPS Bytes:\n", received);
        hexDumpStream(std::cout, receiveBuffer_ + receiveFilled_, received);
    }
    receiveFilled_ += received;
    return received;
}

gpsTimeKeeper::passNavigation gpsTimeKeeper::readNavigation() {
    getNavData(status_);
    passNavigation own;
    own.locked = bitCount(loadBe32(status_ + 4)) >= minimumSatellites && status_[0] == 0 && status_[1] == 0;
    std::string refusal;
    own.timeKnown = navigationTime::utcSecond(status_, &own.utc, refusal);
    receiverLocked_ = own.locked;
    // A receiver without a fix reports any time: only a locked one's refusal is news. A good
    // message between refusals does not end their episode: a receiver that flaps between the
    // two is one episode, ended by the quiet period alone.
    if (own.locked && !own.timeKnown) lockedTimeRefused_.occurred(refusal.c_str());
    // The record keeps the year since 1900 and the milliseconds in host order.
    const int year = loadBe16(status_ + 22);
    const uint16_t year1900 = static_cast<uint16_t>(year - 1900);
    const uint16_t milliseconds = loadBe16(status_ + 28);
    std::memcpy(status_ + 22, &year1900, sizeof year1900);
    std::memcpy(status_ + 28, &milliseconds, sizeof milliseconds);
    return own;
}

void gpsTimeKeeper::takeNavigation(const passNavigation& own) {
    if (own.locked) config_->setIntValue(useGpsTime, 1);
    if (lockedPasses_ < lockedPassesForValidTime && own.locked) ++lockedPasses_;
    status_[statusTimeValid] = timeValid() ? 1 : 0;
    const int32_t state = pllState_;
    std::memcpy(status_ + statusPllState, &state, sizeof state);
    // Valid time stays valid through a lost fix, but only a locked message naming a real
    // time may move the clock.
    if (timeValid() && intItem(useGpsTime) != 0 && own.locked && own.timeKnown) steerSystemClock(own.utc);
    // The oscillator follows the 1PPS, whose lock holds until a message says otherwise.
    ppsPllAlign(receiverLocked_);

    if (initPhase() == 1) {
        const uint8_t* frame = nullptr;
        const int length = nextInitMessage(&frame);
        if (length > 0) {
            const int written = card_->serialWritePort0(frame, length);
            if (written != length) std::printf("GPS: Only %i bytes sent to GPS.  Expected %i\n", written, length);
        }
    }
}

void gpsTimeKeeper::publishStatus(const passNavigation& own) {
    uint8_t* slot = nullptr;
    if (!shared_ || shared_->shmNextWriteSlot(gpsStatusChannel, &slot) != 0) return;
    std::memcpy(slot, status_, sizeof status_);
    shared_->shmCommitWrite(gpsStatusChannel);

    const time_t nowUtc = activeClock().wall().tv_sec;
    tm utc{};
    gmtime_r(&nowUtc, &utc);
    // The core numbers its frames from the first locked message alone, for the rest of
    // the stream: a lock goes with the receiver's own time, which the system clock may
    // not yet keep (it is set only once time is valid).
    const bool lockedWithTime = own.locked && own.timeKnown;
    // The core counts frames in GPS time, which runs ahead of UTC by the leap seconds.
    const time_t gpsSeconds = (lockedWithTime ? own.utc : nowUtc) + intItem(presentLeapSeconds);
    tm gpsTime{};
    gmtime_r(&gpsSeconds, &gpsTime);
    char text[32];
    QM_TRACE(trace_, 0, "time: %s\n", asctime_r(&gpsTime, text));
    const time_t localSeconds = nowUtc + intItem(timeZone) * 60;
    tm local{};
    gmtime_r(&localSeconds, &local);
    QM_TRACE(trace_, 0, "localTime: %s\n", asctime_r(&local, text));
    queueGpsLock(gpsTime, lockedWithTime);
    queueStationTime(local, utc, own.locked);
}

int32_t gpsTimeKeeper::intItem(int32_t id) const { return config_->registry().intValueOr(id, 0); }

void gpsTimeKeeper::setFault(int32_t id, bool active) {
    if (faults_) faults_->setFaultFlag(id, active ? 1 : 0);
}
