// The SBR constants of the encoder: the start-channel offsets by rate and the noise
// table V.
#pragma once

#include "codecTables/sbrConstantData.h"

#include <array>
#include <cstdint>

// The 16 offsets of k0 by bs_start_freq for an SBR output rate: the rows of 16000,
// 22050, 24000 and 32000 Hz, one row for 44100, 48000 and 64000 Hz, one for 88200 and
// 96000 Hz, and the row 0, 1, 2, 3, 4, 5, 6, 7, 9, 11, 13, 16, 20, 24, 28, 33 for any
// other rate.
const int8_t* sbrStartOffsets(int32_t sampleRate);

// sbrNoiseTableV (sbrConstantData.h): the 512 complex values of the noise table.
constexpr int32_t SBR_NOISE_TABLE_SIZE = 512;
