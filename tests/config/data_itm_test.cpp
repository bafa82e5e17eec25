// The typed items: text in and out, binary records, limits, lookups and the change
// notification.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "cfgTestItems.h"
#include "fakeClock.h"

namespace {

using namespace testItem;

// Reads the value back through the configuration's text output rather than from the item, so
// expected strings must follow the item's output format, such as "-30.000000" for a float.
std::string valueText(const generic_cfg& cfg, int32_t id) {
    char text[128];
    EXPECT_EQ(cfg.getItemText(id, text, sizeof text), 0);
    return text;
}

// Returns just what binOut appended, since the buffer is cut to the returned count and a return of
// 0 gives an empty vector. The 0xEE fill makes a counted but unwritten byte show up in a
// comparison. The default client -1 needs no subscription.
std::vector<uint8_t> record(const data_itm_Base& item, int32_t client = -1, int room = 100) {
    std::vector<uint8_t> bytes(static_cast<size_t>(room), 0xEE);
    const int n = item.binOut(bytes.data(), room, client);
    bytes.resize(static_cast<size_t>(n));
    return bytes;
}

// Each byte becomes two digits and a space, which with the closing zero fills the four characters
// of the buffer exactly.
std::string hex(const std::vector<uint8_t>& bytes) {
    std::string text;
    char two[4];
    for (const uint8_t b : bytes) {
        snprintf(two, sizeof two, "%02X ", b);
        text += two;
    }
    // The last space goes so the text can match the literals in the tables. The test for empty is
    // needed because pop_back on an empty string is undefined.
    if (!text.empty()) text.pop_back();
    return text;
}

TEST(data_itm, fromStringScansClampsAndMarksOnlyChanges) {
    struct textCase {
        int32_t id;
        const char* text;
        const char* expected;
        bool marked;
    };
    // The mark follows the stored result, not the input: "-5" on countId clamps to the 0 it
    // already holds and marks nothing, while "-20" on intId becomes -8 and replaces 3. Where a
    // text does not scan, the expected value is the item's initial one.
    const textCase cases[] = {
        {intId, "12", "7", true},
        {intId, "-20", "-8", true},
        {intId, "abc", "3", false},
        {intId, "3", "3", false},
        {intId, "  -2 # comment", "-2", true},
        {intId, "99999999999", "7", true},  // saturates, then clamps
        {fractionId, "-3", "0", true},      // limits 0.9 and 5.9 are 0 and 5
        {fractionId, "9", "5", true},
        {countId, "2147483647", "2147483647", true},
        {countId, "-5", "0", false},
        {floatId, "-45", "-30.000000", true},
        {floatId, "5", "0.000000", false},
        {floatId, "-10.5", "-10.500000", true},
        {floatId, "nan", "0.000000", false},  // a non-finite value does not scan
        {floatId, "-inf", "0.000000", false},
        {floatId, "-1e39", "0.000000", false},
        {boolId, "5", "1", true},
        {boolId, "256", "0", false},  // low 8 bits
        {boolId, "-1", "1", true},
        // An address is read whole or not at all: a field beyond a byte, or a field too
        // few or too many, would make it another address.
        {ipId, "192.168.1.7", "192.168.1.7", true},
        {ipId, "10.10.10.300", "10.10.10.100", false},
        {ipId, "192.168.1", "10.10.10.100", false},
        {ipId, "192.168.1.7.8", "10.10.10.100", false},
        {ipId, "x.1.2.3", "10.10.10.100", false},
        {macId, "0a:Bc:DE:f1:02:3c", "0A:BC:DE:F1:02:3C", true},
        {macId, "123:45:67:89:AB:CD", "00:00:00:00:00:00", false},  // at most two digits a field
        {macId, "12:34:56:78:9A", "00:00:00:00:00:00", false},
        {timeId, "2024-08-09 07:08:09", "2024-08-09 07:08:09", true},
        {textId, "ABCDEF", "ABCD", true},
        {textId, "US", "US", false},
        {textId, "a b", "a b", true},  // taken whole; no valid-character filter here
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " on item " + std::to_string(c.id));
        // A new configuration for each row keeps the initial values valid as expectations,
        // whatever the order of the rows.
        testConfig t;
        data_itm_Base* item = t.cfg.getItem(c.id);
        const int32_t before = item->itmChangeCount();
        item->fromString(c.text);
        EXPECT_EQ(valueText(t.cfg, c.id), c.expected);
        EXPECT_EQ(item->itmChangeCount() - before, c.marked ? 1 : 0);
    }
}

TEST(data_itm, fromStringEdgeRules) {
    testConfig t;
    // The cast gives access to the typed itmValue and itmDefault, which the test reads directly
    // instead of through text output.
    auto* text = dynamic_cast<data_itm<string_wrapper_s>*>(t.cfg.getItem(textId));
    text->fromString("WXYZAB");
    EXPECT_EQ(text->itmValue().text, "WXYZ");
    EXPECT_EQ(text->itmChangeCount(), 1);
    text->fromString("WXYZ");
    EXPECT_EQ(text->itmChangeCount(), 1) << "the same four letters again are no change";
    text->fromString("WXYZQ");
    EXPECT_EQ(text->itmChangeCount(), 2) << "a new text is marked even when cut back to the old one";

    auto* time = dynamic_cast<data_itm<qmtime_s>*>(t.cfg.getItem(timeId));
    // The month 08 and day 09 are chosen because 8 and 9 are not octal digits: a scan that took
    // the base from the prefix would stop after the zero.
    time->fromString("2024-08-09 07:08:09");
    const qmtime_s& v = time->itmValue();
    EXPECT_EQ(v.month, 8) << "a leading zero does not make a number octal";
    EXPECT_EQ(v.day, 9);
    EXPECT_EQ(v.second, 9);

    auto* ip = dynamic_cast<data_itm<ip_addr_s>*>(t.cfg.getItem(ipId));
    ip->fromString("10.10.10.30");
    EXPECT_EQ(ip->itmDefault().addr[3], 100) << "the default value is untouched";

    // The call returns 1 here, yet the item exists afterwards, as the lookup of item 10 relies on
    // it.
    EXPECT_EQ(t.cfg.addBoolItem(t.primaryFile, 10, 1, 255, 0, 0.0f, 0.0f, "AlwaysOff", nullptr,
                                nullptr, nullptr, nullptr),
              1);
    t.cfg.getItem(10)->fromString("1");
    EXPECT_EQ(valueText(t.cfg, 10), "0") << "a bool with both limits 0 always holds 0";
}

TEST(data_itm, strOutLine) {
    testConfig t;
    char line[200];
    const data_itm_Base* item = t.cfg.getItem(intId);
    // The name is padded to 25 characters and ": " makes 27, so the value 3 ends at column 28.
    // Fourteen spaces fill up to column 42, where " # " and the long name follow. The returned
    // length leaves out the closing zero.
    int n = item->strOut(line, sizeof line, "%25s: ", 42, nullptr, true);
    const std::string expected =
        std::string(18, ' ') + "IntItem: 3" + std::string(14, ' ') + " # An integer\n";
    EXPECT_EQ(std::string(line), expected);
    EXPECT_EQ(n, static_cast<int>(expected.size()));

    // Here the name takes 40 characters, ": " makes 42 and the value 43, so no room for padding is
    // left before column 42.
    n = item->strOut(line, sizeof line, "%40s: ", 42, nullptr, false);
    EXPECT_EQ(std::string(line), std::string(33, ' ') + "IntItem: 3 # An integer")
        << "a line already past the column gets the comment at once";

    // "FractionItem: 2" is 15 characters long, so five spaces fill up to column 20 and the sixth
    // belongs to " # ". That marker is written even with no name to follow it.
    t.cfg.getItem(fractionId)->strOut(line, sizeof line, "%s: ", 20, nullptr, false);
    EXPECT_EQ(std::string(line), "FractionItem: 2      # ") << "an item without long name";

    // A room of 10 holds nine characters and the closing zero, and the result counts what was
    // written, not the full length of the line.
    n = item->strOut(line, 10, "%25s: ", 42, nullptr, true);
    EXPECT_EQ(n, 9);
    EXPECT_EQ(std::string(line), std::string(9, ' ')) << "text beyond the room is dropped";

    // Without a name format, and with column 0 and no line end, only the value is left. The fifth
    // argument, when given, replaces the item's own value format, as the address below shows.
    t.cfg.getItem(floatId)->strOut(line, sizeof line, nullptr, 0, nullptr, false);
    EXPECT_STREQ(line, "0.000000");
    t.cfg.getItem(ipId)->strOut(line, sizeof line, nullptr, 0, "%03i.%03i.%03i.%03i", false);
    EXPECT_STREQ(line, "010.010.010.100");
    t.cfg.getItem(timeId)->strOut(line, sizeof line, nullptr, 0, nullptr, false);
    EXPECT_STREQ(line, "0000-00-00 00:00:00");

    data_itm_Base* broken = t.cfg.getItem(countId);
    // A type number that strOut does not handle gives an error text in place of the value, with
    // the number in it.
    broken->setType(9, nullptr);
    EXPECT_STREQ(broken->itmFormat(), "ERROR IN DATA TYPE");
    broken->strOut(line, sizeof line, nullptr, 0, nullptr, false);
    EXPECT_STREQ(line, "DataType ERR in strOut. Type=9");
}

TEST(data_itm, binOutImages) {
    testConfig t;
    t.cfg.getItem(intId)->fromString("-8");
    t.cfg.getItem(floatId)->fromString("-10.5");
    t.cfg.getItem(boolId)->fromString("1");
    t.cfg.getItem(macId)->fromString("01:02:03:0A:0B:FF");
    t.cfg.getItem(timeId)->fromString("2024-08-09 07:08:09");
    struct imageCase {
        int32_t id;
        const char* bytes;
    };
    // A record is the item id and the type number as 4-byte little-endian integers, then the
    // value: -8 is F8 FF FF FF and -10.5 is 00 00 28 C1. A bool takes four bytes, a MAC address
    // six without padding, a time six integers from year to second. A text has a 2-byte length and
    // no closing zero, so "US" is 02 00 55 53.
    const imageCase cases[] = {
        {intId, "00 00 00 00 01 00 00 00 F8 FF FF FF"},
        {floatId, "01 00 00 00 02 00 00 00 00 00 28 C1"},
        {boolId, "02 00 00 00 03 00 00 00 01 00 00 00"},
        {ipId, "03 00 00 00 04 00 00 00 0A 0A 0A 64"},
        {macId, "04 00 00 00 05 00 00 00 01 02 03 0A 0B FF"},
        {timeId,
         "05 00 00 00 07 00 00 00 E8 07 00 00 08 00 00 00 09 00 00 00 07 00 00 00 08 00 00 00 "
         "09 00 00 00"},
        {textId, "06 00 00 00 08 00 00 00 02 00 55 53"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(hex(record(*t.cfg.getItem(c.id))), c.bytes);
    }
}

TEST(data_itm, binOutOnlyForSubscribersAndWithinRoom) {
    testConfig t;
    data_itm_Base* item = t.cfg.getItem(intId);
    EXPECT_TRUE(record(*item, 77).empty()) << "a client that did not subscribe gets nothing";
    // The same call to record is empty before this line and gives 12 bytes after it, 8 for the
    // header and 4 for the value.
    t.cfg.subscribeItem(77, intId, item->itmName());
    EXPECT_EQ(record(*item, 77).size(), 12u);
    EXPECT_EQ(record(*item, -1).size(), 12u);

    struct roomCase {
        int32_t id;
        int room;
        size_t appended;
        bool reported;
    };
    // Each room but the last is one byte short of its record, for example 31 for a time of 8 + 24
    // bytes. Nothing is written in part, and bool and text items give up without a report. The
    // last row shows that an exact fit of 14 bytes is enough.
    const roomCase cases[] = {{intId, 11, 0, true},  {floatId, 11, 0, true},  {ipId, 11, 0, true},
                              {macId, 13, 0, true},  {timeId, 31, 0, true},   {boolId, 11, 0, false},
                              {textId, 11, 0, false}, {macId, 14, 14, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        // The rows share one configuration, so reports add up and only the difference belongs to
        // the current row.
        const size_t reportsBefore = t.reports().size();
        EXPECT_EQ(record(*t.cfg.getItem(c.id), -1, c.room).size(), c.appended);
        const auto reports = t.reports();
        // This has to stop the test on a mismatch, because back() below must not run on an empty
        // list.
        ASSERT_EQ(reports.size() - reportsBefore, c.reported ? 1u : 0u);
        if (c.reported) {
            EXPECT_EQ(reports.back(), "Err #13013 in genericConfig::binOut(): Maximum buffer length reached");
        }
    }
}

TEST(data_itm, binInRoundTripsEveryType) {
    testConfig source;
    // The texts are indexed by item id, so their order must follow the ids from intId to textId.
    const char* texts[] = {"-8", "-10.5", "1", "1.2.3.4", "01:02:03:0A:0B:FF", "2024-08-09 07:08:09",
                           "WXYZ"};
    for (int32_t id = intId; id <= textId; ++id) {
        SCOPED_TRACE(id);
        source.cfg.getItem(id)->fromString(texts[id]);
        const auto bytes = record(*source.cfg.getItem(id));

        // The value is read into a second configuration that still holds its initial values, so
        // the first binIn is a real change for each item.
        testConfig target;
        data_itm_Base* item = target.cfg.getItem(id);
        target.cfg.changedItems().clear();
        // binIn takes the value alone and returns the bytes it consumed, so the 8 bytes of id and
        // type are skipped here and in the calls below.
        const int available = static_cast<int>(bytes.size()) - 8;
        EXPECT_EQ(item->binIn(bytes.data() + 8, available, 0), available);
        EXPECT_EQ(valueText(target.cfg, id), valueText(source.cfg, id));
        EXPECT_EQ(item->itmChangeCount(), 1);
        EXPECT_EQ(target.cfg.changedItems().count(id), 1u);

        target.cfg.changedItems().clear();
        EXPECT_EQ(item->binIn(bytes.data() + 8, available, 0), available);
        EXPECT_EQ(item->itmChangeCount(), 1) << "an unchanged value marks nothing";
        EXPECT_TRUE(target.cfg.changedItems().empty());

        EXPECT_EQ(item->binIn(bytes.data() + 8, available - 1, 0), -1)
            << "a value cut short is not read";
        EXPECT_EQ(item->itmChangeCount(), 1);
    }
}

TEST(data_itm, binInTextIsBoundedByRecordAndMaximum) {
    testConfig t;
    data_itm_Base* item = t.cfg.getItem(textId);
    struct textRecord {
        std::vector<uint8_t> value;
        int consumed;
        const char* text;
    };
    // The rows run on one item and depend on their order: the two failing rows expect the "AB"
    // left by the third. The consumed count is 2 plus the declared length even if less text is
    // kept, so that a reader can go on behind the value: 2 + 6 = 8 for "ABCD". A single byte is
    // too short for the length field itself.
    const textRecord cases[] = {
        {{0, 0}, 2, ""},
        {{6, 0, 'A', 'B', 'C', 'D', 'E', 'F'}, 8, "ABCD"},  // cut to the maximum length
        {{5, 0, 'A', 'B', 0, 'D', 'E'}, 7, "AB"},          // ends at the first zero byte
        {{9, 0, 'A', 'B', 'C'}, -1, "AB"},                  // length beyond the record
        {{1}, -1, "AB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(item->binIn(c.value.data(), static_cast<int>(c.value.size()), 0), c.consumed);
        EXPECT_EQ(valueText(t.cfg, textId), c.text);
    }
}

TEST(data_itm, lookupsAndRawValues) {
    testConfig t;
    EXPECT_STREQ(t.cfg.getItem(intId)->lookupText(), "Three");
    t.cfg.getItem(boolId)->fromString("1");
    EXPECT_STREQ(t.cfg.getItem(boolId)->lookupText(), "Yes");
    EXPECT_STREQ(t.cfg.getItem(floatId)->lookupText(), "Invalid Lookup");
    EXPECT_STREQ(t.cfg.getItem(countId)->lookupText(), "Invalid Lookup") << "no table";
    t.cfg.getItem(intId)->fromString("-5");
    EXPECT_STREQ(t.cfg.getItem(intId)->lookupText(), "Invalid Lookup") << "no entry";

    EXPECT_EQ(t.cfg.getItem(intId)->rawValue(), -5);
    EXPECT_EQ(t.cfg.getItem(boolId)->rawValue(), 1);
    // An address has no single number to give, so its raw value is 0.
    EXPECT_EQ(t.cfg.getItem(ipId)->rawValue(), 0);

    t.cfg.getItem(intId)->fromString("2");
    std::vector<cfgLookupEntry> list;
    // The result is the position of the current value in the list, or -1 if no entry has it, as
    // for -5 below. The list is filled with the whole table, not just the matching entry.
    EXPECT_EQ(t.cfg.getItem(intId)->itmLookupList(list), 2);
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[3].value, 3);
    EXPECT_EQ(list[3].textLength, 5);
    EXPECT_EQ(list[3].text, "Three");
    t.cfg.getItem(intId)->fromString("-5");
    EXPECT_EQ(t.cfg.getItem(intId)->itmLookupList(list), -1);
}

TEST(data_itm, setLookupValidity) {
    const cfgLookupRow one[] = {{0, "Off"}, {-1, ""}};
    const cfgLookupRow two[] = {{0, "Off"}, {1, "On"}, {-1, nullptr}};
    // An empty or null text ends the table whatever its value, so the row with 5 closes this one
    // and "never" is not read. The row with -1 has a text and counts, which makes three entries.
    const cfgLookupRow three[] = {{0, "Off"}, {1, "On"}, {-1, "unknown"}, {5, ""}, {6, "never"}};
    const cfgLookupRow repeated[] = {{0, "Off"}, {0, "Zero"}, {-1, ""}};
    struct lookupCase {
        int32_t id;
        const cfgLookupRow* rows;
        int result;
        int entries;
    };
    // A result of 0 means the table suits the item: exactly two entries for a bool, two or more
    // for an integer, and none of these for a float. The repeated value leaves one entry and so
    // fails. The last row must stay last for intId, because the checks after the loop use its
    // table.
    const lookupCase cases[] = {
        {boolId, two, 0, 2},  {boolId, three, 1, 3}, {boolId, one, 1, 1},   {intId, one, 1, 1},
        {intId, two, 0, 2},   {floatId, two, 1, 2},  {countId, repeated, 1, 1}, {intId, three, 0, 3},
    };
    testConfig t;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        data_itm_Base* item = t.cfg.getItem(c.id);
        EXPECT_EQ(item->setLookup(c.rows), c.result);
        EXPECT_EQ(item->itmLookupCount(), c.entries) << "the entries stay either way";
    }
    std::vector<cfgLookupEntry> list;
    t.cfg.getItem(countId)->itmLookupList(list);
    EXPECT_EQ(list[0].text, "Zero") << "a later row with the same value replaces the earlier";
    // The item still holds 3, which had an entry in its first table but has none now, so setLookup
    // replaces entries instead of adding to them.
    EXPECT_STREQ(t.cfg.getItem(intId)->lookupText(), "Invalid Lookup");
    t.cfg.getItem(intId)->fromString("-1");
    EXPECT_STREQ(t.cfg.getItem(intId)->lookupText(), "unknown") << "-1 with a text is an ordinary row";
}

TEST(data_itm, markChangedReachesEveryBookkeeper) {
    // The clock counts in microseconds and is created before the configuration, so it also
    // outlives it.
    fakeClock clock(5000000);
    testConfig t;
    data_itm_Base* item = t.cfg.getItem(intId);
    for (const int32_t client : {42, 7, 99}) t.cfg.subscribeItem(client, intId, item->itmName());
    // Traces of the setup are removed from the set, the registry and the item flag, so that the
    // checks below answer for the binIn call alone.
    t.cfg.changedItems().clear();
    t.cfg.registry().clearDataChanged();
    t.cfg.takeChangedFlag(intId, true);
    const cfgFlashWriter& flash = t.cfg.flash();
    clock.advanceUs(1500000);

    const uint8_t value[] = {5, 0, 0, 0};
    // The last argument names client 42 as the source of the change. It is one of the three
    // subscribers, so two are left to be notified.
    item->binIn(value, sizeof value, 42);
    EXPECT_EQ(t.cfg.changedItems(), (std::set<int32_t>{intId}));
    EXPECT_TRUE(t.cfg.registry().isDataChanged());
    EXPECT_TRUE(flash.pending(t.primaryFile));
    // The start of 5 s plus the 1.5 s advance gives 6.5 s, split into 6 seconds and 500000
    // microseconds.
    EXPECT_EQ(flash.firstChangeTime(t.primaryFile).sec, 6);
    EXPECT_EQ(flash.firstChangeTime(t.primaryFile).usec, 500000);
    EXPECT_TRUE(item->itmChangedFlag());
    EXPECT_EQ(item->itmChangeCount(), 1);
    const cfgExports& exports = t.cfg.subscriptions().exports();
    EXPECT_EQ(exports.clientCount(), 2) << "the originator is skipped";
    EXPECT_TRUE(exports.hasSet(7));
    EXPECT_TRUE(exports.hasSet(99));
    EXPECT_TRUE(exports.exportDue());

    clock.advanceUs(1000000);
    // The clock now stands at 7.5 s, so a first change time that was renewed would read 7.
    // fromString has no client argument, hence nobody is left out this time.
    item->fromString("6");
    EXPECT_EQ(flash.firstChangeTime(t.primaryFile).sec, 6) << "a pending file keeps its first change time";
    EXPECT_TRUE(t.cfg.subscriptions().exports().hasSet(42)) << "no originator: every subscriber";

    // The value 4 lies within the limits and differs from the initial 2, so the change is real and
    // only the file decides that nothing is pending.
    t.cfg.getItem(fractionId)->fromString("4");
    EXPECT_FALSE(flash.pending(t.notSavedFile)) << "a file without flash area";
}

}  // namespace
