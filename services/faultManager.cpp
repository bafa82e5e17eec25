// The fault model: groups, items, their changes, the status text and the console prints.
#include "services/faultManager.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <climits>
#include <cstdio>
#include <iomanip>
#include <ostream>

#include "services/dateTime.h"
#include "services/errTrcLog.h"

namespace {
// Keeps numbered fault items in numbered groups and turns the change of one item into counts, time
// stamps, log messages and a new group level. A change enters through changeFaultItem, which finds
// the group by item id; the group passes it to the item and then works out its own level again.
// Both hand their message back to the manager's virtual logChange, with the log they took when
// created. A group must be added before its items, and an item before its changes. The text and
// print functions read this state without changing it; the tracker count is separate from it.
constexpr const char* sourceName = "faults";
constexpr int headerWidth = 20;  // "== " name " " and the fill
constexpr int stampFlags = 60;   // day, hours:minutes:seconds

// Shared by all managers of the process; atomic, so that increments from several threads are not
// lost.
std::atomic<int> faultTrackerCount{0};

// Appends one formatted piece when it fits whole (with the terminator); else the text
// stays as it was. Returns whether it was appended.
bool appendPiece(char* buffer, int size, int& length, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
bool appendPiece(char* buffer, int size, int& length, const char* format, ...) {
    const int room = size - length;
    va_list args;
    va_start(args, format);
    const int written = vsnprintf(buffer + length, static_cast<size_t>(room), format, args);
    va_end(args);
    // vsnprintf returns the length the whole piece needs without its terminator, so written ==
    // room already means a cut: with room 10, nine characters fit and ten do not.
    if (written < 0 || written >= room) {
        // The cut piece has overwritten the old terminator; a zero at length drops what was
        // written of it.
        buffer[length] = '\0';
        return false;
    }
    length += written;
    return true;
}
}  // namespace

const char* faultLevelName(int32_t level) {
    switch (level) {
        case faultLevel::ok: return "OK";
        case faultLevel::warning: return "Warning";
        case faultLevel::error: return "ERROR";
        default: return "INVALID VALUE";
    }
}

// ---- items and groups -----------------------------------------------------------------

faultItem::faultItem(int32_t itemId, int32_t itemLevel, const char* itemName, ErrTrcLog* log)
    : id(itemId), level(itemLevel), errLog(log), name(itemName ? itemName : "") {}

int faultItem::setActive(uint8_t state, faultManager& owner) {
    // The raw bytes are compared, so going from 1 to 2 counts as a change although both mean
    // active.
    if (state == active) return 0;
    active = state;
    ++changeCount;
    // The other stamp keeps its time, so after a clear the last set time can still be read.
    getTimeStamp(active ? &setTime : &clearTime);
    char text[ErrTrcLog::textSize];
    snprintf(text, sizeof text, "Fault item '%s' changed to %s ", name.c_str(),
             active ? "TRUE" : "FALSE");
    owner.logChange(errLog, text);
    return 1;
}

faultGroup::faultGroup(int32_t groupId, const char* groupName, ErrTrcLog* log)
    : errLog(log), id(groupId), name(groupName ? groupName : "") {}

int faultGroup::addFaultItem(int32_t itemId, int32_t itemLevel, const char* itemName) {
    if (!items.try_emplace(itemId, itemId, itemLevel, itemName, errLog).second) {
        QM_REPORT(errLog, 3, 28001, sourceName, "Duplicate fault item id (%i)", itemId);
        return 1;
    }
    return 0;
}

int faultGroup::itemChange(int32_t itemId, uint8_t state, faultManager& owner) {
    const auto found = items.find(itemId);
    if (found == items.end()) {
        QM_REPORT(errLog, 3, 28002, sourceName, "Invalid fault item id (%i)", itemId);
        return 1;
    }
    if (found->second.setActive(state, owner) == 0) return 0;
    // Counts item changes, not level changes: a second warning raises it while the level stays at
    // 1.
    ++changeCount;
    int32_t highest = faultLevel::ok;
    // Taken afresh from all items, since clearing one can lower the level: with an error (2) and a
    // warning (1) active, clearing the error gives 1.
    for (const auto& entry : items) highest = std::max(highest, entry.second.effectiveLevel());
    if (highest != level) {
        level = highest;
        char text[ErrTrcLog::textSize];
        snprintf(text, sizeof text, "Fault group '%s' changed to %s ", name.c_str(),
                 faultLevelName(level));
        owner.logChange(errLog, text);
    }
    return 1;
}

const faultItem* faultGroup::findItem(int32_t itemId) const {
    const auto found = items.find(itemId);
    return found == items.end() ? nullptr : &found->second;
}

// ---- the manager ----------------------------------------------------------------------

void faultManager::addFaultGroup(int32_t groupId, const char* name) {
    if (groups.count(groupId) != 0) {
        QM_REPORT(errLog, 3, 28003, sourceName, "Duplicate fault group id (%i)", groupId);
        return;
    }
    // The group takes the manager's present log and hands it on to its items; a later setLogger
    // reaches neither.
    groups.try_emplace(groupId, groupId, name, errLog);
}

int faultManager::addFaultItem(int32_t groupId, int32_t itemId, const char* name, int32_t level) {
    const auto group = groups.find(groupId);
    if (group == groups.end()) {
        QM_REPORT(errLog, 3, 28004, sourceName, "Invalid fault group id (%i)", groupId);
        return 1;
    }
    if (group->second.addFaultItem(itemId, level, name) != 0) return 1;
    // std::map does not move its elements, so the pointer stays valid while more groups are added.
    // The assignment replaces an earlier entry for the id, and changes then go to this group.
    itemGroups[itemId] = &group->second;
    return 0;
}

int faultManager::changeFaultItem(int32_t itemId, uint8_t active) {
    const auto group = itemGroups.find(itemId);
    if (group == itemGroups.end()) {
        QM_REPORT(errLog, 3, 28002, sourceName, "Invalid fault item id (%i)", itemId);
        return 1;
    }
    return group->second->itemChange(itemId, active, *this);
}

int32_t faultManager::groupFaultLevel(int32_t groupId, int32_t* changeCount) const {
    const auto group = groups.find(groupId);
    if (group == groups.end()) {
        QM_REPORT(errLog, 3, 28004, sourceName, "Invalid fault group id (%i)", groupId);
        return faultLevel::unknownGroup;
    }
    if (changeCount) *changeCount = group->second.changeCount;
    return group->second.level;
}

int32_t faultManager::faultItemLevel(int32_t itemId) const {
    int32_t level = faultLevel::ok;
    for (const auto& group : groups) {
        // The search goes on after a hit: for an id in groups 2 and 5, the item of group 5
        // decides.
        if (const faultItem* item = group.second.findItem(itemId)) level = item->effectiveLevel();
    }
    return level;
}

int faultManager::faultStatusText(char* buffer, int size, int32_t filter) const {
    if (!buffer || size <= 0) return 0;
    int length = 0;
    buffer[0] = '\0';
    for (const auto& entry : groups) {
        const faultGroup& group = entry.second;
        // The 4 stands for the "== " before the name and the blank behind it: a name of 6
        // characters gets 20 - 4 - 6 = 10 signs. Without the clamp a long name would give a
        // negative precision, which printf takes as none, printing all the signs.
        const int fill = std::max(0, headerWidth - 4 - static_cast<int>(group.name.size()));
        if (!appendPiece(buffer, size, length, "== %s %.*s\n", group.name.c_str(), fill,
                         "================"))
            return length;
        for (const auto& itemEntry : group.items) {
            const faultItem& item = itemEntry.second;
            // Filter 1 keeps active warnings and drops errors (2); filter 0 switches the level
            // test off.
            if (!item.active || (filter != 0 && item.level > filter)) continue;
            if (!appendPiece(buffer, size, length, "%s: %s\n", faultLevelName(item.level),
                             item.name.c_str()))
                return length;
        }
    }
    return length;
}

void faultManager::printGroup(std::ostream& out, const faultGroup& group, int32_t filter) const {
    // setw holds for one output, but left and right stay set on the stream, so the caller's flags
    // are put back at the end.
    const std::ios_base::fmtflags kept = out.flags();
    out << "\nFault group: " << group.name << "  state=" << faultLevelName(group.level) << "\n";
    for (const auto& entry : group.items) {
        const faultItem& item = entry.second;
        // Unlike in the status text, filter 0 lets inactive items through as well.
        if (filter != 0 && (!item.active || item.level > filter)) continue;
        out << std::right << std::setw(9) << faultLevelName(item.effectiveLevel()) << std::left
            << "  Qty=" << std::setw(4) << item.changeCount << std::right << " set@";
        // The stamps are zero-filled to the left: left alignment would put the zeros last.
        printTimeStamp(out, &item.setTime, stampFlags);
        out << " clr@";
        printTimeStamp(out, &item.clearTime, stampFlags);
        out << " (" << std::left << std::setw(2) << item.id << ") " << item.name << "\n";
    }
    out.flags(kept);
}

void faultManager::printItemGroup(std::ostream& out, int32_t itemId) const {
    const auto group = itemGroups.find(itemId);
    if (group == itemGroups.end()) {
        out << "Invalid fault item id\n";
        return;
    }
    printGroup(out, *group->second, 0);
}

void faultManager::printFaultGroups(std::ostream& out, int32_t filter) const {
    for (const auto& entry : groups) printGroup(out, entry.second, filter);
}

int faultManager::testFaultTracker(std::ostream&, int increment, int) {
    int count = faultTrackerCount.load();
    int next = 0;
    do {
        // 64 bits hold the sum of any two ints, so it can be limited to 0..INT_MAX before
        // narrowing: count 3 and increment -5 give -2, stored as 0.
        const int64_t sum = int64_t{count} + increment;
        next = static_cast<int>(std::min<int64_t>(std::max<int64_t>(sum, 0), INT_MAX));
    } while (!faultTrackerCount.compare_exchange_weak(count, next));
    return next;
}

int faultManager::printFaultTrack(std::ostream&, int32_t, int flag) { return flag; }

void faultManager::logChange(ErrTrcLog* log, const char* text) {
    // The text is passed as an argument, as a percent sign in a fault's name would be read as a
    // format otherwise.
    if (log) log_message(log, 6, "%s", text);
}
