// The test exciter's decoded programme on a disk that fills up: the WAV file that cannot
// be written is the exciter's own output fault, not a fault of the stream, and the file
// keeps a header that counts exactly the frames it holds.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "codedRun.h"
#include "exciterProgramme.h"
#include "fullDisk.h"
#include "sandbox.h"
#include "wavHeaderSizes.h"

namespace {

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
        EXPECT_EQ(programme->take(0, {{static_cast<uint32_t>(b), coded[b].stream[0]}}), "") << "block " << b;
    EXPECT_EQ(programme->decodedFrames(), static_cast<uint64_t>(blocks)) << "decoding goes on";
    EXPECT_NE(programme->outputFault().find("No space left on device"), std::string::npos) << programme->outputFault();

    const wavHeaderSizes s = wavHeaderSizesOf(disk.file("decoded.wav"));
    ASSERT_TRUE(s.dataFound);
    EXPECT_EQ(s.riffSaid, s.riffHeld);
    EXPECT_EQ(s.dataSaid, s.dataHeld);
    EXPECT_EQ(s.dataSaid, programme->writtenFrames() * 4);
    EXPECT_GT(programme->writtenFrames(), 0u);
    EXPECT_LT(programme->writtenFrames(), static_cast<uint64_t>(samples));
}

}  // namespace
