// The flash manager's set-up, areas, record queueing and status.
#include "config/flashManager.h"

#include <string>

namespace {

// The ids run over the ASCII characters from '0' (48) to 'z' (122), so the punctuation between
// digits and letters, ':' for example, passes as well.
constexpr char firstAreaId = '0';
constexpr char lastAreaId = 'z';
// Serves twice in addFlashArea: as the least length of an area and as the alignment of its start
// address.
constexpr uint32_t minimumAreaLength = 0x10000;
constexpr uint32_t minimumSector = 256;
constexpr uint32_t maximumSector = 0x10000;

// Any byte in common, including a new range that encloses the existing one.
bool overlaps(const flashArea& area, uint64_t first, uint64_t last) {
    // Widened to 64 bits so that an area ending at the top of the 32-bit range does not wrap to a
    // small end address.
    const uint64_t begin = area.address();
    // The end is the last byte inside the area: address 0x10000 with length 0x10000 ends at
    // 0x1FFFF, so a new area starting at 0x20000 does not overlap it.
    const uint64_t end = begin + area.length() - 1;
    return first <= end && last >= begin;
}

}  // namespace

void flashManager::flashManagerSetup(char first, char second, uint16_t number, traceLevel* level,
                                     ErrTrcLog* log) {
    // addFlashArea copies the signatures into each new area's settings, so a later set-up call
    // changes only what areas added after it are given.
    signature1 = first;
    signature2 = second;
    signatureShort = number;
    if (level) pTraceLevel = level;
    errLog = log;
    setupDone = true;
}

int flashManager::addFlashArea(int* areaIndex, const char* name, char areaId, int, uint32_t address,
                               uint32_t length, uint32_t sectorSize, int recordsToKeep, int) {
    if (!setupDone) return 17;
    if (areaId < firstAreaId || areaId > lastAreaId) {
        QM_TRACE(pTraceLevel, -1, "Flash area ID code.  Decimal value = %i\n", areaId);
        return 4;
    }
    const std::string areaName = name ? name : "";
    // Inclusive, as overlaps expects, and computed in 64 bits before the length has been checked.
    const uint64_t last = static_cast<uint64_t>(address) + length - 1;
    for (const auto& existing : areas) {
        if (existing->areaId() == areaId) {
            QM_TRACE(pTraceLevel, -1, "Flash area ID code '%c' is already used\n", areaId);
            return 5;
        }
        if (overlaps(*existing, address, last)) {
            QM_TRACE(pTraceLevel, -1, "Memory '%s' area overlaps with previously declared area ('%s')\n",
                     areaName.c_str(), existing->name().c_str());
            QM_TRACE(pTraceLevel, -1, " Previous range: %08X %08X\n", existing->address(),
                     existing->address() + existing->length() - 1);
            QM_TRACE(pTraceLevel, -1, "Requested range: %08X %08llX\n", address,
                     static_cast<unsigned long long>(last));
            return 6;
        }
    }
    // Traced ahead of the last three checks, so the line also appears for a request that then ends
    // in 7, 8 or 9.
    QM_TRACE(pTraceLevel, 1, "Creating flash area %i (%s) at address %X.  Length = %0X (hex) bytes\n",
             areaCount() + 1, areaName.c_str(), address, length);
    if (address % minimumAreaLength != 0) return 7;
    // A sector size has to be a multiple of 256 from 256 to 65536: 4096 passes, 300 leaves a
    // remainder of 44 and gives 8.
    if (sectorSize < minimumSector || sectorSize > maximumSector || sectorSize % minimumSector != 0) return 8;
    if (length < minimumAreaLength) return 9;

    // Held by unique_ptr so that an area keeps its address when the vector grows; the current
    // pointer and the pointers handed out by area() rely on that.
    areas.push_back(std::make_unique<flashArea>(
        flashAreaSettings{areaName, areaId, address, length, sectorSize, recordsToKeep, signature1, signature2,
                          signatureShort},
        pTraceLevel));
    // A new area has still to be read, so initDone() turns false again even if it was true for the
    // areas added before.
    startupReading = true;
    workPending = true;
    *areaIndex = areaCount() - 1;
    return 3;
}

int flashManager::queueFlashRecord(int areaIndex, const void* data, uint32_t length, const timeStamp* stamp,
                                   int32_t* sequence) {
    int result = 11;
    if (!validArea(areaIndex)) {
        QM_TRACE(pTraceLevel, 0, "Invalid area index (%i)\n", areaIndex);
    } else {
        flashArea& target = *areas[static_cast<size_t>(areaIndex)];
        // True while this area's record is being written or read back. Reading an area at start
        // does not count, since no queued record is in use by then.
        const bool headInFlight = current == &target && transferState != transfer::idle &&
                                  transferState != transfer::readingArea;
        result = target.queueRecord(data, length, stamp, headInFlight, sequence);
    }
    if (result != 3) {
        QM_TRACE(pTraceLevel, 0, "Error %i during record create.\n", result);
        return result;
    }
    // Set only after a successful queueing, so a refused record does not announce work to callers
    // of hasWorkPending().
    workPending = true;
    return 3;
}

// The length is zeroed before the index is checked, so an unknown area gives null together with 0.
uint8_t* flashManager::latestRecord(int areaIndex, int back, uint32_t* length) {
    *length = 0;
    if (!validArea(areaIndex)) {
        QM_TRACE(pTraceLevel, 0, "Invalid area index (%i)\n", areaIndex);
        return nullptr;
    }
    return areas[static_cast<size_t>(areaIndex)]->latestRecord(back, length);
}

void flashManager::printFlashStatus(std::ostream& out) const {
    out << "Flash Status:\n";
    for (int index = 0; index < areaCount(); ++index) areas[static_cast<size_t>(index)]->printStatus(out, index);
    out.flush();
}

bool flashManager::recordWritten(int areaIndex, int32_t sequence) const {
    // An unknown area also gives false, so false alone does not tell a record not yet written from
    // a wrong index.
    return validArea(areaIndex) && areas[static_cast<size_t>(areaIndex)]->wasWritten(sequence);
}

bool flashManager::recordQueued(int areaIndex, int32_t sequence) const {
    return validArea(areaIndex) && areas[static_cast<size_t>(areaIndex)]->isQueued(sequence);
}

const flashArea* flashManager::area(int areaIndex) const {
    // The manager keeps ownership; the pointer is good only as long as the manager lives.
    return validArea(areaIndex) ? areas[static_cast<size_t>(areaIndex)].get() : nullptr;
}
