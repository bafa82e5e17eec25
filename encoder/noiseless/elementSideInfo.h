// The fixed side information that each channel element adds to a frame (stream
// configuration, window fields, mid/side mask, TNS data, global gains), counted for the
// rate control before anything is written.
#pragma once

#include "encoder/psy/psyResult.h"

#include <cstdint>

// Bits of the TNS data of a channel after its present bit.
int32_t tnsSideInfoBits(const tnsResult& tns, int32_t windowSequence);

// Bits of the mid/side mask of mode 1: one per band from startBand to the first channel's
// maxSfb in every window group.
int32_t msMaskBits(const psyChannelResult& first, int32_t startBand);

// Side-information bits of an element of 1 or 2 channels in stream streamIndex (0 or 1):
// startBand is where stream 2's mid/side mask starts outside a mono-to-stereo stream,
// noConfigField is 1 when the stream configuration is 8 (no configuration field).
int32_t elementSideInfoBits(const psyChannelResult* const* channels, int32_t msMode, int32_t channelCount,
                            int32_t streamIndex, int32_t startBand, int32_t monoToStereo, int32_t noConfigField);
