// Station information schedules.
#include "radioCore/sistdb.h"

#include <cstring>

#include "radioCore/coreTrace.h"
#include "radioCore/sisTables.h"

namespace {

// Checks payload schedules, entry by entry and as a whole, and finds the alert schedule for a
// number of alert blocks. sistdb_plidRangeChk may change the entry it is given, while the tests
// over several entries only read. The entry check has to run first, because the slogan test looks
// at plid[0] whatever the entry's count says. Both alert functions search through
// findAlertSchedule, so they agree on which numbers are known.
constexpr char coreTraceSource[] = "sistdb";

bool schedulePayload(int32_t plid) { return plid >= 0 && plid < SIS_NUM_SCHEDULE_PAYLOADS; }

// Payloads an entry names, however many its count claims.
int32_t payloadsOf(const sisScheduleEntry_t& entry) {
    // The clamp keeps the loop in anyPayload within plid[0] and plid[1]: a count of 7 is read as
    // 2, a count of -1 as 0.
    if (entry.noOfPlids < 0) return 0;
    return entry.noOfPlids > 2 ? 2 : entry.noOfPlids;
}

bool anyPayload(const sisScheduleEntry_t* entries, uint32_t n, int32_t payload) {
    for (uint32_t i = 0; i < n; ++i) {
        for (int32_t k = 0; k < payloadsOf(entries[i]); ++k) {
            if (entries[i].plid[k] == payload) return true;
        }
    }
    return false;
}

bool anyFirstPayload(const sisScheduleEntry_t* entries, uint32_t n, int32_t payload) {
    for (uint32_t i = 0; i < n; ++i) {
        if (entries[i].plid[0] == payload) return true;
    }
    return false;
}

}  // namespace

int sistdb_plidRangeChk(int32_t block, sisScheduleEntry_t* entry) {
    bool valid = false;
    if (entry->noOfPlids == 1) {
        // The range test comes first, so a size is asked for only when the payload id is in range.
        valid = schedulePayload(entry->plid[0]) && sisPayloadSize(entry->plid[0]) <= SIS_MAX_MSG_BITS;
    } else if (entry->noOfPlids == 2) {
        valid = schedulePayload(entry->plid[0]) && schedulePayload(entry->plid[1]) &&
                sisPayloadSize(entry->plid[0]) + sisPayloadSize(entry->plid[1]) <= SIS_MAX_MSG_BITS;
    }
    if (valid) return 1;
    CORE_TRACE(CORE_LOG_ERROR, "%s = %d, plid1 = %d, plid2 %d for %d block", "invalid schedule value: no of payload",
               static_cast<int>(entry->noOfPlids), static_cast<int>(entry->plid[0]),
               static_cast<int>(entry->plid[1]), static_cast<int>(block));
    // With the count at 0, anyPayload passes over this entry; the payload ids stay as they were.
    entry->noOfPlids = 0;
    return 2;
}

bool sistdb_bothShortNames(const sisScheduleEntry_t* entries, uint32_t n) {
    return anyPayload(entries, n, SIS_PL_UNV_NAME) && anyPayload(entries, n, SIS_PL_SHORT_NAME);
}

bool sistdb_sloganWithLongName(const sisScheduleEntry_t* entries, uint32_t n) {
    return anyFirstPayload(entries, n, SIS_PL_SLOGAN) && anyFirstPayload(entries, n, SIS_PL_LONG_NAME);
}

namespace {

const sisAlertSchedule_t* findAlertSchedule(int32_t easNumSisBlks) {
    for (const sisAlertSchedule_t& alert : sisAlertSchedules) {
        if (alert.easNumSisBlks == easNumSisBlks) return &alert;
    }
    return nullptr;
}

}  // namespace

bool sistdb_hasAlertSchedule(int32_t easNumSisBlks) { return findAlertSchedule(easNumSisBlks) != nullptr; }

int sistdb_alertSchedule(int32_t easNumSisBlks, sisScheduleEntry_t schedule[SIS_MAX_BLOCKS]) {
    const sisAlertSchedule_t* alert = findAlertSchedule(easNumSisBlks);
    if (!alert) return 2;
    // The size comes from the table row, so the caller's array must hold a full row. For an
    // unknown number the array is left untouched.
    memcpy(schedule, alert->entry, sizeof alert->entry);
    return 1;
}
