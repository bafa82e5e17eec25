// Reads and converts a sound file for the card model's inputs.
#include "hardware/sim/simWavInput.h"

#include <samplerate.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

constexpr int cardRate = 44100;
constexpr double maxSeconds = 600.0;  // ten minutes are plenty for a loop
constexpr double fullScale = 8388608.0;
// libsndfile's code, beyond its public ones, for "File does not exist or is not a regular file".
constexpr int libsndfileBadFile = 7;

// Closes a libsndfile handle when dropped.
struct sndFileCloser {
    void operator()(SNDFILE* file) const { sf_close(file); }
};

// A sample at full scale or within it, in the file's own precision (every format libsndfile
// reads fits a double): a 64-bit file's finite sample beyond what a float holds would
// otherwise turn into an infinity, and the rate conversion would spread one over its
// neighbours.
float withinFullScale(double value) { return static_cast<float>(std::clamp(value, -1.0, 1.0)); }

// Clamped again before it is rounded: the rate conversion can overshoot full scale a little.
int32_t toSample24(float value) {
    const double scaled = std::clamp(static_cast<double>(value) * fullScale, -fullScale, fullScale - 1.0);
    return static_cast<int32_t>(std::lround(scaled));
}

// The samples that are no number (NaN) or infinite a file holds: no level stands for them,
// so such a file is refused, named with how many there are and where the first lies.
struct nonFiniteSamples {
    long count = 0;
    sf_count_t firstFrame = 0;

    void check(double value, sf_count_t frame) {
        if (std::isfinite(value)) return;
        if (count++ == 0) firstFrame = frame;
    }
    std::string why(int rate) const {
        char at[32];
        std::snprintf(at, sizeof at, "%.3f", static_cast<double>(firstFrame) / rate);
        return std::to_string(count) + (count == 1 ? " sample" : " samples") + " NaN or infinite, the first at " + at +
               " s; the card's inputs take finite samples";
    }
};

// At most the file's first ten minutes, as interleaved left, right samples at its own
// rate, each checked and brought within full scale as a double; read a stretch at a time,
// so that only the card's two channels are kept whole.
bool readStereo(SNDFILE* file, const SF_INFO& info, std::vector<float>& stereo, std::string& error) {
    constexpr sf_count_t stretchFrames = 65536;
    const sf_count_t frames = std::min<sf_count_t>(info.frames, static_cast<sf_count_t>(maxSeconds * info.samplerate));
    const auto channels = static_cast<size_t>(info.channels);
    std::vector<double> stretch(static_cast<size_t>(stretchFrames) * channels);
    stereo.reserve(static_cast<size_t>(std::max<sf_count_t>(frames, 0)) * 2);
    nonFiniteSamples nonFinite;
    sf_count_t done = 0;
    while (done < frames) {
        const sf_count_t got = sf_readf_double(file, stretch.data(), std::min(stretchFrames, frames - done));
        if (got <= 0) break;
        for (size_t f = 0; f < static_cast<size_t>(got); ++f) {
            const double* frame = &stretch[f * channels];
            for (size_t c = 0; c < channels; ++c) nonFinite.check(frame[c], done + static_cast<sf_count_t>(f));
            stereo.push_back(withinFullScale(frame[0]));
            stereo.push_back(withinFullScale(frame[channels - 1]));
        }
        done += got;
    }
    if (done == 0) {
        error = "no audio";
        return false;
    }
    if (nonFinite.count > 0) {
        error = nonFinite.why(info.samplerate);
        return false;
    }
    return true;
}

// Converts interleaved stereo frames from rate to the card's rate.
bool convertRate(std::vector<float>& stereo, int rate, std::string& error) {
    const double ratio = static_cast<double>(cardRate) / rate;
    const size_t frames = stereo.size() / 2;
    std::vector<float> converted(static_cast<size_t>(std::ceil(static_cast<double>(frames) * ratio)) * 2 + 2);
    SRC_DATA data{};
    data.data_in = stereo.data();
    data.input_frames = static_cast<long>(frames);
    data.data_out = converted.data();
    data.output_frames = static_cast<long>(converted.size() / 2);
    data.src_ratio = ratio;
    const int result = src_simple(&data, SRC_SINC_MEDIUM_QUALITY, 2);
    if (result != 0) {
        error = std::string("cannot convert its rate of ") + std::to_string(rate) + " Hz: " + src_strerror(result);
        return false;
    }
    converted.resize(static_cast<size_t>(data.output_frames_gen) * 2);
    stereo.swap(converted);
    return true;
}

// libsndfile's reason for the file it just refused, which is known to exist and to be
// readable. Its text for a file that is no regular one also stands for a decoder (the MPEG
// one) that gave up on the content its start looked like, and is then named as that.
std::string whyUnreadable() {
    const int code = sf_error(nullptr);
    if (code == libsndfileBadFile) return "its start looks like a format libsndfile knows, but the decoder found no audio";
    std::string reason = sf_strerror(nullptr);
    while (!reason.empty() && (reason.back() == '.' || reason.back() == ' ')) reason.pop_back();
    return reason;
}

}  // namespace

bool readSimWavInput(const std::string& path, std::vector<int32_t>& interleaved, std::string& error) {
    interleaved.clear();
    const std::string named = path + ": ";
    // Only a regular file: a pipe or a device would hold the card's caller for ever.
    struct stat about {};
    if (stat(path.c_str(), &about) != 0) {
        error = named + (errno == ENOENT ? std::string("no such file") : std::strerror(errno));
        return false;
    }
    if (S_ISDIR(about.st_mode)) {
        error = named + "a folder, not a sound file";
        return false;
    }
    if (!S_ISREG(about.st_mode)) {
        error = named + "not a regular file";
        return false;
    }
    if (access(path.c_str(), R_OK) != 0) {
        error = named + std::strerror(errno);
        return false;
    }
    SF_INFO info{};
    std::unique_ptr<SNDFILE, sndFileCloser> file(sf_open(path.c_str(), SFM_READ, &info));
    if (!file) {
        error = named + "not a sound file libsndfile can read (" + whyUnreadable() + ")";
        return false;
    }
    if (info.channels > 2) {
        error = named + std::to_string(info.channels) +
                " channels; the card's inputs are stereo: give a mono or stereo file";
        return false;
    }
    if (info.samplerate <= 0 || info.channels < 1) {
        error = named + "no sample rate or channels";
        return false;
    }
    std::vector<float> stereo;
    if (!readStereo(file.get(), info, stereo, error)) {
        error = named + error;
        return false;
    }
    if (info.samplerate != cardRate && !convertRate(stereo, info.samplerate, error)) {
        error = named + error;
        return false;
    }
    if (stereo.empty()) {
        error = named + "no audio";
        return false;
    }
    interleaved.reserve(stereo.size());
    for (float v : stereo) interleaved.push_back(toSample24(v));
    return true;
}
