// The text splitters and the program directory, as tables of cases.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <unistd.h>
#include <vector>

#include "services/programDir.h"
#include "services/quotedText.h"
#include "services/textSplit.h"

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
}

std::vector<std::string> wrapped(const char* text, int width, int maxLines) {
    textLine lines[20];
    const int n = wrapText(text, width, maxLines, lines);
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) out.emplace_back(lines[i].start, static_cast<size_t>(lines[i].length));
    return out;
}

TEST(wrapText, table) {
    using v = std::vector<std::string>;
    EXPECT_EQ(wrapped("ab cdefgh", 5, 10), (v{"ab", "cdefg", "h"}));
    EXPECT_EQ(wrapped("abcdefghijkl", 5, 10), (v{"abcde", "fghij", "kl"}));
    EXPECT_EQ(wrapped("  one two   three", 7, 10), (v{"one two", "three"}));
    EXPECT_EQ(wrapped("a\r\n\r\nb  \nc", 5, 10), (v{"a", "b", "c"}));
    EXPECT_EQ(wrapped("one two three four", 9, 2), (v{"one two", "three"}));
    EXPECT_EQ(wrapped("hello world", 5, 10), (v{"hello", "world"}));
    textLine lines[2];
    EXPECT_EQ(wrapText("abc", 0, 2, lines), 0);
    EXPECT_EQ(wrapText("abc", 5, 2, nullptr), 0);
}

std::vector<std::string> rowsOf(const char* text, int maxRows, int width) {
    std::vector<char> buffer(static_cast<size_t>(maxRows * width + 1), '#');
    const int n = wrapToRows(text, buffer.data(), maxRows, width);
    std::vector<std::string> rows;
    for (int r = 0; r < n; ++r) rows.emplace_back(buffer.data() + r * width, static_cast<size_t>(width));
    if (n > 0) {
        EXPECT_EQ(buffer[static_cast<size_t>(n * width)], '\0');
    }
    return rows;
}

TEST(wrapToRows, table) {
    using v = std::vector<std::string>;
    EXPECT_EQ(rowsOf("\n\nabc", 5, 6), (v{"abc   "}));
    EXPECT_EQ(rowsOf("\n\nabc", 2, 6), (v{}));
    EXPECT_EQ(rowsOf("one two three", 5, 8), (v{"one two ", "three   "}));
    EXPECT_EQ(rowsOf("abcdefghij", 5, 4), (v{"abcd", "efgh", "ij  "}));
    EXPECT_EQ(rowsOf("ab\n   \ncd", 5, 4), (v{"ab  ", "cd  "}));
    EXPECT_EQ(rowsOf("abcd", 5, 4), (v{"abcd"}));
}

TEST(padRow, cutsAndPads) {
    char row[6];
    padRow("abcdefgh", 8, row, sizeof row);
    EXPECT_STREQ(row, "abcde");
    padRow("ab", 2, row, sizeof row);
    EXPECT_STREQ(row, "ab   ");
}

class programDirTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_NE(getcwd(saved_, sizeof saved_), nullptr); }
    void TearDown() override { ASSERT_EQ(chdir(saved_), 0); }
    std::string dirOf(const char* path, size_t size = 200) {
        char buffer[200] = {};
        EXPECT_EQ(programDir(path, buffer, size), 0);
        return buffer;
    }
    char saved_[PATH_MAX] = {};
};

TEST_F(programDirTest, table) {
    ASSERT_EQ(chdir("/usr/lib"), 0);
    EXPECT_EQ(dirOf("/mnt/run/qmMn.x"), "/mnt/run");
    EXPECT_EQ(dirOf("/qmMn.x"), "");
    EXPECT_EQ(dirOf("./qmMn.x"), "/usr/lib");
    EXPECT_EQ(dirOf("bin/x"), "/usr/lib/bin");
    EXPECT_EQ(dirOf("x"), "/usr/lib/");
    EXPECT_EQ(dirOf("../x"), "/usr/lib/..");
    EXPECT_EQ(dirOf("/mnt/run/qmMn.x", 5), "/mnt");
    ASSERT_EQ(chdir("/"), 0);
    EXPECT_EQ(dirOf("./qmMn.x"), "");
    EXPECT_EQ(dirOf("x"), "/");
}

}  // namespace
