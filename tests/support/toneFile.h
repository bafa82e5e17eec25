// Sound files for the card model's file input: one steady tone on every channel, or any
// samples as 32-bit or 64-bit floats, at any rate.
#pragma once

#include <string>
#include <vector>

// Interleaved frames of the tone (peak as a fraction of full scale) on every channel.
std::vector<float> toneSamples(int rate, int channels, double hz, double peak, double seconds);
// A 16-bit WAV file of the tone; false with *error set when it cannot be written whole.
bool writeToneFile(const std::string& path, int rate, int channels, double hz, double peak, double seconds,
                   std::string* error);
// A 32-bit float WAV file of the interleaved samples as they are, NaN and infinities too.
bool writeFloatFile(const std::string& path, int rate, int channels, const std::vector<float>& samples,
                    std::string* error);
// The same as 64-bit floats.
bool writeDoubleFile(const std::string& path, int rate, int channels, const std::vector<double>& samples,
                     std::string* error);
