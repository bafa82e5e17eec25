// The status screens drawn from status records built byte by byte as their writers lay
// them out, the redraw of a watched record, the level meters, and the status rows.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "cfgTestItems.h"
#include "config/videvi_config.h"
#include "fakeClock.h"
#include "statusRecordBytes.h"
#include "statusScreenMenu.h"
#include "treeTestForm.h"
#include "ui/levelMeter.h"
#include "ui/statusRows.h"

namespace {

using namespace treeEditKey;
using screenLines = std::vector<std::string>;
using setter = void (treeEditor::*)(const uint8_t*);


// Fixture for screens that are checked by walking the real key path. A test calls start() to build
// the menu on the form, hands it raw record bytes through one of the editor's setters, and calls
// enter(), which presses keys from the root to the wanted screen and returns the body lines as
// drawn. Configuration, log and form are shared by these steps, so a test can change an item or a
// record and enter again to see the effect. The plain tests further down use the level bar, the
// accumulator and the status rows directly, without a menu.
class statusScreensTest : public testing::Test {
protected:
    statusScreensTest() {
        cfg.addAllConfigItems();
        cfg.attachLink(std::make_unique<recordingLink>());
    }
    // May be called again on the same form, as the table test does for each case. The ASSERT
    // leaves only this function when it fails, so the calling test runs on.
    void start(int bodyLines = 3, int width = 20) {
        ASSERT_EQ(form.TreeEditInit(&cfg, statusScreenMenu, &log, bodyLines, 1, 0, width, nullptr, 0, 2, nullptr), 0);
    }
    // From the root into the screen; its body lines.
    screenLines enter(int32_t id) {
        while (form.currentNode() != form.rootNode()) form.key(escape);
        form.key(right);
        // The cursor may stand on any entry from an earlier visit. As many ups as there are
        // screens bring it to the first one, and the downs then count in statusScreenOrder, which
        // must match the menu's order.
        for (size_t i = 0; i < statusScreenOrder.size(); ++i) form.key(up);
        for (const int32_t screen : statusScreenOrder) {
            if (screen == id) break;
            form.key(down);
        }
        form.key(right);
        // An id that is not in statusScreenOrder ends past the last screen and is reported here,
        // but the body is still returned.
        EXPECT_EQ(form.currentNode()->id(), id);
        return body();
    }
    screenLines body() const { return screenLines(form.screen.begin() + 1, form.screen.end()); }
    void setItem(int32_t id, const char* value) { cfg.getItem(id)->fromString(value); }

    // Members are built in this order and destroyed in reverse: the sink must exist before the log
    // that points to it, and both must outlive the form, which is given pointers to the log and
    // the configuration.
    recordingSyslog sink;
    ErrTrcLog log{&sink};
    videvi_config cfg;
    treeTestForm form;
};

// Exactly 20 characters, the default width of start(), so it compares equal to a full line.
const std::string noData = " -no data available-";

// One row of the table test: the setter is a member pointer called on the fixture's form, and the
// record is owned here, so its bytes stay valid while the form draws them.
struct screenCase {
    const char* what;
    int32_t screen;
    setter set;
    recordBytes::bytes record;
    screenLines lines;
};

// Inverse of 10 * log10(x), since the records carry linear power: 3 dB gives about 1.995, -30 dB
// gives 0.001.
float dbReading(float db) { return std::pow(10.0f, db / 10.0f); }

TEST_F(statusScreensTest, everyScreenFromItsRecordBytes) {
    using namespace recordBytes;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float r3 = dbReading(3), r70 = dbReading(-70), r30 = dbReading(-30);
    // In the GPS rows satellites are the set bits of the mask (0x80000001 gives 2), HDOP is
    // counted in fifths (7 gives 1.4), and positions are in 1e-7 degrees (0x1AD27480 is 450000000,
    // so 45.00000). Only values above 0 are N or E: 1 still prints as N 0.00000, while 0 is S or
    // W. In the level rows the first four readings are analog and the last four digital; of each
    // four, entries 0 and 2 are left, with the peak at 0. Text lines count only once their newline
    // is seen, and readings without a logarithm show as -99.
    const screenCase cases[] = {
        {"GPS synced, north-west", 334, &treeEditor::setGpsStatusData, gps(0x0F, 0x1AD27480, -1234567890, 7, 1, 5),
         {"Status   TIME SYNCED", "Sats  4    HDOP  1.4", "N45.00000 W123.45679"}},
        {"GPS at 0/0 is south-west", 334, &treeEditor::setGpsStatusData, gps(0xFFFFFFFF, 0, 0, 0, 0, 9),
         {"Status UNKNOWN STATE", "Sats 32    HDOP  0.0", "S 0.00000 W  0.00000"}},
        {"GPS south-east", 334, &treeEditor::setGpsStatusData, gps(0x80000001, -335000000, 1515000000, 255, 0, 0),
         {"Status   GPS ACQUIRE", "Sats  2    HDOP 51.0", "S33.50000 E151.50000"}},
        {"GPS aligning", 334, &treeEditor::setGpsStatusData, gps(0, 1, -1, 1, 0, 2),
         {"Status     PLL ALIGN", "Sats  0    HDOP  0.2", "N 0.00000 W  0.00000"}},
        {"GPS unlocked", 334, &treeEditor::setGpsStatusData, gps(0, 0, 0, 0, 0, 4),
         {"Status  PLL UNLOCKED", "Sats  0    HDOP  0.0", "S 0.00000 W  0.00000"}},
        {"GPS holdover", 334, &treeEditor::setGpsStatusData, gps(0, 0, 0, 0, 0, 6),
         {"Status      HOLDOVER", "Sats  0    HDOP  0.0", "S 0.00000 W  0.00000"}},
        {"IF inputs", 332, &treeEditor::setIfBoardStatusData, ifBoard(0xFFFFA5A5, 0),
         {" 1010 0101 1010 0101", "      RRDD B  W PR  ", "      UDDI P  E RS  "}},
        {"IF outputs all set", 333, &treeEditor::setIfBoardStatusData, ifBoard(0, 0xFFFF),
         {"dic1 rmp1 dly1 bps1 ", "shd1 opr1 dyn1 alm1 ", "psw1 rst1 bpc1 11111"}},
        {"audio text, last line without its end", 339, &treeEditor::setAudioStatusData,
         audioStatus("Analog: locked\nDigital: no signal at all here\nlast", false, 0, 0, 0),
         {"Analog: locked      ", "Digital: no signal a", "                    "}},
        {"audio text filling its field", 339, &treeEditor::setAudioStatusData,
         audioStatus(std::string(101, 'x'), false, 0, 0, 0), {std::string(20, ' '), std::string(20, ' '),
                                                                 std::string(20, ' ')}},
        {"delay ramping", 341, &treeEditor::setDiversityDelayData, audioStatus("", true, 2.0f, 1.5f, 50.0f),
         {"Delay    1.500000 s ", "Target   2.000000 s ", "Finished in 50.00 s "}},
        {"delay reached", 341, &treeEditor::setDiversityDelayData, audioStatus("", false, 2.0f, 2.0f, 0.0f),
         {"Delay    2.000000 s ", " (target reached)   ", "                    "}},
        {"digital +3 dB left, -70 dB right", 330, &treeEditor::setAudioLevelsData,
         audioLevels({0, 0, 0, 0}, {r3, r70, r3, r70}),
         {"L:XXXXXXXXXXXXXXXXX ", "R:|                 ", "  3/  3dB  -70/-70dB"}},
        {"analog -30 dB, peak -10 dB", 331, &treeEditor::setAudioLevelsData,
         audioLevels({dbReading(-10), r30, r30, r30}, {r3, r3, r3, r3}),
         {"L:XXXXXXXX------|   ", "R:XXXXXXXX|         ", "-30/-10dB  -30/-30dB"}},
        {"readings of 0 and below, and NaN", 330, &treeEditor::setAudioLevelsData,
         audioLevels({r3, r3, r3, r3}, {0.0f, nan, -0.5f, -0.5f}),
         {"L:|                 ", "R:|                 ", "-99/-99dB  -99/-99dB"}},
    };
    // The record is set before the screen is entered, so the lines come from the first drawing and
    // not from a redraw.
    for (const screenCase& c : cases) {
        SCOPED_TRACE(c.what);
        start();
        (form.*c.set)(c.record.data());
        EXPECT_EQ(enter(c.screen), c.lines);
    }
}

// Sets one output bit at a time, which catches two flags that were swapped; the case with all bits
// set cannot show that.
TEST_F(statusScreensTest, eachOutputFlagInItsPlace) {
    // (line, column) of output bits 0-15
    const int place[16][2] = {{0, 3},  {0, 8},  {0, 13}, {0, 18}, {1, 3},  {1, 8},  {1, 13}, {1, 18},
                              {2, 3},  {2, 8},  {2, 13}, {2, 15}, {2, 16}, {2, 17}, {2, 18}, {2, 19}};
    start();
    for (int bit = 0; bit < 16; ++bit) {
        SCOPED_TRACE(bit);
        const recordBytes::bytes record = recordBytes::ifBoard(0, 1u << bit);
        form.setIfBoardStatusData(record.data());
        const screenLines lines = enter(333);
        for (int line = 0; line < 3; ++line)
            for (int column = 0; column < 20; ++column) {
                const char c = lines[static_cast<size_t>(line)][static_cast<size_t>(column)];
                // Label letters and blanks are passed over; what remains are the flag digits.
                if (c != '0' && c != '1') continue;
                EXPECT_EQ(c == '1', line == place[bit][0] && column == place[bit][1]) << line << "," << column;
            }
    }
}

TEST_F(statusScreensTest, absentRecordsShowNoData) {
    start();
    for (const int32_t screen : {330, 331, 332, 333, 334, 335, 339, 341}) {
        SCOPED_TRACE(screen);
        EXPECT_EQ(enter(screen), (screenLines{noData, noData, noData}));
    }
    EXPECT_EQ(enter(336), (screenLines{noData, noData, noData}));
    EXPECT_EQ(enter(345), (screenLines{noData, noData, noData}));
    // This screen has no such notice and draws blank lines instead.
    EXPECT_EQ(enter(338), (screenLines(3, std::string(20, ' '))));
}

// The date lines come from the clock, while the third line depends on item 17 and the GPS record
// together. With item 17 at 0 even a locked record gives "not GPS based".
TEST_F(statusScreensTest, dateScreenAtASetWallTime) {
    fakeClock clock(1000000, 1717243496);  // 2024-06-01 12:04:56 UTC
    const recordBytes::bytes locked = recordBytes::gps(0, 0, 0, 0, 1, 5);
    const recordBytes::bytes acquiring = recordBytes::gps(0, 0, 0, 0, 0, 0);
    struct {
        const char* useGpsTime;
        const recordBytes::bytes* record;
        const char* line2;
    } cases[] = {
        {"1", &locked, " GPS time locked    "},
        {"1", &acquiring, " acquiring GPS time "},
        {"0", &locked, " time not GPS based "},
    };
    start();
    for (const auto& c : cases) {
        setItem(17, c.useGpsTime);
        form.setGpsStatusData(c.record->data());
        EXPECT_EQ(enter(335), (screenLines{" Jun  1, 2024       ", " 12:04:56 GMT       ", c.line2}));
    }
}

TEST_F(statusScreensTest, versionInItsOrderAndAnUnterminatedFaultText) {
    start();
    // The last text is 32 characters long, more than one screen line, and must not run on into the
    // bytes after its field.
    const recordBytes::bytes version = recordBytes::version(
        {"WOBR:     4. 4. 7. 0", "Host:     1. 8. 0. 3", "User If:  1. 8. 0. 3", "Marovane:  1. 8. 0. 3",
         "FPGA:     2. 1. 9", "PCB:      3. 0", "Ext If:  30. 0", "OS:       1. 2. 3. 4",
         std::string(32, 'C')});
    form.setVersionData(version.data());
    // The screen starts with Marovane although the record starts with WOBR. Marovane's text has 21
    // characters, so its last one wraps to a second line.
    EXPECT_EQ(enter(336), (screenLines{"Marovane:  1. 8. 0. ", "3                   ", "WOBR:     4. 4. 7. 0"}));
    // Nine downs are enough to bring the end of the text into view, where the 32 Cs break into 20
    // and 12.
    for (int i = 0; i < 9; ++i) form.key(down);
    EXPECT_EQ(body(), (screenLines{"OS:       1. 2. 3. 4", std::string(20, 'C'), "CCCCCCCCCCCC        "}))
        << "a full line ends at its field";

    const recordBytes::bytes faults = recordBytes::faultText(std::string(4097, 'F'));
    form.setStatusTextData(faults.data());
    EXPECT_EQ(enter(345), (screenLines(3, std::string(20, 'F'))));
}

// pollEditor() gives 0 while the drawn screen is up to date and 1 once a record it watches has
// been replaced. The caller then draws with updateDisplay() and writeDisplay(), after which the
// poll gives 0 again.
TEST_F(statusScreensTest, aNewRecordRedrawsOnlyTheScreenThatWatchesIt) {
    start();
    const recordBytes::bytes first = recordBytes::gps(1, 0, 0, 0, 0, 0);
    const recordBytes::bytes second = recordBytes::gps(3, 0, 0, 0, 0, 5);
    const recordBytes::bytes levels = recordBytes::audioLevels({}, {});
    form.setGpsStatusData(first.data());
    enter(334);
    EXPECT_EQ(form.pollEditor(), 0) << "the drawn screen is clean";
    form.setAudioLevelsData(levels.data());
    EXPECT_EQ(form.pollEditor(), 0) << "levels are not watched here";
    form.setGpsStatusData(second.data());
    EXPECT_EQ(form.pollEditor(), 1);
    form.updateDisplay();
    form.writeDisplay();
    EXPECT_EQ(body()[0], "Status   TIME SYNCED");
    EXPECT_EQ(form.pollEditor(), 0);
}

// With 16 columns the status line is cut after "SY". The bar shrinks with the width, to 16 - 3 =
// 13 cells, and a reading of 1 is 0 dB, which fills it.
TEST_F(statusScreensTest, smallGeometriesDrawWhatFits) {
    start(1, 16);
    const recordBytes::bytes record = recordBytes::gps(0x0F, 0x1AD27480, -1234567890, 7, 1, 5);
    form.setGpsStatusData(record.data());
    EXPECT_EQ(enter(334), (screenLines{"Status   TIME SY"}));
    const recordBytes::bytes levels = recordBytes::audioLevels({}, {1, 1, 1, 1});
    form.setAudioLevelsData(levels.data());
    EXPECT_EQ(enter(330), (screenLines{"L:XXXXXXXXXXXXX "}));
}

// The bar spans -60 to 0 dB, so 12 cells are 5 dB each. An average of -30 fills 6 cells; a peak of
// -12.5 lies at 9.5, so cell 9 takes the mark for half a cell, index 2 of the four, 'c'. NaN and
// infinity are drawn like a level below the floor.
TEST(levelBar, averageAndPeakWithinTheBar) {
    const levelMeter::barLook look{'#', '=', 4, {'a', 'b', 'c', 'd'}};
    const traceLevel quiet{0};
    struct {
        float average, peak;
        const char* bar;
    } cases[] = {
        {3, 3, "############"},       // above 0 dB: full
        {-70, -70, "a           "},   // below the floor: no fill, the mark at 0
        {-30, -15, "######===a  "},   // peak at 9.0: the first mark
        {-30, -12.5, "######===c  "}, // peak at 9.5: half way through the marks
        {-15, -45, "###a#####   "},   // a peak below the average marks inside the fill
        {std::nanf(""), INFINITY, "a           "},
    };
    for (const auto& c : cases)
        EXPECT_EQ(levelMeter::bar(12, c.average, c.peak, look, &quiet), c.bar) << c.average << " " << c.peak;
}

// The meter keeps five readings and averages them as linear power before turning the mean into dB.
TEST(levelAccumulator, meanOfFiveWhileFillingThenOnceASecond) {
    fakeClock clock;
    levelMeter::accumulator meter;
    meter.clear();
    // A cleared meter reads 0 dB, not the -99 that stands for no signal.
    EXPECT_EQ(meter.averageDb(), 0.0f);
    meter.add(0.1f, 0.1f);
    meter.add(0.3f, 1.0f);
    EXPECT_NEAR(meter.averageDb(), -6.99f, 0.01f);  // mean 0.2
    EXPECT_NEAR(meter.peakDb(), 0.0f, 0.01f);
    // These fill the meter to five with the mean still 0.2: 0.1 + 0.3 + 3 * 0.2 = 1.0. The next
    // reading replaces the 0.1 but must not show yet.
    for (int i = 0; i < 3; ++i) meter.add(0.2f, 0.01f);
    meter.add(1e-12f, 1e-12f);
    EXPECT_NEAR(meter.averageDb(), -6.99f, 0.01f) << "full: held until its second is up";
    clock.advanceUs(1000001);
    meter.add(1e-12f, 1e-12f);
    EXPECT_NEAR(meter.averageDb(), 10.0f * std::log10(0.6f / 5), 0.01f) << "the two oldest replaced";
    // Five more readings, each past its second, push out what was there before; a mean below 0 and
    // a peak of 0 both end at -99.
    for (int i = 0; i < 5; ++i) {
        clock.advanceUs(1000001);
        meter.add(-1.0f, 0.0f);
    }
    EXPECT_EQ(meter.averageDb(), -99.0f);
    EXPECT_EQ(meter.peakDb(), -99.0f);
}

// The format width is the longest label plus one, here "Importer" with 8 + 1 = 9. Row 8 is out of
// range and must change neither the width nor the row count.
TEST(statusRowSet, labelFormatAndFlashTimes) {
    fakeClock clock;
    statusRows rows;
    // The first pair fixes the element type, which lets the others be plain braces.
    for (const auto& [row, label] : {std::pair{0, "System"}, {1, "Audio"}, {2, "GPS"}, {3, "Importer"}})
        rows.setLabel(row, label);
    rows.setLabel(8, "ignored, and never the longest label");
    EXPECT_STREQ(rows.labelFormat(), "%9s: ");
    EXPECT_EQ(rows.rowsInUse(), 4);

    rows.setLevel(1, 1, false);
    rows.setLevel(2, 2, true);
    // 9.9 s is just short of the ten-second limit and the next step goes to 10.1 s, so the two
    // checks enclose it. serviceTimers() is true while some row still flashes.
    clock.advanceUs(9900000);
    EXPECT_TRUE(rows.serviceTimers());
    EXPECT_TRUE(rows.at(1).flashing);
    clock.advanceUs(200000);
    EXPECT_TRUE(rows.serviceTimers()) << "the error row flashes for good";
    EXPECT_FALSE(rows.at(1).flashing) << "a warning without flashing stops after 10 s";
    EXPECT_EQ(rows.at(1).level, 1);
    // Clearing the error row ends its lasting flash; the wait past another ten seconds also
    // outlasts a timed one.
    rows.setLevel(2, 0, false);
    clock.advanceUs(10100000);
    EXPECT_FALSE(rows.serviceTimers());
}

}  // namespace
