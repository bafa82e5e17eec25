// The station information tables against a transcription of the published tables: the
// payloads with their message ids and sizes, the short-name alphabet, and the alert
// schedules, with the structural rules they must keep.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "radioCore/sisTables.h"
#include "radioCore/sistdb.h"
#include "coreHarness.h"

namespace {

// The row's place is the payload id, so rows must stay in that order. The ids 5 and 6 are
// different payloads that share message id 8.
TEST(sisTables, payloads) {
    const struct {
        const char* name;
        uint32_t msgId;
        uint32_t bits;
        uint32_t size;
    } transcription[] = {
        {"STATION ID", 0, 32, 36},
        {"STATION NAME SHORT", 1, 22, 26},
        {"STN NAME LONG (LEGACY SLOGAN)", 2, 58, 62},
        {"STATION TIME", 3, 32, 36},
        {"STATION LOCATION", 4, 27, 31},
        {"UNIVERSAL STATION NAME SHORT", 8, 58, 62},
        {"SLOGAN (RECOMMENDED FORMAT)", 8, 58, 62},
        {"STATION MESSAGE", 5, 58, 62},
        {"SERVICE MESSAGE", 6, 27, 31},
        {"STATION PARAMETER", 7, 22, 26},
        {"EMERGENCY ALERT", 9, 58, 62},
    };
    // The loop below indexes both tables by payload id, so a payload added without a row here
    // stops the build.
    static_assert(sizeof transcription / sizeof transcription[0] == SIS_NUM_PAYLOADS, "every payload");
    for (int32_t id = 0; id < static_cast<int32_t>(SIS_NUM_PAYLOADS); ++id) {
        SCOPED_TRACE(id);
        EXPECT_STREQ(sisPayloads[id].name, transcription[id].name);
        EXPECT_EQ(sisPayloads[id].msgId, transcription[id].msgId);
        EXPECT_EQ(sisPayloads[id].payloadBits, transcription[id].bits);
        // The size is the payload plus the 4 bits of its message id: 32 + 4 = 36 for the station
        // id.
        EXPECT_EQ(sisPayloadSize(id), transcription[id].size);
    }
    EXPECT_STREQ(sisShortNameAlphabet, "ABCDEFGHIJKLMNOPQRSTUVWXYZ ?-*$");
    // Counting from A as 0, the blank is 26 and the question mark 27, the index this constant must
    // hold.
    EXPECT_EQ(sisShortNameAlphabet[SIS_SHORT_NAME_UNKNOWN], '?');
}

// Rows by block, columns for 12, 11, 10 and 8 alert blocks; E is the alert alone.
const char* const alertRows[16] = {
    "1,0 1,0 1,0 1,0", "E E E E",         "E E E 8,4",       "E E 4,8 E",
    "1,4 1,8 E 1,8",   "E E E E",         "E E 9,0 9,0",     "E 1,0 E E",
    "1,0 E 8,8 8,8",   "E E E E",         "E 1,0 E 1,0",     "E E 1,0 E",
    "1,8 E E 1,8",     "E 4,8 E E",       "E E 1,8 8,8",     "E E E E",
};
constexpr int32_t alertColumns[4] = {12, 11, 10, 8};

// A cell is E or a pair: E gives one payload, id 10, with -1 behind it, and "4,8" gives two, 4 and
// 8.
sisScheduleEntry_t parseEntry(const std::string& cell) {
    if (cell == "E") return {1, {10, -1}};
    const size_t comma = cell.find(',');
    return {2, {std::stoi(cell.substr(0, comma)), std::stoi(cell.substr(comma + 1))}};
}

TEST(sisTables, alertSchedules) {
    for (int column = 0; column < 4; ++column) {
        SCOPED_TRACE(alertColumns[column]);
        sisScheduleEntry_t schedule[SIS_MAX_BLOCKS];
        ASSERT_EQ(sistdb_alertSchedule(alertColumns[column], schedule), 1);
        int alerts = 0;
        for (int block = 0; block < 16; ++block) {
            std::istringstream row(alertRows[block]);
            std::string cell;
            // Reading skips the blanks, so the last cell read is the column's: for column 2, row 4
            // passes over 1,4 and 1,8 and keeps E.
            for (int c = 0; c <= column; ++c) row >> cell;
            const sisScheduleEntry_t expected = parseEntry(cell);
            EXPECT_EQ(schedule[block].noOfPlids, expected.noOfPlids) << "block " << block;
            EXPECT_EQ(schedule[block].plid[0], expected.plid[0]) << "block " << block;
            EXPECT_EQ(schedule[block].plid[1], expected.plid[1]) << "block " << block;
            if (schedule[block].plid[0] == SIS_PL_ALERT) {
                ++alerts;
            } else {
                // The check may change the entry it gets, so it works on a copy. Alert blocks stay
                // out because it refuses id 10.
                sisScheduleEntry_t pair = schedule[block];
                EXPECT_EQ(sistdb_plidRangeChk(block, &pair), 1) << "block " << block;
            }
        }
        EXPECT_EQ(alerts, alertColumns[column]);
    }
    sisScheduleEntry_t schedule[SIS_MAX_BLOCKS];
    // There is no schedule for 9 alert blocks, and the answer is 2.
    EXPECT_EQ(sistdb_alertSchedule(9, schedule), 2);
}

// By the sizes above, the accepted pair {4, 8} takes 31 + 31 = 62 bits, while the refused {2, 0}
// would take 62 + 36 = 98. A count of 2 also needs a valid second id, so {7, -1} fails.
TEST(sisTables, plidRangeCheck) {
    const struct {
        sisScheduleEntry_t entry;
        int result;
    } cases[] = {
        {{1, {0, -1}}, 1},  {{1, {9, -1}}, 1},  {{1, {10, -1}}, 2}, {{1, {-1, 0}}, 2}, {{2, {1, 0}}, 1},
        {{2, {2, 0}}, 2},   {{2, {4, 8}}, 1},   {{2, {9, 9}}, 1},   {{2, {0, 10}}, 2}, {{0, {0, 0}}, 2},
        {{3, {0, 1}}, 2},   {{2, {7, -1}}, 2},
    };
    coreLogCapture capture;
    for (const auto& c : cases) {
        sisScheduleEntry_t entry = c.entry;
        EXPECT_EQ(sistdb_plidRangeChk(5, &entry), c.result) << c.entry.noOfPlids << " " << c.entry.plid[0] << " "
                                                            << c.entry.plid[1];
        // A refused entry has its count set to 0 in place; an accepted one keeps it.
        EXPECT_EQ(entry.noOfPlids, c.result == 1 ? c.entry.noOfPlids : 0);
    }
    EXPECT_TRUE(capture.has("invalid schedule value: no of payload = 2, plid1 = 2, plid2 0 for 5 block"));
}

}  // namespace
