// The panel driver against simulated panels on real pseudo-terminals, in simulated time:
// the frames and their CRCs, the port search, the parser's resynchronisation, time-outs,
// key events, dimming, the user flash record, coalescing and the settings screens.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "panelRig.h"
#include "recorders.h"
#include "services/crc.h"

namespace {

// Frames are compared as text so that a failure shows their bytes. The buffer holds a blank, two
// digits and the terminating null.
std::string hex(const std::vector<uint8_t>& bytes) {
    std::string text;
    for (const uint8_t b : bytes) {
        char two[4];
        snprintf(two, sizeof two, "%s%02X", text.empty() ? "" : " ", b);
        text += two;
    }
    return text;
}

std::vector<std::string> hexFrames(const simFrontPanel& sim, size_t from = 0) {
    std::vector<std::string> frames;
    for (size_t i = from; i < sim.framesHeard().size(); ++i) frames.push_back(hex(sim.framesHeard()[i]));
    return frames;
}

// The start is cut to the list's size, so a mark beyond the end gives an empty list. The tests
// take the mark from heardCount(), so frames and commands have to be counted alike.
std::vector<uint8_t> commandsFrom(const simFrontPanel& sim, size_t from) {
    const std::vector<uint8_t> all = sim.commandsHeard();
    return {all.begin() + static_cast<long>(std::min(from, all.size())), all.end()};
}

bool logged(const recordingSyslog& sink, int number) {
    // The blank after the number is part of the search: without it, 2300 would also be found in
    // "Err #23001 ".
    const std::string tag = "Err #" + std::to_string(number) + " ";
    const auto entries = sink.entries();
    return std::any_of(entries.begin(), entries.end(),
                       [&](const auto& e) { return e.text.find(tag) != std::string::npos; });
}

// A driver set up against the first simulated panel, with everything it queued answered.
struct initialisedPanel : ::testing::Test {
    // The panel takes its port pattern from the rig, so the rig is declared first; the panel,
    // declared last, is destroyed while rig and log still exist.
    panelRig rig{1};
    recordingSyslog sink;
    ErrTrcLog log{&sink};
    traceLevel quiet{0};
    lcdPanel panel{rig.portPattern().c_str()};

    void SetUp() override {
        rig.attach(&panel);
        // A failed ASSERT in SetUp keeps gtest from running the test's body, so no test works on a
        // panel that was not set up.
        ASSERT_EQ(panel.lcdInit(&quiet, &log), 0);
        settle();
    }
    void settle() { panel.waitLcdResponse(1.0f, "test"); }
    // Presses the keys one by one, with 20 ms of simulated time for each, and returns the events
    // of all of them in order. An empty result means the driver reported nothing.
    std::vector<int> keys(const std::vector<uint8_t>& codes) {
        std::vector<int> events;
        for (const uint8_t code : codes) {
            rig.sim().pressKey(code);
            for (const int e : serviceFor(rig, panel, 20000)) events.push_back(e);
        }
        return events;
    }
    // Taken before an action, the count serves as the mark for commandsFrom, which then gives only
    // what the panel heard afterwards.
    size_t heardCount() { return rig.sim().framesHeard().size(); }
};

TEST(lcdFrames, crcsMatchThePublishedCheckValuesAndGoldenFrames) {
    const char* check = "123456789";
    // The two check values are complements, 0x906E ^ 0xFFFF = 0x6F91: frames carry the inverted
    // CRC, while the user flash record is checked with crc16, which does not invert. The two
    // cannot be swapped.
    EXPECT_EQ(lcdFrameCrc(reinterpret_cast<const uint8_t*>(check), 9), 0x906E);
    EXPECT_EQ(crc16(check, 9), 0x6F91);

    struct goldenFrame {
        uint8_t id;
        std::vector<uint8_t> data;
        const char* bytes;
    };
    const goldenFrame frames[] = {
        {0x00, {}, "00 00 47 0F"},
        {0x40, {}, "40 00 21 49"},
        {0x80, {5}, "80 01 05 55 84"},
        {0x1E, {}, "1E 00 C6 00"},
        {0x22, {6, 40}, "22 02 06 28 D9 06"},
    };
    // A frame is its id, the number of data bytes, the data and the CRC with its low byte first:
    // for 00 00 the CRC is 0x0F47, sent as 47 0F.
    for (const goldenFrame& f : frames) EXPECT_EQ(hex(simFrontPanel::frame(f.id, f.data)), f.bytes);

    // The remaining twelve bytes are zero. The low byte of the CRC, 0xEB, belongs in byte 14 of a
    // record and the high byte, 0xED, in byte 15.
    const uint8_t record[16] = {0, 60, 60, 40};
    const uint16_t crc = lcdUserFlashCrc(record);
    EXPECT_EQ(crc & 0xFF, 0xEB);
    EXPECT_EQ(crc >> 8, 0xED);
}

TEST_F(initialisedPanel, initialisationSendsItsFramesInOrder) {
    // The first byte is the command in hexadecimal, where other tests here use decimal: 17 is
    // their 23, and 0E carries 3C, the normal level of 60 checked below. The whole list is
    // compared, so a frame added, dropped or moved in lcdInit has to be changed here too.
    const std::vector<std::string> expected = {
        "00 00 47 0F",
        "17 02 3F 3F F8 21",
        "0E 01 3C E0 34",
        "1E 00 C6 00",
        "03 00 2F 25",
        "17 02 3F 3F F8 21",
        "0E 01 3C E0 34",
        "22 02 06 00 93 AB",
        "22 02 05 00 FB 81",
        "22 02 08 00 83 31",
        "22 02 07 00 4B B2",
        "22 02 0A 00 33 02",
        "22 02 09 00 5B 28",
        "22 02 0C 00 E3 56",
        "22 02 0B 00 EB 1B",
        "09 09 00 00 00 00 00 00 00 00 00 E1 A3",
        "09 09 02 00 00 01 03 36 3C 18 00 C8 5E",
        "09 09 01 33 33 1E 0C 1E 33 33 00 A1 63",
    };
    EXPECT_EQ(hexFrames(rig.sim()), expected);
    EXPECT_TRUE(rig.sim().panel().keyReporting);
    EXPECT_EQ(panel.userFlashRecord().normalLevel, 60);
}

TEST(lcdPortSearch, aSilentFirstPortIsPassedAndNoPanelFailsAfterTwentyRounds) {
    struct searchCase {
        int panels;
        bool secondAnswers;
        int expected;
        size_t pingsOnFirst;
    };
    // One PING per round on a silent port: 20 rounds when no port answers at all.
    const searchCase cases[] = {{2, true, 0, 1}, {1, false, 1, 20}};
    // The first panel never answers in either case. With two panels, one PING is enough to move on
    // and lcdInit returns 0; with one, it gives up with 1.
    for (const searchCase& c : cases) {
        panelRig rig{c.panels};
        recordingSyslog sink;
        ErrTrcLog log{&sink};
        traceLevel quiet{0};
        lcdPanel panel{rig.portPattern().c_str()};
        rig.attach(&panel);
        rig.sim(0).faultModes().silent = true;
        const int64_t start = rig.nowUs();
        EXPECT_EQ(panel.lcdInit(&quiet, &log), c.expected);
        EXPECT_EQ(rig.sim(0).framesHeard().size(), c.pingsOnFirst);
        EXPECT_EQ(logged(sink, 23001), c.expected == 1);
        if (c.secondAnswers) {
            EXPECT_TRUE(panel.portOpen());
            // The frame after the PING is the same one that initialisation sends second (0x17), so
            // the set-up went on at the second port. at() throws if fewer than two commands came.
            EXPECT_EQ(rig.sim(1).commandsHeard().at(1), 23);
        } else {
            EXPECT_FALSE(panel.portOpen());
            // Twenty rounds of at least 0.3 s each make 6 s, all of it simulated time.
            EXPECT_GE(rig.nowUs() - start, 20 * 300000);
        }
    }
}

// Descriptor 0 stands for "no port": a port opened while standard input is closed must
// not be taken for closed.
TEST(lcdPortSearch, aPortOpenedAsDescriptorZeroStaysOpen) {
    panelRig rig;
    traceLevel quiet{0};
    lcdPanel panel{rig.portPattern().c_str()};
    rig.attach(&panel);
    const int savedInput = dup(0);
    ASSERT_GE(savedInput, 0);
    // open() gives the lowest free descriptor, so with 0 closed the port that lcdInit opens gets
    // it. The copy made before is what brings standard input back.
    close(0);
    const int result = panel.lcdInit(&quiet, nullptr);
    // This replaces whatever descriptor 0 is by then. A driver still using 0 for its port would
    // from here on write to the old input and not to the panel, which the last check would show.
    // The checks wait until the input is back, so that a failure cannot leave it closed.
    dup2(savedInput, 0);
    close(savedInput);
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(panel.portOpen());
    panel.waitLcdResponse(1.0f, "test");
    EXPECT_EQ(rig.sim().commandsHeard().back(), 9);  // it went on to the characters
}

TEST_F(initialisedPanel, theParserFindsFramesAcrossSplitsGarbageAndBadCrcs) {
    // The answer to a key must not depend on a frame arriving in one read: here its bytes come
    // singly.
    rig.sim().faultModes().byteAtATime = true;
    EXPECT_EQ(keys({simFrontPanel::select}), std::vector<int>{5});
    rig.sim().faultModes().byteAtATime = false;

    std::vector<uint8_t> noise = {0xFF, 0x3F, 0x05, 0x40, 0x99};  // a bad id, a bad length...
    std::vector<uint8_t> spoilt = simFrontPanel::frame(0x80, {simFrontPanel::up});
    // One flipped bit in the CRC's last byte: the "up" frame is complete but must give no event.
    spoilt.back() ^= 1;
    noise.insert(noise.end(), spoilt.begin(), spoilt.end());
    const std::vector<uint8_t> good = simFrontPanel::frame(0x80, {simFrontPanel::down});
    noise.insert(noise.end(), good.begin(), good.end());
    // Garbage, spoilt frame and good frame arrive as one run of bytes. The only event is the 2 of
    // the good "down" frame, so the parser must not swallow the start of a good frame while it
    // drops a bad one.
    rig.sim().injectRaw(noise);
    EXPECT_EQ(serviceFor(rig, panel, 50000), std::vector<int>{2});
}

TEST_F(initialisedPanel, threeUnansweredCommandsInARowAreALinkFailure) {
    rig.sim().faultModes().silent = true;
    // The first goes out at once; the two queued behind it coalesce into one frame.
    for (int i = 0; i < 3; ++i) panel.setContrast(100 + i);
    panel.setBacklight(50);
    panel.setCursor(1, 1);
    const int64_t start = rig.nowUs();
    // Stops at the link failure, so the counters are read at that moment: contrast 100, contrast
    // 102 and the backlight have timed out, in that order, and the cursor command is not needed
    // for the failure.
    const std::vector<int> events = serviceFor(rig, panel, 2000000, [](int e) { return e == lcdEvent::linkFailure; });
    EXPECT_EQ(events, std::vector<int>{lcdEvent::linkFailure});
    // Three answer times of 0.25 s, so at least 0.75 s have to pass.
    EXPECT_GE(rig.nowUs() - start, 3 * 250000);
    EXPECT_EQ(panel.counters(lcdTables::typeContrast).sends, 2);
    EXPECT_EQ(panel.counters(lcdTables::typeContrast).failures, 2);
    EXPECT_EQ(panel.counters(lcdTables::typeBacklight).failures, 1);
}

TEST_F(initialisedPanel, lateAnswersAreTimeOutsAndTheThirdInARowFails) {
    rig.sim().faultModes().lateUs = 1000000;  // beyond the 0.25 s answer time
    std::vector<int> events;
    // Each round lasts 0.3 s, enough for its own command to time out. The three together take 0.9
    // s, less than the 1 s delay, so none of the late answers arrives while the failures are
    // counted. The first two time-outs give no event.
    for (int i = 0; i < 3; ++i) {
        panel.setBacklight(10 + i);
        for (const int e : serviceFor(rig, panel, 300000)) events.push_back(e);
    }
    EXPECT_EQ(events, std::vector<int>{lcdEvent::linkFailure});
    EXPECT_EQ(panel.counters(lcdTables::typeBacklight).failures, 3);
}

TEST_F(initialisedPanel, xCombinationsAndXAloneGiveTheirEvents) {
    struct keyCase {
        std::vector<uint8_t> keys;
        std::vector<int> events;
    };
    // With X held, a key's event is its own plus 12: left 3 becomes 15 and select 5 becomes 17.
    // Releasing X gives 24 after a combination, but 12 if no other key came in between.
    const keyCase cases[] = {
        {{simFrontPanel::xPressed, simFrontPanel::up, simFrontPanel::xReleased}, {6, 13, 24}},
        {{simFrontPanel::xPressed, simFrontPanel::xReleased}, {6, 12}},
        {{simFrontPanel::xPressed, simFrontPanel::select, simFrontPanel::left, simFrontPanel::xReleased},
         {6, 17, 15, 24}},
        {{simFrontPanel::down}, {2}},
    };
    for (const keyCase& c : cases) {
        std::vector<int> events;
        for (const uint8_t key : c.keys) {
            // The panel's key state follows X, as the real keypad's does.
            if (key == simFrontPanel::xPressed) rig.sim().setKeyState(4);
            // The state is changed before the key report is sent, so a driver that reads the key
            // state on the report finds it already matching.
            if (key == simFrontPanel::xReleased) rig.sim().setKeyState(0);
            for (const int e : keys({key})) events.push_back(e);
        }
        EXPECT_EQ(events, c.events);
    }
}

// The event codes beyond the keys are the driver's own: a key report carrying one of
// them, or any other code the keypad never sends, is no event, and a run of them is
// reported once.
TEST_F(initialisedPanel, codesTheKeypadNeverSendsAreNoEventsAndReportedOnce) {
    // Installs the log for the length of the test, so that the message about ignored codes reaches
    // the sink counted below.
    processLogScope installed{log};
    // Some of these are numbers the driver uses for its own events, such as 24 for the release of
    // X after a combination; passed through, they would look like one.
    const uint8_t foreign[] = {0, 7, 24, 26, 27, 29, 255};
    for (const uint8_t code : foreign) {
        EXPECT_TRUE(keys({code}).empty()) << "code " << int(code);
        EXPECT_FALSE(panel.settingsScreenActive()) << "code " << int(code);
    }
    // A valid key still works after the seven foreign codes, and it ends their run; by then there
    // must be exactly one message.
    EXPECT_EQ(keys({simFrontPanel::down}), std::vector<int>{2});
    const auto entries = sink.entries();
    EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                            [](const auto& e) { return e.text.find("key codes ignored") != std::string::npos; }),
              1);
}

TEST_F(initialisedPanel, dimmingAfterTheTimeOutAndAKeyOnlyRestores) {
    EXPECT_FALSE(panel.dimmed());
    // The default time-out is 60 s: at 59 s the light is still on, and 2 s later it is down to the
    // dimmed level of 0.
    serviceFor(rig, panel, 59000000);
    EXPECT_FALSE(panel.dimmed());
    serviceFor(rig, panel, 2000000);
    EXPECT_TRUE(panel.dimmed());
    EXPECT_EQ(rig.sim().panel().backlight, 0);

    // The key that wakes the panel is used up: it brings back level 60 but gives no event, so an
    // operator cannot trigger something unseen. The next press counts as usual.
    EXPECT_TRUE(keys({simFrontPanel::select}).empty());
    EXPECT_FALSE(panel.dimmed());
    EXPECT_EQ(rig.sim().panel().backlight, 60);
    EXPECT_EQ(keys({simFrontPanel::select}), std::vector<int>{5});
}

TEST_F(initialisedPanel, aHeldKeyKeepsTheBacklightOn) {
    // No key report comes during these 62 s, more than the 60 s time-out; the key state alone,
    // which stays set, has to hold off the dimming.
    rig.sim().setKeyState(1);
    serviceFor(rig, panel, 62000000);
    EXPECT_FALSE(panel.dimmed());
}

TEST(lcdUserFlash, theRecordIsTakenOnlyWithAGoodCrc) {
    struct recordCase {
        std::array<uint8_t, 4> values;
        bool spoilCrc;
        std::array<int, 4> expected;  // dimmed, time-out, normal, LED brightness
    };
    // A wrong CRC discards the whole record and leaves the defaults 0, 60, 60, 40. With a good CRC
    // each value is judged by itself: in the last case 200 is cut to 100 and an LED brightness of
    // 1 becomes 40, while 5 and the time-out of 0 are kept.
    const recordCase cases[] = {
        {{10, 30, 80, 50}, false, {10, 30, 80, 50}},
        {{10, 30, 80, 50}, true, {0, 60, 60, 40}},
        {{5, 0, 200, 1}, false, {5, 0, 100, 40}},  // limited and replaced
    };
    for (const recordCase& c : cases) {
        panelRig rig;
        traceLevel quiet{0};
        lcdPanel panel{rig.portPattern().c_str()};
        rig.attach(&panel);
        std::array<uint8_t, 16> record{c.values[0], c.values[1], c.values[2], c.values[3]};
        const uint16_t crc = crc16(record.data(), 14);
        record[14] = static_cast<uint8_t>(crc & 0xFF);
        // Flipping the lowest bit of the high byte is enough to make the record invalid; its
        // values stay as they are.
        record[15] = static_cast<uint8_t>((crc >> 8) ^ (c.spoilCrc ? 1 : 0));
        rig.sim().setUserFlash(record);
        ASSERT_EQ(panel.lcdInit(&quiet, nullptr), 0);
        panel.waitLcdResponse(1.0f, "test");
        const lcdPanel::userFlash& taken = panel.userFlashRecord();
        EXPECT_EQ((std::array<int, 4>{taken.dimmedLevel, taken.timeoutSeconds, taken.normalLevel, taken.ledBrightness}),
                  c.expected);
    }
}

TEST(lcdUserFlash, aTimeOutOfZeroNeverDims) {
    panelRig rig;
    traceLevel quiet{0};
    lcdPanel panel{rig.portPattern().c_str()};
    rig.attach(&panel);
    // The second byte is the time-out, here 0, which switches dimming off and does not mean "at
    // once".
    std::array<uint8_t, 16> record{0, 0, 60, 40};
    const uint16_t crc = crc16(record.data(), 14);
    record[14] = static_cast<uint8_t>(crc & 0xFF);
    record[15] = static_cast<uint8_t>(crc >> 8);
    rig.sim().setUserFlash(record);
    ASSERT_EQ(panel.lcdInit(&quiet, nullptr), 0);
    // Gives the queued commands time to be answered before the clock jumps by whole minutes, far
    // beyond the 0.25 s answer time.
    serviceFor(rig, panel, 3000000);
    for (int minute = 0; minute < 40; ++minute) {
        // Forty minutes pass in single steps with one service call each, so the long wait costs
        // hardly any real time.
        rig.step(60000000);
        panel.serviceLcd();
        EXPECT_FALSE(panel.dimmed());
    }
}

TEST_F(initialisedPanel, unchangedCursorsAndRowBurstsCoalesce) {
    size_t mark = heardCount();
    panel.setCursor(2, 5);
    panel.setCursor(2, 5);
    panel.setCursorStyle(4);
    panel.setCursorStyle(4);
    settle();
    // Four calls make two frames: setting a position or a style that is already set sends nothing.
    EXPECT_EQ(commandsFrom(rig.sim(), mark), (std::vector<uint8_t>{11, 12}));

    mark = heardCount();
    // Keeps the link busy so that all five rows are queued. On an idle link the first row would go
    // out at once, and there would be a second row frame.
    panel.setContrast(90);  // in flight while the rows come
    for (int i = 0; i < 5; ++i) {
        const std::string text = "text number " + std::to_string(i);
        panel.writeLcdRow(1, 0, text.data(), static_cast<int>(text.size()));
    }
    settle();
    EXPECT_EQ(commandsFrom(rig.sim(), mark), (std::vector<uint8_t>{13, 31}));
    // Only the last text arrives, and its 13 characters are filled up with blanks to the row's 20.
    EXPECT_EQ(rig.sim().panel().screen[1], "text number 4       ");
}

TEST_F(initialisedPanel, ledsShowTheirColourAndFlash) {
    // Colour 3 lights both pins of LED 2, colour 1 only pin 10; lit means the default LED
    // brightness of 40. The flash changes about every 0.3 s: off after 0.31 s, on again after 0.61
    // s.
    panel.setLedColour(2, 3, true);
    settle();
    EXPECT_EQ(rig.sim().panel().ledPins[10], 40);
    EXPECT_EQ(rig.sim().panel().ledPins[9], 40);
    serviceFor(rig, panel, 310000);
    EXPECT_EQ(rig.sim().panel().ledPins[10], 0);
    serviceFor(rig, panel, 300000);
    EXPECT_EQ(rig.sim().panel().ledPins[10], 40);
    panel.setLedColour(2, 1, false);
    settle();
    // Longer than a full flash period: a flash that went on after the steady colour was set would
    // change the pin in this time.
    serviceFor(rig, panel, 700000);
    EXPECT_EQ(rig.sim().panel().ledPins[10], 40);
    EXPECT_EQ(rig.sim().panel().ledPins[9], 0);
}

// Each settings screen through its keys, accepted by a quiet period or cancelled.
TEST_F(initialisedPanel, settingsScreensChangeAcceptAndCancel) {
    struct screenCase {
        int type;
        std::vector<uint8_t> keys;
        bool cancel;
        const char* row0;
        int stored;              // the value kept afterwards
        bool powerUpWritten;     // command 4 heard
        bool userFlashWritten;   // command 2 heard
    };
    // The cases share one panel and build on each other, so their order matters. Contrast starts
    // at 120 and gets +2, +2 and +15, which is 139; the last case shows 139 - 2 = 137, is
    // cancelled and keeps 139. The first LED case ends at the lower limit of 2, from which the
    // second goes up to 4 and is cancelled back to 2.
    const screenCase cases[] = {
        {1, {1, 1, 4}, false, "CONTRAST=139 **** ", 139, true, false},
        {2, {2, 3}, false, "NORMAL BCKLIGHT=051 ", 51, true, true},
        {3, {4, 4, 1}, false, "DIMMED BCKLIGHT=017 ", 17, false, true},
        {4, {2, 3, 3, 3}, false, "BACKLGHT TIMEOUT OFF", 0, false, true},
        {5, {3, 3, 3, 3, 3, 3, 3}, false, " LED BRIGHTNESS=002", 2, false, true},
        {5, {1, 1}, true, " LED BRIGHTNESS=004", 2, false, true},
        {1, {2}, true, "CONTRAST=137 **** ", 139, false, false},
    };
    for (const screenCase& c : cases) {
        const size_t mark = heardCount();
        EXPECT_EQ(panel.settingsStep(lcdEvent::screenOpened, false, c.type), lcdEvent::screenOpened);
        std::vector<int> events = keys(c.keys);
        // Key 6 is X, which cancels. at(0) throws if the key gave no event at all.
        if (c.cancel) events.push_back(keys({6}).at(0));
        // The expected text is filled up and cut to 20 characters, so it may be written without
        // the blanks at its end.
        EXPECT_EQ(rig.sim().panel().screen[0].substr(0, 20), std::string(c.row0).append(20, ' ').substr(0, 20));
        if (!c.cancel) {
            // No key is pressed for up to 12 s; the screen has to accept the value and close by
            // itself, and the wait ends as soon as it does.
            const std::vector<int> tail = serviceFor(rig, panel, 12000000, [](int e) { return e == 28; });
            // The 0 stands for no event: back() must not be called on an empty vector, and the
            // check below then fails as it should.
            events.push_back(tail.empty() ? 0 : tail.back());
        }
        EXPECT_EQ(events.back(), lcdEvent::screenClosed) << "screen " << c.type;
        EXPECT_FALSE(panel.settingsScreenActive());
        settle();
        const std::vector<uint8_t> sent = commandsFrom(rig.sim(), mark);
        EXPECT_EQ(std::count(sent.begin(), sent.end(), 4) > 0, c.powerUpWritten) << "screen " << c.type;
        EXPECT_EQ(std::count(sent.begin(), sent.end(), 2) > 0, c.userFlashWritten) << "screen " << c.type;
        const lcdPanel::userFlash& flash = panel.userFlashRecord();
        // Indexed by the screen's type, 1 to 5; the first element only fills index 0.
        const int kept[] = {0, panel.contrast(), flash.normalLevel, flash.dimmedLevel, flash.timeoutSeconds,
                            flash.ledBrightness};
        EXPECT_EQ(kept[c.type], c.stored) << "screen " << c.type;
    }
    EXPECT_EQ(rig.sim().panel().screen[1], " \xE0/\xDE=+/-2 \xE1/\xDF=+/-15 ");
    EXPECT_EQ(rig.sim().panel().screen[2], "       \x02 to Accept  ");  // cut to the row
    const auto& record = rig.sim().panel().userFlash;
    EXPECT_EQ(record[3], 2);
    // The shift binds tighter than the |, so this joins byte 14 as the low and byte 15 as the high
    // half. The CRC in the panel must match the values written last.
    EXPECT_EQ(record[14] | record[15] << 8, crc16(record.data(), 14));
}

// Key states 24 and 33 open the contrast and the normal backlight screens sweeping; the
// sweep turns at its ends and cancels after more than five turns, back to the stored value.
TEST_F(initialisedPanel, keyStateCombinationsSweepUntilTheyCancel) {
    struct sweepCase {
        uint8_t keyState;
        // A pointer to a member, so that one loop can watch the contrast in one case and the
        // backlight in the other.
        int simFrontPanel::state::*shown;
        int lowest;
        int highest;
        int afterwards;
    };
    const sweepCase cases[] = {
        {24, &simFrontPanel::state::contrast, 30, 180, 120},
        {33, &simFrontPanel::state::backlight, 0, 100, 60},
    };
    for (const sweepCase& c : cases) {
        // The key state has to be set before the key is pressed, as the combination is recognised
        // when the key comes. The key's own event, 3, still comes first, followed by the opening
        // of the screen.
        rig.sim().setKeyState(c.keyState);
        rig.sim().pressKey(simFrontPanel::left);
        const std::vector<int> opened =
            serviceFor(rig, panel, 100000, [](int e) { return e == lcdEvent::screenOpened; });
        ASSERT_EQ(opened, (std::vector<int>{3, lcdEvent::screenOpened}));
        rig.sim().setKeyState(0);
        // The starting values lie at or beyond the ends of both ranges, so the first samples
        // replace them and the real extremes remain.
        int lowest = 255, highest = 0;
        std::vector<int> events;
        // At most 20000 steps of 5 ms, which is 100 s of simulated time: a sweep that never
        // cancels fails the check after the loop and does not hang the test.
        for (int i = 0; i < 20000 && panel.settingsScreenActive(); ++i) {
            const int e = panel.serviceLcd();
            if (e != 0) events.push_back(e);
            lowest = std::min(lowest, rig.sim().panel().*c.shown);
            highest = std::max(highest, rig.sim().panel().*c.shown);
            rig.step(5000);
        }
        EXPECT_FALSE(panel.settingsScreenActive());
        EXPECT_EQ(events.back(), lcdEvent::screenClosed);
        EXPECT_EQ(lowest, c.lowest);
        EXPECT_EQ(highest, c.highest);
        // The stored value has to travel to the panel first; only then does the simulated panel
        // show 120 or 60 again.
        settle();
        EXPECT_EQ(rig.sim().panel().*c.shown, c.afterwards);
    }
}

}  // namespace
