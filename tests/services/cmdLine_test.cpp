// The switch parser over a table of command lines, its queries, and the usage text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakeClock.h"
#include "services/cmdLine.h"

namespace {

// The time prefix expected before parser messages while a fakeClock exists. argumentTable erases
// this exact text, so its cases list the messages alone.
const char* const stamp = "       1.000000: ";

// A fresh, writable copy for each parse: the parser writes into its table.
std::vector<switchDef> switchTable() {
    // A row holds the id, 1 if the case matters, the switch, its parameter synopsis, its help, the
    // least and greatest parameter count, and a used mark that the parser sets. "-T" and "-t" are
    // different switches, told apart by the case flag of "-T". That row has a minimum of 1 and a
    // maximum of 0, which the parser raises to 1. Id -1 ends the table.
    return {
        {1, 0, "-fg", "", "Run in the foreground", 0, 0, 0},
        {2, 1, "-T", "<level>", "Trace level", 1, 0, 0},
        {3, 1, "-mc", "", "Menu on the terminal", 0, 0, 0},
        {4, 0, "-t", "<n>", "Offset", 1, 1, 0},
        {5, 0, "-h", "", "Help", 0, 0, 0},
        {6, 0, "-i", "[file...]", "Interactive", 0, 3, 0},
        {7, 0, "-s", "<a> <b>", "Pair", 2, 2, 0},
        {8, 0, "-p", "<x> [y] [z]", "Points", 1, 3, 0},
        {-1, 0, nullptr, nullptr, nullptr, 0, 0, 0},
    };
}

std::vector<const char*> argvOf(const std::vector<const char*>& args) {
    // Index 0 is the program's name, as in main; it is no parameter, and printUsage puts it into
    // the usage line.
    std::vector<const char*> argv{"qmMn.x"};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

// A command line with the expected status and messages, and what one switch, chosen by its id,
// should report afterwards.
struct parseCase {
    std::vector<const char*> args;
    int status;
    std::string printed;  // after the time stamp; "" for nothing
    int32_t id;           // the switch queried
    int paramCount;
    const char* firstParam;  // null: none
};

TEST(cmdLine, argumentTable) {
    // Status 2 is a wrong parameter count, 3 a repeated switch and 4 an unknown one; with both of
    // the latter, 4 is returned. "-5" is a parameter because a number follows the dash, whereas a
    // lone "-" is an unknown switch. Counts are checked only if nothing else failed: "-x -T" does
    // not complain about the missing level. Surplus parameters are still counted, so "-i a b c d"
    // reports 4.
    const parseCase cases[] = {
        {{"-T", "5"}, 0, "", 2, 1, "5"},
        {{"-T"}, 2, "Error:\nSwitch -T requires 1 parameter.\n", 2, 0, nullptr},
        {{"-t", "-5"}, 0, "", 4, 1, "-5"},
        {{"-FG"}, 0, "", 1, 0, nullptr},
        {{"-MC"}, 4, "Invalid switch: -MC\n", 3, 0, nullptr},
        {{"-mc"}, 0, "", 3, 0, nullptr},
        {{"-h", "-h"}, 3, "Duplicated switch: -h\n", 5, 0, nullptr},
        {{"file", "-i"}, 0, "", 6, 0, nullptr},
        {{"-s", "a"}, 2, "Error:\nSwitch -s requires 2 parameters.\n", 7, 1, "a"},
        {{"-i", "a", "b", "c", "d"}, 2, "Error:\nSwitch -i requires between 0 and 3 parameters.\n", 6, 4, "a"},
        {{"-p", "1", "2"}, 0, "", 8, 2, "1"},
        {{"-h", "-h", "-q"}, 4, "Duplicated switch: -h\nInvalid switch: -q\n", 5, 0, nullptr},
        {{"-T", "-fg", "-T", "1"}, 3, "Duplicated switch: -T\n", 2, 0, nullptr},
        {{"-x", "-T"}, 4, "Invalid switch: -x\n", 2, 0, nullptr},
        {{"-"}, 4, "Invalid switch: -\n", 1, 0, nullptr},
        {{"12", "-fg"}, 0, "", 1, 0, nullptr},
    };
    fakeClock clock;
    for (const parseCase& c : cases) {
        std::string line;
        for (const char* a : c.args) line += std::string(a) + " ";
        SCOPED_TRACE(line);
        std::vector<switchDef> table = switchTable();
        const std::vector<const char*> argv = argvOf(c.args);
        cmdLine parser;
        testing::internal::CaptureStdout();
        EXPECT_EQ(parser.absorb(static_cast<int>(argv.size()), argv.data(), table.data(), nullptr), c.status);
        std::string printed = testing::internal::GetCapturedStdout();
        // Every message carries its own prefix, so the search repeats until none is left.
        for (size_t at; (at = printed.find(stamp)) != std::string::npos;) printed.erase(at, strlen(stamp));
        EXPECT_EQ(printed, c.printed);
        EXPECT_EQ(parser.switchParamCount(c.id), c.paramCount);
        // A missing parameter is a null pointer, which EXPECT_STREQ would only match with another
        // null, hence the separate comparison.
        if (c.firstParam) EXPECT_STREQ(parser.switchParamStr(c.id, 0), c.firstParam);
        else EXPECT_EQ(parser.switchParamStr(c.id, 0), nullptr);
    }
}

TEST(cmdLine, queriesAfterAParse) {
    std::vector<switchDef> table = switchTable();
    // "-Q" is unknown, so the status is 4, yet the other switches are parsed and can be queried.
    const std::vector<const char*> argv = argvOf({"file", "-i", "x", "-T", "5", "-t", "-5", "-Q", "12"});
    cmdLine parser;
    testing::internal::CaptureStdout();
    EXPECT_EQ(parser.absorb(static_cast<int>(argv.size()), argv.data(), table.data(), nullptr), 4);
    testing::internal::GetCapturedStdout();
    // An unknown switch has no text of its own here: the single blank is the same as after a parse
    // without errors.
    EXPECT_STREQ(parser.errorText(), " ");

    EXPECT_TRUE(parser.switchUsed(2));
    EXPECT_FALSE(parser.switchUsed(1));
    EXPECT_EQ(parser.switchParamInt(2, 0), 5);
    // The integer query returns 0 for a parameter not given, so it cannot tell that from a typed
    // 0; the string query can, with its null.
    EXPECT_EQ(parser.switchParamInt(2, 1), 0) << "beyond the parameters given";
    EXPECT_EQ(parser.switchParamInt(4, 0), -5);
    EXPECT_EQ(parser.switchParamInt(1, 0), 0) << "not given";
    EXPECT_EQ(parser.switchParamStr(2, -1), nullptr);

    // Switches are counted from 1 in the order typed: -i, -T, -t, -Q. The unknown one keeps its
    // place and gives -1, as do positions outside 1 to 4.
    EXPECT_EQ(parser.switchIdAt(1), 6);
    EXPECT_EQ(parser.switchIdAt(3), 4);
    EXPECT_EQ(parser.switchIdAt(4), -1) << "-Q matched no row";
    EXPECT_EQ(parser.switchIdAt(0), -1);
    EXPECT_EQ(parser.switchIdAt(5), -1);
    // Words that are not switches have their own count from 1, whether they stand alone or belong
    // to a switch. Even the "12" behind the unknown "-Q" is among them.
    const std::vector<std::string> plains{"file", "x", "5", "-5", "12"};
    for (int n = 1; n <= 5; ++n) EXPECT_EQ(parser.paramAt(n), plains[static_cast<size_t>(n - 1)]);
    EXPECT_EQ(parser.paramAt(6), nullptr);
    EXPECT_EQ(parser.paramAt(0), nullptr);

    // The parser corrects the caller's table itself, which is why the maximum and the used marks
    // can be read from the rows here.
    EXPECT_EQ(table[1].maxParams, 1) << "a maximum of 0 takes the minimum";
    EXPECT_EQ(table[5].used, 1);
    EXPECT_EQ(table[0].used, 0);
}

TEST(cmdLine, errorTexts) {
    struct textCase {
        std::vector<const char*> args;
        const char* text;
    };
    const textCase cases[] = {
        {{"-T"}, "Parameter quantity error"},
        {{"-h", "-h"}, "Duplicated switch"},
        {{"-fg"}, " "},
    };
    for (const textCase& c : cases) {
        std::vector<switchDef> table = switchTable();
        const std::vector<const char*> argv = argvOf(c.args);
        cmdLine parser;
        testing::internal::CaptureStdout();
        parser.absorb(static_cast<int>(argv.size()), argv.data(), table.data(), nullptr);
        testing::internal::GetCapturedStdout();
        EXPECT_STREQ(parser.errorText(), c.text);
    }
}

TEST(cmdLine, malformedTableIsRefusedBeforeParsing) {
    std::vector<switchDef> table = switchTable();
    // This spoils a row in the middle while the end row stays in place; absorb must refuse the
    // table with status 1 before looking at "-fg".
    table[3].id = 1001;
    const std::vector<const char*> argv = argvOf({"-fg"});
    cmdLine parser;
    testing::internal::CaptureStdout();
    EXPECT_EQ(parser.absorb(static_cast<int>(argv.size()), argv.data(), table.data(), nullptr), 1);
    const std::string out = testing::internal::GetCapturedStdout();
    // rfind from position 0 checks the beginning only. The comparison stops before the line
    // number, which would change with any edit of the parser's source.
    EXPECT_EQ(out.rfind("ERR #12001 in cmdLine::absorb() - line ", 0), 0u) << out;
    EXPECT_NE(out.find(": Parameter list must end with a '-1' parameter ID entry."), std::string::npos);
    EXPECT_FALSE(parser.switchUsed(1)) << "nothing of the command line is parsed";
}

TEST(cmdLine, joiningParameters) {
    std::vector<switchDef> table = switchTable();
    const std::vector<const char*> argv = argvOf({"-p", "abc", "de"});
    cmdLine parser;
    ASSERT_EQ(parser.absorb(static_cast<int>(argv.size()), argv.data(), table.data(), nullptr), 0);
    struct joinCase {
        int count;
        size_t size;
        char separator;
        const char* text;
    };
    // The size counts characters without the terminator: size 4 gives "abc,", which takes five
    // bytes. A cut may fall right behind a separator or inside a parameter. A NUL separator joins
    // without anything between, and a count of 9 stops at the two parameters there are.
    const joinCase cases[] = {
        {2, 10, ',', "abc,de"}, {2, 4, ',', "abc,"}, {2, 10, '\0', "abcde"},
        {1, 10, ',', "abc"},    {9, 10, ' ', "abc de"}, {2, 2, ',', "ab"}, {0, 10, ',', ""},
    };
    for (const joinCase& c : cases) {
        char buffer[16];
        // Filling the buffer first makes a missing terminator show up as trailing # characters in
        // the comparison.
        memset(buffer, '#', sizeof buffer);
        EXPECT_EQ(parser.switchParams(8, c.count, buffer, c.size, c.separator), strlen(c.text));
        EXPECT_STREQ(buffer, c.text);
    }
    char untouched[4] = "xyz";
    EXPECT_EQ(parser.switchParams(1, 2, untouched, 3, ','), 0u);
    EXPECT_STREQ(untouched, "xyz") << "a switch not given writes nothing";
}

TEST(cmdLine, usageText) {
    fakeClock clock;
    std::vector<switchDef> table = switchTable();
    const std::vector<const char*> argv = argvOf({});
    cmdLine parser;
    ASSERT_EQ(parser.absorb(static_cast<int>(argv.size()), argv.data(), table.data(), nullptr), 0);
    testing::internal::CaptureStdout();
    // The %s receives the program's name from index 0 of the arguments, so absorb has to run
    // first.
    parser.printUsage("Usage: %s [switches]");
    // The parameter text comes from the two counts: equal ones give a single number, different
    // ones a range. "-T" reads "1 parameter" because absorb has raised its maximum from 0.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Usage: qmMn.x [switches]\nSwitches:\n"
              "    -fg  :  Run in the foreground (no parameters)\n"
              "     -T <level> :  Trace level (Case sensitive, 1 parameter)\n"
              "    -mc  :  Menu on the terminal (Case sensitive, no parameters)\n"
              "     -t <n> :  Offset (1 parameter)\n"
              "     -h  :  Help (no parameters)\n"
              "     -i [file...] :  Interactive (0 to 3 parameters)\n"
              "     -s <a> <b> :  Pair (2 parameters)\n"
              "     -p <x> [y] [z] :  Points (1 to 3 parameters)\n"
              "\n");

    // The parser is given the address of the level, so the variable must live as long as the
    // parser may print.
    traceLevel off{-1};
    parser.pTraceLevel = &off;
    testing::internal::CaptureStdout();
    parser.printUsage("Usage: %s");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "printed only at level 0 or more";
}

TEST(cmdLine, tracesAboveLevelThree) {
    fakeClock clock;
    traceLevel level{9};
    std::vector<switchDef> table = switchTable();
    const std::vector<const char*> argv = argvOf({"-FG", "-zz"});
    cmdLine parser;
    parser.pTraceLevel = &level;
    testing::internal::CaptureStdout();
    parser.absorb(static_cast<int>(argv.size()), argv.data(), table.data(), nullptr);
    const std::string out = testing::internal::GetCapturedStdout();
    // Single lines are searched for, since the trace holds time prefixes and further text. The
    // numbers before the names are places on the command line from 0, and "-FG" is listed in its
    // table spelling "-fg". The 8 counts the table's rows without the end row.
    EXPECT_NE(out.find("Found case IN-sensitive: -FG\n"), std::string::npos) << out;
    EXPECT_NE(out.find("0 (-fg) is used: yes\n"), std::string::npos) << out;
    EXPECT_NE(out.find("1 (-zz) is used:  no\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Switch check. Quant = 8\n"), std::string::npos) << out;
}

}  // namespace
