// Stereo 16-bit WAV files of the codec tool and the test exciter, read and written through
// libsndfile.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Closes a libsndfile handle when dropped.
struct sndFileCloser {
    void operator()(SNDFILE* file) const { sf_close(file); }
};
using sndFile = std::unique_ptr<SNDFILE, sndFileCloser>;

// Interleaved (left, right) samples of a file at 44100 Hz; a mono file is doubled. False with
// *error set when the file cannot be read or has another rate or channel count.
bool readStereoWav(const std::string& path, std::vector<int16_t>* interleaved, std::string* error);

// Writes interleaved stereo samples at the given rate; false with *error set on failure.
bool writeStereoWav(const std::string& path, const std::vector<int16_t>& interleaved, int32_t rate,
                    std::string* error);

// A stereo WAV file written as its audio arrives. The header is brought up to date after
// every write, so the file is whole wherever its writer is stopped, even by a signal.
class stereoWavWriter {
public:
    // Empty with *error set when the file cannot be created.
    static std::optional<stereoWavWriter> create(const std::string& path, int32_t rate, std::string* error);
    // Appends interleaved samples; false with *error set when they cannot all be written.
    // The first failure ends the file: it keeps the whole frames it holds, under a header
    // that counts them (the library's own counts what it was given), and later appends
    // write nothing.
    bool append(const int16_t* interleaved, size_t frames, std::string* error);
    // The frames the file holds.
    uint64_t frames() const { return frames_; }

private:
    stereoWavWriter(SNDFILE* file, std::string path) : file_(file), path_(std::move(path)) {}
    // Closes the file and opens it again, where the library counts the frames that are
    // there, to cut a partial frame and write the header of those.
    void endWithTrueHeader();

    sndFile file_;
    std::string path_;
    uint64_t frames_ = 0;
};
