// The exporter's item table as one: the rows of the four id ranges and their runs, and
// the properties every row must have.
#include "config/exporterItemTable.h"

#include <algorithm>
#include <iterator>

#include "config/exporterItemsCore.h"
#include "config/exporterItemsService.h"
#include "config/exporterItemsStation.h"
#include "config/exporterItemsSystem.h"

namespace exporterItems {
namespace {

// Resolves an id to its single row or to the run that starts at it, searching the tables of the
// four item headers. The lookups rely on properties that the static assertions prove at compile
// time, so a misplaced row stops the build instead of going unfound at run time. A new table or
// run has to be entered in the lists here, since both the checks and the lookups walk them.
struct rowRange {
    const itemRow* first;
    const itemRow* last;
};
constexpr rowRange ranges[] = {
    {std::begin(systemRows), std::end(systemRows)},
    {std::begin(coreRows), std::end(coreRows)},
    {std::begin(stationRows), std::end(stationRows)},
    {std::begin(serviceRows), std::end(serviceRows)},
};
constexpr const itemRun* runs[] = {&smxChannelRun, &sisScheduleRun, &audioServiceRun, &dataServiceRun};

// True for exactly one bit from 1 to 64: 32 passes, while 0, 12 (two bits) and 128 fail.
constexpr bool oneGroup(int32_t mask) {
    for (int32_t bit = 1; bit <= 64; bit <<= 1) {
        if (mask == bit) return true;
    }
    return false;
}

template <size_t N>
constexpr bool rowsSound(const itemRow (&rows)[N], int32_t low, int32_t high) {
    for (size_t i = 0; i < N; ++i) {
        const itemRow& row = rows[i];
        // Strictly ascending ids also rule out duplicates, and findRow's binary search depends on
        // this order.
        if (row.id < low || row.id > high || (i > 0 && rows[i - 1].id >= row.id)) return false;
        if (!oneGroup(row.group) || reservedId(row.id)) return false;
        const bool mayLookUp = row.type == cfgType::intItem || row.type == cfgType::boolItem;
        if (row.lookup && !mayLookUp) return false;
        if (row.validChars && row.type != cfgType::stringItem) return false;
    }
    return true;
}
static_assert(rowsSound(systemRows, 0, 66), "items 0 to 66, ascending, one group each");
static_assert(rowsSound(coreRows, 73, 131), "items 73 to 131, ascending, one group each");
static_assert(rowsSound(stationRows, 132, 198), "items 132 to 198, ascending, one group each");
static_assert(rowsSound(serviceRows, 199, itmMAX_ITEM - 1), "items 199 to 319, ascending, one group each");

constexpr bool runsSound() {
    for (const itemRun* run : runs) {
        // The last id is derived from the run's size: the data services end at 235 + 24 * 3 - 1 =
        // 306.
        if (!oneGroup(run->group) || run->lastId() >= itmMAX_ITEM) return false;
        for (const rowRange& range : ranges) {
            for (const itemRow* row = range.first; row != range.last; ++row) {
                if (row->id >= run->firstId && row->id <= run->lastId()) return false;
            }
        }
    }
    return true;
}
static_assert(runsSound(), "no row lies inside a run");

constexpr int itemCount() {
    int count = 0;
    for (const rowRange& range : ranges) count += static_cast<int>(range.last - range.first);
    for (const itemRun* run : runs) count += run->entries * run->memberCount;
    return count;
}
// The 320 ids less the six reserved ones (67 to 72) and the three empty ones (314 to 316). Update
// the number when an item is added or removed.
static_assert(itemCount() == 311, "the exporter has 311 items");

}  // namespace

const itemRow* findRow(int32_t id) {
    for (const rowRange& range : ranges) {
        const itemRow* row = std::lower_bound(range.first, range.last, id,
                                              [](const itemRow& r, int32_t wanted) { return r.id < wanted; });
        // The search yields the first row not below the id, which may be another item. Id 90 lands
        // on row 123 in the core range, matches in no range and so gives null.
        if (row != range.last && row->id == id) return row;
    }
    return nullptr;
}

const itemRun* findRunStart(int32_t id) {
    for (const itemRun* run : runs) {
        // Matches a run's first id only: 90 finds the multiplexer's run, but 93, the start of its
        // entry 01, gives null.
        if (run->firstId == id) return run;
    }
    return nullptr;
}

}  // namespace exporterItems
