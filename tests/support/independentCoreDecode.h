// A decode of the core band written apart from the product's decoder, to hold it to: the
// tests' frame reader, its own inverse quantiser and mid/side, the ISO inverse TNS filter
// and the ISO inverse MDCT with the codec's windows. It shares nothing with the product but
// the constant tables; the encoder instance only says how many SBR bits follow each element.
#pragma once

#include "codedRun.h"

#include <string>
#include <vector>

// The streams of a layout encoded by the real encoder and decoded here at the core rate:
// the coded blocks, for the product decoder; one signal per channel of the core stream
// alone, and of the core and enhancement streams together (none in a single-stream
// layout). error names the first frame that did not read.
struct independentCoreRun {
    std::vector<codedBlock> blocks;
    std::vector<std::vector<float>> core;
    std::vector<std::vector<float>> enhanced;
    double coreRate = 0.0;
    std::string error;
};
independentCoreRun independentCoreDecode(const codedLayout& layout, const std::vector<int16_t>& pcm);

// x at half its rate: a windowed-sinc low-pass at a quarter of the rate, every second
// sample; output sample m lies at input sample 2m.
std::vector<float> independentHalfRate(const std::vector<float>& x);
