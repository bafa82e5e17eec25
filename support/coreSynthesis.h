// The test side's reconstruction of a coded element: dequantise, undo mid/side and
// temporal noise shaping, inverse MDCT written from the transform's formula, the codec's
// windows and overlap-add, for every window sequence.
#pragma once

#include "encoder/psyResult.h"
#include "encoder/quantOut.h"

#include <vector>

// The dequantised lines of an element's channels (1 or 2) in window order (short windows
// taken out of their groups), left and right again where the element codes mid/side and
// with the decoder's TNS filter applied.
std::vector<std::vector<float>> coreSynthesisLines(const psyChannelResult* layouts, const quantOutChannel* coded,
                                                   const psyElementResult& element, int channels);

struct coreSynthesis {
    std::vector<double> overlap = std::vector<double>(1024, 0.0);

    // Appends the 1024 samples this frame finishes to out.
    void frame(int windowSequence, const std::vector<float>& lines, std::vector<float>* out);
};
