// Frames of both streams written by the real encoder through its function interface, for
// the decoder's tests, fuzz seeds and benchmarks: the stream layouts the core's glue opens
// (and the two it never opens), a run of 2048-sample blocks through one of them, and those
// frames decoded again as the glue's monitor decoder decodes them.
#pragma once

#include "testSignals.h"

#include <cstdint>
#include <vector>

struct codedLayout {
    const char* name;
    int32_t streamConfig;  // the stream mode the decoder reads back
    int32_t coreBytes, enhancedBytes;
    int32_t coreMode, enhancedMode;  // 1 mono, 2 stereo, 4 parametric stereo
};

// Stream modes 0 to 7, the glue's layouts first.
inline constexpr codedLayout codedLayouts[] = {
    {"mono", 0, 47, 0, 1, 0},           {"parametric", 1, 100, 0, 4, 0},   {"stereo", 2, 278, 0, 2, 0},
    {"monoPlusStereo", 5, 100, 425, 1, 2}, {"parametricPlusStereo", 6, 134, 423, 4, 2},
    {"stereoPlusStereo", 7, 278, 279, 2, 2}, {"monoPlusMono", 3, 93, 93, 1, 1},
    {"parametricPlusParametric", 4, 93, 93, 4, 4},
};

// The glue never opens two mono or two parametric-stereo streams.
inline constexpr bool codedByTheGlue(const codedLayout& layout) {
    return layout.streamConfig != 3 && layout.streamConfig != 4;
}

// Input samples from the encoder's input to the decoder's output in every layout, as the
// encoder reports it (one whose 2:1 converter has an even number of taps lies half a sample
// ahead of it).
inline constexpr int32_t CODED_DELAY = 8192;
// The layout's true delay, to that half sample (ruqcEncGetExactDelay); NaN when the encoder
// refuses the layout.
double codedDelayOf(const codedLayout& layout);

// Where the decoder's output is made by SBR: from the crossover of the layout's one SBR
// element to the coded top, in Hz, as the encoder opens the layout (zeros if it refuses).
struct codedSbrBand {
    double crossover, top;
};
codedSbrBand codedSbrBandOf(const codedLayout& layout);

struct codedBlock {
    std::vector<uint8_t> stream[2];
};

// Encodes blocks of 2048 interleaved stereo samples (pcm holds a whole number of them);
// one frame per stream and block. Empty when the encoder refuses the layout.
std::vector<codedBlock> codedRun(const codedLayout& layout, const std::vector<int16_t>& pcm);

// The coded blocks through a decoder opened with the glue's monitor settings: both output
// channels, and the frames after the first whose status is not clean (the first of a
// two-stream layout reports its start-up).
struct codedDecoding {
    stereoSignal output;
    int32_t unclean = 0;
};
codedDecoding codedDecode(const std::vector<codedBlock>& blocks);
