// The SBR tests' signal set; see the header.
#include "sbrSignals.h"

#include <cmath>

namespace {
// Produces pseudo-random test audio in segments: nextFrame calls pickSegment when the frame count
// has run out, then builds an interleaved frame from sample. One generator serves the segment
// choices, the noise and the clicks, so the order of calls decides the signal. The returned frame
// is a member that the next call overwrites.
constexpr double TWO_PI = 6.283185307179586;
constexpr int32_t KINDS = 6;  // silence, sine, noise, square, clicks, sine with noise
}

void sbrSignalSet::pickSegment() {
    const float amplitudes[] = {1.0f, 0.25f, 0.001f};
    for (channelSignal& s : signal_) {
        s.kind = static_cast<int32_t>(rng_() % KINDS);
        s.amplitude = amplitudes[rng_() % 3];
        // Phase advance in radians per sample for 200 to 20199 Hz; 200 Hz gives about 0.0285.
        s.step = TWO_PI * (200.0 + static_cast<double>(rng_() % 20000)) / 44100.0;
    }
    rightMode_ = static_cast<int32_t>(rng_() % 4);
    framesLeft_ = 1 + static_cast<int32_t>(rng_() % 8);
}

float sbrSignalSet::sample(channelSignal& s) {
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    s.phase += s.step;
    // One subtraction is enough, as a step stays below half a turn.
    if (s.phase > TWO_PI) s.phase -= TWO_PI;
    switch (s.kind) {
        case 1: return s.amplitude * static_cast<float>(std::sin(s.phase));
        case 2: return s.amplitude * noise(rng_);
        case 3: return s.phase < TWO_PI / 2 ? s.amplitude : -s.amplitude;
        case 4: return rng_() % 3000 == 0 ? s.amplitude : 0.0f;
        case 5: return s.amplitude * (0.7f * static_cast<float>(std::sin(s.phase)) + 0.3f * noise(rng_));
        default: return 0.0f;
    }
}

const std::vector<float>& sbrSignalSet::nextFrame(int32_t channels, int32_t frameLength) {
    // The count is tested before it drops and pickSegment then sets it anew, so a draw of 3 gives
    // a segment of four frames.
    if (framesLeft_-- <= 0) pickSegment();
    frame_.assign(static_cast<std::size_t>(channels * frameLength), 0.0f);
    for (int32_t n = 0; n < frameLength; ++n) {
        const float left = sample(signal_[0]);
        frame_[static_cast<std::size_t>(n * channels)] = left;
        if (channels < 2) continue;
        float right = 0.0f;
        if (rightMode_ == 0) right = left;
        if (rightMode_ == 1) right = 0.5f * left;
        // The second channel's phase moves only in this mode.
        if (rightMode_ == 2) right = sample(signal_[1]);
        frame_[static_cast<std::size_t>(n * channels + 1)] = right;
    }
    return frame_;
}
