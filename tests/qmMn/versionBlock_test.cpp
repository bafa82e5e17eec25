// The version block: its nine lines at their fixed places, the file's own line order,
// when the block counts as complete, and the readers of the OS version and processor files.
#include "qmMn/versionBlock.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "tempDir.h"

namespace {

// A text as a stream the readers take.
struct textFile {
    explicit textFile(const std::string& text) : file(std::tmpfile()) {
        std::fwrite(text.data(), 1, text.size(), file);
        // Writing leaves the position at the end of the file. Without the rewind, a reader would
        // meet end of file at once and each case would look like an empty file.
        std::rewind(file);
    }
    // Closing also deletes the temporary file, so the stream is good only while this object lives.
    ~textFile() { std::fclose(file); }
    std::FILE* file;
};

// The text stops at the first zero byte, so whatever follows it within the line's place goes
// unseen here and needs a check of its own.
std::string lineAt(const uint8_t* block, int line) {
    return std::string(reinterpret_cast<const char*>(block + line * versionLineSize));
}

TEST(versionBlock, theOsLineTakesTheLastQualifyingLine) {
    const struct {
        const char* name;
        // Numbers are padded to two places and missing ones count as 0, so "OS: 2.6" gives " 2. 6.
        // 0. 0". A file without a qualifying line gives four zeros, but an empty file gives an
        // empty line.
        const char* text;
        const char* line;
    } cases[] = {
        {"empty file", "", ""},
        {"no qualifying line", "Kernel 5.4\n", "OS:       0. 0. 0. 0"},
        {"two numbers", "OS: 2.6\n", "OS:       2. 6. 0. 0"},
        {"four numbers after text", "Release OS: v10.3.12.7 final\n", "OS:      10. 3.12. 7"},
        {"a comment is ignored", "# OS: 9.9.9.9\nOS: 1.2.3\n", "OS:       1. 2. 3. 0"},
        {"comment after a version", "OS: 1.2.3\n#OS: 9.9\n", "OS:       1. 2. 3. 0"},
        {"the last qualifying line wins", "OS: 1.1\nOS: 3.4.5.6\n", "OS:       3. 4. 5. 6"},
        {"blanks after a dot", "OS: 2. 6\n", "OS:       2. 6. 0. 0"},
        {"a huge number keeps the line short", "OS: 99999999999.1.2.3\n", "OS:      4294967295. 1. 2. 3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        textFile in(c.text);
        const std::string line = osVersionLine(in.file);
        EXPECT_EQ(line.substr(0, versionLineMax), std::string(c.line).substr(0, versionLineMax));
        // The comparison above cuts both texts to versionLineMax, which would hide a line that is
        // too long, so the uncut length is checked too.
        EXPECT_LE(line.size(), static_cast<size_t>(versionLineMax));
    }
}

TEST(versionBlock, theFirstKnownProcessorNamesTheCpu) {
    // The earliest line with a known name decides, even a vendor line. Within one line D525 goes
    // before Celeron, though Celeron stands first in the text.
    const struct {
        const char* text;
        const char* name;
    } cases[] = {
        {"model name : Intel(R) Atom(TM) CPU D525 @ 1.80GHz\n", "Atom D525"},
        {"model name : Intel(R) Atom(TM) CPU D425\n", "Atom D425"},
        {"model name : Intel(R) Core(TM)2 Duo CPU E4300\n", "Duo E4300"},
        {"model name : Intel(R) Celeron(R) M processor\n", "Celeron M"},
        {"model name : Celeron D525 hybrid\n", "Atom D525"},
        {"vendor : Celeron\nmodel name : D425\n", "Celeron M"},
        {"model name : AMD EPYC\n", "(unknown CPU)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        textFile in(c.text);
        EXPECT_EQ(cpuName(in.file), c.name);
    }
}

TEST(versionBlock, linesSitAtTheirPlacesAndTheFileListsThemInItsOwnOrder) {
    tempDir dir;
    std::ofstream(dir.file("osVersion.txt")) << "OS: 2.6.32.1\n";
    std::ofstream(dir.file("cpuinfo")) << "model name : Atom D525\n";
    versionSources sources{dir.file("osVersion.txt"), dir.file("cpuinfo")};
    versionInputs in;
    // One byte per number, highest first: 0x01020304 is printed as " 1. 2. 3. 4".
    in.userIfVersion = 0x01020304;
    in.fpgaMajor = 3;
    in.fpgaMinor = 12;
    in.fpgaBuild = 7;
    in.pcbRevision = 2;
    in.boardVersion = 5;

    uint8_t block[versionBlockSize];
    // A non-zero fill shows up any byte that composing the block leaves unwritten.
    std::memset(block, 0xAA, sizeof block);
    std::string fileText;
    EXPECT_TRUE(composeVersionBlock(in, sources, block, &fileText));

    const char* const expected[versionLineCount] = {
        "WOBR:     4. 4. 7. 0", "Host:     1. 8. 0. 3", "User If:  1. 2. 3. 4", "Marovane:  1. 8. 0. 3",
        "FPGA:     3.12. 7",    "PCB:      2. 0",       "Ext If:   5. 0",       "OS:       2. 6.32. 1",
        "CPU:      Atom D525",
    };
    for (int line = 0; line < versionLineCount; ++line) {
        EXPECT_EQ(lineAt(block, line), expected[line]) << "line " << line;
        const size_t used = std::strlen(expected[line]);
        // Starts at the text's terminating zero and runs to the end of the line's place.
        for (size_t k = used; k < versionLineSize; ++k)
            EXPECT_EQ(block[line * versionLineSize + static_cast<int>(k)], 0) << "line " << line << " byte " << k;
    }
    // The same nine lines as in the block, but Marovane moves from fourth to first and Ext If from
    // seventh to fifth.
    EXPECT_EQ(fileText,
              "Marovane:  1. 8. 0. 3\nWOBR:     4. 4. 7. 0\nHost:     1. 8. 0. 3\nUser If:  1. 2. 3. 4\n"
              "Ext If:   5. 0\nFPGA:     3.12. 7\nPCB:      2. 0\nOS:       2. 6.32. 1\nCPU:      Atom D525\n");
}

TEST(versionBlock, completeOnlyOnceBothVersionsAreKnownAndWithoutFilesTheLinesSayNotAvailable) {
    const versionSources missing{"/nonexistent/osVersion.txt", "/nonexistent/cpuinfo"};
    // Any non-zero value counts as known, even 0x00000001, and the missing files do not keep the
    // block from being complete.
    const struct {
        uint32_t userIf;
        uint8_t board;
        bool complete;
    } cases[] = {{0, 0, false}, {0x01000000, 0, false}, {0, 1, false}, {0x00000001, 1, true}};
    for (const auto& c : cases) {
        versionInputs in;
        in.userIfVersion = c.userIf;
        in.boardVersion = c.board;
        uint8_t block[versionBlockSize];
        // A null file text is accepted, and the OS and CPU lines are filled in even when the
        // result is false.
        EXPECT_EQ(composeVersionBlock(in, missing, block, nullptr), c.complete) << c.userIf << "/" << int{c.board};
        EXPECT_EQ(lineAt(block, 7), "OS:      N/A");
        EXPECT_EQ(lineAt(block, 8), "CPU:      (unknown CPU)");
    }
}

}  // namespace
