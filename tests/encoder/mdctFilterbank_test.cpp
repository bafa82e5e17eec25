// The fast MDCT against the ISO formula for every window sequence, alias cancellation
// through every legal sequence transition, and where a pure tone lands.
#include "encoder/filterbank/mdctFilterbank.h"

#include "codecTables/codecWindowData.h"
#include "isoMdct.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace {

const double pi = 3.14159265358979323846;

// The analysis and synthesis window of a sequence, built from the window table.
std::vector<double> windowOf(int32_t sequence) {
    // A short sequence is described by one 256-sample window; the callers place its eight copies
    // themselves.
    if (sequence == EIGHT_SHORT) {
        std::vector<double> w(256);
        for (int32_t n = 0; n < 128; ++n) {
            w[static_cast<size_t>(n)] = shortSineWindow[n];
            w[static_cast<size_t>(255 - n)] = shortSineWindow[n];
        }
        return w;
    }
    std::vector<double> w(2048);
    for (int32_t n = 0; n < 1024; ++n) {
        w[static_cast<size_t>(n)] = longWindowShape1[n];
        w[static_cast<size_t>(2047 - n)] = longWindowShape1[n];
    }
    // The short-side half: 448 ones, the short slope, 448 zeros (mirrored for LONG_STOP).
    std::vector<double> shortSide(1024, 0.0);
    std::fill(shortSide.begin(), shortSide.begin() + 448, 1.0);
    // The slope falls here, so the table is read backwards: position 448 takes entry 127 and
    // position 575 takes entry 0. The 448 positions after it keep the zeros they were constructed
    // with.
    for (int32_t n = 0; n < 128; ++n) {
        shortSide[static_cast<size_t>(448 + n)] = shortSineWindow[127 - n];
    }
    // LONG_START keeps the long rising half and replaces the falling one. LONG_STOP does the
    // reverse, and its reverse iterators turn the half into zeros, a rising slope and ones.
    if (sequence == LONG_START) {
        std::copy(shortSide.begin(), shortSide.end(), w.begin() + 1024);
    } else if (sequence == LONG_STOP) {
        std::copy(shortSide.rbegin(), shortSide.rend(), w.begin());
    }
    return w;
}

// The fixed seed gives the same samples on each run, so a failing tolerance can be reproduced.
std::vector<float> noise(size_t n, uint32_t seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> x(n);
    for (float& v : x) {
        v = dist(gen);
    }
    return x;
}

TEST(MdctFilterbank, HalfOfTheIsoTransformForEverySequence) {
    for (int32_t sequence : {ONLY_LONG, LONG_START, EIGHT_SHORT, LONG_STOP}) {
        SCOPED_TRACE(sequence);
        const std::vector<double> w = windowOf(sequence);
        const std::vector<float> x = noise(w.size(), 7u + static_cast<uint32_t>(sequence));
        std::vector<double> z(w.size());
        for (size_t n = 0; n < w.size(); ++n) {
            z[n] = w[n] * x[n];
        }
        // The reference gets samples that are already windowed, whereas mdctTransform below gets
        // the raw ones and applies the window of the sequence itself.
        const std::vector<double> iso = isoForwardMdct(z);
        std::vector<float> spectrum(1024, 0.0f);
        EXPECT_EQ(0, mdctTransform(x.data(), spectrum.data(), sequence));
        double peak = 0.0;
        double worst = 0.0;
        for (size_t k = 0; k < iso.size(); ++k) {
            peak = std::max(peak, std::fabs(iso[k]));
            // The fast transform yields half the ISO value, hence the factor of 2. The error is
            // judged against the largest coefficient because single bins of a noise spectrum can
            // lie close to zero, where a relative error per bin would mean little.
            worst = std::max(worst, std::fabs(2.0 * spectrum[k] - iso[k]));
        }
        EXPECT_LT(worst, 1e-5 * peak);
    }
}

TEST(MdctFilterbank, UnknownSequenceLeavesSpectrumUntouched) {
    const std::vector<float> x = noise(2048, 1);
    for (int32_t sequence : {-1, 4}) {
        // The return value is 0 here just as for a known sequence, so the 3.5 fill is what proves
        // that no coefficient was written.
        std::vector<float> spectrum(1024, 3.5f);
        EXPECT_EQ(0, mdctTransform(x.data(), spectrum.data(), sequence));
        EXPECT_TRUE(std::all_of(spectrum.begin(), spectrum.end(), [](float v) { return v == 3.5f; }));
    }
}

// Analysis with the fast transform, synthesis with the ISO inverse and the same windows,
// overlap-add with a hop of 1024: every legal transition must cancel its aliasing.
TEST(MdctFilterbank, AliasCancellationThroughEveryTransition) {
    // The order contains all seven legal pairs of neighbours, including LONG_STOP followed
    // directly by LONG_START. Removing or swapping an entry can drop a pair or create an illegal
    // one whose slopes do not match.
    const std::vector<int32_t> sequences = {ONLY_LONG,   ONLY_LONG, LONG_START, EIGHT_SHORT,
                                            EIGHT_SHORT, LONG_STOP, LONG_START, EIGHT_SHORT,
                                            LONG_STOP,   ONLY_LONG, ONLY_LONG};
    const size_t frames = sequences.size();
    // Frames advance by 1024 but span 2048 samples, so 11 frames need 12 blocks of input.
    const std::vector<float> x = noise(1024 * (frames + 1), 99);
    std::vector<double> out(x.size(), 0.0);
    for (size_t f = 0; f < frames; ++f) {
        const float* frame = x.data() + 1024 * f;
        const int32_t sequence = sequences[f];
        const std::vector<double> w = windowOf(sequence);
        const size_t windows = sequence == EIGHT_SHORT ? 8 : 1;
        for (size_t s = 0; s < windows; ++s) {
            // The eight short windows start at 448, 576 and so on up to 1344, and the last one
            // ends at 1600. That leaves 448 samples on either side, matching the flat and zero
            // parts of the start and stop windows.
            const size_t offset = sequence == EIGHT_SHORT ? 448 + 128 * s : 0;
            std::vector<float> spectrum(1024, 0.0f);
            mdctTransform(frame + offset, spectrum.data(), sequence);
            std::vector<double> spec(w.size() / 2);
            for (size_t k = 0; k < spec.size(); ++k) {
                // Doubling undoes the half scale of the fast transform, so that the ISO inverse
                // sees its own scale.
                spec[k] = 2.0 * spectrum[k];
            }
            const std::vector<double> y = isoInverseMdct(spec);
            for (size_t n = 0; n < y.size(); ++n) {
                // The window is applied a second time after the inverse. Aliasing cancels only
                // when the squared slopes of overlapping windows add up to one, so analysis and
                // synthesis must share the same window.
                out[1024 * f + offset + n] += w[n] * y[n];
            }
        }
    }
    // Samples 1024 .. 1024 * frames are covered by two frames each.
    double signal = 0.0;
    double error = 0.0;
    // The first and last 1024 samples are left out, because they have no overlapping partner and
    // keep their aliasing.
    for (size_t n = 1024; n < 1024 * frames; ++n) {
        signal += static_cast<double>(x[n]) * x[n];
        error += (out[n] - x[n]) * (out[n] - x[n]);
    }
    // A ratio of 100 dB means the error energy is below 1e-10 of the signal energy, or about 1e-5
    // in amplitude.
    EXPECT_GT(10.0 * std::log10(signal / error), 100.0);
}

TEST(MdctFilterbank, ToneAtBinCentrePeaksAtItsBin) {
    for (int32_t sequence : {ONLY_LONG, LONG_START, EIGHT_SHORT, LONG_STOP}) {
        const int32_t length = sequence == EIGHT_SHORT ? 256 : 2048;
        for (int32_t bin : {0, 5, length / 4, length / 2 - 1}) {
            SCOPED_TRACE(testing::Message() << "sequence " << sequence << " bin " << bin);
            std::vector<float> x(static_cast<size_t>(length));
            for (int32_t n = 0; n < length; ++n) {
                // The offset length / 4 + 0.5 is the phase term of the MDCT kernel, so the tone is
                // the basis function of its bin. With another phase the largest coefficient could
                // land in a neighbouring bin.
                x[static_cast<size_t>(n)] =
                    static_cast<float>(std::cos(2.0 * pi / length * (n + length / 4.0 + 0.5) * (bin + 0.5)));
            }
            std::vector<float> spectrum(1024, 0.0f);
            mdctTransform(x.data(), spectrum.data(), sequence);
            const auto end = spectrum.begin() + length / 2;
            // Magnitudes are compared because the peak coefficient may be negative. The search
            // stops at length / 2, which for a short window is the 128 coefficients it produces.
            const auto peak = std::max_element(spectrum.begin(), end,
                                               [](float a, float b) { return std::fabs(a) < std::fabs(b); });
            EXPECT_EQ(bin, peak - spectrum.begin());
        }
    }
}

}  // namespace
