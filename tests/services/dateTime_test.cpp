// Date texts and the setting of the system clock through a recorded machine.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iomanip>
#include <sstream>

#include "fakeClock.h"
#include "recorders.h"
#include "services/dateTime.h"

namespace {

// Checks the date texts against a fixed clock, and the setting of the system clock against a
// recorded machine. The fixture pins the time zone to UTC and the time to one known second, so the
// expected texts hold on any host. The setSystemDate test needs no clock: it compares the returned
// status and the recorded command lines with a table of good and bad dates.
class dateTimeTest : public testing::Test {
protected:
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
    }
    fakeClock clock{5000000, 1709787967};  // 2024-03-07 05:06:07 UTC
};

TEST_F(dateTimeTest, textsAreWrittenOncePerSecond) {
    char text[32] = "untouched";
    // The second argument is the second of the last text. -1 differs from the present second, so
    // the text is written; passing the returned value back within that second leaves the buffer
    // alone.
    const time_t now = formatDateTime(text, -1);
    EXPECT_EQ(now, 1709787967);
    EXPECT_STREQ(text, "2024/03/07 05:06:07");
    strcpy(text, "untouched");
    EXPECT_EQ(formatDateTime(text, now), now);
    EXPECT_STREQ(text, "untouched");
    clock.advanceUs(1000000);
    EXPECT_EQ(formatTimeOfDay(text, now), now + 1);
    EXPECT_STREQ(text, "05:06:08");
}

TEST_F(dateTimeTest, printTimeStampFlags) {
    const timeStamp stamp{1709787967, 42};
    const struct {
        int flags;
        const char* text;
    } cases[] = {
        {1 | 8 | 16 | 32 | 64, " 2024/03/07 05:06:07.000042"},
        {60, " 07 05:06:07"},
        {2, " 03/07"},
        {8 | 32, " 0507"},
        {16, " 06"},
        {0, " "},
    };
    for (const auto& c : cases) {
        std::ostringstream out;
        // Flags add up: 60 is 4 + 8 + 16 + 32, day and time, while 8 | 32 drops the minutes and
        // their colons.
        printTimeStamp(out, &stamp, c.flags);
        EXPECT_EQ(out.str(), c.text) << "flags " << c.flags;
        out << std::setw(3) << 5;
        EXPECT_EQ(out.str().substr(out.str().size() - 3), "  5") << "fill is reset to blank";
    }
}

TEST(setSystemDate, runsDateOnlyForValidDecimalDates) {
    recordingMachine machine;
    const struct {
        const char* text;
        int result;
        const char* command;  // null: nothing runs
    } cases[] = {
        {"2024/3/7 5:06:00", 0, "date 030705062024.00"},
        {"2024/08/09 08:09:07", 0, "date 080908092024.07"},
        {"2025/12/31", 0, "date 123100002025.00"},
        {"2024/13/01 00:00:00", -1, nullptr},
        {"2024/02/30 24:00:00", -1, nullptr},
        {"1969/01/01 00:00:00", -1, nullptr},
        {"2024/1/1 0:60:0", -1, nullptr},
        {"2024/1/1; reboot", -1, nullptr},
        {"", -1, nullptr},
    };
    size_t ran = 0;
    for (const auto& c : cases) {
        EXPECT_EQ(setSystemDate(c.text), c.result) << c.text;
        const auto lines = machine.commandLines();
        // A refused date must leave the number of recorded command lines at ran.
        if (c.command) {
            ASSERT_EQ(lines.size(), ran + 1) << c.text;
            EXPECT_EQ(lines.back(), c.command);
            ++ran;
        } else {
            EXPECT_EQ(lines.size(), ran) << c.text;
        }
    }
    machine.setExitStatus("date", 1);
    EXPECT_EQ(setSystemDate("2024/3/7 5:06:00"), 1) << "a failing date is reported";
}

}  // namespace
