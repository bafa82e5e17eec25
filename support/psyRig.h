// One channel element of the psychoacoustic model at 22050 Hz with SBR, set up as the
// encoder would: its core stream's channels and, with two streams, the enhanced stream's.
#pragma once

#include "encoder/psyModel.h"

#include <cstdint>
#include <memory>
#include <vector>

struct psyRig {
    std::unique_ptr<psyModel> model = std::make_unique<psyModel>();
    std::unique_ptr<psyChannelWork> channel[2] = {std::make_unique<psyChannelWork>(),
                                                  std::make_unique<psyChannelWork>()};
    std::unique_ptr<tnsWork> tns[2] = {std::make_unique<tnsWork>(), std::make_unique<tnsWork>()};
    std::unique_ptr<tnsWork> tnsMid = std::make_unique<tnsWork>();
    std::vector<float> scratch = std::vector<float>(1024);
    std::vector<psyChannelResult> coreOut = std::vector<psyChannelResult>(2);
    std::vector<psyChannelResult> enhOut = std::vector<psyChannelResult>(2);
    psyElementResult coreElement{};
    psyElementResult enhElement{};
    int32_t coreChannels;
    int32_t lastChannels;
    int32_t streams;
    int32_t setUpResult;

    // Core stream 32000 bit/s at 5000 Hz; a second stream adds 16000 bit/s up to 9000 Hz.
    // A single stream runs at 9000 Hz.
    psyRig(int32_t core, int32_t last, int32_t streamCount);

    // Feeds 1024 new samples per channel (right is ignored for one channel) and runs the
    // frame; psyMain's result.
    int32_t frame(const std::vector<float>& left, const std::vector<float>& right);
};

// 1024 samples of uniform noise of the given amplitude.
std::vector<float> psyNoise(uint32_t seed, float amplitude);
