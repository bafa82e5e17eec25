// Stereo WAV reading and writing through libsndfile; see the header.
#include "wavFiles.h"

namespace {

// Reads a whole file into left and right pairs, and writes one either in a single call or piece by
// piece through stereoWavWriter, which the single call uses for one append. A writer takes audio
// as long as file_ holds a handle; a short write ends it through endWithTrueHeader, and later
// appends are refused. Failures are told through *error, which must point to a string.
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
    // Counts the frames actually read, which may be fewer than the header announced.
    for (sf_count_t f = 0; f < got; ++f) {
        const size_t at = static_cast<size_t>(f) * static_cast<size_t>(info.channels);
        interleaved->push_back(raw[at]);
        // With one channel the offset is 0, so the same sample serves both sides; with two it is
        // the right one.
        interleaved->push_back(raw[at + static_cast<size_t>(info.channels) - 1]);
    }
    return true;
}

bool writeStereoWav(const std::string& path, const std::vector<int16_t>& interleaved, int32_t rate,
                    std::string* error) {
    std::optional<stereoWavWriter> writer = stereoWavWriter::create(path, rate, error);
    // Halving drops an odd last sample. The file is closed when writer goes out of scope.
    return writer && writer->append(interleaved.data(), interleaved.size() / 2, error);
}

std::optional<stereoWavWriter> stereoWavWriter::create(const std::string& path, int32_t rate, std::string* error) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file) {
        *error = "cannot write " + path + ": " + sf_strerror(nullptr);
        return std::nullopt;
    }
    sf_command(file, SFC_SET_UPDATE_HEADER_AUTO, nullptr, SF_TRUE);
    return stereoWavWriter(file, path);
}

bool stereoWavWriter::append(const int16_t* interleaved, size_t frames, std::string* error) {
    if (!file_) {
        *error = "cannot write " + path_ + ": ended by an earlier failure";
        return false;
    }
    const auto count = static_cast<sf_count_t>(frames);
    if (sf_writef_short(file_.get(), interleaved, count) != count) {
        *error = "cannot write " + path_ + ": " + sf_strerror(file_.get());
        // Comes after the message is built, because it closes the handle that sf_strerror reads.
        endWithTrueHeader();
        return false;
    }
    frames_ += frames;
    return true;
}

void stereoWavWriter::endWithTrueHeader() {
    // Closes the handle before the path is opened again, and leaves file_ null, which is how
    // append knows the file has ended.
    file_.reset();
    SF_INFO info{};
    const sndFile file(sf_open(path_.c_str(), SFM_RDWR, &info));
    if (!file) {
        frames_ = 0;
        return;
    }
    // Taken from the reopened file, since frames_ leaves out any frames of the failed append that
    // were written.
    sf_count_t held = info.frames;
    sf_command(file.get(), SFC_FILE_TRUNCATE, &held, sizeof held);
    sf_command(file.get(), SFC_UPDATE_HEADER_NOW, nullptr, 0);
    frames_ = static_cast<uint64_t>(held);
}
