// The flash manager: named areas of a serial flash holding records with a sequence
// number, a time stamp and CRCs, appended sector by sector and verified by readback.
// The transfers themselves are the derived class's service step.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <vector>

#include "config/flashArea.h"
#include "services/cppTimer.h"
#include "services/trace.h"

class ErrTrcLog;

class flashManager {
public:
    // What the service step is doing; the values are those the status texts print.
    enum class transfer : int32_t {
        idle = 0,         // nothing in progress
        writing = 1,      // a record is being written, its sector erased first
        readingArea = 2,  // a whole area is being read at start
        readingBack = 3,  // a written record is being read back
    };

    flashManager() = default;
    virtual ~flashManager() = default;
    flashManager(const flashManager&) = delete;
    flashManager& operator=(const flashManager&) = delete;

    // Stores the signature given to every new area, the shared trace level (null keeps
    // the own level, 2) and the error log, and marks the manager set up.
    void flashManagerSetup(char signature1, char signature2, uint16_t signatureShort, traceLevel* level,
                           ErrTrcLog* log);
    // 3 and the new area's index; 17 not set up, 4 id outside '0'..'z', 5 id in use,
    // 6 overlapping range, 7 address not on 64 KiB, 8 sector size, 9 length not above
    // 65535. The two spare integers are not used.
    int addFlashArea(int* areaIndex, const char* name, char areaId, int spare1, uint32_t address,
                     uint32_t length, uint32_t sectorSize, int recordsToKeep, int spare2);
    // 3 queued (its sequence number in *sequence when asked); 11 unknown area; 10 empty,
    // over 65507 bytes, or larger than the area. A null or zero stamp means now.
    int queueFlashRecord(int areaIndex, const void* data, uint32_t length, const timeStamp* stamp,
                         int32_t* sequence = nullptr);
    // The data of a held record (0 = newest) and its length, or null and 0.
    uint8_t* latestRecord(int areaIndex, int back, uint32_t* length);
    bool initDone() const { return !startupReading; }
    void printFlashStatus(std::ostream& out) const;

    // One step of the transfer in progress, or the start of the next one.
    virtual int flashService() = 0;

    // Something is queued or still to be read.
    bool hasWorkPending() const { return workPending; }
    // The record with this sequence number was the last of its area to be written and
    // verified.
    bool recordWritten(int areaIndex, int32_t sequence) const;
    // The record with this sequence number is still in its area's write queue.
    bool recordQueued(int areaIndex, int32_t sequence) const;
    int areaCount() const { return static_cast<int>(areas.size()); }
    const flashArea* area(int areaIndex) const;

protected:
    flashArea* currentArea() const { return current; }
    bool validArea(int areaIndex) const { return areaIndex >= 0 && areaIndex < areaCount(); }

    bool setupDone = false;
    traceLevel ownTraceLevel{2};
    traceLevel* pTraceLevel = &ownTraceLevel;
    ErrTrcLog* errLog = nullptr;
    char signature1 = 0;
    char signature2 = 0;
    uint16_t signatureShort = 0;
    transfer transferState = transfer::idle;
    std::vector<uint8_t> readBackBuffer;
    cppTimer transferTimer{};
    bool startupReading = false;
    bool workPending = false;
    std::vector<std::unique_ptr<flashArea>> areas;  // index = position
    flashArea* current = nullptr;
    uint32_t transferAddress = 0;
    const uint8_t* writeSource = nullptr;  // the record being written
    uint8_t* readTarget = nullptr;         // the area image or the readback buffer
    uint32_t transferLength = 0;
    uint32_t transferPosition = 0;
};
