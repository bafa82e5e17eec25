// One stream of one element coded from audio through the psychoacoustic model, the rate
// control and the quantisation loop, then written as a bare frame and read back.
#pragma once

#include "coreFrameParser.h"
#include "psyRig.h"

#include "encoder/bitstream/bitBuf.h"
#include "encoder/bitstream/padPattern.h"
#include "encoder/quant/quantLoop.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct quantRigFrame {
    int32_t countedBits = 0;   // side information + bits used, as the stages counted them
    int32_t writtenBits = 0;   // bits the writer put in the buffer
    int32_t writeResult = -1;
    bool parsed = false;
    std::string parseError;
    parsedFrame frame;
    int32_t expectedGainField[2] = {};  // the global gain field that the output asks for
};

struct quantRig {
    psyRig psy;
    ruqcEncLayout layout{};
    std::unique_ptr<rateState> state;
    std::unique_ptr<quantOut> out;
    std::unique_ptr<padPattern> pattern = padPatternCreate();
    bitBufOwner buffer{bitBufCreate(64000 * 2)};

    // channels 1 or 2; frameBits 0 is quality mode; estimatorMode 0 or 2.
    quantRig(int32_t channels, int32_t frameBits, int32_t estimatorMode);
    quantRig(const quantRig&) = delete;
    quantRig& operator=(const quantRig&) = delete;

    // Codes one frame with availableBits for the element and writes it.
    quantRigFrame frame(const std::vector<float>& left, const std::vector<float>& right, int32_t availableBits);
    // The rate control and quantisation of the model's current output; returns the
    // element's side information plus bits used.
    int32_t code(int32_t availableBits);
};

// Test signals of 1024 samples at 22050 Hz in sample units (full scale 32767).
std::vector<float> quantRigSine(float hz, float amplitude, int32_t frameIndex);
std::vector<float> quantRigSquare(float amplitude, int32_t period);
