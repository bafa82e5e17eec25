// A sound file holding one steady tone on every channel, at any rate, for the card model's
// file input.
#pragma once

#include <string>

// A 16-bit WAV file of the tone (peak as a fraction of full scale); false with *error set
// when it cannot be written whole.
bool writeToneFile(const std::string& path, int rate, int channels, double hz, double peak, double seconds,
                   std::string* error);
