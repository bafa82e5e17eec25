// The DSP program loader against the card model: what each kind of record loads, every
// message of a bad record, refills of the window inside a record, verifying, and
// dspProgram's results.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "capturedOutput.h"
#include "dspCardRig.h"
#include "hardware/dspHexLoader.h"
#include "tekHexWriter.h"
#include "tempDir.h"

namespace {

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
}

// Words the model holds before a load; a load must leave the ones it does not name.
constexpr uint32_t untouched = 0x5A5A5A5A;

}  // namespace

TEST(dspHexLoader, recordsLoadWhatTheySayOrStopWithTheirMessage) {
    const std::string good = tekDataRecord(0x100, {0x11111111, 0x22222222});
    std::string badChecksum = tekDataRecord(0x200, {0x33333333});
    const int sum = tekChecksum(badChecksum);
    badChecksum = tekRecord('6', 0x200, "33333333", 1);

    struct loaderCase {
        const char* name;
        std::string file;
        int result;
        std::string printed;
        std::map<uint32_t, uint32_t> words;  // expected afterwards; untouched where not loaded
    };
    const std::vector<loaderCase> cases = {
        {"a termination record of length 14 loads nothing and reading goes on",
         tekTerminationRecord(0x300) + "\n" + good + "\n", 0, "",
         {{0x300, untouched}, {0x100, 0x11111111}, {0x104, 0x22222222}}},
        {"nine data digits give a second word of the ninth digit and seven zeros",
         tekRecord('6', 0x100, "12345678D") + "\n", 0, "",
         {{0x100, 0x12345678}, {0x104, 0xD0000000}, {0x108, untouched}}},
        {"one to seven digits left make a last word filled on the right",
         tekRecord('6', 0x100, "abc") + "\n", 0, "", {{0x100, 0xABC00000}}},
        {"a checksum off by one names its line and both sums, and loads none of its words",
         good + "\n" + badChecksum + "\n" + tekDataRecord(0x300, {1}) + "\n", -1,
         "Checksum error on line 2: Expected: " + std::to_string(sum + 1) + " Actual: " + std::to_string(sum) + "\n",
         {{0x100, 0x11111111}, {0x200, untouched}, {0x300, untouched}}},
        {"a record not starting with %", good + "\nX" + good.substr(1) + "\n", -1, "Unexpected character: X\n",
         {{0x100, 0x11111111}}},
        {"a type other than 6 or 8", "%1070008000001001111111\n", -1, "Unexpected type: 7\n", {{0x100, untouched}}},
        {"an address length other than 8", "%10600400000100\n", -1, "Unexpected Address length: 4\n",
         {{0x100, untouched}}},
        {"a length below 14", tekRecord('6', 0x100, "").replace(1, 2, "0D") + "\n", -1, "Length too short: 13\n",
         {{0x100, untouched}}},
        {"a word whose first four characters are not letters or digits",
         tekRecord('6', 0x100, "11111111 2 22222") + "\n", -1,
         "Line ends sooner than expected with ' 2 22222' on length 30\n", {{0x100, untouched}}},
        {"CR LF line ends", good + "\r\n" + tekDataRecord(0x200, {3}) + "\r\n", 0, "",
         {{0x100, 0x11111111}, {0x200, 3}}},
        {"a record cut short by the end of the file fails and loads nothing",
         tekDataRecord(0x100, {0x11111111, 0x22222222}).substr(0, 24), -1,
         "Line ends sooner than expected with '2' on length 30\n", {{0x100, untouched}}},
    };
    tempDir dir;
    for (const loaderCase& c : cases) {
        dspCardRig rig;
        for (const auto& word : c.words) rig.model.setDspWord(word.first, untouched);
        writeFile(dir.file("program.x0"), c.file);
        int result = 0;
        const capturedOutput printed = captureOutput(
            [&] { result = dspHexLoader(*rig.card).writeDspHexFile(dir.file("program.x0").c_str()); });
        EXPECT_EQ(result, c.result) << c.name;
        EXPECT_EQ(printed.out, c.printed) << c.name;
        for (const auto& word : c.words) {
            EXPECT_EQ(rig.model.dspWord(word.first), word.second) << c.name << " at " << std::hex << word.first;
        }
    }
}

// Lines of 80 characters: the first 4096 bytes end 16 characters into the 52nd record,
// so the window's end, and the refills when fewer than 1024 bytes remain, fall inside
// records.
TEST(dspHexLoader, aFileLargerThanTheWindowLoadsWhole) {
    std::vector<uint32_t> words(2000);
    for (size_t i = 0; i < words.size(); ++i) words[i] = static_cast<uint32_t>(i * 0x01010101u + 7);
    const std::string text = tekProgram(0x8000, words);
    ASSERT_GT(text.size(), 4096u * 4);
    ASSERT_EQ(text.find('\n'), 79u);
    tempDir dir;
    writeFile(dir.file("big.x0"), text);
    dspCardRig rig;
    int written = -1;
    int verified = -1;
    const capturedOutput printed = captureOutput([&] {
        dspHexLoader loader(*rig.card);
        written = loader.writeDspHexFile(dir.file("big.x0").c_str());
        verified = loader.verifyDspHexFile(dir.file("big.x0").c_str());
    });
    EXPECT_EQ(written, 0);
    EXPECT_EQ(verified, 0);
    EXPECT_EQ(printed.out, "");
    for (size_t i = 0; i < words.size(); ++i) {
        ASSERT_EQ(rig.model.dspWord(0x8000 + static_cast<uint32_t>(i * 4)), words[i]) << i;
    }
}

TEST(dspHexLoader, programmingReportsLoadAndVerifyFailuresApart) {
    tempDir dir;
    const std::string path = dir.file("SystemTest.x0");
    ASSERT_TRUE(writeSystemTestProgram(path));
    {
        dspCardRig rig;
        int result = -1;
        const capturedOutput printed = captureOutput([&] { result = rig.card->dspProgram(path.c_str()); });
        EXPECT_EQ(result, 0);
        EXPECT_EQ(printed.out, "");
        EXPECT_EQ(rig.model.dspWord(0x10), systemTestWords()[4]);
        EXPECT_TRUE(rig.model.dspProgramRunning());
    }
    {
        dspCardRig rig;
        int result = 0;
        const capturedOutput printed =
            captureOutput([&] { result = rig.card->dspProgram(dir.file("missing.x0").c_str()); });
        EXPECT_EQ(result, -1);
        EXPECT_EQ(printed.out, "ERROR: unable to open file (" + dir.file("missing.x0") + ").\n");
        EXPECT_FALSE(rig.model.dspProgramRunning());
    }
    {
        // A memory bit that always reads 0 shows in the first word that has it set.
        simDspConfig dsp;
        dsp.stuckLow = 0x00000001;
        dspCardRig rig(dsp);
        writeFile(path, tekProgram(0x40, {0x10, 0x21, 0x30}));
        int result = 0;
        const capturedOutput printed = captureOutput([&] { result = rig.card->dspProgram(path.c_str()); });
        EXPECT_EQ(result, -2);
        EXPECT_EQ(printed.out, "ERROR: Verify failed at address 0x00000044 Wrote: 0x00000021 Read: 0x00000020\n");
        EXPECT_FALSE(rig.model.dspProgramRunning());
    }
}
