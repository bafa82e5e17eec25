// The station information schedule's validation, its corrections with their causes, and
// what a validation changed against what was asked.
#include "config/sisScheduleRules.h"

#include "config/generic_cfg.h"
#include "services/numberText.h"
#include "services/trace.h"

namespace sisSchedule {

namespace {

// Loads the schedule items into an array, corrects them in two sweeps and tells afterwards why a
// payload differs from the one asked for. The pair sweep covers the whole schedule before the
// block sweep starts, so the block checks judge payloads that may already have been rewritten.
// Each correction goes into the array and the list together, which lets a replay of the same
// validation on an asked schedule recover the causes without a stored record. Ids become array
// indices unchecked, so they must stay within firstItem to lastItem.
int32_t& at(items& schedule, int32_t id) { return schedule[static_cast<size_t>(id - firstItem)]; }
int32_t at(const items& schedule, int32_t id) { return schedule[static_cast<size_t>(id - firstItem)]; }

// The type of an exclusive pair that was met first, and where: a later payload of the
// pair's other type is rewritten to it.
class pairTracker {
public:
    explicit pairTracker(const exclusivePair& pair) : pair_(pair) {}
    // The correction of the payload in the item, if the pair's rule asks for one.
    std::optional<correction> check(int32_t id, int32_t payload) {
        if (payload != pair_.a && payload != pair_.b) return std::nullopt;
        // The first payload of either type settles the pair for the whole schedule. With the pair
        // {1, 5}, a 5 in item 151 is kept, and a 1 in item 154 then becomes 5 with cause 151.
        if (metAt_ < 0) {
            kept_ = payload;
            metAt_ = id;
        }
        if (payload == kept_) return std::nullopt;
        return correction{id, payload, kept_, rule::alternative, metAt_};
    }

private:
    exclusivePair pair_;
    int32_t kept_ = none;
    int32_t metAt_ = -1;
};

}  // namespace

items readItems(const generic_cfg& cfg) {
    items schedule{};
    // The array starts zeroed, so an item that getIntValue leaves unwritten counts as 0.
    for (int32_t id = firstItem; id <= lastItem; ++id) cfg.getIntValue(id, &at(schedule, id));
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
    at(asked, id) = static_cast<int32_t>(number);
    return asked;
}

std::vector<correction> validate(items& schedule, const traceLevel* level) {
    std::vector<correction> made;
    const auto make = [&](const correction& c) {
        made.push_back(c);
        at(schedule, c.item) = c.to;
    };
    const bool traced = level != nullptr;

    pairTracker trackers[] = {pairTracker(exclusivePairs[0]), pairTracker(exclusivePairs[1])};
    for (int32_t b = 0; b < blocks; ++b) {
        for (const int32_t id : {firstPayloadItem(b), secondPayloadItem(b)}) {
            for (pairTracker& tracker : trackers) {
                if (const std::optional<correction> c = tracker.check(id, at(schedule, id))) make(*c);
            }
        }
    }

    for (int32_t b = 0; b < blocks; ++b) {
        const int block = static_cast<int>(b);  // as the traces print it
        const int32_t count = at(schedule, countItem(b));
        int32_t first = at(schedule, firstPayloadItem(b));
        int32_t second = at(schedule, secondPayloadItem(b));
        if (first < 0 || first >= payloadTypes) {
            if (traced) QM_TRACE(level, -1, "%d: Payload 1 invalid (%d)\n", block, static_cast<int>(first));
            make({firstPayloadItem(b), first, 0, rule::outOfRange, -1});
            // The local copy must follow the array, because it indexes the compatible table below
            // and the raw value could lie outside it.
            first = 0;
        }
        if (second < none || second >= payloadTypes) {
            if (traced) QM_TRACE(level, -1, "%d: Payload 2 invalid (%d)\n", block, static_cast<int>(second));
            make({secondPayloadItem(b), second, none, rule::outOfRange, -1});
            second = none;
        }
        if (second != none) {
            const compatibleRow& row = compatible[first];
            if (traced) QM_TRACE(level, 0, "noPlids = %d %d\n", static_cast<int>(row.count), static_cast<int>(first));
            bool allowed = false;
            // A first payload with an empty row, such as 2, allows no second one: the loop does
            // not run and the second payload is dropped.
            for (int32_t i = 0; i < row.count && !allowed; ++i) {
                if (traced) QM_TRACE(level, 0, "  %d %d\n", static_cast<int>(row.second[i]), static_cast<int>(second));
                allowed = row.second[i] == second;
            }
            if (!allowed) {
                if (traced)
                    QM_TRACE(level, 0, "%d: Payload 2 of %s incompatible with payload %s\n", block,
                             payloadNames[second], payloadNames[first]);
                make({secondPayloadItem(b), second, none, rule::notAllowed, first});
                second = none;
            }
        }
        // Counted after the second payload's corrections, so a dropped payload lowers the count
        // too: first 0, second 4 and count 2 end as second -1 and count 1.
        const int32_t counted = second == none ? 1 : 2;
        if (count != counted) {
            if (traced) QM_TRACE(level, 0, "%d: changing no payload to %d\n", block, static_cast<int>(counted));
            make({countItem(b), count, counted, rule::count, -1});
        }
    }
    return made;
}

std::vector<payloadChange> payloadChanges(const items& asked, const items& held) {
    // The replay corrects a copy, since the comparisons below still need the schedule as it was
    // asked.
    items replayed = asked;
    const std::vector<correction> made = validate(replayed, nullptr);
    std::vector<payloadChange> found;
    for (int32_t id = firstItem; id <= lastItem; ++id) {
        if (!isPayloadItem(id) || at(asked, id) == at(held, id)) continue;
        payloadChange change{id, at(asked, id), at(held, id), {}};
        if (at(replayed, id) == change.held) {
            // One payload can collect several steps. With a 5 met earlier, a second payload 1
            // behind a first payload 0 is rewritten to 5 by the pair pass, then becomes none
            // because 0 allows only 1 and 9.
            for (const correction& c : made)
                if (c.item == id) change.steps.push_back(c);
        }
        found.push_back(change);
    }
    return found;
}

}  // namespace sisSchedule
