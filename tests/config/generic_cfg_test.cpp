// The configuration framework: registry, typed getters and setters, changes and their
// log, master and client modes, change bookkeeping and group prints.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>

#include "cfgTestItems.h"

namespace {

using namespace testItem;

// size is the capacity passed to getItemText. It may be smaller than the buffer, to test cutting,
// but must not exceed 128.
std::string itemText(const generic_cfg& cfg, int32_t id, int size = 128) {
    char text[128];
    EXPECT_EQ(cfg.getItemText(id, text, size), 0);
    return text;
}

// The configuration takes ownership of the link. The raw pointer is for looking at what was sent
// and is valid only as long as the configuration keeps the link.
recordingLink* attachRecordingLink(generic_cfg& cfg, int sendResult = 0) {
    auto link = std::make_unique<recordingLink>(sendResult);
    recordingLink* raw = link.get();
    cfg.attachLink(std::move(link));
    return raw;
}

// Nine items occupy the ids 0 to 9, with a gap at 8 (emptyId). An id in the gap and one out of
// range both read as undefined, but isValidItem prints a different line for each.
TEST(generic_cfg, registryReads) {
    testConfig t;
    EXPECT_EQ(t.cfg.itemCount(), 9);
    EXPECT_STREQ(t.cfg.getItemName(macId), "MacItem");
    EXPECT_EQ(t.cfg.registry().findItem("MacItem"), t.cfg.getItem(macId));
    EXPECT_EQ(t.cfg.registry().findItem("macitem"), nullptr) << "names are case-sensitive";
    for (const int32_t id : {-1, emptyId, lastId + 1}) {
        EXPECT_EQ(t.cfg.getItemName(id), nullptr);
        EXPECT_EQ(t.cfg.isItemDefined(id), 0);
    }
    EXPECT_EQ(t.cfg.isItemDefined(lastId), 1);

    testing::internal::CaptureStdout();
    EXPECT_FALSE(t.cfg.isValidItem(lastId + 1));
    EXPECT_FALSE(t.cfg.isValidItem(emptyId));
    EXPECT_TRUE(t.cfg.isValidItem(intId));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Invalid index: 10\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Data item for index 8 is NULL\n"), std::string::npos) << out;
}

// A getter returns 0 on success and 1 when the item is undefined or of a type it does not serve.
// On failure the target stays as it was, so the targets start with recognisable values.
TEST(generic_cfg, gettersServeOnlyTheirTypes) {
    testConfig t;
    int32_t integer = 77;
    EXPECT_EQ(t.cfg.getIntValue(intId, &integer), 0);
    EXPECT_EQ(integer, 3);
    EXPECT_EQ(t.cfg.getIntValue(boolId, &integer), 0) << "a bool item reads as 0 or 1";
    EXPECT_EQ(integer, 0);
    integer = 77;
    for (const int32_t id : {floatId, ipId, textId, emptyId, -1}) {
        EXPECT_EQ(t.cfg.getIntValue(id, &integer), 1) << id;
    }
    EXPECT_EQ(integer, 77) << "nothing is written on failure";

    uint8_t flag = 9;
    EXPECT_EQ(t.cfg.getBoolValue(intId, &flag), 1);
    EXPECT_EQ(t.cfg.getBoolValue(boolId, &flag), 0);
    EXPECT_EQ(flag, 0);
    float number = 1.5f;
    EXPECT_EQ(t.cfg.getFloatValue(intId, &number), 1);
    EXPECT_EQ(number, 1.5f);
    ip_addr_s ip{};
    EXPECT_EQ(t.cfg.getIpValue(macId, &ip), 1);
    EXPECT_EQ(t.cfg.getIpValue(ipId, &ip), 0);
    EXPECT_EQ(ip.addr[3], 100);
    mac_addr_s mac{{1, 1, 1, 1, 1, 1}};
    EXPECT_EQ(t.cfg.getMacValue(intId, &mac), 1) << "an int item has no six bytes to give";
    EXPECT_EQ(mac.addr[5], 1);

    t.cfg.getItem(macId)->fromString("01:02:03:04:05:06");
    t.cfg.getItem(timeId)->fromString("2024-08-09 07:08:09");
    uint8_t eight[8];
    // The fill of 0xEE lets the two zeros behind the six bytes of the MAC address prove that all
    // eight bytes are written. For the time item they are year and month as 32-bit little-endian
    // numbers: 2024 is 0x7E8, stored as E8 07 00 00, then 08 00 00 00.
    std::memset(eight, 0xEE, sizeof eight);
    EXPECT_EQ(t.cfg.registry().getTimeValue(macId, eight), 0);
    EXPECT_EQ(std::memcmp(eight, "\x01\x02\x03\x04\x05\x06\x00\x00", 8), 0);
    EXPECT_EQ(t.cfg.registry().getTimeValue(timeId, eight), 0);
    EXPECT_EQ(std::memcmp(eight, "\xE8\x07\x00\x00\x08\x00\x00\x00", 8), 0);
    EXPECT_EQ(t.cfg.registry().getTimeValue(intId, eight), 1);

    t.cfg.getItem(countId)->fromString("70000");
    int16_t shortValue = 0;
    // 70000 - 65536 = 4464: the upper bits are dropped and the getter still returns 0.
    EXPECT_EQ(t.cfg.getShortValue(countId, &shortValue), 0);
    EXPECT_EQ(shortValue, 4464) << "the low 16 bits";

    // A float cannot hold 2147483647; the nearest value it has is 2147483648. An undefined id
    // gives 0.
    EXPECT_EQ(t.cfg.getMaxLimit(countId), 2147483648.0f);
    EXPECT_EQ(t.cfg.getMaxLimit(emptyId), 0.0f);
}

// The last argument chooses between readable text and raw form. Text is cut to size - 1 characters
// and terminated. In raw form a number gives a single byte without a terminator, so the result
// must not be used as a C string.
TEST(generic_cfg, textGettersAreBounded) {
    testConfig t;
    char text[8];
    std::memset(text, 'x', sizeof text);
    EXPECT_EQ(t.cfg.getStringValue(textId, text, sizeof text, true), 0);
    EXPECT_STREQ(text, "US");
    EXPECT_EQ(t.cfg.getStringValue(textId, text, 2, true), 0);
    EXPECT_STREQ(text, "U") << "cut to the buffer and terminated";
    EXPECT_EQ(t.cfg.getStringValue(intId, text, sizeof text, true), 1) << "not a text item";

    t.cfg.getItem(countId)->fromString("321");
    std::memset(text, 'x', sizeof text);
    EXPECT_EQ(t.cfg.getStringValue(countId, text, sizeof text, false), 0);
    // 321 is 0x141, and its low byte is 0x41.
    EXPECT_EQ(text[0], 0x41);
    EXPECT_EQ(text[1], 'x') << "one character, no terminator";
    EXPECT_EQ(t.cfg.getStringValue(floatId, text, sizeof text, false), 1);

    EXPECT_EQ(t.cfg.registry().getValueText(intId, text, sizeof text, true), 0);
    EXPECT_STREQ(text, "Three");
    EXPECT_EQ(t.cfg.registry().getValueText(boolId, text, sizeof text, true), 0);
    EXPECT_STREQ(text, "No");
    EXPECT_EQ(t.cfg.registry().getValueText(intId, text, sizeof text, false), 0);
    EXPECT_EQ(text[0], 3);
    EXPECT_EQ(t.cfg.registry().getValueText(emptyId, text, sizeof text, true), 1);

    EXPECT_EQ(itemText(t.cfg, floatId), "0.000000");
    EXPECT_EQ(itemText(t.cfg, ipId), "10.10.10.100");
    EXPECT_EQ(itemText(t.cfg, macId), "00:00:00:00:00:00");
    // getItemText shows the value itself, not its lookup text: the flag reads 0 here and No
    // through getValueText.
    EXPECT_EQ(itemText(t.cfg, boolId), "0");
    EXPECT_EQ(itemText(t.cfg, textId), "US");
    EXPECT_EQ(itemText(t.cfg, ipId, 4), "10.");
    EXPECT_EQ(t.cfg.getItemText(emptyId, text, sizeof text), 1);
}

TEST(generic_cfg, settersChangeThroughTheLog) {
    testConfig t;
    t.level = 3;
    // Changes are logged only with a link attached, so this must come before the setters. Every
    // item starts as changed, hence the set is emptied to see just the changes of this test.
    attachRecordingLink(t.cfg);
    t.cfg.changedItems().clear();
    const auto logText = [&] { return std::string(t.cfg.context().bigBuffer()); };

    EXPECT_EQ(t.cfg.setIntValue(intId, 3), 0) << "the value it already holds";
    EXPECT_TRUE(t.cfg.changedItems().empty());
    EXPECT_EQ(t.cfg.getItem(intId)->itmChangeCount(), 0);

    testing::internal::CaptureStdout();
    // 12 is limited to 7, the value in the log. The result is the log level, not the new value; 0
    // stands for nothing logged.
    EXPECT_EQ(t.cfg.setIntValue(intId, 12), 6) << "applied and logged at level 6";
    EXPECT_NE(testing::internal::GetCapturedStdout().find(
                  "Logging this:<change item, IntItem, from <3>, to <7>>\n"),
              std::string::npos);
    EXPECT_EQ(logText(), "change item, IntItem, from <3>, to <7>");
    // 9 is limited to 7 again, which the item already holds. The first half of the log text is
    // written before the outcome is known and the rest only after a real change, so the buffer
    // ends in the old value.
    EXPECT_EQ(t.cfg.changeValue(intId, "9"), 0) << "clamped back to the value it holds";
    EXPECT_EQ(logText(), "change item, IntItem, from <7") << "nothing further is logged";

    struct setterCase {
        const char* what;
        std::function<int()> set;
        const char* log;
    };
    const setterCase cases[] = {
        {"bool", [&] { return t.cfg.setIntValue(boolId, 5); }, "change item, BoolItem, from <0>, to <1>"},
        {"float", [&] { return t.cfg.setFloatValue(floatId, -10.0f); },
         "change item, Monitor_Vol, from <0.000000>, to <-10.000000>"},
        {"ip", [&] { return t.cfg.setIpValue(ipId, ip_addr_s{{192, 168, 1, 88}}); },
         "change item, IpItem, from <10.10.10.100>, to <192.168.1.88>"},
        {"mac", [&] { return t.cfg.setMacValue(macId, mac_addr_s{{0xAB, 0xcd, 1, 2, 3, 0xEF}}); },
         "change item, MacItem, from <00:00:00:00:00:00>, to <AB:CD:01:02:03:EF>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.set(), 6);
        EXPECT_EQ(logText(), c.log);
    }
    EXPECT_EQ(itemText(t.cfg, boolId), "1");
    EXPECT_EQ(itemText(t.cfg, floatId), "-10.000000");
    EXPECT_EQ(itemText(t.cfg, ipId), "192.168.1.88");

    EXPECT_EQ(t.cfg.setFloatValue(floatId, std::nanf("")), 0) << "a NaN does not scan";
    EXPECT_EQ(itemText(t.cfg, floatId), "-10.000000");
    EXPECT_EQ(t.cfg.setIntValue(floatId, 5), 1) << "an item of another type";
    EXPECT_EQ(t.cfg.setIpValue(macId, ip_addr_s{{1, 2, 3, 4}}), 1);
    EXPECT_EQ(itemText(t.cfg, macId), "AB:CD:01:02:03:EF");
    // An undefined id gives 0 here, the same as no change, whereas changeValue reports it and
    // returns 1. The result alone does not tell whether the item exists.
    EXPECT_EQ(t.cfg.setIntValue(emptyId, 5), 0);
    EXPECT_EQ(t.cfg.changedItems(), (std::set<int32_t>{intId, floatId, boolId, ipId, macId}));
}

TEST(generic_cfg, changeLogNeedsTheLink) {
    testConfig t;
    // Without a link the value still changes and only the log entry is left out, so 0 can mean
    // either an unchanged value or an unlogged change.
    EXPECT_EQ(t.cfg.setIntValue(intId, 5), 0) << "applied, not logged before the queues open";
    EXPECT_EQ(itemText(t.cfg, intId), "5");
    EXPECT_EQ(t.cfg.cfgLogText(4, "before", nullptr), 0);

    attachRecordingLink(t.cfg);
    // The percent sign must arrive unaltered, so the text may not be used as a format string.
    EXPECT_EQ(t.cfg.cfgLogText(4, "100% plain", nullptr), 4);
    EXPECT_EQ(t.cfg.cfgLogText(6, "information", nullptr), 6);
    const auto entries = t.sink.entries();
    ASSERT_EQ(entries.size(), 1u) << "level 6 stays out of syslog";
    EXPECT_EQ(entries[0].text, "100% plain");
    EXPECT_EQ(entries[0].priority, 4 | 8);
}

TEST(generic_cfg, changeValueFiltersAndReportsUnknownIds) {
    testConfig t;
    // The value goes through the item's filter before it is stored: both letters become A, and the
    // six letters of the next value are also cut to four.
    EXPECT_EQ(t.cfg.changeValue(textId, "ab"), 0);
    EXPECT_EQ(itemText(t.cfg, textId), "AA");
    EXPECT_EQ(t.cfg.changeValue(textId, "abcdef"), 0);
    EXPECT_EQ(itemText(t.cfg, textId), "AAAA");

    for (const int32_t id : {-1, emptyId, lastId + 1}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(t.cfg.changeValue(id, "1"), 1);
        EXPECT_EQ(t.reports().back(), "Err #13029 in genericConfig::changeValue(): Invalid "
                                      "configuration item ID (" + std::to_string(id) + ")");
    }
    EXPECT_EQ(t.cfg.noAccess(), 1);
    EXPECT_EQ(t.reports().back(), "Err #13026 in genericConfig::noAccess(): No file access from client mode");
}

// In client mode changeValue leaves the item alone: it filters the text, compares it with the
// local value and, if they differ, sends a request through the link and returns the result of the
// send.
TEST(generic_cfg, clientSendsChangesAndKeepsItsValue) {
    testConfig t(generic_cfg::clientMode);
    EXPECT_EQ(t.cfg.changeValue(intId, "5"), 1) << "no link to send through";

    recordingLink* link = attachRecordingLink(t.cfg);
    EXPECT_EQ(t.cfg.changeValue(textId, "ab"), 0);
    EXPECT_EQ(t.cfg.setIntValue(intId, 5), 0);
    // The request for 5 changed nothing locally, so the item still holds 3 and there is nothing to
    // send. Three calls thus give two requests.
    EXPECT_EQ(t.cfg.setIntValue(intId, 3), 0) << "equal to the local value: nothing sent";
    ASSERT_EQ(link->requests.size(), 2u);
    EXPECT_EQ(link->requests[0].name, "TextItem");
    EXPECT_EQ(link->requests[0].value, "AA");
    EXPECT_FALSE(link->requests[0].quote);
    EXPECT_EQ(link->requests[1].value, "5");
    EXPECT_EQ(itemText(t.cfg, textId), "US") << "the master's update brings the value";
    EXPECT_EQ(itemText(t.cfg, intId), "3");

    EXPECT_EQ(t.cfg.changeDataItem(t.cfg.getItem(intId), "5"), 1);
    EXPECT_EQ(t.reports().back(),
              "Err #13028 in genericConfig::changeDataItem(): Function only available in MASTER mode");
    EXPECT_EQ(itemText(t.cfg, intId), "3");

    // A client passes the text and its level to the link and returns 0, where a master with a link
    // returns the level.
    EXPECT_EQ(t.cfg.cfgLogText(5, "from the client", nullptr), 0);
    ASSERT_EQ(link->logTexts.size(), 1u);
    EXPECT_EQ(link->logTexts[0].level, 5);
    EXPECT_EQ(link->logTexts[0].text, "from the client");

    testConfig failing(generic_cfg::clientMode);
    attachRecordingLink(failing.cfg, 1);
    EXPECT_EQ(failing.cfg.changeValue(intId, "5"), 1) << "the send's result";
}

TEST(generic_cfg, changeBookkeeping) {
    testConfig t;
    EXPECT_EQ(t.cfg.changedItems(), (std::set<int32_t>{0, 1, 2, 3, 4, 5, 6, 7, 9}))
        << "every item starts as changed";
    // With true the flag is read and cleared, so a second call finds it unset; with false it is
    // only read. An undefined id gives false.
    for (int32_t id = 0; id <= lastId; ++id) {
        EXPECT_EQ(t.cfg.takeChangedFlag(id, true), id != emptyId) << id;
        EXPECT_FALSE(t.cfg.takeChangedFlag(id, true)) << id;
    }
    // Setting the item directly marks it as changed too; the mark does not depend on changeValue.
    t.cfg.getItem(intId)->fromString("1");
    EXPECT_TRUE(t.cfg.takeChangedFlag(intId, false));
    EXPECT_TRUE(t.cfg.takeChangedFlag(intId, true));
    EXPECT_FALSE(t.cfg.takeChangedFlag(intId, true));
    EXPECT_FALSE(t.cfg.takeChangedFlag(-1, true));
}

TEST(generic_cfg, loadingFilesStillRecordChanges) {
    testConfig t;
    t.cfg.changedItems().clear();
    t.cfg.subscribeItem(1234, floatId, t.cfg.getItemName(floatId));
    // While the file flag is set, a change is still recorded for the item and for subscriber 1234,
    // but its file is not marked as pending; otherwise loading a file would cause it to be saved
    // again. Once the flag is cleared, the next change marks the file.
    t.cfg.setFileFlag(true);
    t.cfg.changeValue(floatId, "-3");
    EXPECT_EQ(t.cfg.changedItems(), (std::set<int32_t>{floatId}));
    EXPECT_EQ(t.cfg.subscriptions().exports().changesOf(1234), (std::set<int32_t>{floatId}));
    EXPECT_FALSE(t.cfg.flash().pending(t.primaryFile)) << "loading marks no file";
    t.cfg.setFileFlag(false);
    t.cfg.changeValue(floatId, "-4");
    EXPECT_TRUE(t.cfg.flash().pending(t.primaryFile));
}

TEST(generic_cfg, groupPrints) {
    testConfig t;
    int length = 0;
    std::string text = t.cfg.groupListText(&length);
    EXPECT_EQ(text,
              " Data Item Group List.....\n A. Basic config Parameters\n B. Core operating Parameters\n");
    EXPECT_EQ(length, static_cast<int>(text.size()));

    // Names are right-aligned to 21 columns and values padded to 10: BoolItem has 8 letters and so
    // 13 spaces before it. An item without a description keeps its # sign.
    text = t.cfg.groupItemsText('B', &length);
    EXPECT_EQ(text, " Data Item Group List.....\n"
                    "             BoolItem: 0         # A flag\n"
                    "             TextItem: US        # A text\n");
    EXPECT_EQ(length, static_cast<int>(text.size()));
    text = t.cfg.groupItemsText('A', &length);
    EXPECT_NE(text.find("          Monitor_Vol: 0.000000  # Monitor volume (dBFs)\n"), std::string::npos);
    EXPECT_NE(text.find("         FractionItem: 2         # \n"), std::string::npos);

    // C is the first letter after the two groups, @ is the character just before A, and the
    // lower-case a shows that case matters.
    for (const char letter : {'C', '@', 'a'}) {
        text = t.cfg.groupItemsText(letter, &length);
        EXPECT_EQ(text, std::string(" Invalid Group List ID (") + letter + ")");
    }
}

// The order of calls matters: two files are already registered, so the next index is 2, and the
// loop fills the table up to index 24 before the refusal is tested.
TEST(generic_cfg, registrationErrors) {
    testConfig t;
    EXPECT_EQ(t.cfg.addCfgFile("testPrime.cfg", "again", 2, -1), -1);
    EXPECT_EQ(t.reports().back(), "Err #13014 in genericConfig::addCfgFile(): Duplicated file name: <testPrime.cfg>");
    EXPECT_EQ(t.cfg.addCfgFile(nullptr, "second without path", 2, -1), 2);
    for (int i = 3; i < cfgItemRegistry::maxFiles; ++i) {
        EXPECT_EQ(t.cfg.addCfgFile(("f" + std::to_string(i)).c_str(), "more", 2, -1), i);
    }
    EXPECT_EQ(t.cfg.addCfgFile("f25", "one too many", 2, -1), -1);
    EXPECT_EQ(t.reports().back(), "Err #13015 in genericConfig::addCfgFile(): Too many files. Maximum = 25");

    EXPECT_EQ(t.cfg.addCfgGroup(2, "again"), 1);
    EXPECT_EQ(t.reports().back(), "Err #13016 in genericConfig::addCfgGroup(): Duplicate group ID: 2");

    // addIntItem and addBoolItem return 0 in all four cases from here on, whether or not an item
    // results, so the report and the registry have to show what happened.
    EXPECT_EQ(t.cfg.addIntItem(t.primaryFile, 20, 1, 255, 0, 0, 1, "IntItem", nullptr, nullptr,
                               nullptr, nullptr, nullptr),
              0);
    EXPECT_EQ(t.reports().back(), "Err #13019 in genericConfig::addItemHelper(): Duplicate data item ignored: IntItem");
    EXPECT_EQ(t.cfg.getItem(20), nullptr);
    EXPECT_EQ(t.cfg.registry().findItem("IntItem"), t.cfg.getItem(intId));

    EXPECT_EQ(t.cfg.addIntItem(t.primaryFile, intId, 1, 255, 0, 0, 1, "Other", nullptr, nullptr,
                               nullptr, nullptr, nullptr),
              0);
    EXPECT_EQ(t.reports().back(), "Err #13017 in genericConfig::addItemHelper(): Attempt to assign "
                                  "item: Other with same index as: IntItem");
    EXPECT_STREQ(t.cfg.getItemName(intId), "IntItem");

    // The row with -1 ends the table and is not counted, so three rows are one more than a bool
    // item may have. The error does not undo the registration.
    const cfgLookupRow threeRows[] = {{0, "a"}, {1, "b"}, {2, "c"}, {-1, ""}};
    EXPECT_EQ(t.cfg.addBoolItem(t.primaryFile, 12, 1, 255, 0, 0, 1, "ThreeRowFlag", nullptr,
                                nullptr, nullptr, threeRows),
              0);
    EXPECT_EQ(t.reports().back(), "Err #13018 in genericConfig::addItemHelper(): Invalid lookup "
                                  "for ThreeRowFlag. Type (must be int or bool) or size (must be 2 for bool)");
    ASSERT_NE(t.cfg.getItem(12), nullptr) << "the item stays defined";
    EXPECT_EQ(t.cfg.getItem(12)->itmLookupCount(), 3);

    const int items = t.cfg.itemCount();
    // fileCount() is the first index past the last file.
    EXPECT_EQ(t.cfg.addIntItem(t.cfg.registry().fileCount(), 13, 1, 255, 0, 0, 1, "NoFile", nullptr, nullptr,
                               nullptr, nullptr, nullptr),
              0);
    EXPECT_EQ(t.cfg.itemCount(), items) << "nothing is created";
    EXPECT_EQ(t.cfg.registry().findItem("NoFile"), nullptr);
}

TEST(generic_cfg, applyItemTextByName) {
    testConfig t;
    EXPECT_EQ(t.cfg.applyItemText("Monitor_Vol", "-12"), 0);
    EXPECT_EQ(itemText(t.cfg, floatId), "-12.000000");
    // The count taken here leaves out earlier reports of this configuration. The limit of 19 runs
    // over the whole process, so neither another test nor a repeat in the same process may use up
    // part of it first.
    const size_t before = t.reports().size();
    for (int i = 0; i < 25; ++i) {
        EXPECT_EQ(t.cfg.applyItemText(("Nope" + std::to_string(i)).c_str(), "1"), 1);
    }
    const auto reports = t.reports();
    ASSERT_EQ(reports.size() - before, 19u) << "reported up to 19 times per process";
    EXPECT_EQ(reports[before], "Err #13020 in genericConfig::parseItem(): Item from file not "
                               "available in dataset. Item=<Nope0> map_itms.size() = 9");
}

TEST(generic_cfg, destructorEndsTheLink) {
    // The flag and the level must outlive cfg, which is given their addresses, so they are
    // declared outside the block. The block ends while output is still captured, so the trace of
    // the destructor is caught.
    bool ended = false;
    traceLevel level{4};
    testing::internal::CaptureStdout();
    {
        generic_cfg cfg;
        cfg.context().bind(generic_cfg::masterMode, &level, nullptr);
        cfg.attachLink(std::make_unique<recordingLink>(0, &ended));
    }
    EXPECT_NE(testing::internal::GetCapturedStdout().find("generic_cfg - destructor"), std::string::npos);
    EXPECT_TRUE(ended);
}

}  // namespace
