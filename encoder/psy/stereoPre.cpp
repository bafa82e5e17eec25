// Stereo pre-processing of channel pairs at low total rates.
#include "encoder/psy/stereoPre.h"

#include "encoder/base/sbrStageAlloc.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// 1 at or below low, 0 above high, linear between.
float fallingRamp(float value, float low, float high) {
    // With low 0 and high 15, a value of 5 gives 10/15, about 0.67. Both early returns come first,
    // so equal bounds never reach the division.
    if (value <= low) return 1.0f;
    if (value > high) return 0.0f;
    return (high - value) / (high - low);
}

}  // namespace

// The record is built locally and moved into *out last, so a rate above the limit, a layout with
// no pair or a failed allocation leaves *out as it was. Element slots keep the layout's indices,
// and other element kinds stay null.
int32_t stereoPreCreate(int32_t enabled, std::unique_ptr<stereoPre>* out, int32_t sampleRate, int32_t totalBitRate,
                        float ratio, const ruqcEncLayout& layout, int32_t monoCore) {
    if (enabled == 0 || out == nullptr) return 0;
    const int32_t rateLimit = sampleRate <= 24000 ? 59999 : 119999;
    if (totalBitRate > rateLimit) return 0;
    std::unique_ptr<stereoPre> pre = zeroedRecord<stereoPre>();
    if (!pre) return -1;
    const bool mono = monoCore != 0;
    const auto f = static_cast<float>(sampleRate);
    const auto t = static_cast<float>(totalBitRate);
    const auto bits = static_cast<float>(layout.frameBits);
    bool any = false;
    for (int32_t e = 0; e < layout.elementCount; ++e) {
        if (layout.element[e].kind != ELEMENT_PAIR) continue;
        pre->element[e] = zeroedRecord<stereoPreElement>();
        if (!pre->element[e]) return -1;
        stereoPreElement* state = pre->element[e].get();
        any = true;
        const float s = layout.element[e].share;
        state->active = 1;
        state->demandScale = 230.0f * ratio / (bits * s);
        if (t > 42000.0f) state->demandScale *= 42000.0f / t;
        // Both steps shrink as the sample rate or the pair's bits grow. At 44100 Hz with 2000 bits
        // for the pair, the rise step is 0.5 * 400 / 2000 = 0.1 dB and the fall step 0.05 dB.
        state->stepUp = (22050.0f / f) * 400.0f / (s * bits) * (mono ? 1.6f : 1.0f);
        state->stepDown = (22050.0f / f) * 200.0f / (bits * s) * (mono ? 0.7f : 1.0f);
        state->smoothedDemand = 7000.0f;
        state->smoothedSideMid = -10.0f;
        state->smoothedBalance = 0.3f;
        state->rateFactor = std::max(1.0f, 300000.0f / (t - f * f / 36000.0f) - 4.0f) * (mono ? 1.3f : 1.0f);
        // Starting point by bits: 1300 for the pair gives 6 dB, 2600 or more gives 0.
        state->attenuation = std::max(0.0f, 1.0f - bits * s / 2600.0f) * 12.0f;
    }
    if (!any) return 0;
    pre->maxAttenuation = 12.0f;
    pre->monoCore = monoCore;
    pre->widthLow = 10.0f;
    pre->widthHigh = mono ? 35.0f : 30.0f;
    pre->sideMidLow = 0.0f;
    pre->sideMidHigh = 15.0f;
    pre->demandLow = 700.0f;
    pre->demandHigh = mono ? 1100.0f : 1200.0f;
    pre->demandCap = 100.0f;
    pre->balanceLow = 0.05f;
    pre->balanceHigh = 0.25f;
    *out = std::move(pre);
    return 0;
}

// Steers by the energies stereoPreUpdate stored for the last frame, then mixes the current
// samples, so the decision lags one frame.
int32_t stereoPreProcess(float* channel1, float* channel2, int32_t stride, const stereoPre* pre,
                         stereoPreElement* element, int32_t samples, float* weight) {
    stereoPreElement& st = *element;
    if (st.active == 0) {
        *weight = 1.0f;
        return 0;
    }
    const float e1 = st.energy1;
    const float e2 = st.energy2;
    const float mid = st.midEnergy;
    const float side = st.sideEnergy;
    const float w = st.weight;

    // The stored energies were measured after the last mix, which scaled the side by w. a and b
    // undo that: they are 2w² times the unmixed energies of channel 2 and channel 1, and the
    // factor cancels in b / a. For unmixed values 3 and 1 with w = 0.5, e1 = 6.25, e2 = 2.25 and
    // mid = 4 give a = 0.5, b = 4.5 and the true ratio 9.
    const float a = e1 * (1.0f - w) + e2 * (1.0f + w) - (1.0f - w * w) * 2.0f * mid;
    const float b = e1 * (1.0f + w) + e2 * (1.0f - w) - (1.0f - w * w) * 2.0f * mid;
    const float width = a == 0.0f || b == 0.0f ? pre->widthHigh : std::fabs(10.0f * std::log10(std::fabs(b / a)));
    const float h = std::log10((e1 + e2 + 1.0f) / (st.previousEnergy + 1.0f));

    st.smoothedSideMid = 0.9f * st.smoothedSideMid + 0.1f * 10.0f * std::log10((side + 1.0f) / (mid + 1.0f));
    float o = fallingRamp(st.smoothedSideMid, pre->sideMidLow, pre->sideMidHigh);
    if (width > pre->widthLow) o = width > pre->widthHigh ? 0.0f : o * (pre->widthHigh - width) / (pre->widthHigh - pre->widthLow);

    const float u = st.demandScale * st.smoothedDemand;
    // Unlike the other factors this one may exceed 1: u = 1700 in a stereo setup gives (1700 -
    // 700) / 500 = 2.
    float demand = u > pre->demandLow ? (u - pre->demandLow) / (pre->demandHigh - pre->demandLow) : 0.0f;
    demand = std::min(demand, pre->demandCap);

    float balance = 1.0f;
    if (pre->balanceHigh > st.smoothedBalance) {
        balance = st.smoothedBalance < pre->balanceLow
                      ? 0.0f
                      : (st.smoothedBalance - pre->balanceLow) / (pre->balanceHigh - pre->balanceLow);
    }

    float target = std::min(st.rateFactor * balance * o * demand, pre->maxAttenuation);
    // A target within 1 dB of the current value is ignored to avoid jitter, except zero, so that
    // the attenuation can still die away completely.
    if (std::fabs(target - st.attenuation) < 1.0f && target != 0.0f) target = st.attenuation;

    float hStep;
    float inertia;
    if (pre->monoCore != 0) {
        hStep = std::fabs(10.0f * h) * 0.4f;
        inertia = (st.attenuation + 6.0f) / (0.2f * width + 20.0f);
    } else {
        hStep = std::fabs(10.0f * h) * 0.2f;
        inertia = (st.attenuation + 6.0f) / (width + 10.0f);
    }
    if (hStep >= 1.0f) inertia *= hStep;
    // Despite its name this is the growth in width, and it speeds the fall; shrinking width speeds
    // the rise. The floor of 3 makes the squared term at least 1, and a 6 dB change gives 36 / 9 =
    // 4.
    const float narrowing = std::max(3.0f, width - st.previousWidth);
    const float widening = std::max(3.0f, st.previousWidth - width);
    const float rise = std::min(inertia * widening * widening / 9.0f, 5.0f) * st.stepUp;
    float next = std::min(target, st.attenuation + rise);
    const float fall = std::min(inertia * narrowing * narrowing / 9.0f, 5.0f) * st.stepDown;
    next = std::max(next, st.attenuation - std::min(0.8f * st.attenuation, fall));

    const float r = (std::min(e1, e2) + 0.00001f) / (std::max(e1, e2) + 0.00001f);
    // Very unequal channels hold the attenuation down: an energy ratio of 0.01 pulls the limit
    // towards about 2.1 dB, while ratios from 0.03 up pull it towards 46 dB.
    st.balanceLimit = 0.7f * st.balanceLimit + 0.3f * (-20.0f * std::log(std::max(1.0f - 1000.0f * r * r, 0.1f)));
    st.attenuation = pre->attenuationOverride != 0.0f ? pre->attenuationOverride : std::min(next, st.balanceLimit);

    st.weight = std::pow(10.0f, -0.05f * st.attenuation);
    *weight = st.weight;
    // keep + cross = 1, so the mid signal passes unchanged and the side is multiplied by the
    // weight. At about 6 dB the weight is 0.5, giving 0.75 and 0.25.
    const float keep = (st.weight + 1.0f) * 0.5f;
    const float cross = (1.0f - st.weight) * 0.5f;
    for (int32_t i = 0; i < samples; ++i) {
        const float x1 = channel1[i * stride];
        const float x2 = channel2[i * stride];
        channel1[i * stride] = keep * x1 + cross * x2;
        channel2[i * stride] = cross * x1 + keep * x2;
    }
    st.previousWidth = width;
    st.previousEnergy = e1 + e2;
    return 0;
}

// Must follow the stereoPreProcess call that mixed this frame, because the next call undoes the
// mix with the weight kept in the element.
void stereoPreUpdate(const psyChannelResult& channel1, const psyChannelResult& channel2,
                     const quantOutElement& coded, const stereoPre* pre, stereoPreElement* element,
                     float stereoRatioWeight, float msBandShare) {
    if (pre == nullptr || element == nullptr || element->active == 0) return;
    element->energy1 = channel1.totalEnergy;
    element->energy2 = channel2.totalEnergy;
    element->midEnergy = channel1.totalEnergyMs;
    element->sideEnergy = channel2.totalEnergyMs;
    // The weight applies to the new term alone. An attenuation of 12 dB adds about 50 to the used
    // entropy and 0 dB takes about 150 off, before weighting.
    element->smoothedDemand = 0.9f * element->smoothedDemand +
                              0.1f * ((element->attenuation - 9.0f) * 16.67f + coded.peUsed) * stereoRatioWeight;
    element->smoothedBalance = 0.9f * element->smoothedBalance + 0.1f * msBandShare;
}
