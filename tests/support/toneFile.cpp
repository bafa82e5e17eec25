// Writes tone files with libsndfile.
#include "toneFile.h"

#include <cmath>
#include <vector>

#include "wavFiles.h"

bool writeToneFile(const std::string& path, int rate, int channels, double hz, double peak, double seconds,
                   std::string* error) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    sndFile file(sf_open(path.c_str(), SFM_WRITE, &info));
    if (!file) {
        *error = path + ": " + sf_strerror(nullptr);
        return false;
    }
    const auto frames = static_cast<size_t>(seconds * rate);
    std::vector<float> samples;
    for (size_t f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c)
            samples.push_back(static_cast<float>(peak * std::sin(2.0 * M_PI * hz * static_cast<double>(f) / rate)));
    if (sf_writef_float(file.get(), samples.data(), static_cast<sf_count_t>(frames)) != static_cast<sf_count_t>(frames)) {
        *error = path + ": " + sf_strerror(file.get());
        return false;
    }
    return true;
}
