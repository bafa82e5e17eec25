// What a validation changed in the station information schedule, with its reasons.
#include "config/sisScheduleRules.h"

#include "config/generic_cfg.h"
#include "services/numberText.h"

namespace sisSchedule {

namespace {

bool pairedTypes(int32_t x, int32_t y) {
    for (const exclusivePair& pair : exclusivePairs)
        if ((x == pair.a && y == pair.b) || (x == pair.b && y == pair.a)) return true;
    return false;
}

int32_t at(const items& schedule, int32_t id) { return schedule[static_cast<size_t>(id - firstItem)]; }

// The first block, in the validation's order, that carries the type.
int32_t firstBlockWith(const items& schedule, int32_t type) {
    for (int32_t b = 0; b < blocks; ++b)
        if (at(schedule, firstPayloadItem(b)) == type || at(schedule, secondPayloadItem(b)) == type) return b;
    return -1;
}

}  // namespace

items readItems(const generic_cfg& cfg) {
    items schedule{};
    for (int32_t id = firstItem; id <= lastItem; ++id) cfg.getIntValue(id, &schedule[static_cast<size_t>(id - firstItem)]);
    return schedule;
}

std::string itemIdList() {
    std::string list;
    for (int32_t id = firstItem; id <= lastItem; ++id) list += (id == firstItem ? "" : ",") + std::to_string(id);
    return list;
}

std::optional<items> askedSchedule(const generic_cfg& cfg, int32_t id, const char* value) {
    int64_t number = 0;
    if (!isPayloadItem(id) || !wholeNumberText(value, &number)) return std::nullopt;
    items asked = readItems(cfg);
    asked[static_cast<size_t>(id - firstItem)] = static_cast<int32_t>(number);
    return asked;
}

std::vector<correction> corrections(const items& asked, const items& held) {
    std::vector<correction> found;
    for (int32_t id = firstItem; id <= lastItem; ++id) {
        if (!isPayloadItem(id) || at(asked, id) == at(held, id)) continue;
        correction c{id, at(asked, id), at(held, id), reason::other, -1};
        const int32_t first = at(held, firstPayloadItem(blockOf(id)));
        if (pairedTypes(c.asked, c.held)) {
            c.why = reason::alternative;
            c.cause = firstBlockWith(held, c.held);
        } else if (payloadOf(id) == 2 && c.held == none && c.asked >= 0 && c.asked < payloadTypes && first >= 0 &&
                   first < payloadTypes) {
            c.why = reason::notAfterFirst;
            c.cause = first;
        }
        found.push_back(c);
    }
    return found;
}

}  // namespace sisSchedule
