// The fault model of a process: numbered fault items with a fixed level, gathered into
// numbered groups whose level is the highest of their active items; every change is
// counted, time-stamped and logged, and the active faults make the panel's status text.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>

#include "services/timeStamp.h"

class ErrTrcLog;

namespace faultLevel {
constexpr int32_t ok = 0;
constexpr int32_t warning = 1;
constexpr int32_t error = 2;
constexpr int32_t unknownGroup = 3;  // what a group id without a group is worth
}  // namespace faultLevel

// "OK", "Warning", "ERROR", or "INVALID VALUE" for any other value.
const char* faultLevelName(int32_t level);

class faultManager;

class faultItem {
public:
    faultItem(int32_t id, int32_t level, const char* name, ErrTrcLog* log);

    // 1 when the state changed (counted, stamped and logged), 0 when it already had it.
    int setActive(uint8_t state, faultManager& owner);
    // The level while active, 0 while inactive.
    int32_t effectiveLevel() const { return active ? level : faultLevel::ok; }

    int32_t id;
    uint8_t active = 0;
    int32_t level;
    ErrTrcLog* errLog;
    int32_t changeCount = 0;
    timeStamp setTime{0, 0};
    timeStamp clearTime{0, 0};
    std::string name;
};

class faultGroup {
public:
    faultGroup(int32_t id, const char* name, ErrTrcLog* log);

    // 0 added; 1 when the group already holds the id (28001).
    int addFaultItem(int32_t itemId, int32_t itemLevel, const char* itemName);
    // The item's setActive and, on a change, the group's count and level; 1 changed (or
    // an id the group does not hold, 28002), 0 unchanged.
    int itemChange(int32_t itemId, uint8_t state, faultManager& owner);
    const faultItem* findItem(int32_t itemId) const;

    ErrTrcLog* errLog;
    int32_t changeCount = 0;
    int32_t id;
    int32_t level = faultLevel::ok;
    std::string name;
    std::map<int32_t, faultItem> items;
};

class faultManager {
public:
    faultManager() = default;
    virtual ~faultManager() = default;
    faultManager(const faultManager&) = delete;
    faultManager& operator=(const faultManager&) = delete;

    // Groups and items added later take this log; null leaves changes unlogged.
    void setLogger(ErrTrcLog* log) { errLog = log; }

    // A repeated id is reported (28003) and nothing is created.
    void addFaultGroup(int32_t groupId, const char* name);
    // Creates the item, inactive, in the group; 0, or 1 for an unknown group (28004) or
    // an id the group already holds (28001). An id held by another group is accepted
    // and from then on names the item of this group.
    int addFaultItem(int32_t groupId, int32_t itemId, const char* name, int32_t level);
    // 1 when the item changed, 0 when it already had the state; an unknown id is
    // reported (28002) and counts as a change.
    int changeFaultItem(int32_t itemId, uint8_t active);
    // The group's level and, through changeCount when given, its change count; 3 for
    // an unknown group (28004), which leaves changeCount untouched.
    int32_t groupFaultLevel(int32_t groupId, int32_t* changeCount = nullptr) const;
    // The effective level of the item in the last group (by id) that holds it; 0 when
    // no group holds it.
    int32_t faultItemLevel(int32_t itemId) const;

    // Per group a header "== name " filled with "=" to 20 characters (no fill for a name
    // of 16 characters or more), then "LEVEL: name\n" for each active item whose level
    // is at most filter (every active item with filter 0). The text ends at the last
    // piece that fits whole, is always terminated, and its length is returned.
    int faultStatusText(char* buffer, int size, int32_t filter) const;

    // The group that holds the item, with all its items; "Invalid fault item id" else.
    void printItemGroup(std::ostream& out, int32_t itemId) const;
    // Every group with the items that pass the filter (all items with filter 0).
    void printFaultGroups(std::ostream& out, int32_t filter) const;

    // The placeholder fault tracker behind the console: adds the increment to the
    // process-wide count, which stays at 0 or above, and returns the new count.
    int testFaultTracker(std::ostream& out, int increment, int unused);
    void printFaultTracks() {}
    int printFaultTrack(std::ostream& out, int32_t itemId, int flag);

    // A change of an item or a group level, as a plain message of level 6 of the log
    // the item or group took when it was added (nothing without one).
    virtual void logChange(ErrTrcLog* log, const char* text);

private:
    void printGroup(std::ostream& out, const faultGroup& group, int32_t filter) const;

    ErrTrcLog* errLog = nullptr;
    std::map<int32_t, faultGroup> groups;
    std::map<int32_t, faultGroup*> itemGroups;  // item id to the group that holds it
};
