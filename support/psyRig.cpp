// The psychoacoustic model rig shared by its tests and its benchmark.
#include "psyRig.h"

#include <algorithm>
#include <random>

// Sets up one channel element of the model and drives it frame by frame. The constructor wires the
// work areas into the model and keeps psyElementInit's result in setUpResult; frame then puts new
// samples at the newest end of each delay line and hands everything to psyMain, which works on the
// state left by the frame before.
psyRig::psyRig(int32_t core, int32_t last, int32_t streamCount)
    : coreChannels(core), lastChannels(last), streams(streamCount) {
    const psyStreamLayout layouts[2] = {{1, {{core, 0, 32000, core - 1}, {}}, 32000},
                                        {1, {{last, 0, 16000, last - 1}, {}}, 16000}};
    float bandwidths[2][4] = {{5000, 5000, 0, 0}, {9000, 9000, 0, 0}};
    if (streamCount == 1) {
        bandwidths[0][0] = bandwidths[0][1] = 9000;
    }
    // The model gets plain pointers; the rig's channel array keeps ownership.
    model->channel[0] = channel[0].get();
    model->channel[1] = channel[1].get();
    setUpResult = psyElementInit(model.get(), 22050, layouts, 3, bandwidths, 1, 0, 0, nullptr, streamCount,
                                 core == 1 && last == 2 ? 1 : 0, 0);
    coreElement.peSmoothed = enhElement.peSmoothed = 3500.0f;
}

int32_t psyRig::frame(const std::vector<float>& left, const std::vector<float>& right) {
    const std::vector<float>* input[2] = {&left, &right};
    for (int32_t c = 0; c < 2; ++c) {
        // Both vectors are copied whole even for one channel, so right must be a vector that fits
        // there too.
        std::copy(input[c]->begin(), input[c]->end(), channel[c]->delayLine + PSY_DELAY_NEWEST);
    }
    psyChannelWork* const ch[2] = {channel[0].get(), channel[1].get()};
    tnsWork* const works[2] = {tns[0].get(), tns[1].get()};
    return psyMain(coreChannels, lastChannels, ch, works, tnsMid.get(), model->config[0], coreOut.data(),
                   &coreElement, enhOut.data(), &enhElement, scratch.data(), model->bandwidthFollowsPe, nullptr,
                   streams);
}

std::vector<float> psyNoise(uint32_t seed, float amplitude) {
    // The same seed gives the same noise, so runs can be compared.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-amplitude, amplitude);
    std::vector<float> x(1024);
    for (float& v : x) v = d(rng);
    return x;
}
