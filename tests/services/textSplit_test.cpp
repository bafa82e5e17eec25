// The text wrapping and the program directory, as tables of cases.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <unistd.h>
#include <vector>

#include "services/programDir.h"
#include "services/textSplit.h"

namespace {

// Copies each line out through its start and length, since wrapText marks lines in the text
// without ending them with a null. The array holds 20 lines, so maxLines must not exceed that.
std::vector<std::string> wrapped(const char* text, int width, int maxLines) {
    textLine lines[20];
    const int n = wrapText(text, width, maxLines, lines);
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) out.emplace_back(lines[i].start, static_cast<size_t>(lines[i].length));
    return out;
}

TEST(wrapText, table) {
    using v = std::vector<std::string>;
    // "cdefgh" does not fit beside "ab", so it starts a new line and, being longer than the width
    // itself, is cut after five characters.
    EXPECT_EQ(wrapped("ab cdefgh", 5, 10), (v{"ab", "cdefg", "h"}));
    EXPECT_EQ(wrapped("abcdefghijkl", 5, 10), (v{"abcde", "fghij", "kl"}));
    EXPECT_EQ(wrapped("  one two   three", 7, 10), (v{"one two", "three"}));
    EXPECT_EQ(wrapped("a\r\n\r\nb  \nc", 5, 10), (v{"a", "b", "c"}));
    // "three four" needs 10 columns and the width is 9, so "four" would be a third line; the limit
    // of two drops it silently.
    EXPECT_EQ(wrapped("one two three four", 9, 2), (v{"one two", "three"}));
    EXPECT_EQ(wrapped("hello world", 5, 10), (v{"hello", "world"}));
    textLine lines[2];
    EXPECT_EQ(wrapText("abc", 0, 2, lines), 0);
    EXPECT_EQ(wrapText("abc", 5, 2, nullptr), 0);
}

// Rows lie back to back in the buffer without separators. The '#' fill ensures that the padding
// and the null found afterwards were written by wrapToRows; the null belongs right behind the last
// row used, at n * width, not at the buffer's end.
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
    // The same text as above with a limit of two rows: the two leading line breaks use up the
    // limit although they yield no row.
    EXPECT_EQ(rowsOf("\n\nabc", 2, 6), (v{}));
    EXPECT_EQ(rowsOf("one two three", 5, 8), (v{"one two ", "three   "}));
    EXPECT_EQ(rowsOf("abcdefghij", 5, 4), (v{"abcd", "efgh", "ij  "}));
    EXPECT_EQ(rowsOf("ab\n   \ncd", 5, 4), (v{"ab  ", "cd  "}));
    EXPECT_EQ(rowsOf("abcd", 5, 4), (v{"abcd"}));
}

TEST(padRow, cutsAndPads) {
    // Six bytes hold five visible characters and the null.
    char row[6];
    padRow("abcdefgh", 8, row, sizeof row);
    EXPECT_STREQ(row, "abcde");
    padRow("ab", 2, row, sizeof row);
    EXPECT_STREQ(row, "ab   ");
}

class programDirTest : public testing::Test {
protected:
    // The working directory belongs to the whole process, so it is saved here and put back after
    // each test, even a failed one.
    void SetUp() override { ASSERT_NE(getcwd(saved_, sizeof saved_), nullptr); }
    void TearDown() override { ASSERT_EQ(chdir(saved_), 0); }
    // A smaller size makes programDir cut its result; it must not exceed the 200 bytes of the
    // buffer.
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
    // A bare name leaves a trailing slash, unlike "./", and ".." below is kept unresolved.
    EXPECT_EQ(dirOf("x"), "/usr/lib/");
    EXPECT_EQ(dirOf("../x"), "/usr/lib/..");
    // Five bytes include the null, so "/mnt/run" is cut to "/mnt", still with result 0.
    EXPECT_EQ(dirOf("/mnt/run/qmMn.x", 5), "/mnt");
    ASSERT_EQ(chdir("/"), 0);
    EXPECT_EQ(dirOf("./qmMn.x"), "");
    EXPECT_EQ(dirOf("x"), "/");
}

}  // namespace
