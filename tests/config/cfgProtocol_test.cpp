// The configuration's side of the master/client protocol, without queues: the sizes of
// the exporter's largest messages, payloads cut into messages, change requests,
// subscription lists, id lists, binary records and log-text records from outside.
#include <gtest/gtest.h>

#include <cstring>
#include <iostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cfgTestItems.h"
#include "config/cfgChangeRequest.h"
#include "config/cfgIdList.h"
#include "config/cfgLogRecord.h"
#include "config/cfgPieceWriter.h"
#include "config/videvi_config.h"

namespace {

using namespace testItem;

// What a piece writer sent: the payload of every message.
struct sentPayloads {
    // One entry per message in sending order, without the 16 bytes of header room in front, so a
    // test can compare sizes and contents as the receiver would parse them.
    std::vector<std::string> payloads;
    // The returned function captures this object by address, so the object must stay in place and
    // outlive the writer that uses it. Payloads are copied into strings, so a buffer can be filled
    // again by a later writer without changing what was recorded. The length passed in counts the
    // 16 header bytes, which are taken off here; returning 0 tells the writer that the send
    // succeeded.
    cfgPieceWriter::sender sender() {
        return [this](uint8_t* message, int32_t length) {
            payloads.emplace_back(reinterpret_cast<const char*>(message) + 16, static_cast<size_t>(length - 16));
            return 0;
        };
    }
};

// Reads an item back as text for comparison. A failed read is reported with the id but does not
// stop the test, so the comparison that follows may fail as well.
std::string itemText(const generic_cfg& cfg, int32_t id) {
    char text[512];
    EXPECT_EQ(cfg.getItemText(id, text, sizeof text), 0) << id;
    return text;
}

// Every text item of the configuration at its longest, so its records are the largest.
void fillTexts(generic_cfg& cfg) {
    // Ids may have gaps, so a null item is skipped before its type is asked. The item's upper
    // limit is its greatest text length, and that many characters give the largest record it can
    // produce.
    for (int32_t id = 0; id < 400; ++id)
        if (data_itm_Base* item = cfg.getItem(id); item && item->itmDataType() == cfgType::stringItem)
            item->fromString(std::string(static_cast<size_t>(item->itmMaxLimit()), 'W').c_str());
}

// Guards the assumption that a subscription list of all items and a binary answer for all items
// each travel as one message. Adding items or lengthening names or texts changes the exact sizes
// below, which must then be worked out again.
TEST(cfgProtocol, exportersLargestMessagesFitOneQueueMessage) {
    videvi_config client;
    client.context().bind(generic_cfg::clientMode, nullptr, nullptr);
    client.addAllConfigItems();
    std::vector<char> buffer(cfgContext::bigBuffSize);
    sentPayloads list;
    // The flag true makes the writer end each payload with a zero that counts towards its size;
    // the binary answer further down passes false, because its records carry their own lengths.
    cfgPieceWriter listOut(buffer.data(), cfgContext::bigBuffSize, cfgMaxPayload, true, list.sender());
    client.subscriptions().subscriptionLines(listOut);
    EXPECT_EQ(listOut.finish(), 0);
    ASSERT_EQ(list.payloads.size(), 1u);
    // Units are lines here and records in the answer below. Both counts are 311, so the list and
    // the answer cover the same number of items.
    EXPECT_EQ(listOut.units(), 311);
    // 311 lines of id, comma, name and line end, and the counted zero.
    EXPECT_EQ(list.payloads[0].size(), 6034u);
    EXPECT_EQ(list.payloads[0].back(), '\0');

    videvi_config master;
    master.context().bind(generic_cfg::masterMode, nullptr, nullptr);
    master.addAllConfigItems();
    fillTexts(master);
    sentPayloads answer;
    cfgPieceWriter answerOut(buffer.data(), cfgContext::bigBuffSize, cfgMaxPayload, false, answer.sender());
    // With -1 and no id set the answer takes in every item, which the 311 units below confirm.
    EXPECT_EQ(master.subscriptions().binOutRecords(answerOut, -1, nullptr), 0);
    EXPECT_EQ(answerOut.finish(), 0);
    ASSERT_EQ(answer.payloads.size(), 1u);
    // The sizes add up as 299 * 12 = 3588, plus 14 and 32 makes 3634, plus 10 * 10 + 567 for the
    // texts makes 4301.
    EXPECT_EQ(answerOut.units(), 311);
    // 299 int, float, bool and address records of 12 bytes, a MAC record of 14, a date
    // record of 32, and 10 texts of 10 bytes and 567 characters at their longest.
    EXPECT_EQ(answer.payloads[0].size(), 4301u);
    std::cout << "subscription list of all items: " << list.payloads[0].size() + 16
              << " bytes; binary answer of all items, texts at their longest: "
              << answer.payloads[0].size() + 16 << " bytes; largest message: " << cfgMaxPayload + 16
              << " bytes\n";
}

// A unit is never split: when the next one would pass the limit, what has been gathered is sent
// first. With limit 5, "abc" and "de" fill one message exactly, and "fgh" opens the next.
TEST(cfgProtocol, pieceWriterCutsBetweenWholeUnits) {
    struct writeCase {
        bool zeroEnded;
        std::vector<std::string> units;
        std::vector<std::string> payloads;
    };
    // Built by count, because a plain "\0" literal would convert to an empty string and the
    // expected payloads would lack their counted zero.
    const std::string z(1, '\0');
    const writeCase cases[] = {
        {false, {"abc", "de", "fgh", "ij"}, {"abcde", "fghij"}},
        {false, {"abcdef", "g"}, {"abcdef", "g"}},        // a unit longer than a message goes alone
        {true, {"ab\n", "cd\n", "e\n"}, {"ab\n" + z, "cd\ne\n" + z}},
        {true, {"abcde\n", "f\n"}, {"abcde\n" + z, "f\n" + z}},
        {true, {}, {}},                                    // nothing built, nothing sent
    };
    // The zero-ended cases have limit 6, of which the zero takes one. "ab\n" and "cd\n" would need
    // 3 + 3 + 1 = 7 bytes and are parted, while "cd\n" and "e\n" need 3 + 2 + 1 = 6 and stay
    // together.
    for (const writeCase& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.units));
        // Filled with 'x' so that a closing zero found in a payload must have been written by the
        // writer and cannot be left over from cleared memory.
        std::vector<char> buffer(200, 'x');
        sentPayloads sent;
        cfgPieceWriter out(buffer.data(), static_cast<int>(buffer.size()), c.zeroEnded ? 6 : 5,
                           c.zeroEnded, sent.sender());
        for (const std::string& unit : c.units)
            ASSERT_TRUE(out.append(unit.data(), static_cast<int>(unit.size())));
        EXPECT_EQ(out.finish(), 0);
        EXPECT_EQ(sent.payloads, c.payloads);
        EXPECT_EQ(out.messages(), static_cast<int>(c.payloads.size()));
    }

    // Here the buffer of 40 bytes is the tighter bound, not the payload limit of 100. A refused
    // unit leaves the writer usable: "abc" is still accepted afterwards, and finish() hands back
    // the sender's non-zero result.
    std::vector<char> small(40);
    sentPayloads sent;
    cfgPieceWriter out(small.data(), static_cast<int>(small.size()), 100, false,
                       [](uint8_t*, int32_t) { return 1; });
    EXPECT_FALSE(out.append(std::string(40, 'a').data(), 40)) << "larger than the buffer";
    EXPECT_TRUE(out.append("abc", 3));
    EXPECT_EQ(out.finish(), 1) << "a failed send";
}

// A configuration of many long texts: its answers and lists take several messages, and
// the pieces together carry everything.
TEST(cfgProtocol, longAnswersAndListsGoAsSeveralCompleteMessages) {
    // Both sides get the same ids, types and names. The binary answer is matched by id and type
    // and the subscription list by id and name, so a difference between the two tables would make
    // the exchange fail.
    const auto build = [](generic_cfg& cfg, int32_t mode) {
        cfg.context().bind(mode, nullptr, nullptr);
        const int file = cfg.addCfgFile(nullptr, "Not saved data", 2, -1);
        for (int32_t id = 0; id < 150; ++id) {
            const std::string name = "LongTextItemWithAVeryLongName_" + std::to_string(id);
            cfg.addStringItem(file, id, 1, 255, "", 0.0f, 200.0f, name.c_str(), nullptr, nullptr, nullptr,
                              nullptr);
        }
    };
    generic_cfg master;
    build(master, generic_cfg::masterMode);
    generic_cfg client;
    build(client, generic_cfg::clientMode);
    // The texts are 191 to 193 characters long, depending on the digits of the id. With 10 bytes
    // in front, the records take 201 to 203 bytes, 30340 in total.
    for (int32_t id = 0; id < 150; ++id)
        master.getItem(id)->fromString((std::to_string(id) + std::string(190, 'q')).c_str());

    std::vector<char> buffer(cfgContext::bigBuffSize);
    sentPayloads answer;
    cfgPieceWriter answerOut(buffer.data(), cfgContext::bigBuffSize, cfgMaxPayload, false, answer.sender());
    master.subscriptions().binOutRecords(answerOut, -1, nullptr);
    answerOut.finish();
    ASSERT_EQ(answer.payloads.size(), 4u) << "150 records of 202 bytes";
    // Each payload is read in on its own, with nothing kept from the one before. A record cut
    // across two messages would be an incomplete value here and give a non-zero result.
    for (const std::string& payload : answer.payloads) {
        EXPECT_LE(payload.size(), static_cast<size_t>(cfgMaxPayload));
        EXPECT_EQ(client.binInList(reinterpret_cast<const uint8_t*>(payload.data()),
                                   static_cast<int>(payload.size()), 0),
                  0);
    }
    for (int32_t id = 0; id < 150; ++id) EXPECT_EQ(itemText(client, id), itemText(master, id));

    sentPayloads list;
    // The small limit of 1000 forces several messages: the 150 lines take 34 to 38 bytes each,
    // 5480 in total, so at least six are needed.
    cfgPieceWriter listOut(buffer.data(), cfgContext::bigBuffSize, 1000, true, list.sender());
    client.subscriptions().subscriptionLines(listOut);
    listOut.finish();
    ASSERT_GT(list.payloads.size(), 1u);
    // Taken by value because subscribeList() is given a writable buffer; the recorded payload
    // stays as it was sent.
    for (std::string payload : list.payloads) {
        EXPECT_LE(payload.size(), 1000u);
        EXPECT_EQ(payload.back(), '\0');
        EXPECT_EQ(master.subscriptions().subscribeList(77, payload.data(), static_cast<int>(payload.size())), 0);
    }
    // Every piece must add to the client's subscriptions. If a later piece replaced the earlier
    // ones, only the ids of the last message would still have client 77.
    for (int32_t id = 0; id < 150; ++id) EXPECT_EQ(master.getItem(id)->itmSubscribers().count(77), 1u);
}

// The cases share one configuration and run in order, so a value set by one is what a later one
// expects to find: "FreeText,c,d" is refused and must leave the "a, b" of the case before it.
TEST(cfgProtocol, changeRequests) {
    testConfig t;
    t.cfg.addStringItem(t.primaryFile, 10, 1, 255, "", 0.0f, 32.0f, "FreeText", nullptr, nullptr, nullptr,
                        nullptr);
    // The result tells whether the request could be read and its item found, not whether the value
    // was taken: a refused value still gives 0 and shows only in the report. Where the request
    // names no usable item, id picks some other item to show that nothing changed.
    struct changeCase {
        std::string request;
        int result;
        int32_t id;
        std::string value;  // afterwards
        std::string report;
    };
    // Quotes keep a comma inside a value, so "a, b" is one field, while c,d without quotes makes
    // three fields and is refused. Just the first line of a request counts:
    // "IntItem,2\r\nIntItem,1" leaves 2. Control characters in an unknown name are reported as
    // escapes such as \x1B.
    const changeCase cases[] = {
        {"Monitor_Vol,-30", 0, floatId, "-30.000000", ""},
        // What the item would clamp is refused aloud, as a file's value is.
        {"Monitor_Vol,-45", 0, floatId, "-30.000000",
         "Err #13030 in genericConfig::applyText(): Monitor_Vol takes a number from -30 to 0; \"-45\" refused, the "
         "item keeps \"-30.000000\""},
        {"FreeText,\"a, b\"", 0, 10, "a, b", ""},
        {"FreeText,c,d", 1, 10, "a, b",
         "Err #13010 in genericConfig::changeDataItem(): Invalid data for value change. 2 parameters "
         "required: id,value"},
        {"Monitor_Vol", 1, floatId, "-30.000000", "Err #13010"},
        {"", 1, floatId, "-30.000000", "Err #13010"},
        {"NoSuch,5", 1, intId, "3",
         "Err #13011 in genericConfig::changeDataItem(): Invalid item identifier:<NoSuch>/<NoSuch?"},
        // A name that would retitle and clear the terminal of whoever reads the log.
        {"\x1b]0;TITLE\x07\x1b[2J,5", 1, intId, "3",
         "Err #13011 in genericConfig::changeDataItem(): Invalid item identifier:<\\x1B]0;TITLE\\x07\\x1B[2J>/"
         "<\\x1B]0;TITLE\\x07\\x1B[2J?"},
        {"IntItem,2\r\nIntItem,1", 0, intId, "2", ""},
        // A change that arrives with characters outside the item's set is refused aloud.
        {"TextItem,abcd", 0, textId, "US",
         "Err #13030 in genericConfig::applyText(): TextItem takes 1 to 4 characters of "
         "\"ABCDEFGHIJKLMNOPQRSTUVWXYZ\", not all blank; \"abcd\" refused, the item keeps \"US\""},
        {"IpItem,10.10.10.256", 0, ipId, "10.10.10.100", "Err #13030"},
    };
    for (const changeCase& c : cases) {
        SCOPED_TRACE(c.request);
        // The reports pile up over the cases, so each case compares against the count taken just
        // before its request.
        const size_t reportsBefore = t.reports().size();
        // A writable copy with a zero behind it; the length passed on leaves that zero out.
        std::vector<char> text(c.request.begin(), c.request.end());
        text.push_back('\0');
        EXPECT_EQ(t.cfg.changeDataItem(text.data(), static_cast<int>(c.request.size())), c.result);
        EXPECT_EQ(itemText(t.cfg, c.id), c.value);
        const auto reports = t.reports();
        if (c.report.empty()) {
            EXPECT_EQ(reports.size(), reportsBefore);
        } else {
            ASSERT_EQ(reports.size(), reportsBefore + 1);
            // The expected report is compared as a prefix, so a case can give just the error
            // number where the rest of the wording does not matter.
            EXPECT_EQ(reports.back().compare(0, c.report.size(), c.report), 0) << reports.back();
        }
    }

    char text[cfgChangeRequestSize];
    // The result is the length without the closing zero: four for the name, one comma, and five
    // for the quoted value.
    EXPECT_EQ(formatChangeRequest("Name", "a,b", true, text), 10);
    EXPECT_STREQ(text, "Name,\"a,b\"");
    const std::string longValue(2000, 'v');
    // A value that does not fit is cut, not refused. "Name," takes 5 characters and 978 of the
    // 2000 remain, 983 together, and the text is still closed by a zero.
    EXPECT_EQ(formatChangeRequest("Name", longValue.c_str(), false, text), 983);
    EXPECT_EQ(std::string(text), "Name," + std::string(978, 'v'));

    // The master's own request: built and applied at once; characters outside the item's
    // set are refused aloud where it is asked, never replaced.
    const size_t reportsBefore = t.reports().size();
    // Unlike changeDataItem(), which gives 0 for a value the item refuses, this call returns 1, so
    // the asker learns of the refusal directly.
    EXPECT_EQ(t.cfg.sendChangeRequest("TextItem", "xy", false), 1);
    EXPECT_EQ(itemText(t.cfg, textId), "US");
    ASSERT_EQ(t.reports().size(), reportsBefore + 1);
    EXPECT_EQ(t.reports().back(), "Err #13030 in genericConfig::sendChangeRequest(): TextItem takes 1 to 4 characters "
                                  "of \"ABCDEFGHIJKLMNOPQRSTUVWXYZ\", not all blank; \"xy\" refused, the item keeps \"US\"");
    // The flag asks for quotes. Without them the comma in "1,2" would make a third field and the
    // request would be refused like "FreeText,c,d" above.
    EXPECT_EQ(t.cfg.sendChangeRequest("FreeText", "1,2", true), 0);
    EXPECT_EQ(itemText(t.cfg, 10), "1,2");

    // A quoted request carries every character a one-line text holds: a value without
    // quotes or backslashes travels as it always did.
    const std::pair<std::string, std::string> carried[] = {
        {"The \"Best\" Rock", "FreeText,\"The \\\"Best\\\" Rock\""},
        {"\"quoted whole\"", "FreeText,\"\\\"quoted whole\\\"\""},
        {"  pad  ", "FreeText,\"  pad  \""},
        {"C:\\dir\\", "FreeText,\"C:\\\\dir\\\\\""},
        {"Rock #1, in town", "FreeText,\"Rock #1, in town\""},
    };
    for (const auto& [value, request] : carried) {
        SCOPED_TRACE(value);
        formatChangeRequest("FreeText", value.c_str(), true, text);
        EXPECT_EQ(std::string(text), request);
        EXPECT_EQ(t.cfg.sendChangeRequest("FreeText", value.c_str(), true), 0);
        EXPECT_EQ(itemText(t.cfg, 10), value);
    }
}

// A subscription must give both the id and the exact name of an item. Result 1 means there is no
// item at that id, 2 that the name there differs, so a client with another item table is told
// instead of getting the wrong item.
TEST(cfgProtocol, subscriptionLists) {
    testConfig t;
    EXPECT_EQ(t.cfg.subscribeItem(5, intId, "IntItem"), 0);
    EXPECT_EQ(t.cfg.subscribeItem(5, emptyId, "IntItem"), 1);
    EXPECT_EQ(t.cfg.subscribeItem(5, 99, "IntItem"), 1);
    EXPECT_EQ(t.cfg.subscribeItem(5, floatId, "monitor_vol"), 2) << "names compare exactly";

    // A line whose id and name do not match an item adds one to errors, and reading goes on:
    // "1,Wrong" and "8,Nothing" give 2 while item 0 stays subscribed.
    struct listCase {
        std::string list;
        int errors;
        std::set<int32_t> subscribed;  // by client 7
    };
    const std::string z(1, '\0');
    const listCase cases[] = {
        {"0,IntItem\n1,Monitor_Vol\n6,TextItem\n" + z, 0, {0, 1, 6}},
        {"0,IntItem\r\n1, Monitor_Vol \n" + z, 0, {0, 1}},  // blanks around fields go
        {"0,IntItem\n1,Wrong\n8,Nothing\n" + z, 2, {0}},
        {"0,IntItem\nonly one field\n2,BoolItem,extra\n" + z, 0, {0}},  // not two fields: passed over
        {"2,BoolItem", 0, {2}},                                         // no zero, no line end
        {z, 0, {}},
        {"", 0, {}},
    };
    for (const listCase& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.list));
        // Client 7 starts each case without subscriptions; otherwise those of the case before
        // would show up in the set collected below.
        t.cfg.subscriptions().dropSubscriptions(7);
        std::vector<char> text(c.list.begin(), c.list.end());
        text.push_back('\0');
        EXPECT_EQ(t.cfg.subscriptions().subscribeList(7, text.data(), static_cast<int>(c.list.size())), c.errors);
        std::set<int32_t> subscribed;
        for (int32_t id = 0; id <= lastId; ++id)
            if (t.cfg.getItem(id) && t.cfg.getItem(id)->itmSubscribers().count(7)) subscribed.insert(id);
        EXPECT_EQ(subscribed, c.subscribed);
    }

    // Dropping a client takes it out of every item and drops its pending export.
    ASSERT_EQ(t.cfg.subscribeItem(7, intId, "IntItem"), 0);
    // The change must come after subscribing: it is what puts the item's id into the set of
    // changes waiting for client 7.
    t.cfg.getItem(intId)->fromString("6");
    EXPECT_EQ(t.cfg.subscriptions().exports().changesOf(7), (std::set<int32_t>{intId}));
    t.cfg.subscriptions().dropSubscriptions(7);
    EXPECT_FALSE(t.cfg.subscriptions().exports().hasSet(7));
    // Client 5 subscribed to this item at the start of the test, and dropping client 7 must leave
    // it there.
    EXPECT_EQ(t.cfg.getItem(intId)->itmSubscribers(), (std::set<int32_t>{5}));
}

// Reading stops at a line end or a zero. Blanks and quotes around a field are taken off, even when
// the closing quote is missing, empty fields are skipped, and numbers too large for 32 bits end at
// the nearest limit.
TEST(cfgProtocol, idLists) {
    struct idCase {
        std::string list;
        std::set<int32_t> ids;
    };
    const idCase cases[] = {
        {"1, 2 ,\t3", {1, 2, 3}},
        {"\"4\",5\r\n6", {4, 5}},
        {"7\n8", {7}},
        {"", {}},
        {"abc", {0}},  // a field's decimal value
        {"99999999999,-99999999999", {INT32_MAX, INT32_MIN}},
        {"\"12", {12}},
        {",,,9,,", {9}},
        {std::string("3\0" "4", 3), {3}},
    };
    for (const idCase& c : cases) {
        SCOPED_TRACE(c.list);
        std::vector<char> text(c.list.begin(), c.list.end());
        text.push_back('\0');
        EXPECT_EQ(cfgIdList(text.data(), static_cast<int>(c.list.size())), c.ids);
    }
}

// A record: id, type, 3 padding bytes, then the value bytes.
std::string record(int32_t id, int8_t type, const std::string& value) {
    std::string r(8, '\0');
    std::memcpy(&r[0], &id, 4);
    r[4] = static_cast<char>(type);
    return r + value;
}
std::string word(int32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }
std::string floatWord(float v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

TEST(cfgProtocol, binaryRecordsFromOutside) {
    const std::string intRecord = record(intId, cfgType::intItem, word(-8));
    // Results: 0 all read, 1 id out of range, 2 no item at the id, 3 type differs from the item's,
    // 4 value incomplete. Reading ends at the first bad record, but those before it stay applied,
    // which is what intApplied records.
    struct recordCase {
        const char* what;
        std::string records;
        int result;
        std::string report;  // prefix
        bool intApplied;
        const char* floatAfter = "0.000000";
    };
    // In "value cut short" the 12 bytes of the int record are applied first; then a float record
    // offers 2 of its 4 value bytes and gives 4 without a report. ItmCount in a report includes
    // the record that failed, hence 2 when one good record came before it.
    const recordCase cases[] = {
        {"all whole", intRecord + record(floatId, cfgType::floatItem, floatWord(-2.0f)), 0, "", true, "-2.000000"},
        {"value cut short", intRecord + record(floatId, cfgType::floatItem, "\x01\x02"), 4, "", true},
        {"text longer than the payload", intRecord + record(textId, cfgType::stringItem, "\x64\x00" "AB"), 4, "",
         true},
        {"id past the last", intRecord + record(lastId + 1, cfgType::intItem, word(1)), 1,
         "Err #13004 in genericConfig::binInList(): Invalid 'BinIn' index:10. ItmCount=2", true},
        {"negative id", record(-1, cfgType::intItem, word(1)), 1, "Err #13004", false},
        {"id without item", record(emptyId, cfgType::intItem, word(1)), 2,
         "Err #13005 in genericConfig::binInList(): Invalid 'BinIn' item. Index:8 points to null data item. "
         "ItmCount=1",
         false},
        {"other type", record(intId, cfgType::floatItem, word(1)), 3,
         "Err #13006 in genericConfig::binInList(): Invalid data type for 'BinIn' item. Data Rxd Type=2, "
         "Index:0 data type=1. ItmCount=1",
         false},
        {"a header and nothing behind it", intRecord + record(floatId, cfgType::floatItem, ""), 0, "", true},
        {"nothing", "", 0, "", false},
    };
    for (const recordCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A new configuration for each case, so IntItem begins at 3 and Monitor_Vol at 0 and the
        // log is empty.
        testConfig t(generic_cfg::clientMode);
        // Exactly the bytes of the records: the sanitizers see any read past them.
        std::vector<uint8_t> bytes(c.records.begin(), c.records.end());
        EXPECT_EQ(t.cfg.binInList(bytes.data(), static_cast<int>(bytes.size()), 0), c.result);
        EXPECT_EQ(itemText(t.cfg, intId), c.intApplied ? "-8" : "3");
        EXPECT_EQ(itemText(t.cfg, floatId), c.floatAfter);
        const auto reports = t.reports();
        if (c.report.empty()) {
            EXPECT_TRUE(reports.empty());
        } else {
            ASSERT_EQ(reports.size(), 1u);
            EXPECT_EQ(reports[0].compare(0, c.report.size(), c.report), 0) << reports[0];
        }
    }
}

// Five words of 4 bytes, 20 in all, go before the text. The length is passed apart from the text
// so that a test can state one that does not match.
std::string logRecord(int32_t level, int32_t length, const std::string& text) {
    return word(level) + word(100) + word(200) + word(length) + word(0) + text;
}

TEST(cfgProtocol, logTextRecordsFromOutside) {
    // available is the payload size less the 20 header bytes, so ten bytes give -10. specified is
    // the length as sent, even when wrong: 50 stated with 5 present yields the 5 as a shortened
    // text. Levels are brought into 0 to 7, and a zero inside ends the text early.
    struct logCase {
        const char* what;
        std::string payload;
        cfgLogEntry::check state;
        int32_t level;
        int32_t specified;
        int32_t available;
        std::string text;
    };
    using check = cfgLogEntry::check;
    const logCase cases[] = {
        {"whole", logRecord(4, 5, "hello"), check::whole, 4, 5, 5, "hello"},
        {"zero inside", logRecord(5, 5, std::string("he\0lo", 5)), check::whole, 5, 5, 5, "he"},
        {"longer than sent", logRecord(3, 50, "short"), check::shortened, 3, 50, 5, "short"},
        {"negative length", logRecord(3, -7, "abc"), check::malformed, 3, -7, 3, ""},
        {"ten bytes", std::string(10, 'x'), check::malformed, 0, 0, -10, ""},
        {"header without the text length's tail", logRecord(4, 9, "").substr(0, 18), check::malformed, 0, 9,
         -2, ""},
        {"level out of range", logRecord(99, 1, "x"), check::whole, 7, 1, 1, "x"},
        {"negative level", logRecord(-3, 1, "x"), check::whole, 0, 1, 1, "x"},
    };
    for (const logCase& c : cases) {
        SCOPED_TRACE(c.what);
        // No zero is added behind the payload, so the reader has to keep to the given size and
        // cannot count on a terminator.
        const std::vector<uint8_t> bytes(c.payload.begin(), c.payload.end());
        const cfgLogEntry entry = readLogRecord(bytes.data(), static_cast<int32_t>(bytes.size()));
        EXPECT_EQ(entry.state, c.state);
        if (c.state != check::malformed) {
            EXPECT_EQ(entry.level, c.level);
        }
        EXPECT_EQ(entry.specified, c.specified);
        EXPECT_EQ(entry.available, c.available);
        EXPECT_EQ(std::string(entry.text), c.text);
    }

    // The record a client builds: header room, the record, a zero that is not counted.
    const timeStamp stamp{100, 200};
    const cfgLogMessage message = makeLogMessage(4, "hello", &stamp);
    EXPECT_EQ(message.length, 16 + 20 + 5);
    ASSERT_GE(message.bytes.size(), static_cast<size_t>(message.length) + 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(message.bytes.data()) + 16, 25),
              logRecord(4, 5, "hello"));
    EXPECT_EQ(message.bytes[static_cast<size_t>(message.length)], 0);
    const std::string longText(20000, 't');
    // The limit covers the 20 record bytes too, so cfgMaxPayload - 20 characters of the text are
    // kept.
    EXPECT_EQ(makeLogMessage(4, longText.c_str(), &stamp).length, 16 + cfgMaxPayload)
        << "cut to what one message takes";
}

// Without a link the calls must return an error or do nothing, and the codes tell the reasons
// apart: subscribeListSend() gives 2 on a client that has items but no link, and 1 on a master or
// a client without items.
TEST(cfgProtocol, withoutLinkNothingIsSent) {
    testConfig client(generic_cfg::clientMode);
    EXPECT_EQ(client.cfg.serviceCfg(1, 3.0f), 0);
    EXPECT_EQ(client.cfg.subscribeListSend(), 2);
    EXPECT_EQ(client.cfg.sendRequest(""), 1);
    EXPECT_EQ(client.cfg.sendConfigBlob("IntItem: 5\n", 11), 1);
    EXPECT_EQ(client.cfg.cfgRxCount(), 0);
    // Either state is accepted: no link object at all, or one that has not registered.
    EXPECT_FALSE(client.cfg.link() && client.cfg.link()->registered());

    testConfig master;
    EXPECT_EQ(master.cfg.subscribeListSend(), 1);
    EXPECT_EQ(master.reports().back(), "Err #13001 in genericConfig::subscribeListSend(): Only a client "
                                       "instance instance can subscribe to the master");
    EXPECT_EQ(master.cfg.sendRequest("1"), 1) << "no master to ask";
    const std::string text = "IntItem: 2\n";
    // The master applies the text itself instead of sending it, so the new value can be read back
    // at once; the client above returned 1 for the same kind of call.
    EXPECT_EQ(master.cfg.sendConfigBlob(text.c_str(), static_cast<int>(text.size())), 0);
    EXPECT_EQ(itemText(master.cfg, intId), "2");

    // The sink is declared before the log, and the log before the configuration, since each is
    // handed on by address and locals are destroyed in reverse order.
    recordingSyslog sink;
    ErrTrcLog log(&sink);
    generic_cfg empty;
    empty.context().bind(generic_cfg::clientMode, nullptr, &log);
    EXPECT_EQ(empty.subscribeListSend(), 1);
    ASSERT_EQ(sink.entries().size(), 1u);
    EXPECT_NE(sink.entries()[0].text.find("Err #13002 in genericConfig::subscribeListSend()"), std::string::npos);
    // A syslog priority holds the severity in its low three bits and the facility above them: 3 is
    // an error, 8 the user facility.
    EXPECT_EQ(sink.entries()[0].priority, 3 | 8);
}

}  // namespace
