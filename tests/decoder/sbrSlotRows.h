// QMF slot rows for the SBR channel tests: rows of 64 complex bands with the pointer arrays
// the SBR stages take, and the frame grids the tests give them.
#pragma once

#include "decoder/sbr/sbrFrameData.h"

#include <cstdint>
#include <random>
#include <vector>

struct SbrSlotRows {
    std::vector<float> re, im;
    std::vector<float*> reRows, imRows;
    int32_t first;  // the row the stages see as slot 0

    SbrSlotRows(int32_t rows, int32_t firstRow)
        : re(static_cast<size_t>(rows) * 64), im(static_cast<size_t>(rows) * 64), first(firstRow) {
        for (size_t i = 0; i < static_cast<size_t>(rows); ++i) {
            reRows.push_back(re.data() + 64 * i);
            imRows.push_back(im.data() + 64 * i);
        }
    }
    float** reAt() { return reRows.data() + first; }
    float** imAt() { return imRows.data() + first; }
    // Slot l (from the first row), band k.
    float& reOf(int32_t l, int32_t k) { return reRows[static_cast<size_t>(l + first)][k]; }
    float& imOf(int32_t l, int32_t k) { return imRows[static_cast<size_t>(l + first)][k]; }
    // Complex white noise of the given power in bands [from, to) of every row.
    void fillNoise(int32_t from, int32_t to, float power, uint32_t seed) {
        std::mt19937 gen(seed);
        std::normal_distribution<float> dist(0.0f, std::sqrt(power / 2.0f));
        for (size_t r = 0; r < reRows.size(); ++r)
            for (int32_t k = from; k < to; ++k) {
                reRows[r][k] = dist(gen);
                imRows[r][k] = dist(gen);
            }
    }
};

// A grid of the given envelope borders (in SBR slots) and resolutions; one noise envelope.
inline SbrFrameGrid sbrTestGrid(std::initializer_list<int32_t> borders, int32_t transientEnvelope,
                                int32_t highResolution = 1) {
    SbrFrameGrid g{};
    g.envelopes = static_cast<uint8_t>(borders.size() - 1);
    int32_t i = 0;
    for (int32_t b : borders) g.borders[i++] = static_cast<uint8_t>(b);
    for (int32_t e = 0; e < g.envelopes; ++e) g.freqRes[e] = static_cast<uint8_t>(highResolution);
    g.transientEnvelope = transientEnvelope;
    g.noiseEnvelopes = 1;
    g.noiseBorders[0] = g.borders[0];
    g.noiseBorders[1] = g.borders[g.envelopes];
    return g;
}
