// The test exciter's table: a count too wide for its column is shortened to the smallest
// unit it fits in, never rounded up, and no count however large pushes a row past 80
// columns or out from under its name.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "exciterTable.h"

namespace {

TEST(exciterTable, aCountTooWideForItsColumnIsShortenedDownwards) {
    const struct {
        unsigned long long count;
        size_t width;
        const char* shown;
    } cases[] = {
        {0, 4, "0"},
        {9999, 4, "9999"},
        {12345, 5, "12345"},
        {12345, 4, "12k"},
        {1999, 3, "1k"},
        {999999, 4, "999k"},
        {4567890, 4, "4.5M"},
        {4567890, 5, "4567k"},
        {12345678, 4, "12M"},
        {12399999, 5, "12.3M"},
        {ULLONG_MAX, 3, "18E"},
        {ULLONG_MAX, 5, "18.4E"},
    };
    for (const auto& c : cases) EXPECT_EQ(fittedCount(c.count, c.width), c.shown) << c.count << " in " << c.width;
}

// Each row lines up with the header, whatever its counts: a cell ends where its column's
// name ends.
TEST(exciterTable, everyRowStaysWithinEightyColumnsUnderItsHeader) {
    const std::string header = exciterTableHeader();
    EXPECT_LE(header.size(), 80u) << header;
    const auto columnEnds = [](const std::string& line) {
        std::string ends;
        for (size_t i = 0; i < line.size(); ++i) {
            const bool cellEnds = line[i] != ' ' && (i + 1 == line.size() || line[i + 1] == ' ');
            ends += cellEnds ? '|' : ' ';
        }
        return ends;
    };

    exciterTableRow unknown;
    exciterTableRow thousands;
    thousands.second = 2000;
    thousands.blocks = 11;
    thousands.data = 21000;
    thousands.crcFailures = thousands.aflSeqBreaks = thousands.timingOutOfOrder = thousands.dataPerBlockFaults = 1234;
    thousands.frames = 43000;
    thousands.uncleanFrames = 4321;
    thousands.audioFaults = 5678;
    thousands.card = cardLosses{{1234, 5678}, {12, 3456}};
    exciterTableRow huge;
    huge.second = huge.blocks = huge.data = huge.crcFailures = huge.aflSeqBreaks = huge.timingOutOfOrder =
        huge.dataPerBlockFaults = huge.frames = huge.audioFaults = ULLONG_MAX;
    huge.uncleanFrames = ULLONG_MAX;
    huge.card = cardLosses{{ULLONG_MAX, 4500000}, {ULLONG_MAX, ULLONG_MAX}};

    const struct {
        const char* what;
        exciterTableRow row;
        std::string line;
    } cases[] = {
        {"nothing known", unknown, "    0     0       0    0    0    0    0        0     -    0         -         -"},
        {"thousands", thousands, " 2000    11   21000 1234 1234 1234 1234    43000  4321 5678 1234/5678   12/3456"},
        {"the largest", huge, "18.4E 18.4E  18446P  18E  18E  18E  18E 18446.7P 18.4E  18E  18E/4.5M   18E/18E"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string line = exciterTableLine(c.row);
        EXPECT_EQ(line, c.line);
        EXPECT_LE(line.size(), 80u);
        EXPECT_EQ(columnEnds(line), columnEnds(header)) << header << "\n" << line;
    }
}

}  // namespace
