// The fault model: item changes and group levels in sequence with their log texts, the
// error reports, the status text within the caller's buffer, and the console prints.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

#include "fakeClock.h"
#include "recorders.h"
#include "services/faultManager.h"

namespace {

// Exercises the fault model from setup to printout: groups and items are registered, items are
// switched on and off, and the effect is read back as levels, log texts, status text and console
// print. A subclass records each change message together with the log it was meant for, since
// syslog never sees them. The fixture supplies a fixed UTC clock, a recorded syslog and two groups
// with three items; tests that need no log or other groups build their own manager.
struct loggedChange {
    ErrTrcLog* log;
    std::string text;
};

// Records each change message as it leaves for the log, as level 6 never reaches syslog.
class recordingFaults final : public faultManager {
public:
    // Records first and then calls the base method, so the normal path to the log still runs and a
    // test can check that nothing of it reaches syslog.
    void logChange(ErrTrcLog* log, const char* text) override {
        changes.push_back({log, text});
        faultManager::logChange(log, text);
    }
    // Empties the record as well, so that each step is compared with its own messages only.
    std::vector<std::string> takeTexts() {
        std::vector<std::string> texts;
        for (const auto& change : changes) texts.push_back(change.text);
        changes.clear();
        return texts;
    }
    std::vector<loggedChange> changes;
};

constexpr int32_t audio = 1;
constexpr int32_t hum = 10;    // "Hum", Warning, in Audio
constexpr int32_t drop = 11;   // "Drop", ERROR, in Audio
constexpr int32_t power = 12;  // "Power", ERROR, in Status

class faultManagerTest : public testing::Test {
protected:
    // The order matters: the logger comes first so that a refused registration is reported to it,
    // and the groups come before their items, because an item for an unknown group is refused.
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
        faults.setLogger(&log);
        faults.addFaultGroup(0, "Status");
        faults.addFaultGroup(audio, "Audio");
        ASSERT_EQ(faults.addFaultItem(audio, hum, "Hum", faultLevel::warning), 0);
        ASSERT_EQ(faults.addFaultItem(audio, drop, "Drop", faultLevel::error), 0);
        ASSERT_EQ(faults.addFaultItem(0, power, "Power", faultLevel::error), 0);
    }
    // The returned length must match the text's own length, without the terminator. The buffer is
    // large enough for all the texts that are read this way.
    std::string statusText(int32_t filter = 0) {
        char text[256];
        const int length = faults.faultStatusText(text, sizeof text, filter);
        EXPECT_EQ(length, static_cast<int>(strlen(text)));
        return text;
    }

    fakeClock clock{(2 * 86400 + 5 * 3600 + 6 * 60 + 7) * 1000000LL};  // day 03 05:06:07
    recordingSyslog sink;
    // Members are destroyed in reverse order: the faults go before the log they point to, and the
    // log before the sink it closes.
    ErrTrcLog log{&sink};
    recordingFaults faults;
};

TEST(faultLevelName, namesAndInvalidValues) {
    const struct {
        int32_t level;
        const char* name;
    } cases[] = {{0, "OK"}, {1, "Warning"}, {2, "ERROR"}, {3, "INVALID VALUE"}, {-1, "INVALID VALUE"}};
    for (const auto& c : cases) EXPECT_STREQ(faultLevelName(c.level), c.name) << c.level;
}

TEST_F(faultManagerTest, groupLevelFollowsTheHighestActiveItem) {
    // The result is 1 for a real change and 0 when the item already had that state. groupCount
    // goes up on every real change, on or off, so it ends at 6. The group level is that of the
    // highest active item: switching Hum off while Drop is active leaves it at 2, and then only
    // the item's message is logged.
    const struct {
        int32_t item;
        uint8_t active;
        int result;
        int32_t groupLevel;
        int32_t groupCount;
        int32_t humLevel;
        int32_t dropLevel;
        std::vector<std::string> logs;
    } steps[] = {
        {hum, 0, 0, 0, 0, 0, 0, {}},
        {hum, 1, 1, 1, 1, 1, 0, {"Fault item 'Hum' changed to TRUE ", "Fault group 'Audio' changed to Warning "}},
        {hum, 1, 0, 1, 1, 1, 0, {}},
        {drop, 1, 1, 2, 2, 1, 2, {"Fault item 'Drop' changed to TRUE ", "Fault group 'Audio' changed to ERROR "}},
        {hum, 0, 1, 2, 3, 0, 2, {"Fault item 'Hum' changed to FALSE "}},
        {hum, 1, 1, 2, 4, 1, 2, {"Fault item 'Hum' changed to TRUE "}},
        {drop, 0, 1, 1, 5, 1, 0, {"Fault item 'Drop' changed to FALSE ", "Fault group 'Audio' changed to Warning "}},
        {drop, 0, 0, 1, 5, 1, 0, {}},
        {hum, 0, 1, 0, 6, 0, 0, {"Fault item 'Hum' changed to FALSE ", "Fault group 'Audio' changed to OK "}},
    };
    int step = 0;
    for (const auto& s : steps) {
        SCOPED_TRACE(step++);
        EXPECT_EQ(faults.changeFaultItem(s.item, s.active), s.result);
        // Starts at a value no count can have, so a call that failed to fill it in would show.
        int32_t count = -1;
        EXPECT_EQ(faults.groupFaultLevel(audio, &count), s.groupLevel);
        EXPECT_EQ(count, s.groupCount);
        EXPECT_EQ(faults.groupFaultLevel(audio), s.groupLevel) << "the count is optional";
        EXPECT_EQ(faults.faultItemLevel(hum), s.humLevel);
        EXPECT_EQ(faults.faultItemLevel(drop), s.dropLevel);
        for (const auto& change : faults.changes) EXPECT_EQ(change.log, &log);
        EXPECT_EQ(faults.takeTexts(), s.logs);
    }
    int32_t statusCount = -1;
    EXPECT_EQ(faults.groupFaultLevel(0, &statusCount), 0);
    EXPECT_EQ(statusCount, 0) << "other groups keep still";
    EXPECT_TRUE(sink.entries().empty()) << "change messages are of level 6";
}

TEST_F(faultManagerTest, failedCallsAreReportedAndChangeNothing) {
    // Gives the model a state that is not empty, so that the comparison at the end could reveal
    // damage. This one call logs two messages, one for the item and one for its group.
    faults.changeFaultItem(drop, 1);
    const std::string before = statusText();
    // No refused call may write the count. Only the groupFaultLevel case is given its address.
    int32_t count = 42;
    // The star stands for the source line, which moves with edits. addFaultGroup returns nothing,
    // so its case supplies the -1 itself. The 3 for an unknown group lies just above the valid
    // levels 0 to 2.
    const struct {
        const char* report;
        int result;
        std::function<int()> call;
    } cases[] = {
        {"Err #28003 in faults::addFaultGroup() - line *: Duplicate fault group id (1)", -1,
         [&] { faults.addFaultGroup(audio, "Again"); return -1; }},
        {"Err #28004 in faults::addFaultItem() - line *: Invalid fault group id (7)", 1,
         [&] { return faults.addFaultItem(7, 40, "Lost", faultLevel::error); }},
        {"Err #28001 in faults::addFaultItem() - line *: Duplicate fault item id (11)", 1,
         [&] { return faults.addFaultItem(audio, drop, "Twin", faultLevel::warning); }},
        {"Err #28002 in faults::changeFaultItem() - line *: Invalid fault item id (99)", 1,
         [&] { return faults.changeFaultItem(99, 1); }},
        {"Err #28004 in faults::groupFaultLevel() - line *: Invalid fault group id (7)", 3,
         [&] { return faults.groupFaultLevel(7, &count); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.report);
        const size_t seen = sink.entries().size();
        const int result = c.call();
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(count, 42);
        ASSERT_EQ(sink.entries().size(), seen + 1);
        const auto entry = sink.entries().back();
        EXPECT_EQ(entry.priority, 3 | 8);
        const std::string pattern = c.report;
        const size_t star = pattern.find('*');
        EXPECT_EQ(entry.text.substr(0, star), pattern.substr(0, star));
        // The search starts at the star's position, past the two colons in the function's name, so
        // it finds the colon that follows the line number.
        EXPECT_EQ(entry.text.substr(entry.text.find(':', star)), pattern.substr(star + 1));
    }
    EXPECT_EQ(statusText(), before);
    EXPECT_EQ(faults.faultItemLevel(99), 0);
    EXPECT_EQ(faults.changes.size(), 2u) << "only the first change was logged";
}

TEST(faultManager, reportsWithoutALogGoToStandardOutput) {
    recordingFaults faults;
    testing::internal::CaptureStdout();
    EXPECT_EQ(faults.changeFaultItem(5, 1), 1);
    faults.addFaultGroup(0, "G");
    faults.addFaultItem(0, 5, "Item", faultLevel::warning);
    EXPECT_EQ(faults.changeFaultItem(5, 1), 1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind("ERR #28002 in faults::changeFaultItem() - line ", 0), 0u) << out;
    EXPECT_NE(out.find(": Invalid fault item id (5)"), std::string::npos);
    // The refused call offered no change. The accepted one offered two, the item's and that of its
    // group going from OK to Warning.
    ASSERT_EQ(faults.changes.size(), 2u) << "changes are still offered, without a log";
    EXPECT_EQ(faults.changes[0].log, nullptr);
}

TEST(faultManager, anItemIdInTwoGroupsNamesTheLaterOne) {
    recordingFaults faults;
    faults.addFaultGroup(0, "First");
    faults.addFaultGroup(1, "Second");
    EXPECT_EQ(faults.addFaultItem(1, 5, "Later", faultLevel::error), 0);
    EXPECT_EQ(faults.addFaultItem(0, 5, "Earlier", faultLevel::warning), 0);
    EXPECT_EQ(faults.changeFaultItem(5, 1), 1);
    // Id 5 exists in both groups. The change goes to the item registered last, in group 0, while
    // the level lookup answers from group 1, whose item was never switched on. The two therefore
    // disagree about the same id.
    EXPECT_EQ(faults.groupFaultLevel(0), faultLevel::warning) << "added last, so it is the one changed";
    EXPECT_EQ(faults.groupFaultLevel(1), faultLevel::ok);
    EXPECT_EQ(faults.faultItemLevel(5), faultLevel::ok) << "the group with the higher id decides";
}

TEST_F(faultManagerTest, statusTextListsActiveItemsUnderEveryHeader) {
    // A header is filled with equals signs to 20 characters: "== Status " has 10 and gets 10 more.
    // Headers appear even when no item below them is active.
    EXPECT_EQ(statusText(), "== Status ==========\n== Audio ===========\n");
    faults.changeFaultItem(hum, 1);
    faults.changeFaultItem(drop, 1);
    faults.changeFaultItem(power, 1);
    EXPECT_EQ(statusText(),
              "== Status ==========\nERROR: Power\n== Audio ===========\nWarning: Hum\nERROR: Drop\n");
    // The filter is an upper bound on the level, so Warning leaves out both ERROR items. ERROR is
    // the highest level and therefore shows the same as 0, which means no filter.
    EXPECT_EQ(statusText(faultLevel::warning), "== Status ==========\n== Audio ===========\nWarning: Hum\n");
    EXPECT_EQ(statusText(faultLevel::error), statusText(0));

    faults.addFaultGroup(2, "A name of twenty chars");
    faults.addFaultGroup(3, "Exactly sixteen!");
    // The 5 steps over "Drop" and its line end, which leaves just the two new headers. "Exactly
    // sixteen!" makes a header of 20 characters, the longest that needs no fill.
    const std::string tail = statusText().substr(statusText().find("Drop\n") + 5);
    EXPECT_EQ(tail, "== A name of twenty chars \n== Exactly sixteen! \n") << "long names get no fill";
}

TEST_F(faultManagerTest, statusTextStaysInsideTheBufferAndEndsOnAWholeLine) {
    faults.changeFaultItem(hum, 1);
    faults.changeFaultItem(power, 1);
    const std::string full = statusText();  // "== Status ==========\nERROR: Power\n== Audio ..."
    const int whole = static_cast<int>(full.size());
    // The lines are 21, 13, 21 and 13 characters long, so whole lines end at 21, 34, 55 and 68.
    // One more byte is needed for the terminator: size 22 holds the first header, while size 21
    // holds nothing but the terminator.
    const struct {
        int size;
        int length;
    } cases[] = {
        {whole + 1, whole}, {whole, 55}, {55, 34}, {34, 21}, {22, 21}, {21, 0}, {2, 0}, {1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        // The buffer is exactly as large as the size passed and is filled with x, so reading it
        // back as a string depends on the terminator having been written.
        std::vector<char> buffer(static_cast<size_t>(c.size), 'x');
        EXPECT_EQ(faults.faultStatusText(buffer.data(), c.size, 0), c.length);
        EXPECT_EQ(std::string(buffer.data()), full.substr(0, static_cast<size_t>(c.length)));
    }
    // With size 0 there is no room even for a terminator, so the byte must stay as it is.
    char untouched = 'x';
    EXPECT_EQ(faults.faultStatusText(&untouched, 0, 0), 0);
    EXPECT_EQ(untouched, 'x');
    EXPECT_EQ(faults.faultStatusText(nullptr, 100, 0), 0);
}

TEST_F(faultManagerTest, printsGroupsWithCountsAndTimes) {
    faults.changeFaultItem(hum, 1);
    // 61 s after 05:06:07 gives the clear time 05:07:08, and another hour gives 06:07:08 for Drop.
    // Qty counts changes both ways, hence 2 for Hum. Drop was never cleared, so its clear time
    // shows the start of the epoch.
    clock.advanceUs(61 * 1000000LL);
    faults.changeFaultItem(hum, 0);
    clock.advanceUs(3600 * 1000000LL);
    faults.changeFaultItem(drop, 1);

    const std::string audioGroup =
        "\nFault group: Audio  state=ERROR\n"
        "       OK  Qty=2    set@ 03 05:06:07 clr@ 03 05:07:08 (10) Hum\n"
        "    ERROR  Qty=1    set@ 03 06:07:08 clr@ 01 00:00:00 (11) Drop\n";
    std::ostringstream item;
    // The item id only selects the group; all the items of that group are printed.
    faults.printItemGroup(item, hum);
    EXPECT_EQ(item.str(), audioGroup);
    item << std::setw(3) << 5;
    EXPECT_EQ(item.str().substr(item.str().size() - 3), "  5") << "the stream's alignment is kept";

    std::ostringstream unknown;
    faults.printItemGroup(unknown, 99);
    EXPECT_EQ(unknown.str(), "Invalid fault item id\n");

    std::ostringstream all;
    // Filter 0 prints inactive items too, which is why Power appears with state OK.
    faults.printFaultGroups(all, 0);
    EXPECT_EQ(all.str(), "\nFault group: Status  state=OK\n"
                         "       OK  Qty=0    set@ 01 00:00:00 clr@ 01 00:00:00 (12) Power\n" +
                             audioGroup);
    std::ostringstream warnings;
    // No item qualifies: Hum is inactive by now and Drop lies above the filter. The group headers
    // are printed all the same.
    faults.printFaultGroups(warnings, faultLevel::warning);
    EXPECT_EQ(warnings.str(), "\nFault group: Status  state=OK\n\nFault group: Audio  state=ERROR\n")
        << "only active items up to the filter";
}

TEST(faultManager, trackerPlaceholders) {
    faultManager faults;
    std::ostringstream out;
    // The second argument is added to a running count that stops at 0, so this large negative
    // amount brings it to 0 from any value.
    faults.testFaultTracker(out, -2147483647, 0);
    EXPECT_EQ(faults.testFaultTracker(out, 3, 9), 3);
    EXPECT_EQ(faults.testFaultTracker(out, -5, 9), 0) << "the count never goes below 0";
    EXPECT_EQ(faults.testFaultTracker(out, 2147483647, 0), 2147483647);
    // The count is already at the largest int32_t value and must stay there instead of
    // overflowing.
    EXPECT_EQ(faults.testFaultTracker(out, 1, 0), 2147483647);
    faults.testFaultTracker(out, -2147483647, 0);
    faults.printFaultTracks();
    // The return value equals the last argument, and nothing is written to the stream.
    EXPECT_EQ(faults.printFaultTrack(out, 3, 7), 7);
    EXPECT_EQ(out.str(), "");
}

}  // namespace
