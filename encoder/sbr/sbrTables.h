// The SBR constants shared by both codecs: the QMF window in the two layouts the banks
// read, the start-channel offsets by rate and the noise table V.
#pragma once

#include "codecTables/sbrConstantData.h"

#include <array>
#include <cstdint>

// The encoder's 640-tap window family: entry 5j + k = c[j + 128k] for row j = 0..127 and
// tap k = 0..4, then entries 640..644 = entries 4, 3, 2, 1, 0, so that entry i = entry
// 644 - i. Analysis banks start one decimated row in, synthesis banks at entry 0.
constexpr int32_t QMF_WINDOW_640_FAMILY_SIZE = 645;
extern const std::array<float, QMF_WINDOW_640_FAMILY_SIZE> qmfWindow640Family;

// The decoder's window: c[1..639] followed by one 0, so entry i = c[i + 1] and c[640]
// counts as 0; its banks read it time-reversed.
extern const std::array<float, 640> qmfWindowFromC1;

// The 16 offsets of k0 by bs_start_freq for an SBR output rate: the rows of 16000,
// 22050, 24000 and 32000 Hz, one row for 44100, 48000 and 64000 Hz, one for 88200 and
// 96000 Hz, and the row 0, 1, 2, 3, 4, 5, 6, 7, 9, 11, 13, 16, 20, 24, 28, 33 for any
// other rate.
const int8_t* sbrStartOffsets(int32_t sampleRate);

// sbrNoiseTableV (sbrConstantData.h): the 512 complex values of the noise table.
constexpr int32_t SBR_NOISE_TABLE_SIZE = 512;
