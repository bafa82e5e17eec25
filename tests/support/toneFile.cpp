// Writes sound files with libsndfile.
#include "toneFile.h"

#include <cmath>

#include "wavFiles.h"

namespace {

// Hands interleaved samples to libsndfile as one WAV file. The public writers differ only in
// sample type and stored format and meet in writeSamples, which opens the file, works out the
// frame count and reports a failure through *error. The two writeFrames overloads let that
// template reach the libsndfile call for its sample type.
sf_count_t writeFrames(SNDFILE* file, const float* samples, sf_count_t frames) {
    return sf_writef_float(file, samples, frames);
}
sf_count_t writeFrames(SNDFILE* file, const double* samples, sf_count_t frames) {
    return sf_writef_double(file, samples, frames);
}

template <typename sample>
bool writeSamples(const std::string& path, int rate, int channels, int format, const std::vector<sample>& samples,
                  std::string* error) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | format;
    sndFile file(sf_open(path.c_str(), SFM_WRITE, &info));
    // No handle exists after a failed open, so its reason is asked for with a null one.
    if (!file) {
        *error = path + ": " + sf_strerror(nullptr);
        return false;
    }
    // A frame is one sample per channel: 6 samples on 2 channels make 3 frames. An incomplete last
    // frame is dropped, and channels must not be 0.
    const auto frames = static_cast<sf_count_t>(samples.size() / static_cast<size_t>(channels));
    if (writeFrames(file.get(), samples.data(), frames) != frames) {
        *error = path + ": " + sf_strerror(file.get());
        return false;
    }
    return true;
}

}  // namespace

std::vector<float> toneSamples(int rate, int channels, double hz, double peak, double seconds) {
    // A fraction of a frame is cut off: 0.5 s at 11025 Hz gives 5512 frames.
    const auto frames = static_cast<size_t>(seconds * rate);
    std::vector<float> samples;
    for (size_t f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c)
            samples.push_back(static_cast<float>(peak * std::sin(2.0 * M_PI * hz * static_cast<double>(f) / rate)));
    return samples;
}

bool writeToneFile(const std::string& path, int rate, int channels, double hz, double peak, double seconds,
                   std::string* error) {
    return writeSamples(path, rate, channels, SF_FORMAT_PCM_16, toneSamples(rate, channels, hz, peak, seconds), error);
}

bool writeFloatFile(const std::string& path, int rate, int channels, const std::vector<float>& samples,
                    std::string* error) {
    return writeSamples(path, rate, channels, SF_FORMAT_FLOAT, samples, error);
}

bool writeDoubleFile(const std::string& path, int rate, int channels, const std::vector<double>& samples,
                     std::string* error) {
    return writeSamples(path, rate, channels, SF_FORMAT_DOUBLE, samples, error);
}
