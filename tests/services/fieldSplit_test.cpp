// The field splitter and the one reader of the quoted form beneath it, as tables of cases.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "services/fieldSplit.h"
#include "services/quotedText.h"

namespace {

struct splitCase {
    const char* line;
    const char* separators;
    int maxFields;
    int count;
    std::vector<std::string> fields;
    int consumed;  // -1: the whole length
    bool quotesClosed;
};

TEST(splitFields, table) {
    const splitCase cases[] = {
        {"set  A , b c  \r\n", " ,\t", 40, 4, {"set", "A", "b", "c"}, 15, true},
        {"5,NAME", ",", 2, 2, {"5", "NAME"}, 7, true},
        {"5,NAME,X", ",", 2, 3, {"5", "NAME"}, 9, true},
        {"5 , LONG NAME  \n", ",", 2, 2, {"5", "LONG NAME"}, 16, true},
        {"say \"a, b\tc\" x", " ,\t", 40, 3, {"say", "a, b\tc", "x"}, 15, true},
        {"x \"q\"junk, y\r", " ,\t", 40, 3, {"x", "q", "y"}, 13, false},
        {"\"\" z", " ,\t", 40, 2, {"", "z"}, 5, true},
        {"   \r\n", " ,\t", 40, 0, {}, 4, true},
        {"", " ,\t", 40, 0, {}, 1, true},
        // Escapes inside quotes: a quote and a backslash; any other backslash is a byte.
        {"sv N \"He said \\\"hi\\\"\"\n", " ,\t", 40, 3, {"sv", "N", "He said \"hi\""}, 22, true},
        {"N,\"a\\\\b \\q\\\"\"", ",", 2, 2, {"N", "a\\b \\q\""}, 14, true},
        {"N,\"C:\\path\" ,x", ",", 2, 3, {"N", "C:\\path"}, 15, true},
        {"N,a\\\"b", ",", 2, 2, {"N", "a\\\"b"}, 7, true},
        {"N,\"open\\\"\r\n", ",", 2, 2, {"N", "open\""}, 10, false},
        {"N,\"cut\"  \n", ",", 2, 2, {"N", "cut"}, 10, true},
    };
    for (const splitCase& c : cases) {
        SCOPED_TRACE(c.line);
        std::vector<char> buffer(c.line, c.line + strlen(c.line) + 1);
        char* fields[40] = {};
        int count = -1;
        bool quotesClosed = !c.quotesClosed;
        const int consumed = splitFields(buffer.data(), &count, static_cast<int>(buffer.size()),
                                         c.maxFields, fields, c.separators, "\r\n", &quotesClosed);
        EXPECT_EQ(consumed, c.consumed);
        EXPECT_EQ(count, c.count);
        EXPECT_EQ(quotesClosed, c.quotesClosed);
        for (size_t i = 0; i < c.fields.size(); ++i) EXPECT_STREQ(fields[i], c.fields[i].c_str());
        if (c.count > c.maxFields) {
            EXPECT_EQ(fields[c.maxFields], nullptr);
        }
    }
}

// Whatever a text holds, its quoted form is one field that gives the text back.
TEST(splitFields, readsTheQuotedFormOfAnyText) {
    const std::string texts[] = {"plain", "The \"Best\" Rock", "\"quoted whole\"", "  pad  ", "a,b", "C:\\path\\",
                                 "\\\"", "\\\\\"\"", "", "# 1"};
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        const std::string line = "Name," + quotedText(text);
        std::vector<char> buffer(line.c_str(), line.c_str() + line.size() + 1);
        char* fields[2] = {};
        int count = 0;
        bool quotesClosed = false;
        splitFields(buffer.data(), &count, static_cast<int>(buffer.size()), 2, fields, ",", "\r\n", &quotesClosed);
        EXPECT_EQ(count, 2);
        EXPECT_TRUE(quotesClosed);
        EXPECT_EQ(std::string(fields[1]), text);
    }
    EXPECT_EQ(quotedText("a b"), "\"a b\"") << "a text without quotes or backslashes stands as it is";
}

TEST(splitFields, neverWritesPastItsLength) {
    char buffer[8] = {'a', ',', 'b', 'c', 'X', 'X', 'X', 'X'};
    char* fields[4] = {};
    int count = 0;
    EXPECT_EQ(splitFields(buffer, &count, 4, 4, fields, ",", "\r\n"), 4);
    EXPECT_EQ(count, 2);
    EXPECT_STREQ(fields[0], "a");
    EXPECT_EQ(buffer[4], 'X');

    char open[8] = {'a', ',', '"', 'b', 'c', 'X', 'X', 'X'};  // quotes open to the length
    bool quotesClosed = true;
    EXPECT_EQ(splitFields(open, &count, 5, 4, fields, ",", "\r\n", &quotesClosed), 5);
    EXPECT_EQ(count, 2);
    EXPECT_FALSE(quotesClosed);
    EXPECT_EQ(open[5], 'X');
}

// The reader both the splitter and the configuration text reader use: where it ends and
// what it writes, into a buffer of its own and in place over the bytes it reads.
TEST(readQuotedText, endsAtTheClosingQuoteAStopOrTheEndOfTheBytes) {
    struct readCase {
        std::string bytes;  // from the opening quote
        std::string text;
        int read;
        bool closed;
    };
    const readCase cases[] = {
        {"\"abc\" x", "abc", 3, true},
        {"\"\"", "", 0, true},
        {"\"a\\\"b\\\\c\\x\"", "a\"b\\c\\x", 9, true},
        {"\"ab\ncd\"", "ab", 2, false},
        {"\"a, b\r\"", "a, b", 4, false},
        {"\"ab", "ab", 2, false},
        {"\"a\\", "a\\", 2, false},     // a backslash as the last byte is a byte
        {"\"\\\"", "\"", 2, false},     // an escaped quote closes nothing
        {std::string("\"a\0b\"", 5), std::string("a\0b", 3), 3, true},  // no stop but those given
    };
    for (const readCase& c : cases) {
        SCOPED_TRACE(c.bytes);
        std::string out(c.bytes.size(), '#');
        const quotedReading apart = readQuotedText(c.bytes.data(), static_cast<int>(c.bytes.size()), "\r\n", out.data());
        EXPECT_EQ(out.substr(0, static_cast<size_t>(apart.written)), c.text);
        EXPECT_EQ(apart.read, c.read);
        EXPECT_EQ(apart.closed, c.closed);
        std::string bytes = c.bytes;
        const quotedReading inPlace = readQuotedText(bytes.data(), static_cast<int>(bytes.size()), "\r\n", bytes.data() + 1);
        EXPECT_EQ(bytes.substr(1, static_cast<size_t>(inPlace.written)), c.text);
        EXPECT_EQ(inPlace.read, c.read);
    }
}

}  // namespace
