// Stereo WAV reading and writing through libsndfile; see the header.
#include "wavFiles.h"

#include <sndfile.h>

#include <memory>

namespace {

// Reads 16-bit sample frames out of sound files and writes them as stereo WAV, each call opening,
// using and closing a libsndfile handle of its own, whose unique_ptr closes it on every return
// path once the open has succeeded.
struct sndFileCloser {
    void operator()(SNDFILE* file) const { sf_close(file); }
};
using sndFile = std::unique_ptr<SNDFILE, sndFileCloser>;

constexpr int32_t inputRate = 44100;

}  // namespace

bool readStereoWav(const std::string& path, std::vector<int16_t>* interleaved, std::string* error) {
    SF_INFO info{};
    sndFile file(sf_open(path.c_str(), SFM_READ, &info));
    if (!file) {
        *error = "cannot read " + path + ": " + sf_strerror(nullptr);
        return false;
    }
    if (info.samplerate != inputRate || info.channels < 1 || info.channels > 2) {
        *error = path + ": the encoder takes 44100 Hz mono or stereo";
        return false;
    }
    std::vector<int16_t> raw(static_cast<size_t>(info.frames) * static_cast<size_t>(info.channels));
    const sf_count_t got = sf_readf_short(file.get(), raw.data(), info.frames);
    interleaved->clear();
    // Only the frames libsndfile delivered are kept, so a file shorter than its header says gives
    // fewer samples, not silence.
    for (sf_count_t f = 0; f < got; ++f) {
        const size_t at = static_cast<size_t>(f) * static_cast<size_t>(info.channels);
        interleaved->push_back(raw[at]);
        // The last channel of the frame: for mono (1 channel) it is the sample just pushed, for
        // stereo frame 3 it is raw[7] after raw[6].
        interleaved->push_back(raw[at + static_cast<size_t>(info.channels) - 1]);
    }
    return true;
}

bool writeStereoWav(const std::string& path, const std::vector<int16_t>& interleaved, int32_t rate,
                    std::string* error) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    sndFile file(sf_open(path.c_str(), SFM_WRITE, &info));
    if (!file) {
        *error = "cannot write " + path + ": " + sf_strerror(nullptr);
        return false;
    }
    // An odd last sample is left out: 7 samples make 3 frames.
    const sf_count_t frames = static_cast<sf_count_t>(interleaved.size() / 2);
    if (sf_writef_short(file.get(), interleaved.data(), frames) != frames) {
        *error = "cannot write " + path + ": " + sf_strerror(file.get());
        return false;
    }
    return true;
}
