// The exporter's time keeper, polled from the main loop: it reads the GPS receiver every
// 0.5 s, decides when GPS time is valid, steers the card's 10 MHz oscillator to the GPS
// 1PPS with a software PLL on the oscillator's DAC, sets or slews the system clock to GPS
// time, announces each PPS second on the network, publishes the GPS status record and
// hands the core the GPS lock with the time of day and the station's time and location.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "config/antennaCoordinate.h"
#include "hardware/subsystemHandles.h"
#include "timeKeeper/gpsReceiver.h"
#include "osAbstraction/osaSocket.h"
#include "services/faultEpisode.h"

class ErrTrcLog;
class coreInputPort;
class exporterPciInterface;
class faultReporter;
class sharedStatusMem;
class videvi_config;

class gpsTimeKeeper : public gpsReceiver {
public:
    // The GPS status record of shared-memory channel 2.
    static constexpr int statusRecordSize = 36;
    static constexpr int statusTimeValid = 21;
    static constexpr int statusPllState = 32;
    static constexpr int receiveBufferSize = 4096;
    static constexpr int announcementSize = 64;

    enum pllState : int {
        pllAwaitingLock = 0,
        pllArm = 1,
        pllFirstMeasurement = 2,
        pllSecondMeasurement = 3,
        pllTracking = 4,
        pllLocked = 5,
        pllHoldover = 6,
    };

    gpsTimeKeeper() = default;
    gpsTimeKeeper(const gpsTimeKeeper&) = delete;
    gpsTimeKeeper& operator=(const gpsTimeKeeper&) = delete;

    // Stores the collaborators (none owned; the trace level when given) and starts
    // afresh: the receiver's set-up from its first step, the PLL from the stored
    // integrator, no announcement socket.
    void timeKeeperInit(const subsystemHandles& handles, faultReporter* faults, traceLevel* level);
    // One pass of the main loop.
    void timeKeeperService();
    // Closes the announcement socket.
    ~gpsTimeKeeper();

    // The PLL: restart from the stored integrator; one step on a phase error (the new
    // DAC word); one alignment pass with the present GPS lock.
    void ppsPllReset();
    uint16_t ppsPllStep(int32_t error);
    void ppsPllAlign(bool locked);

    int pllState() const { return pllState_; }
    uint32_t pllIntegrator() const { return integrator_; }
    uint32_t pllAverage() const { return average_; }
    uint16_t dacWord() const { return dacWord_; }
    bool timeValid() const { return lockedPasses_ > 9; }
    const uint8_t* statusRecord() const { return status_; }
    // The two core records as last queued: GPS lock (48 bytes), station time (80).
    const std::vector<uint32_t>& gpsLockRecord() const { return lockRecord_; }
    const std::vector<uint32_t>& stationTimeRecord() const { return stationRecord_; }
    // True while the antenna position items give 0 whole degrees of latitude and of
    // longitude: the station information then sends the core's built-in location.
    bool antennaPositionUnset() const;

private:
    // What a pass's own navigation message says: whether the receiver is locked, and the
    // UTC second its fields name, when they name one.
    struct passNavigation {
        bool locked = false;
        bool timeKnown = false;
        time_t utc = 0;
    };

    // The 50-ms check: opens or closes the announcement socket as configured and sends
    // one announcement per change of the card's PPS second counter.
    void announceSecond(const timeStamp& now);
    // The 0.5-s pass: receiver bytes, lock and time validity, clock and PLL, set-up
    // frames, fault 30, the status record and the two core messages.
    void statusPass(const timeStamp& now);
    int readReceiver();
    // The navigation message that arrived in this pass into the status record.
    passNavigation readNavigation();
    // Lock count, time validity, clock, PLL and set-up frames after a navigation message;
    // own says neither lock nor time when none arrived in this pass.
    void takeNavigation(const passNavigation& own);
    // Sets (beyond 10 s) or slews the system clock to the receiver's UTC second.
    void steerSystemClock(time_t receiverUtc);
    // The status record to channel 2 and, when a slot was free, the two core messages.
    void publishStatus(const passNavigation& own);
    void queueGpsLock(const tm& gpsTime, bool locked);
    void queueStationTime(const tm& local, const tm& utc, bool locked);
    std::string antennaText(int32_t itemId) const;
    // The antenna coordinate of the item; one it cannot read is said in the error log and
    // replaced by its zero text.
    antennaCoordinate::coordinate antennaPosition(int32_t itemId, antennaCoordinate::axis axis);
    int32_t intItem(int32_t id) const;
    void setFault(int32_t id, bool active);

    traceLevel receiverTrace_{0};
    traceLevel ownTrace_{0};
    traceLevel* trace_ = &ownTrace_;
    videvi_config* config_ = nullptr;
    sharedStatusMem* shared_ = nullptr;
    faultReporter* faults_ = nullptr;
    ErrTrcLog* log_ = nullptr;
    exporterPciInterface* card_ = nullptr;
    coreInputPort* core_ = nullptr;
    sockObject announceSocket_;
    uint8_t announcement_[announcementSize] = {};
    timeStamp lastAnnounceCheck_{0, 0};
    timeStamp lastGpsRead_{0, 0};
    timeStamp lastGpsMessage_{0, 0};
    uint32_t lastSecondSeen_ = 0;
    uint8_t receiveBuffer_[receiveBufferSize] = {};
    int receiveFilled_ = 0;
    uint32_t integrator_ = 0;
    uint32_t average_ = 0;
    uint16_t dacWord_ = 0;
    int pllState_ = pllAwaitingLock;
    int32_t firstError_ = 0;  // the first measurement of an alignment
    bool receiverLocked_ = false;  // by the last navigation message
    // Locked messages whose time is not taken: a unit that never locks says why, once.
    faultEpisode lockedTimeRefused_{"locked GPS time refused", faultEpisode::quietPeriodSeconds};
    bool useGpsTimeBefore_ = false;
    std::vector<uint32_t> lockRecord_;
    std::vector<uint32_t> stationRecord_;
    uint16_t lockSequence_ = 0;
    uint16_t stationSequence_ = 0;
    int lockedPasses_ = 0;     // up to 10, for the life of the process
    int32_t lockPassCount_ = 0;  // reported with the station time
    uint8_t status_[statusRecordSize] = {};
};
