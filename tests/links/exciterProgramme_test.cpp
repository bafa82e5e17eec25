// The test exciter's decoded programme: the real encoder's frames of a two-stream layout,
// handed over as the exciter joins them (each stream in PDUs of its own, one stream
// beginning later), are paired by packet number across the numbers' wrap and decoded
// exactly as the monitor decoder decodes those pairs directly, the card's left channel
// first, also when one stream trails the other by more than half the packet numbers, as
// the two-stream service modes send them; the WAV file can be read whole while the exciter
// still writes it.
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

// The pairs from block `from` up to `to` (0: the end), decoded directly, interleaved left
// (the coder's second channel) then right.
std::vector<int16_t> decodedDirectly(const std::vector<codedBlock>& coded, size_t from, size_t to = 0) {
    std::unique_ptr<ruqcDec_t, decoderCloser> decoder(ruqcDecOpen(1, 1, 0, 5));
    std::vector<int16_t> out(RUQC_DEC_OUT_SAMPLES), interleaved;
    for (size_t b = from; b < (to ? to : coded.size()); ++b) {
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

// The real encoder's frames of a mono core under a stereo enhancement: two tones.
std::vector<codedBlock> codedTones(size_t frames) {
    const codedLayout& layout = codedLayouts[3];
    EXPECT_STREQ(layout.name, "monoPlusStereo");
    const int32_t samples = static_cast<int32_t>(frames) * block;
    return codedRun(layout, signalInterleaved({signalSine(440.0, 8000.0, samples, 44100.0),
                                               signalSine(1000.0, 8000.0, samples, 44100.0)}));
}

TEST(exciterProgramme, pairsTwoStreamsByPacketNumberAndDecodesThemAsTheMonitorDecoderDoes) {
    const std::vector<codedBlock> coded = codedTones(blocks);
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
        programme->restart(2, 1);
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

// As MP5, MP6 and MA1 send them, the leading core comes 4 frames a PDU and the enhanced
// stream 32 frames a PDU, each PDU once the core has gone 32 frames past its last frame;
// in MA3 the core is held back and the roles turn. The stream began at frame 36 of the
// leading stream, so the first trailing PDU's partners never came, but its numbers come
// again 64 frames on: a trailing frame pairs only with a partner sent before it.
TEST(exciterProgramme, aStreamTrailingByMoreThanHalfThePacketNumbersPairsWithItsOwnFrames) {
    constexpr size_t frames = 160, firstSeen = 36, leadPdu = 4, trailPdu = 32;
    const std::vector<codedBlock> coded = codedTones(frames);
    ASSERT_EQ(coded.size(), frames);
    for (size_t trailing : {1u, 0u}) {
        SCOPED_TRACE(testing::Message() << "trailing stream " << trailing);
        tempDir dir;
        std::string error;
        std::optional<exciterProgramme> programme = exciterProgramme::create(dir.file("decoded.wav"), &error);
        ASSERT_TRUE(programme) << error;
        programme->restart(2, trailing);
        const size_t leading = 1 - trailing;
        const auto frameOf = [&](size_t stream, size_t f) {
            return transportReassembler::frame{static_cast<uint32_t>(f % 64), coded[f].stream[stream]};
        };
        size_t trailed = 0;  // trailing frames sent so far
        for (size_t f = firstSeen; f < frames; f += leadPdu) {
            for (size_t g = f; g < f + leadPdu; ++g) ASSERT_EQ(programme->take(leading, frameOf(leading, g)), "");
            for (; trailed + 2 * trailPdu <= f + leadPdu; trailed += trailPdu) {
                for (size_t g = trailed; g < trailed + trailPdu; ++g)
                    ASSERT_EQ(programme->take(trailing, frameOf(trailing, g)), "");
            }
        }
        EXPECT_EQ(programme->decodedFrames(), trailed - firstSeen);
        std::vector<int16_t> written;
        ASSERT_TRUE(readStereoWav(dir.file("decoded.wav"), &written, &error)) << error;
        EXPECT_TRUE(written == decodedDirectly(coded, firstSeen, trailed)) << "a frame paired with another's partner";
        EXPECT_EQ(programme->uncleanFrames(), 0u);
    }
}

TEST(exciterProgramme, aFrameOfAStreamTheModeDoesNotCarryIsReported) {
    tempDir dir;
    std::string error;
    std::optional<exciterProgramme> programme = exciterProgramme::create(dir.file("decoded.wav"), &error);
    ASSERT_TRUE(programme) << error;
    programme->restart(1, 1);
    EXPECT_EQ(programme->take(1, {0, {1, 2, 3}}), "a frame of stream 1, which the mode does not carry");
    EXPECT_FALSE(exciterProgramme::create(dir.file("no/such/dir.wav"), &error));
    EXPECT_NE(error.find("cannot write"), std::string::npos) << error;
}

}  // namespace
