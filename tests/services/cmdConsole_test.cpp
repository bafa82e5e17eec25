// The console over a real FIFO and a real pseudo-terminal: lines in pieces, recall,
// argument checks, the number readers, long lines, help, malformed tables, console
// levels, and the descriptor's blocking mode.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "services/cmdConsole.h"
#include "services/cmdConsoleStack.h"

namespace {

// A row holds the command's id, name, parameter synopsis, least and greatest argument count, short
// help and detailed help. The ids are what readCommand returns, so the tests below expect these
// very numbers. The row with id -1 and an empty name ends the table. The 50 arguments of "many"
// lie above the 39 the console can keep, which lets longLinesAreCut reach that lower limit.
const cmdTableEntry commands[] = {
    {1, "m", "<value>", 1, 1, "Set m", nullptr},
    {2, "ms", "<ms>", 1, 1, "Milliseconds", "Waits the given number of milliseconds."},
    {3, "ta", "", 0, 2, "Two values", nullptr},
    {4, "many", "", 0, 50, "Many arguments", nullptr},
    {5, "help", "[command]", 0, 1, "This list", nullptr},
    {-1, "", "", 0, 0, "", nullptr},
};
// Searched together with the table above, so its ids and names must differ from those there: a
// second 10 or "x" makes the constructor throw, as malformedTablesThrow shows.
const cmdTableEntry common[] = {
    {10, "x", "", 0, 0, "Exit", nullptr},
    {-1, "", "", 0, 0, "", nullptr},
};

// O_NONBLOCK belongs to the open file description and not to the descriptor number, so this sees a
// change made through a duplicate of fd too.
bool nonBlocking(int fd) {
    return (fcntl(fd, F_GETFL) & O_NONBLOCK) != 0;
}

// A FIFO in a temporary directory, its reading end (the console's) and its writing end.
class fifoConsole : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so the pattern must be a writable array and
        // not a pointer to a literal.
        char pattern[] = "/tmp/cmdConsoleXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        path_ = dir_ + "/stdin";
        ASSERT_EQ(mkfifo(path_.c_str(), 0600), 0);
        // The reading end is opened first and without blocking. A blocking open would wait for a
        // writer that this same thread has yet to open; once a reader exists, the writer's
        // blocking open returns at once.
        reader = open(path_.c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader, 0);
        writer = open(path_.c_str(), O_WRONLY);
        ASSERT_GE(writer, 0);
        // Blocking as a console may find it; the console makes it non-blocking itself.
        fcntl(reader, F_SETFL, fcntl(reader, F_GETFL) & ~O_NONBLOCK);
    }
    void TearDown() override {
        // endInput leaves -1 here, which keeps a descriptor already closed from being closed
        // again.
        if (writer >= 0) close(writer);
        if (reader >= 0) close(reader);
        // The FIFO goes before its directory, because rmdir removes only an empty one.
        unlink(path_.c_str());
        rmdir(dir_.c_str());
    }

    // Takes the length from the string, so a NUL inside the text is sent as well. The assertion
    // returns from this helper only; the calling test goes on after a failure.
    void send(const std::string& text) {
        ASSERT_EQ(write(writer, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    // Every writer gone: the console's reads meet the input's end.
    void endInput() {
        // The reader gets the end only when no writing descriptor is left, and bytes already
        // written are still delivered before it.
        close(writer);
        writer = -1;
    }
    // Returns at once because the reading end is still open. With a writer back, the FIFO delivers
    // data again after an end was read.
    void newWriter() { writer = open(path_.c_str(), O_WRONLY); }
    // Sends text and reads until the console reports something other than -1.
    int feed(cmdConsole& console, const std::string& text) {
        send(text);
        int result = -1;
        // The number of reads is bounded because -1 also stands for an empty line or one not yet
        // ended, and waiting for another result could last forever. "m 5\n" has four characters
        // and gets at most five reads.
        for (size_t i = 0; i <= text.size() && result == -1; ++i) result = console.readCommand();
        return result;
    }

    // Handed to the consoles under test; the fixture stays its owner and closes it in TearDown,
    // after the test's consoles are gone.
    int reader = -1;
    int writer = -1;

private:
    std::string dir_;
    std::string path_;
};

TEST_F(fifoConsole, lineInPiecesAndItsArguments) {
    testing::internal::CaptureStdout();
    {
        // The console lives in an inner block so that its destructor has run before the prompts
        // are compared and the blocking mode is checked below.
        cmdConsole console(commands, common, 3, "eex->", reader);
        EXPECT_EQ(console.level(), 3);
        send("m");
        // A line without its end gives -1 and is kept: the pieces "m", " 5" and "\n" add up to one
        // command over three reads, under a single prompt.
        EXPECT_EQ(console.readCommand(), -1);
        EXPECT_TRUE(nonBlocking(reader));
        send(" 5");
        EXPECT_EQ(console.readCommand(), -1);
        send("\n");
        EXPECT_EQ(console.readCommand(), 1);
        // The count leaves out the command's name, while argStr and argList have the name at index
        // 0 and the first argument at 1. An index past the last token gives an empty string and
        // not null.
        EXPECT_EQ(console.argCount(), 1);
        EXPECT_STREQ(console.argStr(1), "5");
        EXPECT_STREQ(console.argStr(0), "m");
        EXPECT_STREQ(console.argStr(7), "");
        EXPECT_STREQ(console.argList()[1], "5");

        // An empty line is no command and no error. It does use up its prompt, so the line after
        // it gets a new one: three prompts for "m 5", the empty line and "ta 1.5 ff".
        send("\n");
        EXPECT_EQ(console.readCommand(), -1) << "an empty line";
        EXPECT_EQ(console.readCommand(), -1);
        EXPECT_EQ(feed(console, "ta 1.5 ff\n"), 3);
        float fraction = 0;
        EXPECT_TRUE(console.argFraction(1, 0, 2, &fraction));
        EXPECT_FLOAT_EQ(fraction, 1.5f);
        uint32_t hex = 0;
        EXPECT_TRUE(console.argHex(2, &hex));
        EXPECT_EQ(hex, 255u);
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "eex->eex->eex->")
        << "the prompt once per line, and again after the empty line";
    EXPECT_FALSE(nonBlocking(reader)) << "blocking again after destruction";
}

TEST_F(fifoConsole, lineTable) {
    // One typed line with all that it should leave behind. Arguments are checked for refused lines
    // too, since they stay readable: "m 1 2" gives -2 and still counts 2.
    struct lineCase {
        std::string line;
        int result;
        const char* printed;  // after the prompt
        int args;
        const char* first;  // the first argument
        // What lineWhole should tell: false when the arguments may not be all that was typed, as
        // after a dropped byte, a quote left open or a control byte.
        bool whole;
    };
    // Blanks, tabs and commas separate tokens, and a run of them counts as one, so "\t ta ,, 7\r"
    // has the single argument "7"; a carriage return ends a line as a newline does. Quotes keep a
    // blank inside a token, and a backslash is special before a quote there but plain text in
    // c:\x. Names are matched with their case. The literal "m \x81" "5\n" is split because the
    // hexadecimal escape would otherwise swallow the 5.
    const lineCase cases[] = {
        {"m\n", -2, " Too few arguments (minimum=1)\n", 0, "", true},
        {"m 1 2\n", -2, " Too many arguments (maximum=1)\n", 2, "1", true},
        {"zz 1\n", -2, "Invalid command\n", 1, "1", true},
        {"ta 5,100\n", 3, "", 2, "5", true},
        {"\t ta ,, 7\r", 3, "", 1, "7", true},
        {"ta \"a b\" c\n", 3, "", 2, "a b", true},
        {"x\n", 10, "", 0, "", true},
        {"m \x81" "5\n", 1, "", 1, "5", false},
        {"M 5\n", -2, "Invalid command\n", 1, "5", true},
        {"ta \"He said \\\"hi\\\"\" c:\\x\n", 3, "", 2, "He said \"hi\"", true},
        {"ta \"He said \"hi\"\"\n", 3, "", 1, "He said ", false},
        {"ta \"open\n", 3, "", 1, "open", false},
        // A control byte but tab has no place in a typed line; a NUL ends the token's text.
        {std::string("ta KX\0YZ\n", 9), 3, "", 1, "KX", false},
        {"ta KX\x01YZ\n", 3, "", 1, "KX\x01YZ", false},
        {"ta K\x1b[2J\n", 3, "", 1, "K\x1b[2J", false},
        {"ta K\x7f\n", 3, "", 1, "K\x7f", false},
    };
    // One console serves all the cases, so each also shows that arguments and the whole mark of
    // the line before do not linger. A null prompt gives the ">>" expected below.
    cmdConsole console(commands, common, 0, nullptr, reader);
    for (const lineCase& c : cases) {
        // PrintToString escapes the control bytes, so a failing case does not send a raw escape
        // sequence to the terminal.
        SCOPED_TRACE(testing::PrintToString(c.line));
        testing::internal::CaptureStdout();
        const int result = feed(console, c.line);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string(">>") + c.printed);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(console.argCount(), c.args);
        EXPECT_STREQ(console.argStr(1), c.first);
        EXPECT_EQ(console.lineWhole(), c.whole);
    }
}

// At the input's end a line begun is taken as ended, run or refused as its line end would
// have it, and the console tells that the input has ended.
TEST_F(fifoConsole, theInputsEndEndsALineBegun) {
    // Two reads are made for each input. After a line was returned, the second read opens with a
    // new prompt, hence ">>>>". With no input at all, the first read has already prompted and the
    // second adds nothing.
    const struct {
        const char* input;
        int result;
        const char* first;    // the first argument
        const char* printed;  // by both reads
    } cases[] = {
        {"m 5", 1, "5", ">>>>"},
        {"m 5\n", 1, "5", ">>>>"},
        {"zz 1", -2, "1", ">>Invalid command\n>>"},
        {"", -1, "", ">>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        // The case before closed the writer. The reader stays the same, while the console is made
        // anew for each case, so its record of an ended input does not carry over.
        if (writer < 0) newWriter();
        cmdConsole console(commands, common, 0, nullptr, reader);
        testing::internal::CaptureStdout();
        send(c.input);
        // Text and end are both waiting before the first read, so "m 5" is returned as a command
        // by that read although no line end was sent.
        endInput();
        EXPECT_EQ(console.readCommand(), c.result);
        EXPECT_STREQ(console.argStr(1), c.first);
        EXPECT_EQ(console.readCommand(), -1);
        EXPECT_TRUE(console.inputEnded());
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
    }
}

// Every number a command takes is read whole and within the command's range; anything
// else is refused in one line naming the command, what it takes and the token, and the
// value is left as it was.
TEST_F(fifoConsole, numbersAreReadWholeWithinTheirRangeOrRefusedInOneLine) {
    // Selects the reader for a case: argNumber, argFraction or argHex.
    enum class form { whole, fraction, hex };
    struct numberCase {
        const char* line;  // an "ms" line: the number is token 1
        form as;
        bool taken;
        // A double holds every expected value exactly, the largest 32-bit number 4294967295
        // included, so one field serves the three forms.
        double value;  // when taken
        const char* refusal;  // what "ms" takes, when refused
    };
    // The wording follows the call: the bounds passed to the reader, then the unit in parentheses
    // if one was given. These texts must change together with the arguments in the switch below.
    const char* wholeRange = "a whole number from -8 to 7 (dB)";
    const char* fraction = "a decimal number from -0.5 to 20000 (Hz; digits with at most one point)";
    const char* hex = "a hexadecimal number from 0 to FFFFFFFF";
    // Both bounds are inclusive: -8 and +7 are taken, 8 and -9 are not. The row of nines is beyond
    // int64_t and must be refused, not wrapped. Exponents and "nan" are refused as fractions
    // although strtod would take them. Hexadecimal accepts a 0x prefix only with digits after it;
    // 100000000 is one above FFFFFFFF, and -1 must not turn into FFFFFFFF.
    const numberCase cases[] = {
        {"ms -8", form::whole, true, -8, nullptr},
        {"ms +7", form::whole, true, 7, nullptr},
        {"ms 8", form::whole, false, 0, wholeRange},
        {"ms -9", form::whole, false, 0, wholeRange},
        {"ms abc", form::whole, false, 0, wholeRange},
        {"ms 5x", form::whole, false, 0, wholeRange},
        {"ms 5.0", form::whole, false, 0, wholeRange},
        {"ms -", form::whole, false, 0, wholeRange},
        {"ms 99999999999999999999", form::whole, false, 0, wholeRange},
        {"ms 0x5", form::whole, false, 0, wholeRange},
        {"ms 1.5", form::fraction, true, 1.5, nullptr},
        {"ms -.25", form::fraction, true, -0.25, nullptr},
        {"ms -0.5", form::fraction, true, -0.5, nullptr},
        {"ms 20000.0", form::fraction, true, 20000, nullptr},
        {"ms -0.50001", form::fraction, false, 0, fraction},
        {"ms 20000.001", form::fraction, false, 0, fraction},
        {"ms 1e3", form::fraction, false, 0, fraction},
        {"ms nan", form::fraction, false, 0, fraction},
        {"ms 1.2.3", form::fraction, false, 0, fraction},
        {"ms 4e38", form::fraction, false, 0, fraction},
        {"ms 400000000000000000000000000000000000000", form::fraction, false, 0, fraction},
        {"ms ff", form::hex, true, 255, nullptr},
        {"ms 0XFFFFFFFF", form::hex, true, 4294967295.0, nullptr},
        {"ms 100000000", form::hex, false, 0, hex},
        {"ms 0x", form::hex, false, 0, hex},
        {"ms fg", form::hex, false, 0, hex},
        {"ms -1", form::hex, false, 0, hex},
    };
    cmdConsole console(commands, common, 0, "", reader);
    for (const numberCase& c : cases) {
        SCOPED_TRACE(c.line);
        // The line itself is accepted whatever its argument, because readCommand checks only how
        // many there are; the number is judged later by the reader called. Feeding before the
        // capture starts keeps the prompt out of the compared text.
        ASSERT_EQ(feed(console, std::string(c.line) + "\n"), 2);
        // 99 lies outside -8 to 7 and is no case's expected value, so finding it afterwards proves
        // that a refusal wrote nothing.
        int64_t whole = 99;
        float fraction = 99;
        uint32_t hex = 99;
        testing::internal::CaptureStdout();
        bool taken = false;
        double value = 99;
        // Only the variable of the chosen reader is copied to value; the other two keep their 99
        // and are not looked at.
        switch (c.as) {
        case form::whole:
            taken = console.argNumber(1, -8, 7, &whole, "dB");
            value = static_cast<double>(whole);
            break;
        case form::fraction:
            taken = console.argFraction(1, -0.5, 20000, &fraction, "Hz");
            value = static_cast<double>(fraction);
            break;
        case form::hex:
            taken = console.argHex(1, &hex);
            value = hex;
            break;
        }
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(taken, c.taken);
        if (c.taken) {
            EXPECT_DOUBLE_EQ(value, c.value);
            EXPECT_EQ(printed, "");
        } else {
            EXPECT_DOUBLE_EQ(value, 99) << "left as it was";
            // Skipping three characters passes over "ms " and leaves the token, which the refusal
            // must quote just as typed.
            EXPECT_EQ(printed, "ERROR: ms takes " + std::string(c.refusal) + "; \"" + std::string(c.line + 3) +
                                   "\" refused.\n");
        }
    }
    // A token beyond the line is refused alike, and an operator's control bytes are shown.
    ASSERT_EQ(feed(console, "ta\n"), 3);
    int64_t whole = 0;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(console.argNumber(2, 0, 1, &whole));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERROR: ta takes a whole number from 0 to 1; \"\" refused.\n");
    // The escape byte must appear as the four characters \x1B. Printed raw, the sequence would act
    // on the operator's terminal.
    ASSERT_EQ(feed(console, "ta 1\x1b[2J\n"), 3);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(console.argNumber(1, 0, 1, &whole));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "ERROR: ta takes a whole number from 0 to 1; \"1\\x1B[2J\" refused.\n");
}

// Only lines of more than one character are kept, so the failed "q" does not displace "ms 3", and
// "r" itself can never become the line to recall.
TEST_F(fifoConsole, recallRepeatsTheLastLongerLine) {
    cmdConsole console(commands, common, 0, "eex->", reader);
    testing::internal::CaptureStdout();
    EXPECT_EQ(feed(console, "ms 3\n"), 2);
    EXPECT_EQ(feed(console, "q\n"), -2) << "too short to be kept for recall";
    EXPECT_EQ(feed(console, "r\n"), 2);
    EXPECT_STREQ(console.argStr(1), "3");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "eex->eex->Invalid command\neex->ms 3\n")
        << "the recalled line is echoed behind the prompt";

    // The kept line belongs to one console: the "ms 3" held by the first, which is still alive on
    // the same descriptor, is not found here. "x" is too short to be kept, so "r" has nothing to
    // repeat and counts as an unknown command.
    cmdConsole fresh(commands, common, 0, "eex->", reader);
    testing::internal::CaptureStdout();
    EXPECT_EQ(feed(fresh, "x\n"), 10);
    EXPECT_EQ(feed(fresh, "r\n"), -2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "eex->eex->Invalid command\n");
}

TEST_F(fifoConsole, longLinesAreCut) {
    cmdConsole console(commands, common, 0, "", reader);
    testing::internal::CaptureStdout();
    // "ta " and 197 letters make 200 characters. The first 120 are kept, and taking off the three
    // of "ta " leaves an argument of 117. The line still runs; only lineWhole tells that it was
    // cut.
    EXPECT_EQ(feed(console, "ta " + std::string(197, 'a') + "\n"), 3);
    EXPECT_EQ(std::string(console.argStr(1)), std::string(117, 'a')) << "the first 120 characters";
    EXPECT_FALSE(console.lineWhole());
    EXPECT_EQ(feed(console, "m 7\n"), 1) << "the rest of the long line was consumed";
    EXPECT_STREQ(console.argStr(1), "7");
    EXPECT_TRUE(console.lineWhole());
    // The exact edge: 3 + 117 = 120 characters fit, while 3 + 118 = 121 are one too many.
    EXPECT_EQ(feed(console, "ta " + std::string(117, 'b') + "\n"), 3);
    EXPECT_TRUE(console.lineWhole()) << "120 characters are whole";
    EXPECT_EQ(feed(console, "ta " + std::string(118, 'c') + "\n"), 3);
    EXPECT_FALSE(console.lineWhole());
    // The line recalled is the cut one with the letters c, so its mark has to be stored along with
    // its text.
    EXPECT_EQ(feed(console, "r\n"), 3);
    EXPECT_FALSE(console.lineWhole()) << "a recalled line is as whole as it was";

    std::string forty = "many";
    // The name and 39 numbers fill all 40 token places. The text is 112 characters long, within
    // the 120, so nothing is cut.
    for (int i = 1; i < 40; ++i) forty += " " + std::to_string(i);
    EXPECT_EQ(feed(console, forty + "\n"), 4);
    EXPECT_EQ(console.argCount(), 39);
    EXPECT_STREQ(console.argStr(39), "39");
    // Only one capture of standard output can be open at a time, so this one has to end before the
    // next begins.
    testing::internal::GetCapturedStdout();

    // More tokens than the console keeps: the line is refused, never read past the 40.
    std::string fortyFive = "many";
    // The name and 44 arguments take 92 characters, so the token limit and not the line length
    // decides. The table would allow 50; the message names 39, the limit that really applied.
    for (int i = 1; i < 45; ++i) fortyFive += " a";
    testing::internal::CaptureStdout();
    EXPECT_EQ(feed(console, fortyFive + "\n"), -2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), " Too many arguments (maximum=39)\n");
    EXPECT_LE(console.argCount(), 39);
    EXPECT_STREQ(console.argStr(44), "");
}

TEST_F(fifoConsole, helpListAndDetail) {
    cmdConsole console(commands, common, 0, "", reader);
    testing::internal::CaptureStdout();
    ASSERT_EQ(feed(console, "help\n"), 5);
    // readCommand merely returns the id of "help". printHelp then looks at the arguments of the
    // line just read: none gives the list, a name gives that command's details.
    console.printHelp();
    // A star marks commands with a detailed text, and the synopsis line is left out when the
    // synopsis is empty. The rows of the common table follow those of the main one, and "r" comes
    // last although no table contains it.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Available commands....\n"
              "     m : Set m                            (1 parameter)\n"
              "       : <value>\n"
              "    ms : Milliseconds                     (1 parameter)*\n"
              "       : <ms>\n"
              "    ta : Two values                       (0 to 2 parameters)\n"
              "  many : Many arguments                   (0 to 50 parameters)\n"
              "  help : This list                        (0 to 1 parameters)\n"
              "       : [command]\n"
              "     x : Exit                             (no parameters)\n"
              "     r : Recall and execute previous command (no parameters)*\n");

    struct detailCase {
        const char* line;
        const char* printed;
    };
    // "x" shows that names are looked up in the common table too. The star is missing here, since
    // the detailed text, or a note that there is none, follows anyway.
    const detailCase cases[] = {
        {"help ms\n",
         "Detailed help for 'ms':\n"
         "    ms : Milliseconds                     (1 parameter)\n"
         "       : <ms>\n"
         "Waits the given number of milliseconds.\n"},
        {"help x\n",
         "Detailed help for 'x':\n"
         "     x : Exit                             (no parameters)\n"
         "Detailed help not available for this command.\n"},
        {"help zz\n", "zz is not an available command.\n"},
    };
    for (const detailCase& c : cases) {
        ASSERT_EQ(feed(console, c.line), 5);
        testing::internal::CaptureStdout();
        console.printHelp();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
    }
}

TEST(cmdConsoleTable, malformedTablesThrow) {
    // A table and the exact complaint it should cause. The complaint also decides whether an
    // exception is expected.
    struct tableCase {
        const char* what;
        std::vector<cmdTableEntry> table;
        bool withCommon;
        const char* printed;  // empty: accepted
    };
    // An end row needs both the id and the empty name, so each half on its own is refused, except
    // that id 0 with an empty name also ends a table. When id and name are both repeated, as with
    // 10 and "x", the id is what gets reported.
    const tableCase cases[] = {
        {"duplicated name",
         {{1, "a", "", 0, 0, "", nullptr}, {2, "a", "", 0, 0, "", nullptr}, {-1, "", "", 0, 0, "", nullptr}},
         false,
         "\n\n Duplicated command: 'a'\n\n"},
        {"duplicated id",
         {{1, "a", "", 0, 0, "", nullptr}, {1, "b", "", 0, 0, "", nullptr}, {-1, "", "", 0, 0, "", nullptr}},
         false,
         "\n\n Duplicated command id: 1\n Used with commands 'a' and 'b'\n\n"},
        {"name in the end row",
         {{1, "a", "", 0, 0, "", nullptr}, {-1, "zz", "", 0, 0, "", nullptr}, {-1, "", "", 0, 0, "", nullptr}},
         false,
         "\n\n Command list must be terminated with command id -1 and a null command\n"
         " Found -1 cmd but command = 'zz'\n\n"},
        {"empty name with an id",
         {{1, "a", "", 0, 0, "", nullptr}, {7, "", "", 0, 0, "", nullptr}, {-1, "", "", 0, 0, "", nullptr}},
         false,
         "\n\n Command list must be terminated with command id -1 and a null command\n"
         " Found empty command but command id = 7\n\n"},
        {"common name again",
         {{10, "x", "", 0, 0, "", nullptr}, {-1, "", "", 0, 0, "", nullptr}},
         true,
         "\n\n Duplicated command id: 10\n Used with commands 'x' and 'x'\n\n"},
        {"id 0 end row leads to the common table",
         {{1, "a", "", 0, 0, "", nullptr}, {0, "", "", 0, 0, "", nullptr}},
         true,
         ""},
    };
    for (const tableCase& c : cases) {
        SCOPED_TRACE(c.what);
        testing::internal::CaptureStdout();
        int thrown = 0;
        try {
            // The tables are checked in the constructor, before anything is read, so no real
            // descriptor is needed.
            cmdConsole console(c.table.data(), c.withCommon ? common : nullptr, 0, nullptr, -1);
        } catch (int e) {
            thrown = e;
        }
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
        // The exception is a plain int of value 1; thrown stays 0 when the table is accepted.
        EXPECT_EQ(thrown, c.printed[0] ? 1 : 0);
    }
}

// A pseudo-terminal: the console reads the terminal side, the test types on the other.
class ptyPair {
public:
    ptyPair() {
        // Both ends are set to -1 on failure, which the tests detect by asserting on master and
        // which keeps the destructor from closing anything.
        if (openpty(&master, &terminal, nullptr, nullptr, nullptr) != 0) master = terminal = -1;
    }
    ~ptyPair() {
        if (master >= 0) close(master);
        if (terminal >= 0) close(terminal);
    }
    // Types a line and waits until the terminal side has it.
    bool type(const std::string& line) const {
        // What is written to the master passes through the terminal's line editing, so it becomes
        // readable on the other side only after a line end or Ctrl-D. The wait matters because a
        // console read does not block and could otherwise come too early; after five seconds the
        // result is false.
        if (write(master, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return false;
        pollfd ready{terminal, POLLIN, 0};
        return poll(&ready, 1, 5000) == 1;
    }
    int master = -1;
    int terminal = -1;
};

TEST(cmdConsolePty, readsATerminalAndLeavesItBlocking) {
    ptyPair pty;
    ASSERT_GE(pty.master, 0);
    testing::internal::CaptureStdout();
    {
        cmdConsole console(commands, common, 0, "tst->", pty.terminal);
        // Nothing has been typed, yet the read must return at once. It prints the first prompt,
        // which then serves "ms 250" as well, so two prompts are expected in total.
        EXPECT_EQ(console.readCommand(), -1);
        EXPECT_TRUE(nonBlocking(pty.terminal));
        ASSERT_TRUE(pty.type("ms 250\n"));
        EXPECT_EQ(console.readCommand(), 2);
        EXPECT_STREQ(console.argStr(1), "250");
        ASSERT_TRUE(pty.type("r\n"));
        EXPECT_EQ(console.readCommand(), 2);
        EXPECT_STREQ(console.argStr(1), "250");
    }
    // The terminal's own echo of the typed text goes to the master side, so "ms 250" appears here
    // once, printed by the recall.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "tst->tst->ms 250\n");
    EXPECT_FALSE(nonBlocking(pty.terminal));
}

// Ctrl-D after a line begun hands the line over; a second one, on nothing, is the input's end,
// which ends the line too.
TEST(cmdConsolePty, ctrlDOnNothingEndsTheInputAndTheLineBegun) {
    ptyPair pty;
    ASSERT_GE(pty.master, 0);
    testing::internal::CaptureStdout();
    cmdConsole console(commands, common, 0, "tst->", pty.terminal);
    // In the terminal's line mode, Ctrl-D (byte 4) hands over what is pending without a line end.
    // Pressed with nothing pending, it makes read return 0 bytes, which is how an end of input
    // looks.
    ASSERT_TRUE(pty.type("m 5\x04"));
    EXPECT_EQ(console.readCommand(), -1) << "a line begun";
    EXPECT_FALSE(console.inputEnded());
    ASSERT_TRUE(pty.type("\x04"));
    // This single read both meets the end and returns the line begun, so inputEnded is already
    // true while a command is still to be run.
    EXPECT_EQ(console.readCommand(), 1);
    EXPECT_STREQ(console.argStr(1), "5");
    EXPECT_TRUE(console.inputEnded());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "tst->");
}

// Console levels read descriptor 0, which the test points at a terminal for a while.
class standardInputOnPty : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_GE(pty.master, 0);
        // The duplicate keeps the real standard input open while descriptor 0 points elsewhere;
        // TearDown puts it back and then closes the duplicate.
        saved_ = dup(STDIN_FILENO);
        ASSERT_EQ(dup2(pty.terminal, STDIN_FILENO), STDIN_FILENO);
    }
    void TearDown() override {
        dup2(saved_, STDIN_FILENO);
        close(saved_);
    }
    // Built with the fixture, so SetUp can already check it, and destroyed only after TearDown has
    // taken descriptor 0 off the terminal.
    ptyPair pty;

private:
    int saved_ = -1;
};

TEST_F(standardInputOnPty, pushPushPop) {
    const cmdTableEntry inner[] = {
        {20, "dta", "", 0, 0, "Data level", nullptr},
        {-1, "", "", 0, 0, "", nullptr},
    };
    testing::internal::CaptureStdout();
    {
        cmdConsoleStack stack;
        cmdConsole* outer = stack.pushCommandLevel(commands, common, 1, "cfg->");
        // With one level left, popping returns that level instead of removing it, so the pointer
        // stays valid.
        EXPECT_EQ(stack.popCommandLevel(), outer) << "the outermost level stays";
        cmdConsole* second = stack.pushCommandLevel(inner, common, 2, "dta->");
        EXPECT_NE(second, outer);
        EXPECT_EQ(stack.current(), second);
        // This read makes the descriptor non-blocking, which gives the pop below something to
        // restore.
        EXPECT_EQ(second->readCommand(), -1);

        // An id with an empty name is malformed, so the level's constructor throws; the stack must
        // still have its former top afterwards.
        const cmdTableEntry broken[] = {{1, "", "", 0, 0, "", nullptr}, {-1, "", "", 0, 0, "", nullptr}};
        EXPECT_THROW(stack.pushCommandLevel(broken, nullptr, 3, nullptr), int);
        EXPECT_EQ(stack.current(), second) << "a refused level changes nothing";

        EXPECT_EQ(stack.popCommandLevel(), outer);
        EXPECT_FALSE(nonBlocking(STDIN_FILENO)) << "the dropped level left the terminal blocking";
        alarm(10);  // a read that blocks would hang the test: end it instead
        // The pop has just made descriptor 0 blocking, so the outer console has to set the mode
        // again for its own read instead of relying on an earlier setting.
        EXPECT_EQ(outer->readCommand(), -1);
        alarm(0);
        EXPECT_TRUE(nonBlocking(STDIN_FILENO));
        ASSERT_TRUE(pty.type("m 4\n"));
        EXPECT_EQ(outer->readCommand(), 1);
        EXPECT_EQ(outer->level(), 1);
    }
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(nonBlocking(STDIN_FILENO));
}

}  // namespace
