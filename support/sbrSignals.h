// The SBR tests' signal set: silence, full-scale and quiet sines, noise, square waves and
// clicks, in segments of frames, with a second channel that copies, scales, differs or is silent.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

class sbrSignalSet {
public:
    explicit sbrSignalSet(uint32_t seed) : rng_(seed) {}
    // One frame of frameLength samples per channel, interleaved.
    const std::vector<float>& nextFrame(int32_t channels, int32_t frameLength);

private:
    struct channelSignal {
        int32_t kind = 0;
        float amplitude = 0.0f;
        double phase = 0.0;
        double step = 0.0;
    };
    float sample(channelSignal& s);
    void pickSegment();
    std::mt19937 rng_;
    channelSignal signal_[2];
    int32_t rightMode_ = 0;  // 0 copy, 1 scaled copy, 2 own signal, 3 silent
    int32_t framesLeft_ = 0;
    std::vector<float> frame_;
};
