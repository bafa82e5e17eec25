// Station information schedules: the checks of a payload schedule and the alert schedule
// for the configured number of alert blocks.
#pragma once

#include <cstdint>

#include "radioCore/sisRecords.h"

// An entry must name one or two payloads 0 to 9 that fit one PDU together. On failure
// the entry is reported, its payload count set to 0, and 2 returned; else 1.
int sistdb_plidRangeChk(int32_t block, sisScheduleEntry_t* entry);
// Whether payload 5 (universal short name) and payload 1 (short name) are both among
// the payloads of the first n entries: a receiver may show only one of them.
bool sistdb_bothShortNames(const sisScheduleEntry_t* entries, uint32_t n);
// Whether the first payload of one of the first n entries is 6 (slogan) and of one is 2
// (long name): the long name then carries the slogan only when both formats are enabled.
bool sistdb_sloganWithLongName(const sisScheduleEntry_t* entries, uint32_t n);
// Whether there is an alert schedule for easNumSisBlks.
bool sistdb_hasAlertSchedule(int32_t easNumSisBlks);
// The alert schedule for easNumSisBlks 8, 10, 11 or 12; 1, or 2 for another number.
int sistdb_alertSchedule(int32_t easNumSisBlks, sisScheduleEntry_t schedule[SIS_MAX_BLOCKS]);
