// The forms a text takes on its ways: UTF-8 as the configuration holds it, ISO-8859-1 as
// the station information carries it, and the escaped form in which a log or a console
// line shows outside bytes while staying UTF-8.
#include <gtest/gtest.h>

#include <string>

#include "services/latin1Text.h"
#include "services/shownText.h"
#include "services/utf8Text.h"

namespace {

TEST(textForms, utf8BecomesIso88591OnlyWhereEveryCharacterHasAByte) {
    const struct {
        std::string utf8;
        bool taken;
        std::string latin1;
    } cases[] = {
        {"Plain A3", true, "Plain A3"},
        {"Caf\u00e9 C", true, "Caf\xe9 C"},
        {"\u00dcn\u00ef D", true, "\xdcn\xef D"},
        {"no\u00a0break \u00ff", true, "no\xa0" "break \xff"},
        {"", true, ""},
        {"\u0100", false, ""},      // the first character above ISO-8859-1
        {"\u03a9mega", false, ""},
        {"Caf\xe9", false, ""},     // ISO-8859-1 already: no UTF-8
        {"\xc3", false, ""},        // a character cut short
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.utf8);
        std::string latin1 = "untouched";
        EXPECT_EQ(latin1FromUtf8(c.utf8, &latin1), c.taken);
        EXPECT_EQ(latin1, c.taken ? c.latin1 : "untouched");
        if (c.taken) {
            EXPECT_EQ(utf8FromLatin1(latin1), c.utf8);
        }
    }
    std::string everyByte;
    for (int b = 1; b < 256; ++b) everyByte.push_back(static_cast<char>(b));
    const std::string utf8 = utf8FromLatin1(everyByte);
    EXPECT_TRUE(validUtf8(utf8));
    std::string back;
    ASSERT_TRUE(latin1FromUtf8(utf8, &back));
    EXPECT_EQ(back, everyByte);
}

TEST(textForms, controlsAndBytesOfNoUtf8AreShownEscaped) {
    const struct {
        std::string text;
        std::string shown;
    } cases[] = {
        {"Caf\u00e9 \u03a9", "Caf\u00e9 \u03a9"},
        {"K\x1b[2J", "K\\x1B[2J"},
        {"ring\x07", "ring\\x07"},
        {"rub\x7f", "rub\\x7F"},
        {"next\xc2\x85line", "next\\xC2\\x85line"},  // NEL, a C1 control
        {"Caf\xe9", "Caf\\xE9"},                      // a byte of no UTF-8
        {"\xf0\x9f\x93", "\\xF0\\x9F\\x93"},          // a character cut short
        {"a\\b", "a\\b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(shownText(c.text.c_str()), c.shown);
        EXPECT_TRUE(validUtf8(shownText(c.text.c_str())));
    }
}

}  // namespace
