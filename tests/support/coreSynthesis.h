// The test side's reconstruction of a coded element: dequantise, undo mid/side, inverse
// MDCT written from the transform's formula, the codec's windows and overlap-add, for
// every window sequence (short windows taken out of their groups again).
#pragma once

#include "encoder/psyResult.h"
#include "encoder/quantOut.h"

#include <vector>

// The dequantised lines of an element's channels (1 or 2), left and right again where
// the element codes mid/side.
std::vector<std::vector<float>> coreSynthesisLines(const psyChannelResult* layouts, const quantOutChannel* coded,
                                                   const psyElementResult& element, int channels);

struct coreSynthesis {
    std::vector<double> overlap = std::vector<double>(1024, 0.0);

    // Appends the 1024 samples this frame finishes to out; layout gives the channel's
    // window sequence and, for short windows, its grouped band layout.
    void frame(const psyChannelResult& layout, const std::vector<float>& lines, std::vector<float>* out);
};
