// Ten minutes of mixed programme (12920 frames) through the core coder at the ends of
// each budget range and in the two-stream layouts: the reservoir stays within its size,
// no frame is refused, every frame reads back, and over any run of N frames the bytes add
// up to at most N frames' worth plus the reservoir.
#include "coreEncRig.h"
#include "longRuns.h"
#include "testSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int32_t SEGMENT_FRAMES = 40;

// One segment of the programme: which kind of material, at which level, for both channels.
stereoSignal programmeSegment(int32_t index) {
    const int32_t n = SEGMENT_FRAMES * 1024;
    const double level = 32767.0 * std::pow(10.0, -double(index % 5) * 9.0 / 20.0);
    const auto seed = static_cast<uint32_t>(index);
    switch (index % 9) {
        case 0: return signalPanned(signalPinkNoise(seed, level, n), -0.4);
        case 1: return {signalChord({262.0, 330.0, 392.0, 523.0}, level / 4, n, 22050.0),
                        signalChord({196.0, 294.0, 440.0}, level / 3, n, 22050.0)};
        case 2: return signalPanned(signalLogSweep(50.0, 10000.0, level, n, 22050.0), 0.7);
        case 3: return {signalWhiteNoise(seed, level, n), signalWhiteNoise(seed + 1000, level / 2, n)};
        case 4: return signalPanned(signalClickTrain(level, 1500 + 97 * (index % 7), n), 0.0);
        case 5: return {signalSine(1000.0, level / 2, n, 22050.0), signalSquare(level / 2, 64, n)};
        case 6: return {signalSilence(n), signalSilence(n)};
        case 7: return {signalSquare(32767.0, 40, n), signalWhiteNoise(seed, 32767.0, n)};
        default: return {signalWhiteNoise(seed, 1.0, n), signalSilence(n)};
    }
}

}  // namespace

TEST(CoreEncReservoir, TenMinutesOfMixedProgrammeKeepTheReservoirInvariants) {
    struct layoutCase {
        const char* name;
        int32_t streams, channels1, bytes1, channels2, bytes2;
    };
    const layoutCase cases[] = {
        {"mono 47", 1, 1, 47, 0, 0},           {"mono 371", 1, 1, 371, 0, 0},
        {"stereo 93", 1, 2, 93, 0, 0},         {"stereo 562", 1, 2, 562, 0, 0},
        {"stereo 278 + stereo 279", 2, 2, 278, 2, 279},
        {"mono 134 + stereo 423", 2, 1, 134, 2, 423},
    };
    // The sanitizer trees check the memory of the same paths; a sixteenth of the run does.
    const auto frames = static_cast<int32_t>(underSanitizer() ? 12920 / 16 : 12920);
    for (const layoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        coreEncRig rig(coreEncRigStreams(c.streams, c.channels1, c.bytes1, c.channels2, c.bytes2));
        ASSERT_EQ(rig.openResult, 0);
        // Per stream: the running sum of (bytes - frame bytes), its smallest value so far,
        // and the largest rise over any run of frames.
        int64_t excess[2] = {}, lowest[2] = {}, worstRun[2] = {};
        int32_t largestFrame[2] = {}, lowestFill[2] = {1 << 30, 1 << 30};
        stereoSignal segment;
        for (int32_t f = 0; f < frames; ++f) {
            if (f % SEGMENT_FRAMES == 0) segment = programmeSegment(f / SEGMENT_FRAMES);
            const int32_t at = f % SEGMENT_FRAMES * 1024;
            const std::vector<float> left(segment.left.begin() + at, segment.left.begin() + at + 1024);
            const std::vector<float> right(segment.right.begin() + at, segment.right.begin() + at + 1024);
            coreEncRigStream out[2];
            ASSERT_EQ(rig.frame(left, right, out), 0) << "frame " << f;
            for (int32_t s = 0; s < c.streams; ++s) {
                const bitBudget& budget = *rig.encoder->budget[s];
                ASSERT_TRUE(out[s].parsed) << "frame " << f << " stream " << s << ": " << out[s].parseError;
                ASSERT_EQ(8 * out[s].bytes, out[s].countedBits) << "frame " << f << " stream " << s;
                ASSERT_GE(budget.fill, 0) << "frame " << f << " stream " << s;
                ASSERT_LE(budget.fill, budget.reservoirSize) << "frame " << f << " stream " << s;
                excess[s] += out[s].bytes - budget.frameBits / 8;
                lowest[s] = std::min(lowest[s], excess[s]);
                worstRun[s] = std::max(worstRun[s], excess[s] - lowest[s]);
                largestFrame[s] = std::max(largestFrame[s], out[s].bytes);
                lowestFill[s] = std::min(lowestFill[s], budget.fill);
            }
        }
        for (int32_t s = 0; s < c.streams; ++s) {
            const bitBudget& budget = *rig.encoder->budget[s];
            EXPECT_LE(worstRun[s], budget.reservoirSize / 8) << "stream " << s;
            std::printf("%s, stream %d, %d frames: largest frame %d bytes, lowest fill %d of %d bits, "
                        "worst run above the average %lld of %d bytes, loop bound %u\n",
                        c.name, s + 1, frames, largestFrame[s], lowestFill[s], budget.reservoirSize,
                        static_cast<long long>(worstRun[s]), budget.reservoirSize / 8,
                        rig.encoder->rate[s]->loopBoundHits);
        }
    }
}
