// The test exciter's decoded programme on a disk that fills up: the WAV file that cannot
// be written is the exciter's own output fault, not a fault of the stream, and the file
// keeps a header that counts exactly the frames it holds.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "codedRun.h"
#include "exciterProgramme.h"
#include "fullDisk.h"
#include "sandbox.h"

namespace {

uint32_t littleWord(const std::vector<uint8_t>& bytes, size_t at) {
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
}

// The RIFF header's sizes against the file's bytes: what the header says the file and its
// "data" chunk hold, and what they do hold.
struct wavSizes {
    uint32_t riffSaid = 0, riffHeld = 0, dataSaid = 0, dataHeld = 0;
    bool dataFound = false;
};

wavSizes sizesOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    wavSizes s;
    if (bytes.size() < 12) return s;
    s.riffSaid = littleWord(bytes, 4);
    s.riffHeld = static_cast<uint32_t>(bytes.size() - 8);
    for (size_t at = 12; at + 8 <= bytes.size(); at += 8 + littleWord(bytes, at + 4)) {
        if (std::string(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at) + 4) != "data")
            continue;
        s.dataFound = true;
        s.dataSaid = littleWord(bytes, at + 4);
        s.dataHeld = static_cast<uint32_t>(bytes.size() - at - 8);
        break;
    }
    return s;
}

TEST(exciterProgramme, aWavFileTheDiskCannotTakeIsTheExcitersOwnFaultUnderATrueHeader) {
    QM_REQUIRE_SANDBOX();
    constexpr int32_t blocks = 8;  // 64 KB decoded, on a disk of 16 KB
    const codedLayout& layout = codedLayouts[2];
    ASSERT_STREQ(layout.name, "stereo");
    const int32_t samples = blocks * RUQC_DEC_SAMPLES_PER_CHANNEL;
    const std::vector<codedBlock> coded = codedRun(
        layout, signalInterleaved({signalSine(440.0, 8000.0, samples, 44100.0), signalSine(1000.0, 8000.0, samples, 44100.0)}));
    ASSERT_EQ(coded.size(), static_cast<size_t>(blocks));

    fullDisk disk(4 * 4096);
    ASSERT_TRUE(disk.mounted());
    std::string error;
    std::optional<exciterProgramme> programme = exciterProgramme::create(disk.file("decoded.wav"), &error);
    ASSERT_TRUE(programme) << error;
    programme->restart(1, 1);
    for (size_t b = 0; b < coded.size(); ++b)
        EXPECT_EQ(programme->take(0, {static_cast<uint32_t>(b), coded[b].stream[0]}), "") << "block " << b;
    EXPECT_EQ(programme->decodedFrames(), static_cast<uint64_t>(blocks)) << "decoding goes on";
    EXPECT_NE(programme->outputFault().find("No space left on device"), std::string::npos) << programme->outputFault();

    const wavSizes s = sizesOf(disk.file("decoded.wav"));
    ASSERT_TRUE(s.dataFound);
    EXPECT_EQ(s.riffSaid, s.riffHeld);
    EXPECT_EQ(s.dataSaid, s.dataHeld);
    EXPECT_EQ(s.dataSaid, programme->writtenFrames() * 4);
    EXPECT_GT(programme->writtenFrames(), 0u);
    EXPECT_LT(programme->writtenFrames(), static_cast<uint64_t>(samples));
}

}  // namespace
