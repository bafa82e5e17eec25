// Sample generation of the simulated card's inputs.
#include "hardware/sim/simAudioSource.h"

#include "hardware/sim/simMixSignal.h"

#include <sndfile.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

constexpr double fullScale = 8388607.0;  // largest 24-bit sample

int32_t signExtend24(uint32_t value) {
    return static_cast<int32_t>((value & 0xFFFFFFu) << 8) >> 8;
}

// Closes a libsndfile handle when dropped.
struct sndFileCloser {
    void operator()(SNDFILE* file) const { sf_close(file); }
};

}  // namespace

bool simAudioSource::configure(const simSourceConfig& config, std::string& error) {
    config_ = config;
    wav_.clear();
    toneAmplitude_ = fullScale * std::pow(10.0, config.toneDbfs / 20.0);
    if (config.kind != simSourceKind::wavFile) return true;

    // Only a regular file: a pipe or a device would hold the card's caller for ever.
    struct stat about {};
    if (stat(config.wavPath.c_str(), &about) != 0 || !S_ISREG(about.st_mode)) {
        error = "cannot read " + config.wavPath + ": not a regular file";
        config_.kind = simSourceKind::silence;
        return false;
    }
    SF_INFO info{};
    std::unique_ptr<SNDFILE, sndFileCloser> file(sf_open(config.wavPath.c_str(), SFM_READ, &info));
    if (!file) {
        error = std::string("cannot read ") + config.wavPath + ": " + sf_strerror(nullptr);
        config_.kind = simSourceKind::silence;
        return false;
    }
    constexpr sf_count_t maxFrames = 44100 * 600;  // ten minutes are plenty for a loop
    const sf_count_t frames = std::min<sf_count_t>(info.frames, maxFrames);
    if (frames <= 0 || info.channels < 1) {
        error = config.wavPath + ": no audio";
        config_.kind = simSourceKind::silence;
        return false;
    }
    std::vector<int> raw(static_cast<size_t>(frames) * static_cast<size_t>(info.channels));
    const sf_count_t got = sf_readf_int(file.get(), raw.data(), frames);
    wav_.reserve(static_cast<size_t>(got) * 2);
    for (sf_count_t f = 0; f < got; ++f) {
        const size_t base = static_cast<size_t>(f) * static_cast<size_t>(info.channels);
        const int left = raw[base];
        const int right = info.channels > 1 ? raw[base + 1] : left;
        wav_.push_back(left >> 8);
        wav_.push_back(right >> 8);
    }
    if (wav_.empty()) {
        error = config.wavPath + ": no audio";
        config_.kind = simSourceKind::silence;
        return false;
    }
    return true;
}

int32_t simAudioSource::rampLeft(uint32_t position) { return signExtend24(position); }
int32_t simAudioSource::rampRight(uint32_t position) { return signExtend24(~position); }
int32_t simAudioSource::wordsLeft(uint32_t position) { return signExtend24(position << 8); }
int32_t simAudioSource::wordsRight(uint32_t position) { return signExtend24(position & 0xFFFF00u); }

void simAudioSource::sample(uint32_t position, int32_t& left, int32_t& right) const {
    switch (config_.kind) {
    case simSourceKind::silence:
        left = right = 0;
        return;
    case simSourceKind::tone: {
        const double phase = 2.0 * M_PI * config_.toneHz * position / 44100.0;
        left = right = static_cast<int32_t>(std::lround(toneAmplitude_ * std::sin(phase)));
        return;
    }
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
