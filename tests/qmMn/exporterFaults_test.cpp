// The exporter's fault object against a transcription of its table, publishing into
// items 55-62 of the real configuration master, the audio faults from the card's status
// in all 64 combinations, and the status text for the panel.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "config/videvi_config.h"
#include "fakeClock.h"
#include "hardware/audioStatusRecord.h"
#include "hardware/exporterPciInterface.h"
#include "hardware/sim/simPciKit.h"
#include "links/pciCardAudioSource.h"
#include "qmMn/exporterFaults.h"
#include "recorders.h"
#include "tempDir.h"
#include "workingDir.h"

namespace {

// The fault table as the exporter documents it: id, group, level while active, name.
const char* const transcription = R"(
0|0|2|Exciter Output
1|0|1|Other Groups
2|0|2|DSP Hardware Fault
3|0|1|Reliable HD Trsprt Retry
4|0|1|Power off pending
6|0|2|No PCI Card
7|0|2|Overtemperature detect
8|0|2|Can't send to ostrel
9|0|2|No route to host
10|0|2|TCP/IP connect failure
11|0|2|Ostrel configuration problem
12|0|2|Ostrel reported HD transmit error
13|1|1|Digital silence detected
14|1|1|Analog silence detected
15|1|1|Analog audio bypass switch active
16|1|1|Analog audio software bypass active
17|1|1|Analog capture fault minor
18|1|1|Digital capture fault minor
19|1|1|Analog playback fault minor
20|1|1|Digital playback fault minor
21|1|1|Initial playback fault
22|1|1|Diversity delay ramping
23|1|2|Analog capture fault major
24|1|2|Digital capture fault major
25|1|2|Analog playback fault major
26|1|2|Digital playback fault major
27|1|2|Digital SRC unlock
28|1|2|Analog SRC unlock
29|2|1|FPGA PLL unlocked from 1PPS
30|2|2|Communication failure
31|2|2|FPGA PLL error
32|3|1|Importer connection stopped
33|3|2|Importer version mismatch
34|3|1|PSD Data was discarded
35|3|2|Importer with AM exporter
36|3|2|Could not open importer socket
)";

struct transcribedItem {
    int32_t id;
    int32_t group;
    // What the item's level reads while it is raised, 1 shown as "Warning: " and 2 as "ERROR: " in
    // the status text; a clear item reads 0.
    int32_t level;
    std::string name;
};

// Parses the table afresh at each call and returns the rows in id order, with no row for 5. The
// raw string opens with a line break, so the first line read is empty and has to be skipped.
std::vector<transcribedItem> transcribedItems() {
    std::vector<transcribedItem> items;
    std::istringstream lines(transcription);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty()) continue;
        transcribedItem item{};
        char name[64] = {};
        // The width 63 leaves room in name for the terminator, and the set up to the line's end
        // keeps the blanks inside a name. A row that does not give all four fields fails the test
        // but is still added.
        EXPECT_EQ(sscanf(line.c_str(), "%d|%d|%d|%63[^\n]", &item.id, &item.group, &item.level, name), 4);
        item.name = name;
        items.push_back(item);
    }
    return items;
}

// Indexed by the group number in the table's second column, so the order here has to follow those
// numbers.
const char* const groupNames[] = {"Status", "Audio", "GPS", "Importer"};

// Items 55 to 62 in id order: system level and count, audio level and count, GPS count
// and level, importer level and count.
using published = std::array<int32_t, 8>;

// qmMn's configuration master in a directory of its own, and its fault object.
class exporterFaultsTest : public testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here or on the next line keeps the test body from running, so no test
        // works on a master or a fault object that did not come up.
        ASSERT_EQ(cfg.activateItemsAll(&level, &log, generic_cfg::masterMode, "qmMn.x", nullptr, 0), 0);
        ASSERT_EQ(faults.initExporterFaults(&cfg, &log), 0);
    }
    published items() const {
        published values{};
        // Each id lands at its distance from 55: item 60, the GPS level, is values[5].
        for (int32_t id = 55; id <= 62; ++id) EXPECT_EQ(cfg.getIntValue(id, &values[id - 55]), 0);
        return values;
    }
    std::string statusText() {
        char text[2048];
        faults.faultStatusText(text, sizeof text, 0);
        return text;
    }

    // The order of these members matters: the working directory needs the path of dir, and log
    // needs sink. Destruction runs the other way, so faults goes before the cfg and log whose
    // addresses it was given.
    tempDir dir;
    workingDir here{dir.path()};
    recordingSyslog sink;
    ErrTrcLog log{&sink};
    traceLevel level{0};
    videvi_config cfg;
    exporterFaults faults;
};

TEST_F(exporterFaultsTest, tableMatchesTheTranscription) {
    EXPECT_EQ(statusText(), "== Status ==========\n== Audio ===========\n"
                            "== GPS =============\n== Importer ========\n");
    std::string listed;
    for (int32_t group = 0; group < 4; ++group) {
        listed += std::string("\nFault group: ") + groupNames[group] + "  state=OK\n";
        for (const auto& item : transcribedItems()) {
            if (item.group != group) continue;
            char line[128];
            // The id is padded on the right to two columns, so item 0 is listed as "(0 )" and item
            // 13 as "(13)".
            snprintf(line, sizeof line, "       OK  Qty=0    set@ 01 00:00:00 clr@ 01 00:00:00 (%-2d) %s\n",
                     item.id, item.name.c_str());
            listed += line;
        }
    }
    // The expected times are midnight on day 01, which is time zero only in UTC. tzset makes the C
    // library take up the new zone, and the setting stays for later tests in the same process.
    setenv("TZ", "UTC", 1);
    tzset();
    std::ostringstream all;
    faults.printFaultGroups(all, 0);
    EXPECT_EQ(all.str(), listed);

    for (const auto& item : transcribedItems()) {
        SCOPED_TRACE(item.name);
        // Each item is raised alone and cleared before the next, so its group's level can only be
        // its own. Were item 2 left raised at level 2, group 0 would still read 2 when item 3
        // should bring it to 1.
        EXPECT_EQ(faults.changeFaultItem(item.id, 1), 1);
        EXPECT_EQ(faults.faultItemLevel(item.id), item.level);
        EXPECT_EQ(faults.groupFaultLevel(item.group), item.level);
        EXPECT_EQ(faults.changeFaultItem(item.id, 0), 1);
    }
    EXPECT_EQ(faults.faultItemLevel(5), 0) << "5 is not an item";
    EXPECT_TRUE(sink.entries().empty()) << "no item was refused";
}

TEST_F(exporterFaultsTest, everyChangePublishesTheGroupsIntoTheConfiguration) {
    // The importer level starts at 1 and the first step, a GPS fault, already brings it to 0: a
    // change publishes the levels of all the groups, not just that of its own.
    EXPECT_EQ(items(), (published{2, 0, 0, 0, 0, 1, 1, 0})) << "defaults until the first change";
    // The steps build on one another, so their order cannot be changed. A count rises with each
    // change of an item in its group, raised or cleared, even where the level stays: when 32
    // clears while item 0 is up, Status remains at 2, but item 1 clears and its count goes from 4
    // to 5.
    const struct {
        int32_t item;
        uint8_t active;
        // 1 when the flag changed, 0 when the item already stood that way, as in the second step.
        int result;
        published after;  // 55 56 57 58 59 60 61 62
        int32_t otherGroups;
    } steps[] = {
        {30, 1, 1, {1, 1, 0, 0, 1, 2, 0, 0}, 1},  // GPS ERROR, so Status warns through item 1
        {30, 1, 0, {1, 1, 0, 0, 1, 2, 0, 0}, 1},
        {30, 0, 1, {0, 2, 0, 0, 2, 0, 0, 0}, 0},
        {22, 1, 1, {1, 3, 1, 1, 2, 0, 0, 0}, 1},
        {32, 1, 1, {1, 3, 1, 1, 2, 0, 1, 1}, 1},
        {22, 0, 1, {1, 3, 0, 2, 2, 0, 1, 1}, 1},  // the importer keeps item 1 up
        {0, 1, 1, {2, 4, 0, 2, 2, 0, 1, 1}, 1},
        {32, 0, 1, {2, 5, 0, 2, 2, 0, 0, 2}, 0},
        {0, 0, 1, {0, 6, 0, 2, 2, 0, 0, 2}, 0},
        {99, 1, 1, {0, 6, 0, 2, 2, 0, 0, 2}, 0},  // an unknown item counts as a change
    };
    int step = 0;
    for (const auto& s : steps) {
        SCOPED_TRACE(step++);
        EXPECT_EQ(faults.setFaultFlag(s.item, s.active), s.result);
        EXPECT_EQ(items(), s.after);
        EXPECT_EQ(faults.faultItemLevel(1), s.otherGroups);
    }
    // The one entry comes from item 99; raising 30 a second time is not reported.
    ASSERT_EQ(sink.entries().size(), 1u);
    EXPECT_NE(sink.entries()[0].text.find("Err #28002 in faults::changeFaultItem()"), std::string::npos);
}

TEST_F(exporterFaultsTest, anUnchangedFlagWritesNothingAndPrintsItsGroup) {
    faults.setFaultFlag(31, 1);
    // Drops what the first call wrote, so that anything found here afterwards would come from the
    // repeated one.
    cfg.changedItems().clear();
    std::ostringstream out;
    EXPECT_EQ(faults.setFaultFlag(31, 1, &out), 0);
    EXPECT_TRUE(cfg.changedItems().empty());
    EXPECT_EQ(out.str().rfind("\nFault group: GPS  state=ERROR\n", 0), 0u) << out.str();
    EXPECT_NE(out.str().find("    ERROR  Qty=1 "), std::string::npos);
    EXPECT_EQ(faults.setFaultFlag(31, 0, &out), 1);
    // out still holds the text of the repeated call, which says state=ERROR; had the clearing
    // printed its group, state=OK would have been added.
    EXPECT_EQ(out.str().find("state=OK"), std::string::npos) << "a change prints nothing";
}

TEST(exporterFaults, setBeforeInitialisationPublishesNothing) {
    exporterFaults faults;
    testing::internal::CaptureStdout();
    // The object has no items until it is initialised, so even 30 is unknown. Without a log the
    // report goes to standard output, which is why that is captured.
    EXPECT_EQ(faults.setFaultFlag(30, 1), 1) << "an unknown item counts as a change";
    faults.updateHwStatus(cardAudioStatus{});
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind("ERR #28002 in faults::changeFaultItem() - line ", 0), 0u) << out;

    tempDir dir;
    workingDir here(dir.path());
    traceLevel level{0};
    videvi_config cfg;
    ASSERT_EQ(cfg.activateItemsAll(&level, nullptr, generic_cfg::masterMode, "qmMn.x", nullptr, 0), 0);
    ASSERT_EQ(faults.initExporterFaults(&cfg, nullptr), 0);
    // The result alone proves little, since an unknown item gives 1 too. The 2 read from item 60
    // shows that 30 is now known and published.
    EXPECT_EQ(faults.setFaultFlag(30, 1), 1);
    int32_t gps = 0;
    EXPECT_EQ(cfg.getIntValue(60, &gps), 0);
    EXPECT_EQ(gps, 2);
}

TEST_F(exporterFaultsTest, audioStatusInAllCombinations) {
    // Bits of the combination: analog lock, digital lock, software bypass, bypass switch,
    // analog silence, digital silence.
    const int32_t watched[] = {28, 14, 27, 13, 15, 16};
    const int32_t levels[] = {2, 1, 2, 1, 1, 1};
    // All clear, as in the new fault object, and carried from one combination to the next, so the
    // order of the loop decides the expected count.
    bool previous[6] = {};
    int32_t audioCount = 0;
    for (int combination = 0; combination < 64; ++combination) {
        SCOPED_TRACE(combination);
        cardAudioStatus status;
        // The 7 here, like the -1 and 3 below, checks that any value other than 0 counts as set,
        // not just 1.
        status.analogLocked = combination & 1 ? 7 : 0;
        status.digitalLocked = combination & 2 ? 1 : 0;
        status.bypassRequested = combination & 4 ? 1 : 0;
        status.relayBypass = combination & 8 ? -1 : 0;
        status.analogSilence = combination & 16 ? 1 : 0;
        status.digitalSilence = combination & 32 ? 3 : 0;
        const bool bypass = (combination & 12) != 0;
        // In the order of watched. Either bypass silences the two analog input faults, while the
        // digital ones are still watched. Combination 4, for instance, has both inputs unlocked
        // and the software bypass on: 27 and 16 are raised, 28 is not.
        const bool expected[6] = {!bypass && !(combination & 1), !bypass && (combination & 16) != 0,
                                  !(combination & 2),            (combination & 32) != 0,
                                  (combination & 8) != 0,        (combination & 4) != 0};
        faults.updateHwStatus(status);

        int32_t audioLevel = 0;
        for (int i = 0; i < 6; ++i) {
            EXPECT_EQ(faults.faultItemLevel(watched[i]), expected[i] ? levels[i] : 0) << "item " << watched[i];
            if (expected[i]) audioLevel = std::max(audioLevel, levels[i]);
            // Combination 0 raises 28 and 27, making 2; combination 1 clears 28, making 3;
            // combination 2 raises 28 again and clears 27, making 5.
            if (expected[i] != previous[i]) ++audioCount;
            previous[i] = expected[i];
        }
        const published now = items();
        EXPECT_EQ(now[57 - 55], audioLevel);
        EXPECT_EQ(now[58 - 55], audioCount);
        EXPECT_EQ(now[55 - 55], audioLevel != 0 ? 1 : 0) << "item 1 follows the audio group";
    }
}

TEST_F(exporterFaultsTest, everyItemActiveFitsThePanelAndStaysTerminatedInASmallBuffer) {
    std::string full;
    for (int32_t group = 0; group < 4; ++group) {
        // Pads each header to 20 characters: "Status" gets 10 equals signs and "GPS" 13.
        full += std::string("== ") + groupNames[group] + " " + std::string(16 - strlen(groupNames[group]), '=') + "\n";
        for (const auto& item : transcribedItems()) {
            if (item.group == group) full += std::string(item.level == 2 ? "ERROR: " : "Warning: ") + item.name + "\n";
        }
    }
    // Item 1 is expected in the text as well: whatever the calls before did to it, the faults in
    // the other groups hold it up at the end.
    for (const auto& item : transcribedItems()) faults.setFaultFlag(item.id, 1);
    EXPECT_EQ(statusText(), full);
    EXPECT_LT(full.size(), 2048u) << "the panel's channel takes it whole";

    // A header takes 21 bytes with its line break, so 21 has no room for the terminator and gives
    // an empty text, while 22 holds exactly the first header. The last size is one byte short of
    // the whole text and loses its last line.
    for (const int size : {1, 19, 21, 22, 100, 1000, static_cast<int>(full.size())}) {
        SCOPED_TRACE(size);
        // Filled with a character other than the terminator, so a terminator that was never
        // written would be noticed.
        std::vector<char> buffer(static_cast<size_t>(size), '#');
        const int length = faults.faultStatusText(buffer.data(), size, 0);
        // Fatal, because the checks below index the buffer with length.
        ASSERT_LT(length, size);
        EXPECT_EQ(buffer[static_cast<size_t>(length)], '\0');
        EXPECT_EQ(std::string(buffer.data()), full.substr(0, static_cast<size_t>(length)));
        EXPECT_TRUE(length == 0 || buffer[static_cast<size_t>(length) - 1] == '\n') << "whole lines only";
        // Every line is shorter than 64 bytes, so a larger gap would mean that a line which still
        // fitted had been dropped.
        EXPECT_GT(length + 64, size) << "only the last line was left out";
    }
}

TEST_F(exporterFaultsTest, audioStatusReadOffTheCard) {
    fakeClock clock;
    simCardConfig config;
    // The analog input is unlocked from the start, yet its fault shows only once the bypass is
    // off; the two halves of the test differ in the bypass, not in the input.
    config.sources[0].locked = false;
    simCard model(config);
    simPciKit kit({&model});
    testing::internal::CaptureStdout();
    exporterPciInterface card(kit);
    card.initializeFpga();  // the relay goes to bypass
    testing::internal::GetCapturedStdout();
    pciCardAudioSource source(card);
    card.configureCapture(1, 0, 1, 0);
    model.advanceSamples(1000);
    cardAudioStatus status;
    uint32_t counter = 0;
    captureStartRecord start;
    ASSERT_EQ(source.getAudioStatus(&status, &counter, &start), 0);
    EXPECT_EQ(counter, 1000u);
    EXPECT_TRUE(source.isBypassActive());
    faults.updateHwStatus(status);
    EXPECT_EQ(faults.faultItemLevel(16), 1) << "software bypass";
    EXPECT_EQ(faults.faultItemLevel(28), 0) << "analog lock is not watched in bypass";
    EXPECT_EQ(faults.faultItemLevel(27), 0) << "digital input locked";

    card.setBypass(0);
    model.advanceSamples(1000);
    source.getAudioStatus(&status, &counter, &start);
    faults.updateHwStatus(status);
    EXPECT_EQ(faults.faultItemLevel(16), 0);
    EXPECT_EQ(faults.faultItemLevel(28), 2) << "analog input unlocked";
}

}  // namespace
