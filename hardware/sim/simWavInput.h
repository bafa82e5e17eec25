// A sound file as the card model's input hears it: any format libsndfile reads, mono or
// stereo, at the card's 44.1 kHz (other rates converted with libsamplerate), as 24-bit samples.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Interleaved left, right samples (sign-extended 24-bit) of at most ten minutes of the file
// (the card's input loops them); false with "<path>: <reason>" in error when it is missing,
// a folder or another kind of file than a regular one, libsndfile cannot read it, it holds
// no audio, more than two channels or samples that are NaN or infinite, or its rate cannot
// be converted. Samples beyond full scale, however far (a 64-bit file's too), are clamped
// to it before the rate conversion.
bool readSimWavInput(const std::string& path, std::vector<int32_t>& interleaved, std::string& error);
