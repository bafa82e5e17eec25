// The test exciter's decoded programme: the real encoder's frames of a two-stream layout,
// handed over as the exciter joins them (each stream in PDUs of its own, one stream
// beginning later), are paired by packet number across the numbers' wrap and decoded
// exactly as the monitor decoder decodes those pairs directly, the card's left channel
// first; the WAV file can be read whole while the exciter still writes it.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "codedRun.h"
#include "exciterProgramme.h"
#include "tempDir.h"
#include "testSignals.h"
#include "wavFiles.h"

namespace {

constexpr int32_t block = RUQC_DEC_SAMPLES_PER_CHANNEL;
constexpr size_t blocks = 80;    // past the 64 packet numbers
constexpr size_t pduFrames = 8;  // frames joined per PDU

struct decoderCloser {
    void operator()(ruqcDec_t* decoder) const { ruqcDecClose(&decoder); }
};

// The pairs from block `from` on, decoded directly, interleaved left (the coder's second
// channel) then right.
std::vector<int16_t> decodedDirectly(const std::vector<codedBlock>& coded, size_t from) {
    std::unique_ptr<ruqcDec_t, decoderCloser> decoder(ruqcDecOpen(1, 1, 0, 5));
    std::vector<int16_t> out(RUQC_DEC_OUT_SAMPLES), interleaved;
    for (size_t b = from; b < coded.size(); ++b) {
        const codedBlock& c = coded[b];
        ruqcDecDecode(decoder.get(), c.stream[0].data(), static_cast<uint16_t>(c.stream[0].size()), 1,
                      c.stream[1].data(), static_cast<uint16_t>(c.stream[1].size()), 1, out.data());
        for (int32_t i = 0; i < block; ++i) {
            interleaved.push_back(out[static_cast<size_t>(block + i)]);
            interleaved.push_back(out[static_cast<size_t>(i)]);
        }
    }
    return interleaved;
}

TEST(exciterProgramme, pairsTwoStreamsByPacketNumberAndDecodesThemAsTheMonitorDecoderDoes) {
    const codedLayout& layout = codedLayouts[3];  // a mono core under a stereo enhancement
    ASSERT_STREQ(layout.name, "monoPlusStereo");
    const int32_t samples = static_cast<int32_t>(blocks) * block;
    const std::vector<int16_t> pcm =
        signalInterleaved({signalSine(440.0, 8000.0, samples, 44100.0), signalSine(1000.0, 8000.0, samples, 44100.0)});
    const std::vector<codedBlock> coded = codedRun(layout, pcm);
    ASSERT_EQ(coded.size(), blocks);

    struct startCase {
        size_t first[2];  // the first block each stream's frames are seen from
    };
    for (const startCase& c : {startCase{{0, 3}}, startCase{{5, 0}}}) {
        SCOPED_TRACE(testing::Message() << "core from " << c.first[0] << ", enhanced from " << c.first[1]);
        tempDir dir;
        std::string error;
        std::optional<exciterProgramme> programme = exciterProgramme::create(dir.file("decoded.wav"), &error);
        ASSERT_TRUE(programme) << error;
        programme->restart(2);
        for (size_t pdu = 0; pdu < blocks; pdu += pduFrames) {
            for (size_t stream = 0; stream < 2; ++stream) {
                for (size_t b = std::max(pdu, c.first[stream]); b < pdu + pduFrames; ++b) {
                    const transportReassembler::frame frame{static_cast<uint32_t>(b % 64), coded[b].stream[stream]};
                    ASSERT_EQ(programme->take(stream, frame), "");
                }
            }
        }
        const size_t paired = std::max(c.first[0], c.first[1]);
        EXPECT_EQ(programme->decodedFrames(), blocks - paired);

        std::vector<int16_t> written;
        ASSERT_TRUE(readStereoWav(dir.file("decoded.wav"), &written, &error)) << error;
        EXPECT_TRUE(written == decodedDirectly(coded, paired));
    }
}

TEST(exciterProgramme, aFrameOfAStreamTheModeDoesNotCarryIsReported) {
    tempDir dir;
    std::string error;
    std::optional<exciterProgramme> programme = exciterProgramme::create(dir.file("decoded.wav"), &error);
    ASSERT_TRUE(programme) << error;
    programme->restart(1);
    EXPECT_EQ(programme->take(1, {0, {1, 2, 3}}), "a frame of stream 1, which the mode does not carry");
    EXPECT_FALSE(exciterProgramme::create(dir.file("no/such/dir.wav"), &error));
    EXPECT_NE(error.find("cannot write"), std::string::npos) << error;
}

}  // namespace
