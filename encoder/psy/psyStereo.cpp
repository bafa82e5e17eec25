// The stereo side of the model: the per-band mid/side decision of a channel pair, the
// measure of how much mid/side coding would gain, and the mono core of a stereo pair.
#include "encoder/psy/psyStages.h"

#include <algorithm>
#include <cmath>

namespace {

// Share of a band's energy that its threshold allows as noise, at most 1; a band at or
// below its threshold counts as 1.
float allowedShare(float threshold, float energy) { return energy <= threshold ? 1.0f : threshold / energy; }

struct bandChoice {
    float pLR;  // product of the left and right shares
    float pMS;  // the same for mid and side under the common threshold
};

bandChoice chooseBand(float thrL, float thrR, float enL, float enR, float enM, float enS) {
    const float thrMin = std::min(thrL, thrR);
    return {allowedShare(thrL, enL) * allowedShare(thrR, enR),
            allowedShare(thrMin, enM) * allowedShare(thrMin, enS)};
}

float ratioWeight(float sum, int32_t examined) {
    const float mean = sum / static_cast<float>(std::max(examined, int32_t{1}));
    return static_cast<float>(1.25 + 0.28 * std::atan(0.37 * (static_cast<double>(mean) - 6.5)));
}

// The band becomes mid (left) and side (right) under the common threshold.
void convertBand(psyChannelWork* left, psyChannelWork* right, int32_t band, const int32_t* offsets) {
    for (int32_t j = offsets[band]; j < offsets[band + 1]; ++j) {
        const float l = left->spectrum[j];
        const float r = right->spectrum[j];
        left->spectrum[j] = (l + r) * 0.5f;
        right->spectrum[j] = (l - r) * 0.5f;
    }
    const float thr = std::min(left->bandThreshold[band], right->bandThreshold[band]);
    left->bandThreshold[band] = right->bandThreshold[band] = thr;
    left->bandEnergy[band] = left->bandEnergyMs[band];
    right->bandEnergy[band] = right->bandEnergyMs[band];
    const float ratio = std::min(left->bandPreEchoRatio[band], right->bandPreEchoRatio[band]);
    left->bandPreEchoRatio[band] = right->bandPreEchoRatio[band] = ratio;
    const float spread = 0.5f * std::min(left->bandSpreadEnergy[band], right->bandSpreadEnergy[band]);
    left->bandSpreadEnergy[band] = right->bandSpreadEnergy[band] = spread;
}

// Calls visit(band) for every band k < maxSfb of every group.
template <typename Visit>
void eachCodedBand(int32_t bandCount, int32_t perGroup, int32_t maxSfb, Visit visit) {
    for (int32_t g = 0; g < bandCount; g += std::max(perGroup, int32_t{1})) {
        for (int32_t k = 0; k < maxSfb; ++k) {
            visit(g + k);
        }
    }
}

}  // namespace

void psyStereoDecision(psyChannelWork* left, psyChannelWork* right, int32_t bandCount, int32_t perGroup,
                       int32_t maxSfb, const int32_t* offsets, int32_t disabled, int32_t lrBias,
                       psyElementResult* element) {
    if (disabled != 0) {
        element->msMaskPresent = 0;
        return;
    }
    int32_t examined = 0;
    int32_t nLR = 0;
    float lrExcess = 0.0f;
    float sum = 0.0f;
    eachCodedBand(bandCount, perGroup, maxSfb, [&](int32_t b) {
        ++examined;
        bandChoice c = chooseBand(left->bandThreshold[b], right->bandThreshold[b], left->bandEnergy[b],
                                  right->bandEnergy[b], left->bandEnergyMs[b], right->bandEnergyMs[b]);
        sum += (c.pLR + 1e-9f) / (c.pMS + 1e-9f);
        if (lrBias != 0) {
            c.pLR *= 20.0f;
        }
        if (c.pLR > c.pMS) {
            element->msUsed[b] = 0;
            ++nLR;
            lrExcess += c.pLR - c.pMS;
        } else {
            element->msUsed[b] = 1;
            convertBand(left, right, b, offsets);
        }
    });
    element->msMaskPresent = nLR == examined ? 0 : nLR == 0 ? 2 : 1;
    element->msBandShare = static_cast<float>(examined - nLR) / static_cast<float>(std::max(examined, int32_t{1}));
    element->stereoRatioWeight = ratioWeight(sum, examined);

    // A few left/right bands that gain almost nothing are not worth a mask.
    if (element->msMaskPresent == 1 && nLR < 11 && lrExcess / static_cast<float>(nLR) < 0.001f) {
        eachCodedBand(bandCount, perGroup, maxSfb, [&](int32_t b) {
            if (element->msUsed[b] == 0) {
                element->msUsed[b] = 1;
                convertBand(left, right, b, offsets);
            }
        });
        element->msMaskPresent = 2;
    }
}

float psyStereoRatioWeight(const float* leftEnergy, const float* rightEnergy, const float* midEnergy,
                           const float* sideEnergy, const float* leftThreshold, const float* rightThreshold,
                           int32_t bandCount, int32_t perGroup, int32_t maxSfb) {
    int32_t examined = 0;
    float sum = 0.0f;
    eachCodedBand(bandCount, perGroup, maxSfb, [&](int32_t b) {
        ++examined;
        const bandChoice c = chooseBand(leftThreshold[b], rightThreshold[b], leftEnergy[b], rightEnergy[b],
                                        midEnergy[b], sideEnergy[b]);
        sum += (c.pLR + 1e-9f) / (c.pMS + 1e-9f);
    });
    return ratioWeight(sum, examined);
}

void psyMonoDownmix(psyChannelWork* left, const psyChannelWork* right, const psyElementResult& element) {
    const int32_t groups = std::max(left->transient.numWindowGroups, int32_t{1});
    const int32_t perGroup = left->bandCount / groups;
    eachCodedBand(left->bandCount, perGroup, left->maxSfb, [&](int32_t b) {
        if (element.msUsed[b] != 0) {
            return;  // already the mid signal
        }
        for (int32_t j = left->swbOffset[b]; j < left->swbOffset[b + 1]; ++j) {
            left->spectrum[j] = (left->spectrum[j] + right->spectrum[j]) * 0.5f;
        }
        left->bandThreshold[b] = std::min(left->bandThreshold[b], right->bandThreshold[b]);
        left->bandEnergy[b] = left->bandEnergyMs[b];
        left->bandSpreadEnergy[b] = 0.5f * std::min(left->bandSpreadEnergy[b], right->bandSpreadEnergy[b]);
    });
}
