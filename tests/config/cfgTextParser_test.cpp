// The configuration text reader: names, values, comments and line ends, and the reports
// of unknown names (counted per process, so they are only tested here).
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "cfgTestItems.h"
#include "config/cfgTextParser.h"

namespace {

using namespace testItem;
using pairs = std::vector<std::pair<std::string, std::string>>;

// Collects the pairs in the order the reader reports them. A negative length stands for the whole
// text; any other, 0 included, goes through as given, so a test can stop the reader in mid-line.
pairs pairsOf(const std::string& text, int length = -1) {
    static const traceLevel quiet{0};
    pairs found;
    // The views are copied into strings here, so the result outlives the text, which is often a
    // temporary of the caller.
    forEachConfigPair(text.data(), length < 0 ? static_cast<int>(text.size()) : length, &quiet,
                      [&](std::string_view name, std::string_view value) { found.emplace_back(name, value); });
    return found;
}

TEST(cfgTextParser, namesAndValues) {
    struct parseCase {
        const char* what;
        // A std::string and not a plain pointer, because the zero byte case needs its length of 7:
        // a pointer would end the text at "A: x".
        std::string text;
        // Compared in order and in full, so an empty list demands that the text yields no pair at
        // all.
        pairs expected;
    };
    // A carriage return belongs to the line end only directly before "\n". In "A: x\ry\r \n" a
    // blank stands between them, so the blank is trimmed and the value keeps its last "\r";
    // "z\r\r\n" loses one of two; "w\r" at the end of the bytes loses none. Likewise a bare empty
    // value yields no pair, while "\"\"" yields one with an empty value.
    const parseCase cases[] = {
        {"an aligned file line", "              Monitor_Vol: -10     # Monitor volume (dBFs)\n",
         {{"Monitor_Vol", "-10"}}},
        {"no colon", "Monitor_Vol -10\n", {}},
        {"a MAC keeps its colons", "MacItem: 01:02:03:04:05:06\n", {{"MacItem", "01:02:03:04:05:06"}}},
        {"inner blanks stay", "TimeItem: 2024-08-09 07:08:09   \n", {{"TimeItem", "2024-08-09 07:08:09"}}},
        {"a carriage return elsewhere belongs to the value", "A: x\ry\r \nB: z\r\r\nC: w\r",
         {{"A", "x\ry\r"}, {"B", "z\r"}, {"C", "w\r"}}},
        {"a hash ends the value", "Text: We're #1\n", {{"Text", "We're"}}},
        {"empty and blank values", "A:\nB:    \nC: # none\n", {}},
        {"the last line without its line end", "A: 1\nB: 2", {{"A", "1"}, {"B", "2"}}},
        {"comments and banners", "####\n# Name: x #\n####\n", {}},
        {"stray bytes before a name", "  -\tx: 1\n", {{"x", "1"}}},
        {"blanks and tabs inside a name, none before its colon", "Na me\tX  : v  w  \n", {{"Na me\tX", "v  w"}}},
        {"tabs are blanks before and after the colon and at a value's edges",
         "\tA\t:\t1\t\nB:\tx\ty\t# c\nC: \"q \"\t\t# c\n", {{"A", "1"}, {"B", "x\ty"}, {"C", "q "}}},
        {"a hash inside a name drops it", "A#: 1\nB: 2\n", {{"B", "2"}}},
        {"a line end inside a name drops it", "A\nB: 2\n", {{"B", "2"}}},
        {"a name starts at a letter or digit", "_A: 1\n:B: 2\n", {{"A", "1"}, {"B", "2"}}},
        {"zero bytes are ordinary", std::string("A: x\0y\n", 7), {{"A", std::string("x\0y", 3)}}},
        {"a quoted value keeps its hash and edge blanks", "A: \"Rock #1 \"   # c\nB: \"  two  spaces  \"",
         {{"A", "Rock #1 "}, {"B", "  two  spaces  "}}},
        {"escapes in quotes", "A: \"He said \\\"hi\\\" \\\\o/ C:\\x\"\n", {{"A", "He said \"hi\" \\o/ C:\\x"}}},
        {"an empty quoted value", "A: \"\"\n", {{"A", ""}}},
        {"quotes inside a value are bytes", "A: say \"x\" # c\n", {{"A", "say \"x\""}}},
        {"an unclosed quote reads as before", "A: \"open # c\nB: \"x\\\"\n", {{"A", "\"open"}, {"B", "\"x\\\""}}},
        {"bytes after the closing quote: as before", "A: \"a\" b # c\n", {{"A", "\"a\" b"}}},
    };
    for (const parseCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(pairsOf(c.text), c.expected);
    }
    // Six bytes are 'A', ':', a blank and "123", so the value ends there although the text goes
    // on.
    EXPECT_EQ(pairsOf("A: 12345\n", 6), (pairs{{"A", "123"}})) << "only length bytes are read";
    EXPECT_EQ(pairsOf("A: 1\n", 0), pairs{});
}

// A text saved with "\r\n" line ends reads as its "\n" twin, line by line: every form of
// line, a value at the end of the bytes, quoted values and those that apply nothing.
TEST(cfgTextParser, aCarriageReturnBeforeTheLineEndIsPartOfIt) {
    // The last line has no line end on purpose: the checks below read it both without one and with
    // "\r\n" added.
    const std::string twin =
        "####\n# Primary System Configuration #\n"
        "              SIS_SlgnStd: Hello\n"
        "              Monitor_Vol: -10     # Monitor volume (dBFs)\n"
        "Text: trailing blanks   \n"
        "Quoted: \"Rock #1 \"   # c\n"
        "Edge: \"  two  \"\n"
        "Empty: \"\"\n"
        "Open: \"not closed\n"
        "After: \"a\" b\n"
        "Blank:    \n"
        "None:\n"
        "No colon here\n"
        "Name only\n"
        "Last: 7";
    std::string crlf;
    for (const char c : twin) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    // Nine pairs from fifteen lines: the two banner lines, the blank and the missing value and the
    // two lines without a colon give none.
    const pairs expected = {{"SIS_SlgnStd", "Hello"}, {"Monitor_Vol", "-10"},   {"Text", "trailing blanks"},
                            {"Quoted", "Rock #1 "},   {"Edge", "  two  "},      {"Empty", ""},
                            {"Open", "\"not closed"}, {"After", "\"a\" b"},     {"Last", "7"}};
    EXPECT_EQ(pairsOf(twin), expected);
    EXPECT_EQ(pairsOf(crlf), expected);
    EXPECT_EQ(pairsOf(crlf + "\r\n"), expected) << "the last line with its line end";
}

// A text value written as a configuration line reads back whole, an empty or all-blank one
// too; a value that reads back as it stands is written as before.
TEST(cfgTextParser, textValuesComeBackWhole) {
    // Each value with the form it must be written in. Quotes appear where a hash, a quote, an edge
    // blank or an empty value needs them, and backslashes are doubled only inside them: "\\o/"
    // stays single in the unquoted form, "C:\\x #" does not.
    const std::pair<std::string, std::string> written[] = {
        {"KQVR", "KQVR"},
        {"We're on 101.5, \\o/", "We're on 101.5, \\o/"},
        {"say \"x", "\"say \\\"x\""},
        {"\"quoted whole\"", "\"\\\"quoted whole\\\"\""},
        {"Rock #1 in town", "\"Rock #1 in town\""},
        {"#1 station", "\"#1 station\""},
        {"  two  spaces  ", "\"  two  spaces  \""},
        {"tail ", "\"tail \""},
        {"C:\\x #", "\"C:\\\\x #\""},
        // An empty or all-blank value as it stands would leave its line without one.
        {"", "\"\""},
        {" ", "\" \""},
        {"   ", "\"   \""},
    };
    for (const auto& [value, form] : written) {
        SCOPED_TRACE(value);
        EXPECT_EQ(configTextValue(value), form);
        // The comment appended after the form puts blanks and a hash behind each value, so a form
        // that failed to mark its own end would read back changed.
        EXPECT_EQ(pairsOf("Text: " + form + "   # the long name\n"), (pairs{{"Text", value}}));
    }
}

// The steps depend on their order: known names must report nothing first, then the unknown ones
// use up the count. As that count lasts for the process, another test that reports unknown names
// before this one, or a repeat in the same process, would make the expected 19 fail.
TEST(cfgTextParser, configurationTextAppliesPairsAndReportsUnknownNames) {
    testConfig t;
    const std::string text = "IntItem: 2\nMonitor_Vol : -3\nTextItem: AB\n";
    t.cfg.parseConfigText(text.c_str(), static_cast<int>(text.size()));
    char value[32];
    t.cfg.getItemText(intId, value, sizeof value);
    EXPECT_STREQ(value, "2");
    t.cfg.getItemText(floatId, value, sizeof value);
    // The item gives its own text of the number, so "-3" comes back with six decimals.
    EXPECT_STREQ(value, "-3.000000") << "a blank before the colon is none of the name";
    t.cfg.getItemText(textId, value, sizeof value);
    EXPECT_STREQ(value, "AB");
    EXPECT_TRUE(t.reports().empty());

    std::string unknown;
    // Twenty distinct names, Unknown0 to Unknown19, one more than are reported.
    for (int i = 0; i < 20; ++i) unknown += "Unknown" + std::to_string(i) + ": 1\n";
    t.cfg.parseConfigText(unknown.c_str(), static_cast<int>(unknown.size()));
    EXPECT_EQ(t.reports().size(), 19u) << "19 reports for the process";
    // Numbering starts at 0, so the nineteenth report names Unknown18, and Unknown19 goes
    // unreported. The 9 in the text is the number of items in the test configuration and changes
    // with them.
    EXPECT_EQ(t.reports().back(), "Err #13020 in genericConfig::parseItem(): Item from file not available in "
                                  "dataset. Item=<Unknown18> map_itms.size() = 9");

    // A second configuration with reports of its own, which shows that the count does not start
    // again with a new object.
    testConfig other;
    const std::string more = "Later: 1\n";
    other.cfg.parseConfigText(more.c_str(), static_cast<int>(more.size()));
    EXPECT_TRUE(other.reports().empty()) << "none after that, in any configuration or text";
}

}  // namespace
