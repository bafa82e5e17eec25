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

// Clamped before it is rounded: a float file's samples may lie far beyond full scale,
// where no integer holds them.
int32_t toSample24(float value) {
    const double scaled = std::clamp(static_cast<double>(value) * fullScale, -fullScale, fullScale - 1.0);
    return static_cast<int32_t>(std::lround(scaled));
}

// A float file can hold samples that are no number (NaN) or infinite: no level stands for
// them (the rate conversion would spread each over dozens of samples near full scale),
// so such a file is refused, named with how many there are and where the first lies.
bool allFinite(const float* samples, size_t count, int channels, int rate, std::string& error) {
    const auto nonFinite = [](float value) { return !std::isfinite(value); };
    const float* first = std::find_if(samples, samples + count, nonFinite);
    if (first == samples + count) return true;
    const long many = std::count_if(first, samples + count, nonFinite);
    char at[32];
    std::snprintf(at, sizeof at, "%.3f", static_cast<double>((first - samples) / channels) / rate);
    error = std::to_string(many) + (many == 1 ? " sample" : " samples") + " NaN or infinite, the first at " + at +
            " s; the card's inputs take finite samples";
    return false;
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
    const sf_count_t frames = std::min<sf_count_t>(info.frames, static_cast<sf_count_t>(maxSeconds * info.samplerate));
    std::vector<float> raw(static_cast<size_t>(std::max<sf_count_t>(frames, 0)) * static_cast<size_t>(info.channels));
    const sf_count_t got = frames > 0 ? sf_readf_float(file.get(), raw.data(), frames) : 0;
    if (got <= 0) {
        error = named + "no audio";
        return false;
    }
    if (!allFinite(raw.data(), static_cast<size_t>(got) * static_cast<size_t>(info.channels), info.channels,
                   info.samplerate, error)) {
        error = named + error;
        return false;
    }
    std::vector<float> stereo;
    stereo.reserve(static_cast<size_t>(got) * 2);
    for (size_t f = 0; f < static_cast<size_t>(got); ++f) {
        const size_t base = f * static_cast<size_t>(info.channels);
        stereo.push_back(raw[base]);
        stereo.push_back(raw[base + static_cast<size_t>(info.channels) - 1]);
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
