// The DSP program loader against the card model: what each kind of record loads, in the
// program load's slices or a record a slice, every message of a bad record or file,
// refills of the window inside a record, verifying, the program load's results, and a
// program loaded a slice a step from the file as it was opened.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <map>
#include <string>
#include <vector>

#include "capturedOutput.h"
#include "dspCardRig.h"
#include "hardware/dspHexLoader.h"
#include "hardware/dspProgramLoad.h"
#include "osAbstraction/uniqueFd.h"
#include "tekHexWriter.h"
#include "tempDir.h"

namespace {

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
}

// Words the model holds before a load; a load must leave the ones it does not name.
constexpr uint32_t untouched = 0x5A5A5A5A;

// A writing pass over the file in slices of sliceBytes: the result of its last slice.
int loadInSlices(dspHexLoader& loader, const std::string& path, size_t sliceBytes) {
    if (loader.openFile(path.c_str()) != 0 || loader.beginPass(dspHexLoader::writeMode) != 0) return -1;
    int going = 1;
    while (going > 0) going = loader.loadSlice(sliceBytes);
    return going;
}

// The program written, verified and started a step at a time, as the DSP self-test does:
// the result of its last step.
int loadProgram(exporterPciInterface& card, const std::string& path) {
    dspProgramLoad load(card);
    if (load.begin(path.c_str()) != 0) return -1;
    int going = 1;
    while (going > 0) going = load.step();
    return going;
}

}  // namespace

TEST(dspHexLoader, recordsLoadWhatTheySayOrStopWithTheirMessage) {
    const std::string good = tekDataRecord(0x100, {0x11111111, 0x22222222});
    const std::string end = tekTerminationRecord(0) + "\n";
    std::string badChecksum = tekDataRecord(0x200, {0x33333333});
    const int sum = tekChecksum(badChecksum);
    badChecksum = tekRecord('6', 0x200, "33333333", 1);
    // An address digit that counts 0 in the checksum as the "0" it replaces does.
    const std::string addressNotHex = tekDataRecord(0x100, {1}).replace(7, 1, "G");
    tempDir dir;
    const std::string path = dir.file("program.x0");

    struct loaderCase {
        const char* name;
        std::string file;
        int result;
        std::string printed;
        std::map<uint32_t, uint32_t> words;  // expected afterwards; untouched where not loaded
    };
    const std::vector<loaderCase> cases = {
        {"a termination record of length 14 loads nothing", good + "\n" + tekTerminationRecord(0x300) + "\n", 0, "",
         {{0x300, untouched}, {0x100, 0x11111111}, {0x104, 0x22222222}}},
        {"nine data digits give a second word of the ninth digit and seven zeros",
         tekRecord('6', 0x100, "12345678D") + "\n" + end, 0, "",
         {{0x100, 0x12345678}, {0x104, 0xD0000000}, {0x108, untouched}}},
        {"one to seven digits left make a last word filled on the right", tekRecord('6', 0x100, "abc") + "\n" + end,
         0, "", {{0x100, 0xABC00000}}},
        {"a checksum off by one names its line and both sums, and loads none of its words",
         good + "\n" + badChecksum + "\n" + tekDataRecord(0x300, {1}) + "\n" + end, -1,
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
        {"CR LF line ends", good + "\r\n" + tekDataRecord(0x200, {3}) + "\r\n" + tekTerminationRecord(0) + "\r\n", 0,
         "", {{0x100, 0x11111111}, {0x200, 3}}},
        {"a record cut short by the end of the file fails and loads nothing",
         tekDataRecord(0x100, {0x11111111, 0x22222222}).substr(0, 24), -1,
         "Line ends sooner than expected with '2' on length 30\n", {{0x100, untouched}}},
        // Letters beyond F count 0 in the checksum, as "0" does: only the digit check sees them.
        {"letters beyond F in the last four digits of a word",
         good + "\n" + tekRecord('6', 0x200, "0000ZZZZ") + "\n" + end, -1, "Not a hex digit on line 2: 'Z'\n",
         {{0x100, 0x11111111}, {0x200, untouched}}},
        {"letters beyond F in the first four digits of a word", tekRecord('6', 0x200, "GHIJ0000") + "\n" + end, -1,
         "Not a hex digit on line 1: 'G'\n", {{0x200, untouched}}},
        {"a letter beyond F in the address", addressNotHex + "\n" + end, -1, "Not a hex digit on line 1: 'G'\n",
         {{0x100, untouched}}},
        {"a control character in a short last group", tekRecord('6', 0x200, "1\t") + "\n" + end, -1,
         "Not a hex digit on line 1: 0x09\n", {{0x200, untouched}}},
        {"an empty file", "", -1, "ERROR: no data record in file (" + path + ").\n", {}},
        {"a termination record alone", end, -1, "ERROR: no data record in file (" + path + ").\n", {}},
        {"data without its termination record keeps what it wrote", good + "\n", -1,
         "ERROR: no termination record in file (" + path + ").\n", {{0x100, 0x11111111}}},
        {"a record after the termination record is not loaded",
         good + "\n" + end + tekDataRecord(0x300, {1}) + "\n", -1,
         "ERROR: text after the termination record on line 3.\n", {{0x100, 0x11111111}, {0x300, untouched}}},
        {"the last word of the address space loads", tekDataRecord(0xFFFFFFFC, {4}) + "\n" + end, 0, "",
         {{0xFFFFFFFC, 4}}},
        {"words past the end of the address space do not wrap to address 0",
         tekDataRecord(0xFFFFFFFC, {4, 5, 6}) + "\n" + end, -1,
         "ERROR: record on line 1 runs past the end of the DSP's memory (address 0xfffffffc, 3 words).\n",
         {{0xFFFFFFFC, untouched}, {0, untouched}, {4, untouched}}},
    };
    // In the program load's slices, and a record a slice: a pass that stops between
    // records goes on where it stopped, its line count included.
    const struct {
        const char* name;
        int (*load)(dspHexLoader&, const std::string&);
    } ways[] = {
        {"the program load's slices",
         [](dspHexLoader& l, const std::string& p) { return loadInSlices(l, p, dspProgramLoad::sliceBytes); }},
        {"a record a slice", [](dspHexLoader& l, const std::string& p) { return loadInSlices(l, p, 1); }},
    };
    for (const auto& way : ways) {
        for (const loaderCase& c : cases) {
            SCOPED_TRACE(std::string(way.name) + ": " + c.name);
            dspCardRig rig;
            for (const auto& word : c.words) rig.model.setDspWord(word.first, untouched);
            writeFile(path, c.file);
            int result = 0;
            const capturedOutput printed = captureOutput([&] {
                dspHexLoader loader(*rig.card);
                result = way.load(loader, path);
            });
            EXPECT_EQ(result, c.result);
            EXPECT_EQ(printed.out, c.printed);
            for (const auto& word : c.words) {
                EXPECT_EQ(rig.model.dspWord(word.first), word.second) << "at " << std::hex << word.first;
            }
        }
    }
}

// Only a regular file is read, without waiting for a writer that may never come (a FIFO
// in the program's place held the main loop and the stream); a read that fails is an
// error, not the end of the file.
TEST(dspHexLoader, onlyARegularFileThatReadsWholeLoads) {
    tempDir dir;
    const std::string fifo = dir.file("fifo.x0");
    const std::string folder = dir.file("folder.x0");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const struct {
        std::string path;
        std::string printed;
    } cases[] = {
        {fifo, "ERROR: not a regular file (" + fifo + ").\n"},
        {folder, "ERROR: not a regular file (" + folder + ").\n"},
        {"/dev/null", "ERROR: not a regular file (/dev/null).\n"},
        // A regular file by its type whose reads fail.
        {"/proc/self/mem", "ERROR: unable to read file (/proc/self/mem): Input/output error.\n"},
    };
    for (const auto& c : cases) {
        dspCardRig rig;
        int result = 0;
        bool held = false;
        const capturedOutput printed = captureOutput([&] {
            auto load = std::async(std::launch::async, [&] { return loadProgram(*rig.card, c.path); });
            if (load.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
                // A load held in open() is let go by a writer that comes and goes.
                held = true;
                const uniqueFd writer(open(c.path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
            }
            result = load.get();
        });
        EXPECT_FALSE(held) << c.path << ": the load waited for a writer";
        EXPECT_EQ(result, -1) << c.path;
        EXPECT_EQ(printed.out, c.printed);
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
    int result = -1;
    const capturedOutput printed = captureOutput([&] { result = loadProgram(*rig.card, dir.file("big.x0")); });
    EXPECT_EQ(result, 0) << "written and verified";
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
        const capturedOutput printed = captureOutput([&] { result = loadProgram(*rig.card, path); });
        EXPECT_EQ(result, 0);
        EXPECT_EQ(printed.out, "");
        EXPECT_EQ(rig.model.dspWord(0x10), systemTestWords()[4]);
        EXPECT_TRUE(rig.model.dspProgramRunning());
    }
    {
        dspCardRig rig;
        int result = 0;
        const capturedOutput printed =
            captureOutput([&] { result = loadProgram(*rig.card, dir.file("missing.x0")); });
        EXPECT_EQ(result, -1);
        EXPECT_EQ(printed.out, "ERROR: unable to open file (" + dir.file("missing.x0") + ").\n");
        EXPECT_FALSE(rig.model.dspProgramRunning());
    }
    {
        // A port that never answers would read back the zeros of a program of zeros.
        simDspConfig dsp;
        dsp.hostPortStuck = true;
        dspCardRig rig(dsp);
        writeFile(path, tekProgram(0x40, {0, 0, 0}));
        int result = 0;
        const capturedOutput printed = captureOutput([&] { result = loadProgram(*rig.card, path); });
        EXPECT_EQ(result, -1);
        EXPECT_EQ(printed.out, "ERROR: DSP host port does not answer at address 0x00000040\n");
    }
    {
        // A memory bit that always reads 0 shows in the first word that has it set.
        simDspConfig dsp;
        dsp.stuckLow = 0x00000001;
        dspCardRig rig(dsp);
        writeFile(path, tekProgram(0x40, {0x10, 0x21, 0x30}));
        int result = 0;
        const capturedOutput printed = captureOutput([&] { result = loadProgram(*rig.card, path); });
        EXPECT_EQ(result, -2);
        EXPECT_EQ(printed.out, "ERROR: Verify failed at address 0x00000044 Wrote: 0x00000021 Read: 0x00000020\n");
        EXPECT_FALSE(rig.model.dspProgramRunning());
    }
}

// Each step reads a slice of the file, so the loop that steps it goes on between slices
// whatever the file's size; the verifying pass reads the file it opened, not whatever
// takes its name meanwhile, and what changes in it is found.
TEST(dspHexLoader, aProgramLoadsASliceAStepFromTheFileItOpened) {
    constexpr size_t wordsPerRecord = 30;
    std::vector<uint32_t> words(12000);
    for (size_t i = 0; i < words.size(); ++i) words[i] = static_cast<uint32_t>(i) * 0x9E3779B1u + 1;
    std::vector<uint32_t> otherWords = words;
    for (uint32_t& word : otherWords) word ^= 0xFFFF;
    const std::string text = tekProgram(0, words, wordsPerRecord);
    const std::string otherText = tekProgram(0, otherWords, wordsPerRecord);
    const size_t recordBytes = text.find('\n') + 1;
    const size_t slices = text.size() / dspProgramLoad::sliceBytes;
    ASSERT_GE(slices, 4u);
    // The first word a first step never reaches: a slice's records and one more.
    const size_t beyondFirstStep = (dspProgramLoad::sliceBytes / recordBytes + 2) * wordsPerRecord;
    tempDir dir;
    const std::string path = dir.file("SystemTest.x0");
    const std::string other = dir.file("other.x0");

    const struct {
        const char* name;
        void (*meanwhile)(const std::string& path, const std::string& other, const std::string& otherText);
        int result;
        std::string printed;
    } cases[] = {
        {"left alone", [](const std::string&, const std::string&, const std::string&) {}, 0, ""},
        {"another program renamed over it",
         [](const std::string& p, const std::string& o, const std::string&) {
             ASSERT_EQ(rename(o.c_str(), p.c_str()), 0);
         },
         0, ""},
        {"overwritten in place",
         [](const std::string& p, const std::string&, const std::string& t) {
             const uniqueFd file(open(p.c_str(), O_WRONLY | O_CLOEXEC));
             ASSERT_EQ(pwrite(file.get(), t.data(), t.size(), 0), static_cast<ssize_t>(t.size()));
         },
         -2, "ERROR: Verify failed at address 0x00000000 Wrote: 0x0000fffe Read: 0x00000001\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(path, text);
        writeFile(other, otherText);
        dspCardRig rig;
        rig.model.setDspWord(static_cast<uint32_t>(beyondFirstStep * 4), untouched);
        dspProgramLoad load(*rig.card);
        int result = 0;
        size_t steps = 0;
        const capturedOutput printed = captureOutput([&] {
            ASSERT_EQ(load.begin(path.c_str()), 0);
            ASSERT_EQ(load.step(), 1);
            ++steps;
            EXPECT_EQ(rig.model.dspWord(0), words[0]);
            EXPECT_EQ(rig.model.dspWord(static_cast<uint32_t>(beyondFirstStep * 4)), untouched);
            c.meanwhile(path, other, otherText);
            do {
                result = load.step();
                ++steps;
            } while (result == 1);
        });
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(printed.out, c.printed);
        EXPECT_EQ(rig.model.dspProgramRunning(), c.result == 0);
        if (c.result == 0) {
            EXPECT_GE(steps, 2 * slices) << "a writing and a verifying pass, a slice a step";
            EXPECT_EQ(rig.model.dspWord(static_cast<uint32_t>(words.size() - 1) * 4), words.back());
        }
    }
}
