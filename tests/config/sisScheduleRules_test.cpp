// The station information schedule's validation and the corrections it records: what each
// asked schedule ends as, every payload it changed with the corrections that changed it,
// and each correction's cause checked against the schedule's rules as written here, apart
// from the product's tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "config/sisScheduleRules.h"

namespace {

using sisSchedule::items;
using sisSchedule::rule;

// The rules: which second payloads each first payload allows, and the pairs of which a
// schedule carries one type only.
const std::vector<int32_t> allowedAfter[10] = {
    {1, 9}, {0, 1, 3, 4, 8, 9}, {}, {1, 8, 9}, {1, 4, 8, 9}, {}, {}, {}, {1, 4, 8, 9}, {0, 1, 3, 4, 8, 9},
};
bool allowed(int32_t first, int32_t second) {
    const std::vector<int32_t>& row = allowedAfter[first];
    return std::find(row.begin(), row.end(), second) != row.end();
}
int32_t pairOf(int32_t type) {
    if (type == 1 || type == 5) return 15;
    if (type == 2 || type == 6) return 26;
    return 0;
}

// The unit's default schedule, {count, first, second} a block.
const int32_t defaultSchedule[16][3] = {{2, 1, 0}, {2, 8, 8}, {2, 1, 0}, {1, 6, -1}, {2, 1, 0}, {2, 9, 0},
                                        {1, 7, -1}, {2, 4, 4}, {2, 1, 0}, {2, 1, 0}, {2, 8, 8}, {1, 6, -1},
                                        {2, 8, 8}, {1, 7, -1}, {2, 1, 0}, {2, 8, 8}};

int32_t item(int32_t block, int32_t payload) { return 150 + 3 * block + payload; }
int32_t& at(items& schedule, int32_t id) { return schedule[static_cast<size_t>(id - 150)]; }
int32_t at(const items& schedule, int32_t id) { return schedule[static_cast<size_t>(id - 150)]; }
// Where the validation meets a payload: block by block, the first payload before the second.
int32_t orderOf(int32_t id) { return 2 * ((id - 150) / 3) + (id - 150) % 3 - 1; }

struct block {
    int32_t number, count, first, second;
};
items scheduleWith(const std::vector<block>& blocks) {
    items schedule{};
    for (int32_t b = 0; b < 16; ++b)
        for (int32_t k = 0; k < 3; ++k) at(schedule, 150 + 3 * b + k) = defaultSchedule[b][k];
    for (const block& b : blocks) {
        at(schedule, item(b.number, 0)) = b.count;
        at(schedule, item(b.number, 1)) = b.first;
        at(schedule, item(b.number, 2)) = b.second;
    }
    return schedule;
}

// The default schedule once block 0's first payload is the universal short name, which
// the validation took through the schedule.
const std::vector<block> universalShortName = {{0, 1, 5, -1}, {2, 1, 5, -1}, {4, 1, 5, -1},
                                               {8, 1, 5, -1}, {9, 1, 5, -1}, {14, 1, 5, -1}};
std::vector<block> plus(std::vector<block> blocks, const block& more) {
    blocks.push_back(more);
    return blocks;
}

// The schedule after the payloads changed as told: each block's count follows its second
// payload.
items heldAfter(const items& asked, const std::vector<sisSchedule::payloadChange>& told) {
    items held = asked;
    for (const sisSchedule::payloadChange& c : told) at(held, c.item) = c.held;
    for (int32_t b = 0; b < 16; ++b) at(held, item(b, 0)) = at(held, item(b, 2)) == -1 ? 1 : 2;
    return held;
}

std::string shown(const sisSchedule::payloadChange& c) {
    std::string text = "item " + std::to_string(c.item) + " " + std::to_string(c.asked) + "->" +
                       std::to_string(c.held) + ":";
    for (const sisSchedule::correction& s : c.steps)
        text += " [" + std::to_string(static_cast<int>(s.why)) + " " + std::to_string(s.from) + "->" +
                std::to_string(s.to) + " cause " + std::to_string(s.cause) + "]";
    return text;
}

// Each correction told for the payload is one the rules make, for the cause told: the
// corrections lead from the asked type to the held one, an alternative's cause is the first
// payload of the schedule as asked to carry a type of the pair, and a type not allowed is
// one the block's first payload does not allow.
void expectTrueToTheRules(const items& asked, const items& held, const sisSchedule::payloadChange& c) {
    SCOPED_TRACE(shown(c));
    ASSERT_FALSE(c.steps.empty()) << "a change the validation made is told with its corrections";
    EXPECT_EQ(c.steps.front().from, c.asked);
    EXPECT_EQ(c.steps.back().to, c.held);
    for (size_t k = 0; k < c.steps.size(); ++k) {
        const sisSchedule::correction& s = c.steps[k];
        EXPECT_EQ(s.item, c.item);
        if (k + 1 < c.steps.size()) {
            EXPECT_EQ(s.to, c.steps[k + 1].from);
        }
        const int32_t payload = (c.item - 150) % 3;
        switch (s.why) {
            case rule::alternative: {
                EXPECT_NE(s.from, s.to);
                EXPECT_NE(pairOf(s.from), 0);
                EXPECT_EQ(pairOf(s.from), pairOf(s.to));
                ASSERT_NE((s.cause - 150) % 3, 0) << "a payload carries it";
                EXPECT_LT(orderOf(s.cause), orderOf(c.item));
                EXPECT_EQ(at(asked, s.cause), s.to);
                for (int32_t id = 151; id < 198; ++id) {
                    if ((id - 150) % 3 != 0 && orderOf(id) < orderOf(s.cause)) {
                        EXPECT_NE(pairOf(at(asked, id)), pairOf(s.to)) << "met before item " << s.cause << ": " << id;
                    }
                }
                break;
            }
            case rule::notAllowed:
                EXPECT_EQ(payload, 2);
                EXPECT_EQ(s.to, -1);
                EXPECT_EQ(s.cause, at(held, c.item - 1)) << "the block's first payload";
                EXPECT_FALSE(allowed(s.cause, s.from));
                break;
            case rule::outOfRange:
                EXPECT_TRUE(payload == 1 ? s.from < 0 || s.from > 9 : s.from < -1 || s.from > 9);
                EXPECT_EQ(s.to, payload == 1 ? 0 : -1);
                break;
            case rule::count:
                ADD_FAILURE() << "a count told as a payload's correction";
                break;
        }
    }
}

sisSchedule::correction alternative(int32_t from, int32_t to, int32_t cause) {
    return {0, from, to, rule::alternative, cause};
}
sisSchedule::correction notAllowed(int32_t from, int32_t first) { return {0, from, -1, rule::notAllowed, first}; }
sisSchedule::correction outOfRange(int32_t from, int32_t to) { return {0, from, to, rule::outOfRange, -1}; }

struct changeCase {
    const char* what;
    std::vector<block> asked;  // over the default schedule
    std::vector<sisSchedule::payloadChange> told;  // the steps' items are the change's
};

TEST(sisScheduleRules, eachPayloadTheValidationChangesIsToldWithTheCorrectionsThatChangedIt) {
    const changeCase cases[] = {
        {"stored as asked", {{0, 2, 1, 3}}, {}},
        {"a second payload its first does not allow", {{0, 2, 1, 7}}, {{item(0, 2), 7, -1, {notAllowed(7, 1)}}}},
        {"the other short name, met earlier", {{3, 1, 5, -1}}, {{item(3, 1), 5, 1, {alternative(5, 1, item(0, 1))}}}},
        {"the long name after the slogan, and its second payload",
         {{4, 2, 2, 0}},
         {{item(4, 1), 2, 6, {alternative(2, 6, item(3, 1))}}, {item(4, 2), 0, -1, {notAllowed(0, 6)}}}},
        // The long name in block 1 is met before the slogans of blocks 3 and 11, which take
        // it; then block 1's first payload does not allow it.
        {"B1PL1 9, B1PL2 2",
         {{1, 2, 9, 2}},
         {{item(1, 2), 2, -1, {notAllowed(2, 9)}},
          {item(3, 1), 6, 2, {alternative(6, 2, item(1, 2))}},
          {item(11, 1), 6, 2, {alternative(6, 2, item(1, 2))}}}},
        // Block 0 carries the universal short name (the validation took it through the
        // schedule): an asked short name becomes the universal one, which service messages
        // do not allow.
        {"the universal short name in block 0",
         plus(universalShortName, {1, 2, 8, 1}),
         {{item(1, 2), 1, -1, {alternative(1, 5, item(0, 1)), notAllowed(5, 8)}}}},
        {"a first payload rewritten, the second not allowed after what it became",
         {{0, 1, 5, -1}, {2, 2, 1, 3}, {4, 1, 0, -1}, {8, 1, 0, -1}, {9, 1, 0, -1}, {14, 1, 0, -1}},
         {{item(2, 1), 1, 5, {alternative(1, 5, item(0, 1))}}, {item(2, 2), 3, -1, {notAllowed(3, 5)}}}},
        {"types out of range",
         {{5, 1, 12, -1}, {7, 2, 1, -7}},
         {{item(5, 1), 12, 0, {outOfRange(12, 0)}}, {item(7, 2), -7, -1, {outOfRange(-7, -1)}}}},
        // What another client changed meanwhile is no correction of the validation.
        {"another client's change", {{0, 2, 1, 3}}, {{item(0, 2), 3, 4, {}}}},
    };
    for (const changeCase& c : cases) {
        SCOPED_TRACE(c.what);
        const items asked = scheduleWith(c.asked);
        const items held = heldAfter(asked, c.told);
        const bool validated =
            std::all_of(c.told.begin(), c.told.end(), [](const auto& t) { return !t.steps.empty(); });
        if (validated) {
            items schedule = asked;
            sisSchedule::validate(schedule, nullptr);
            EXPECT_EQ(schedule, held) << "the validation's result";
        }
        const std::vector<sisSchedule::payloadChange> told = sisSchedule::payloadChanges(asked, held);
        ASSERT_EQ(told.size(), c.told.size());
        for (size_t k = 0; k < told.size(); ++k) {
            std::vector<sisSchedule::correction> steps = c.told[k].steps;
            for (sisSchedule::correction& s : steps) s.item = c.told[k].item;
            EXPECT_EQ(shown(told[k]), shown({c.told[k].item, c.told[k].asked, c.told[k].held, steps}));
            if (validated) expectTrueToTheRules(asked, held, told[k]);
        }
    }
}

// Every single payload an operator can set, on the default schedule and on one whose
// block 0 carries the universal short name: whatever the validation changes is told with
// causes the rules give.
TEST(sisScheduleRules, everySetPayloadIsToldTrueToTheRules) {
    for (const std::vector<block>& base : {std::vector<block>{}, universalShortName}) {
        for (int32_t id = 151; id < 198; ++id) {
            if ((id - 150) % 3 == 0) continue;
            for (int32_t type = (id - 150) % 3 == 1 ? 0 : -1; type <= 9; ++type) {
                SCOPED_TRACE("item " + std::to_string(id) + " set to " + std::to_string(type));
                items asked = scheduleWith(base);
                at(asked, id) = type;
                items held = asked;
                sisSchedule::validate(held, nullptr);
                for (const sisSchedule::payloadChange& c : sisSchedule::payloadChanges(asked, held))
                    expectTrueToTheRules(asked, held, c);
            }
        }
    }
}

}  // namespace
