// The stages of one frame of the psychoacoustic model, in the order the model runs them.
#pragma once

#include "encoder/psy/psyModel.h"

#include <cstdint>

// Transform, band energies, masking thresholds and pre-echo control of one channel.
void psyLongBlock(psyChannelWork* ch, const psyTuning& config);
void psyShortBlock(psyChannelWork* ch, const psyTuning& config);

// Limits the rise of each band's threshold over the previous block's (kept in `last`).
void psyLimitThresholdRise(float* last, int32_t count, float maxIncrease, float minRemaining, float* thr,
                           float* ratio);

// TNS of one channel (second: the first channel's work when the pair is synchronised,
// else null), and of the mid signal of a mono core under a stereo enhancement.
void tnsLongChannel(psyChannelWork* ch, const tnsConfig& config, const psyTuning& layout, tnsWork* work,
                    const tnsWork* first, tnsResult* result, float* scratch);
void tnsShortChannel(psyChannelWork* ch, const tnsConfig& config, const psyTuning& layout, tnsWork* work,
                     const tnsWork* first, tnsResult* result, float* scratch);
void tnsLongMid(psyChannelWork* left, psyChannelWork* right, const tnsConfig& config, const psyTuning& layout,
                tnsWork* work, tnsResult* result, float* scratch);
void tnsShortMid(psyChannelWork* left, psyChannelWork* right, const tnsConfig& config, const psyTuning& layout,
                 tnsWork* work, tnsResult* result, float* scratch);

// Spread energies up to the last stream's bandwidth.
void psySmearLong(psyChannelWork* ch, const psyTuning& config);
void psySmearShort(psyChannelWork* ch, const psyTuning& config);
// Mid energies into the first channel, side energies into the second.
void psyMsEnergiesLong(psyChannelWork* left, psyChannelWork* right, const psyTuning& config);
void psyMsEnergiesShort(psyChannelWork* left, psyChannelWork* right, const psyTuning& config);

// Removes lines from `line` up; the band the line cuts keeps the energy of its lines
// below it and its spread energy shrinks in proportion.
void psyBandwidthCutLong(psyChannelWork* ch, const int32_t* offsets, int32_t bandCount, int32_t bands,
                         int32_t line);
void psyBandwidthCutShort(psyChannelWork* ch, const psyTuning& config, int32_t line, int32_t bands);
// The same on a grouped short channel; also recounts maxSfb.
void psyBandwidthCutGrouped(psyChannelWork* ch, const psyTuning& config, int32_t line, int32_t bands);

// Groups the eight short windows: band layout, sums and means per group, and the
// spectrum interleaved band by band through `scratch` (1024 floats).
void psyGroupShortWindows(psyChannelWork* ch, const psyTuning& config, float* scratch);

// The highest band below `bandCount` holding a non-zero line, plus one; 0 when none.
int32_t psyHighestUsedBand(const float* spectrum, const int32_t* offsets, int32_t bandCount);

// Chooses mid/side per band of a pair and converts the chosen bands in place.
void psyStereoDecision(psyChannelWork* left, psyChannelWork* right, int32_t bandCount, int32_t perGroup,
                       int32_t maxSfb, const int32_t* offsets, int32_t disabled, int32_t lrBias,
                       psyElementResult* element);
float psyStereoRatioWeight(const float* leftEnergy, const float* rightEnergy, const float* midEnergy,
                           const float* sideEnergy, const float* leftThreshold, const float* rightThreshold,
                           int32_t bandCount, int32_t perGroup, int32_t maxSfb);

// Channel 0 becomes the mono core (L+R)/2 in every band below maxSfb not already mid/side.
void psyMonoDownmix(psyChannelWork* left, const psyChannelWork* right, const psyElementResult& element);

// Copies one channel's frame into a stream's output record.
void psyBuildOutput(const psyChannelWork* ch, const float* minSnr, int32_t bandCount, int32_t bandsActive,
                    int32_t maxSfb, const int32_t* offsets, psyChannelResult* out);
