// Quantised SBR envelope values from the QMF energies of the coded frame, per channel or
// for a coupled pair as level and balance, and the quantisation of the noise-floor levels.
#pragma once

#include "encoder/sbr/sbrFrameGenerator.h"

#include <cstdint>

struct sbrChannel;
struct sbrNoiseShare;
struct sbrSettings;

inline constexpr int32_t SBR_COUPLED_ESTIMATION = 2;
inline constexpr int32_t SBR_NOISE_VALUES = 10;
inline constexpr int32_t SBR_NOISE_PAN_OFFSET = 12;

// The largest envelope value the monitor decoder accepts at an amplitude resolution
// (0: 1.5 dB steps, 1: 3.0 dB steps); larger values make it conceal the frame.
int32_t sbrEnvelopeCeiling(int32_t ampRes);

// energy0/energy1: energy rows of the coded frame (two rows per border unit). mode
// SBR_COUPLED_ESTIMATION estimates the pair as level (values) and balance (balance, with
// *largestBalanceError in quantisation steps); any other mode channel 0 alone. With
// noiseShare (one per channel estimated), each band's energy carries what the synthesis
// loses of the noise sent with it.
void sbrEstimateEnvelope(float* const* energy0, float* const* energy1, const sbrFrameInfo* info, int32_t* values,
                         int32_t* balance, const sbrSettings* settings, const sbrChannel* channel, int32_t mode,
                         float* largestBalanceError, const sbrNoiseShare* noiseShare = nullptr);

// The value sent for one noise level: at most 30.
int32_t sbrNoiseValue(float level);
// The noise levels of one channel as sent.
void sbrQuantiseNoise(const float* levels, int32_t* values, int32_t count);
// Two channels' noise levels as level (values0) and balance (values1, even, 0..24).
void sbrQuantiseNoiseCoupled(const float* levels0, const float* levels1, int32_t* values0, int32_t* values1,
                             int32_t count);
