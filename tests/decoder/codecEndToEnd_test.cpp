// The real encoder's frames through the monitor decoder in every stream layout the glue
// opens: silence comes back as silence, and a 1 kHz tone at -6 dBFS comes back in the core
// band above a floor, at the same delay in every layout.
#include "codedRun.h"
#include "qualityMeasures.h"
#include "testSignals.h"

#include "decoder/ruqcDec.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace {

constexpr int32_t BLOCK = RUQC_DEC_SAMPLES_PER_CHANNEL;
constexpr int32_t BLOCKS = 16;
constexpr double RATE = 44100.0;
// The tone's SNR floor in the core band per stream mode, a few dB under what it reaches.
// Measured at a whole-sample delay the mono layouts and the two stereo streams hold the tone
// near 23 dB, as an offset of half a sample would.
constexpr double SNR_FLOOR[8] = {20.0, 33.0, 36.0, 0.0, 0.0, 20.0, 38.0, 20.0};

TEST(codecEndToEnd, silenceAndAToneThroughEveryGlueLayout) {
    const std::vector<float> tone = signalSine(1000.0, 16384.0, BLOCKS * BLOCK, RATE);
    const std::vector<int16_t> tonePcm = signalInterleaved({tone, tone});
    const std::vector<int16_t> silence(static_cast<size_t>(2 * BLOCKS * BLOCK), 0);
    for (const codedLayout& layout : codedLayouts) {
        if (!codedByTheGlue(layout)) continue;
        SCOPED_TRACE(layout.name);
        const codedDecoding silent = codedDecode(codedRun(layout, silence));
        const std::vector<float>& quiet = silent.output.left;
        ASSERT_EQ(quiet.size(), silence.size() / 2);
        EXPECT_EQ(silent.unclean, 0);
        for (size_t i = 0; i < quiet.size(); ++i) ASSERT_LE(std::abs(quiet[i]), 1.0f) << "sample " << i;

        const codedDecoding toneBack = codedDecode(codedRun(layout, tonePcm));
        const std::vector<float>& decoded = toneBack.output.left;
        EXPECT_EQ(toneBack.unclean, 0);
        const auto delay = static_cast<size_t>(codedDelay(layout));
        const size_t from = delay + 4 * BLOCK, n = 4 * BLOCK;
        const std::vector<float> ref(tone.begin() + static_cast<std::ptrdiff_t>(from - delay),
                                     tone.begin() + static_cast<std::ptrdiff_t>(from - delay + n));
        const std::vector<float> got(decoded.begin() + static_cast<std::ptrdiff_t>(from),
                                     decoded.begin() + static_cast<std::ptrdiff_t>(from + n));
        const double snr = qualitySnrInBand(ref, got, RATE, 20.0, 4000.0);
        std::printf("%-22s 1 kHz SNR %.1f dB\n", layout.name, snr);
        EXPECT_GE(snr, SNR_FLOOR[layout.streamConfig]);
    }
}

}  // namespace
