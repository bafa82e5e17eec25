// Stereo 16-bit WAV files for the codec tool, read and written through libsndfile.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Interleaved (left, right) samples of a file at 44100 Hz; a mono file is doubled. False with
// *error set when the file cannot be read or has another rate or channel count.
bool readStereoWav(const std::string& path, std::vector<int16_t>* interleaved, std::string* error);

// Writes interleaved stereo samples at the given rate; false with *error set on failure.
bool writeStereoWav(const std::string& path, const std::vector<int16_t>& interleaved, int32_t rate,
                    std::string* error);
