// Byte-exact hex dumps and the dump file.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "osAbstraction/hexDump.h"
#include "services/fileOut.h"

namespace {

// Builds the expected line prefix: the low 32 bits of the address as eight hex digits. On a 64-bit
// host the upper half is cut off, so the cast is part of the format.
std::string address(const void* p) {
    char text[16];
    snprintf(text, sizeof text, "%08x", static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)));
    return text;
}

TEST(hexDumpStream, exactLines) {
    unsigned char bytes[17];
    // Steps of 6 run from 0x20 to 0x7a, so the first row holds printable characters. The space
    // still shows as a dot in the text column, as does the 0x7f put in the second row.
    for (int i = 0; i < 17; ++i) bytes[i] = static_cast<unsigned char>(0x20 + i * 6);
    bytes[16] = 0x7f;

    std::ostringstream none;
    hexDumpStream(none, bytes, 0);
    // An empty dump still writes one line. Its hex column is 16 cells of three characters, hence
    // 48 blanks.
    EXPECT_EQ(none.str(), address(bytes) + ": " + std::string(48, ' ') + " | \n");

    std::ostringstream two;
    hexDumpStream(two, bytes, 17);
    // The second row has one byte, so 15 * 3 = 45 blanks keep the bar in its column. The text
    // after the bar is not padded.
    EXPECT_EQ(two.str(),
              address(bytes) + ":  20 26 2c 32 38 3e 44 4a 50 56 5c 62 68 6e 74 7a | .&,28>DJPV\\bhntz\n" +
                  address(bytes + 16) + ":  7f" + std::string(45, ' ') + " | .\n");
    // A hex setting stays on a stream until it is changed back. If the dump left it on, 255 would
    // come out as "ff".
    two << 255;
    EXPECT_EQ(two.str().substr(two.str().size() - 3), "255") << "the stream is left decimal";
}

TEST(hexDumpWords, rowsOfTwenty) {
    uint16_t words[21];
    for (int i = 0; i < 21; ++i) words[i] = static_cast<uint16_t>(i * 0x111);
    std::ostringstream out;
    // 43 / 2 gives 21 words, exactly the 42 bytes of the array.
    hexDumpWords(out, words, 43);  // the odd byte is not a word
    std::string expected = "\n";
    for (int i = 0; i < 20; ++i) {
        char cell[8];
        snprintf(cell, sizeof cell, "%5x", i * 0x111);
        expected += cell;
    }
    // The row breaks after twenty words. The last word is 20 * 0x111 = 0x1554, and the word count
    // follows it in decimal.
    expected += "\n 1554 (21)\n";
    EXPECT_EQ(out.str(), expected);

    std::ostringstream nothing;
    // One byte makes no whole word, so even the leading newline is left out.
    hexDumpWords(nothing, words, 1);
    EXPECT_EQ(nothing.str(), "");
}

TEST(fileOut, rawAndHexModes) {
    char path[] = "/tmp/qmFileOutXXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // mkstemp is used for its unique path. Its descriptor is closed because initFOut opens the
    // path itself.
    close(fd);

    fileOut out;
    EXPECT_EQ(out.fileOutStream(), nullptr);
    out.fileOutWrite("ignored", 7, 1);
    EXPECT_EQ(out.initFOut(dumpModeOfLetter('b'), path, nullptr), 0);
    out.fileOutWrite("AB", 2, 0);
    // The file was opened with the mode for 'b'. Another mode given with a single write does not
    // turn its byte into hex, so the file reads "ABC".
    out.fileOutWrite("C", 1, dumpModeOfLetter('x'));
    out.fileOutClose();
    std::ifstream in(path);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "ABC");

    EXPECT_EQ(out.initFOut(0, path, nullptr), 1) << "an unknown mode opens nothing";
    EXPECT_EQ(out.fileOutStream(), nullptr);
    unlink(path);

    testing::internal::CaptureStdout();
    EXPECT_EQ(out.initFOut(2, "/nonexistent-dir/x", nullptr), 1);
    // The message carries a source line number after this text, so the check stops at its fixed
    // beginning.
    EXPECT_NE(testing::internal::GetCapturedStdout().find("ERR #18001 in cppUtils::initFOut() - line "),
              std::string::npos);
}

}  // namespace
