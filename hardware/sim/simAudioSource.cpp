// Sample generation of the simulated card's inputs.
#include "hardware/sim/simAudioSource.h"

#include "hardware/sim/simMixSignal.h"
#include "hardware/sim/simWavInput.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace {

// Computes what an input hears as a pure function of the stream position, so the same position
// gives the same samples however often it is asked for. configure must run first: it works out the
// amplitude, the tone table or the WAV data that sample then only reads.
constexpr double fullScale = 8388607.0;  // largest 24-bit sample
constexpr uint32_t captureRate = 44100;

int32_t toneAt(double amplitude, double hz, uint32_t position) {
    return static_cast<int32_t>(std::lround(amplitude * std::sin(2.0 * M_PI * hz * position / captureRate)));
}

// Moves bit 23 into the sign bit and back: 0x800000 becomes -8388608, 0x7FFFFF stays 8388607.
int32_t signExtend24(uint32_t value) {
    return static_cast<int32_t>((value & 0xFFFFFFu) << 8) >> 8;
}

}  // namespace

bool simAudioSource::configure(const simSourceConfig& config, std::string& error) {
    config_ = config;
    wav_.clear();
    toneAmplitude_ = fullScale * std::pow(10.0, config.toneDbfs / 20.0);
    tonePeriod_.clear();
    const double hz = std::abs(config.toneHz);
    if (config.kind == simSourceKind::tone && hz == std::floor(hz) && hz > 0.0 && hz < captureRate) {
        // The shortest whole-sample period: 1000 Hz shares a divisor of 100 with 44100, so 441
        // samples hold exactly 10 cycles and the table repeats without a seam.
        const uint32_t period = captureRate / std::gcd(static_cast<uint32_t>(hz), captureRate);
        tonePeriod_.resize(period);
        for (uint32_t k = 0; k < period; ++k) tonePeriod_[k] = toneAt(toneAmplitude_, config.toneHz, k);
    }
    if (config.kind != simSourceKind::wavFile) return true;

    if (readSimWavInput(config.wavPath, wav_, error)) return true;
    // Falling back to silence keeps sample away from wav_, whose length it divides by.
    config_.kind = simSourceKind::silence;
    return false;
}

int32_t simAudioSource::rampLeft(uint32_t position) { return signExtend24(position); }
int32_t simAudioSource::rampRight(uint32_t position) { return signExtend24(~position); }
// Position 0x123456 gives 0x345600 here and 0x123400 on the right, so the upper 16 bits read
// 0x3456 and 0x1234.
int32_t simAudioSource::wordsLeft(uint32_t position) { return signExtend24(position << 8); }
int32_t simAudioSource::wordsRight(uint32_t position) { return signExtend24(position & 0xFFFF00u); }

void simAudioSource::sample(uint32_t position, int32_t& left, int32_t& right) const {
    switch (config_.kind) {
    case simSourceKind::silence:
        left = right = 0;
        return;
    case simSourceKind::tone:
        // A tone without a table, such as 997.5 Hz, costs a sine per sample.
        left = right = tonePeriod_.empty() ? toneAt(toneAmplitude_, config_.toneHz, position)
                                           : tonePeriod_[position % tonePeriod_.size()];
        return;
    case simSourceKind::mix:
        simMixSample(position, toneAmplitude_, left, right);
        return;
    case simSourceKind::wavFile: {
        const size_t frame = position % (wav_.size() / 2);
        left = wav_[2 * frame];
        right = wav_[2 * frame + 1];
        return;
    }
    case simSourceKind::positionRamp:
        left = rampLeft(position);
        right = rampRight(position);
        return;
    case simSourceKind::positionWords:
        left = wordsLeft(position);
        right = wordsRight(position);
        return;
    }
}
