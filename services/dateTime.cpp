// Date and time texts and the setting of the system clock.
#include "services/dateTime.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <string>

#include "osAbstraction/systemActions.h"
#include "services/clock.h"
#include "services/errTrcLog.h"

namespace {
time_t wallSeconds() { return activeClock().wall().tv_sec; }

tm localTime(time_t seconds) {
    tm broken{};
    // localtime_r fills the caller's own struct, so threads do not share the static result that
    // localtime would use.
    localtime_r(&seconds, &broken);
    return broken;
}
}  // namespace

time_t formatDateTime(char* text, time_t lastSeconds) {
    const time_t now = wallSeconds();
    // Within the same second the buffer is left untouched, so the caller must keep its text
    // between calls and pass back the seconds returned last time.
    if (now == lastSeconds) return now;
    const tm t = localTime(now);
    char formatted[64];
    snprintf(formatted, sizeof formatted, "%04i/%02i/%02i %02i:%02i:%02i", t.tm_year + 1900,
             t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    // The 20 bytes are the 19 characters and the terminating zero, so the caller's buffer must
    // hold at least that many.
    memcpy(text, formatted, 20);
    return now;
}

time_t formatTimeOfDay(char* text, time_t lastSeconds) {
    const time_t now = wallSeconds();
    if (now == lastSeconds) return now;
    const tm t = localTime(now);
    char formatted[32];
    snprintf(formatted, sizeof formatted, "%02i:%02i:%02i", t.tm_hour, t.tm_min, t.tm_sec);
    // Eight characters and the zero: the caller's buffer needs at least 9 bytes.
    memcpy(text, formatted, 9);
    return now;
}

namespace {
void printBrokenDown(std::ostream& out, time_t seconds, int32_t usec, int flags) {
    const tm t = localTime(seconds);
    // The fill character stays set on the stream, while setw holds for one output only and is
    // therefore repeated for each field.
    out << ' ' << std::setfill('0');
    bool datePrinted = true;
    // The fullest date form asked for wins: ptYearMonthDay together with ptDay prints the day
    // once, as part of the whole date.
    if (flags & ptYearMonthDay)
        out << std::setw(4) << t.tm_year + 1900 << '/' << std::setw(2) << t.tm_mon + 1 << '/'
            << std::setw(2) << t.tm_mday;
    else if (flags & ptMonthDay)
        out << std::setw(2) << t.tm_mon + 1 << '/' << std::setw(2) << t.tm_mday;
    else if (flags & ptDay)
        out << std::setw(2) << t.tm_mday;
    else
        datePrinted = false;
    if (datePrinted && (flags & (ptHours | ptMinutes | ptSeconds))) out << ' ';
    if (flags & ptHours) out << std::setw(2) << t.tm_hour;
    if (flags & ptMinutes) {
        // The colon depends on the field before it, so minutes and seconds alone give "05:09"
        // without a leading colon.
        if (flags & ptHours) out << ':';
        out << std::setw(2) << t.tm_min;
    }
    if (flags & ptSeconds) {
        if (flags & ptMinutes) out << ':';
        out << std::setw(2) << t.tm_sec;
        // Microseconds appear only as the fraction of printed seconds. Padding to six digits keeps
        // the value right: 42 becomes ".000042".
        if (flags & ptMicroseconds) out << '.' << std::setw(6) << usec;
    }
    out << std::setfill(' ');
}
}  // namespace

void printTimeStamp(std::ostream& out, const timeStamp* stamp, int flags) {
    printBrokenDown(out, stamp->sec, stamp->usec, flags);
}

void printNow(std::ostream& out, int flags) {
    // One reading supplies both the seconds and the microseconds, so the two belong to the same
    // instant.
    const timeval now = activeClock().wall();
    printBrokenDown(out, now.tv_sec, static_cast<int32_t>(now.tv_usec), flags);
}

namespace {
// Reads one decimal field; leading zeros are decimal ("08" is eight). Fields that are
// missing are 0, as the date texts of the menu may stop after the date.
bool readField(const char*& p, char separator, bool last, long& value) {
    value = 0;
    while (*p == ' ') ++p;
    // The pointer stays on the terminating zero, so each later field also ends here with the value
    // 0.
    if (*p == '\0') return true;
    // strtol would accept a sign, so demanding a digit first refuses "-5" and "+5".
    if (!isdigit(static_cast<unsigned char>(*p))) return false;
    char* end = nullptr;
    value = strtol(p, &end, 10);
    p = end;
    if (last) return true;
    if (*p == '\0') return true;
    if (*p != separator) return false;
    ++p;
    return true;
}

bool parseDate(const char* text, long f[6]) {
    const char separators[6] = {'/', '/', ' ', ':', ':', '\0'};
    const char* p = text;
    for (int i = 0; i < 6; ++i)
        if (!readField(p, separators[i], i == 5, f[i])) return false;
    // Missing fields arrive as 0. That is a valid hour, minute or second but fails the checks on
    // year, month and day, so "2024/3/5" means midnight while "2024/3" is refused.
    return f[0] >= 1970 && f[0] <= 9999 && f[1] >= 1 && f[1] <= 12 && f[2] >= 1 && f[2] <= 31 &&
           f[3] >= 0 && f[3] <= 23 && f[4] >= 0 && f[4] <= 59 && f[5] >= 0 && f[5] <= 59;
}
}  // namespace

int setSystemDate(const char* text) {
    long f[6];
    if (!text || !parseDate(text, f)) return -1;
    char arg[32];
    // The date command takes month, day, hour, minute, year and then seconds after a dot:
    // "2024/3/5 7:08:09" becomes "030507082024.09".
    snprintf(arg, sizeof arg, "%02li%02li%02li%02li%04li.%02li", f[1], f[2], f[3], f[4], f[0], f[5]);
    const int status = machine().runCommand({"date", arg});
    if (status != 0 && processLog())
        log_message(processLog(), 4, "setSystemDate: date %s ended with status %d", arg, status);
    return status;
}
