// Parametric stereo decoding: syntax, index and value decoding, the decorrelator and the
// level balance on QMF slots.
#include "decoder/ps/psDecoder.h"

#include "decoder/sbr/sbrHuffmanTrees.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace {

constexpr SbrErrorRecord psDecoderError{"psDecoder.cpp", 0, "genericError", "generic Error"};

// Trees built at compile time; the walk returns the difference itself.
constexpr auto iccTimeTree = huffmanBuild::buildBytePairTree(psIccTimeCodes, PS_DEC_ICC_MAX);
constexpr auto iccFreqTree = huffmanBuild::buildBytePairTree(psIccFreqCodes, PS_DEC_ICC_MAX);
// IID indices run from -7 to 7, so a difference can reach 14 either way; for ICC, with 0 to 7, the
// bound is 7.
constexpr auto iidTimeTree = huffmanBuild::buildBytePairTree(psIidTimeCodes, 2 * PS_DEC_IID_MAX);
constexpr auto iidFreqTree = huffmanBuild::buildBytePairTree(psIidFreqCodes, 2 * PS_DEC_IID_MAX);

constexpr float PI = 3.14159265358979f;
// Must equal PsDecoder::LINKS, whose loops index the tables below. The delays are in slots.
constexpr int32_t LINK_COUNT = 3;
constexpr int32_t linkDelay[LINK_COUNT] = {3, 4, 5};
constexpr float linkPhaseFraction[LINK_COUNT] = {0.43f, 0.75f, 0.347f};
constexpr float FRACTIONAL_PHASE = 0.39f;
constexpr float SMOOTHING = 0.25f;
constexpr float DUCKING_RATIO = 1.5f;
constexpr float DECORRELATION_GAIN = 1.5625f;

// Phases and link gains of the decorrelator, the same for every decoder.
struct decorrelatorTables {
    std::complex<float> fractional[PsDecoder::QMF_BANDS];
    std::complex<float> link[LINK_COUNT][PsDecoder::QMF_BANDS];
    float gain[LINK_COUNT];
};

// Built on first use; a function-local static is initialised once even with many threads.
const decorrelatorTables& tables() {
    static const decorrelatorTables t = [] {
        decorrelatorTables made{};
        for (int32_t k = 0; k < PsDecoder::QMF_BANDS; ++k) {
            // The phase a tone at the centre of band k gains over one slot. Rotating by a fraction
            // of it acts as a delay of that fraction of a slot: band 0 has pi/2, so 0.39 of it is
            // about 0.61 radians.
            const float centre = PI * (static_cast<float>(k) + 0.5f);
            made.fractional[k] = std::polar(1.0f, -centre * FRACTIONAL_PHASE);
            for (int32_t m = 0; m < LINK_COUNT; ++m) made.link[m][k] = std::polar(1.0f, -centre * linkPhaseFraction[m]);
        }
        // Longer links get smaller gains: about 0.65, 0.56 and 0.49 for delays of 3, 4 and 5
        // slots.
        for (int32_t m = 0; m < LINK_COUNT; ++m) made.gain[m] = std::exp(-static_cast<float>(linkDelay[m]) / 7.0f);
        return made;
    }();
    return t;
}

void readDeltas(CSbrBitReader& reader, SbrHuffmanTree tree, int32_t* delta, int32_t count) {
    for (int32_t i = 0; i < count; ++i) delta[i] = sbrHuffmanDecode(reader, tree);
}

// Indices of one set from its differences, clamped to low..high at every step.
void decodeIndices(const int32_t* delta, int32_t inTime, bool present, int32_t low, int32_t high, int32_t* index,
                   int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        // An absent set falls back to zeros, which also become the base of the next frame's time
        // differences.
        if (!present) {
            index[i] = 0;
        } else {
            // In time, index[i] still holds the last frame's value; in frequency, index[i - 1] is
            // this frame's, already clamped. Frequency differences 2, -1, 0 thus give 2, 1, 1.
            const int32_t base = inTime ? index[i] : (i > 0 ? index[i - 1] : 0);
            index[i] = std::clamp(base + delta[i], low, high);
        }
    }
}

// Allocates count x columns zeroed samples without throwing; false when the heap refuses.
bool allocRows(PsRows& rows, int32_t count, int32_t columns) {
    rows.samples.reset(new (std::nothrow) std::complex<float>[static_cast<std::size_t>(count * columns)]());
    rows.columns = columns;
    return rows.samples != nullptr;
}

float interpolate(float from, float to, int32_t n) {
    // With n + 1 the last slot lands exactly on the target: from 0 to 1, slot 0 gives 1/32 and
    // slot 31 gives 1. The next frame then starts from that value without a jump.
    return from + static_cast<float>(n + 1) * (to - from) / static_cast<float>(PsDecoder::SLOTS);
}

}  // namespace

// The ring lasts 2 ms in slots of 64 samples, rounded down but at least one: 44100 Hz gives 1.38,
// so 1 slot. The peak decays with a time constant of 5 ms, a factor of about 0.75 per slot at that
// rate.
PsDecoder::PsDecoder(int32_t outputRate)
    : ringSlots(std::max(1, static_cast<int32_t>(2.0 * outputRate / (64.0 * 1000.0)))),
      peakDecay(std::exp(-64.0f / (static_cast<float>(outputRate) * 0.005f))) {}

const SbrErrorRecord* createPsDecoder(std::unique_ptr<PsDecoder>& out, int32_t outputRate, int32_t qmfBands,
                                      int32_t slots) {
    out.reset();
    if (qmfBands != PsDecoder::QMF_BANDS || slots != PsDecoder::SLOTS) return &psDecoderError;
    std::unique_ptr<PsDecoder> made(new (std::nothrow) PsDecoder(outputRate));
    if (!made) return &psDecoderError;
    // Once one allocation fails the others are skipped, and made frees what it already holds; out
    // is filled only when all succeeded.
    bool allocated = allocRows(made->fractionalLine, 1, qmfBands);
    for (int32_t m = 0; m < PsDecoder::LINKS; ++m)
        allocated = allocated && allocRows(made->linkLine[m], linkDelay[m], qmfBands);
    allocated = allocated && allocRows(made->ring, made->ringSlots, qmfBands);
    if (!allocated) return &psDecoderError;
    out = std::move(made);
    return nullptr;
}

void freePsDecoder(std::unique_ptr<PsDecoder>& decoder) { decoder.reset(); }

void PsDecoder::readPsData(CSbrBitReader& reader, int32_t) {
    // Starting from an empty record keeps the last frame's differences from passing as new ones.
    // ICC comes before IID in the stream, each with its own direction bit.
    data = PsFrameData{};
    data.mode = static_cast<int32_t>(reader.getBits(2));
    if (data.mode & 2) {
        data.iccInTime = static_cast<int32_t>(reader.getBits(1));
        readDeltas(reader, data.iccInTime ? iccTimeTree.data() : iccFreqTree.data(), data.iccDelta,
                   PS_ICC_BANDS);
    }
    if (data.mode & 1) {
        data.iidInTime = static_cast<int32_t>(reader.getBits(1));
        readDeltas(reader, data.iidInTime ? iidTimeTree.data() : iidFreqTree.data(), data.iidDelta,
                   PS_IID_BANDS);
    }
}

// Updates the indices in place, so a second call on the same data would add time differences
// twice: index 3 with difference 1 would end at 5, not 4.
void PsDecoder::decodePsParameters() {
    decodeIndices(data.iccDelta, data.iccInTime, data.mode & 2, 0, PS_DEC_ICC_MAX, prevIcc, PS_ICC_BANDS);
    decodeIndices(data.iidDelta, data.iidInTime, data.mode & 1, -PS_DEC_IID_MAX, PS_DEC_IID_MAX, prevIid,
                  PS_IID_BANDS);
    for (int32_t b = 0; b < PS_ICC_BANDS; ++b)
        iccCur[b] = prevIcc[b] == 0 ? 0.0f : psIccValues[psIccClass[b]][prevIcc[b] - 1];
    for (int32_t b = 0; b < PS_IID_BANDS; ++b) {
        const int32_t j = prevIid[b];
        // Index 0 has no table entry and means equal levels. Index -3 in class 0 reads entry 2,
        // 0.4983, and becomes -0.4983.
        const float magnitude = j == 0 ? 0.0f : psDecIidValues[psIidClass[b]][std::abs(j) - 1];
        iidCur[b] = j < 0 ? -magnitude : magnitude;
    }
}

void PsDecoder::applyPs(float* const* re0, float* const* im0, float* const* re1, float* const* im1) {
    // Must run first: it writes channel 1 from channel 0, which would overwrite any balance
    // already applied there.
    psDecorrelate(re0, im0, re1, im1);
    psPan(re0, im0, re1, im1);
}

void PsDecoder::psDecorrelate(float* const* re0, float* const* im0, float* const* re1, float* const* im1) {
    const decorrelatorTables& t = tables();
    // Every band walks the delay lines from the same start, so all bands see equal delays.
    const int32_t linkStart[LINKS] = {linkIndex[0], linkIndex[1], linkIndex[2]};
    const int32_t ringStart = ringPosition;
    for (int32_t b = 0; b < PS_ICC_BANDS; ++b) {
        const float vPrev = iccPrev[b];
        const float vCur = iccCur[b];
        // Keeps the squares of the direct and decorrelated weights summing to 1: 0.6 pairs with
        // 0.8. At 0 both channels are the plain input. The values must not exceed 1 in size.
        const float aPrev = std::sqrt(1.0f - vPrev * vPrev);
        const float aCur = std::sqrt(1.0f - vCur * vCur);
        for (int32_t k = psIccBorders[b]; k < psIccBorders[b + 1]; ++k) {
            // The link gains fade with frequency: full up to band 3, 0.95 at band 4, 0.05 at band
            // 22.
            const float slope = k <= 3 ? 1.0f : 1.15f - 0.05f * static_cast<float>(k);
            int32_t index[LINKS] = {linkStart[0], linkStart[1], linkStart[2]};
            int32_t ringAt = ringStart;
            for (int32_t n = 0; n < SLOTS; ++n) {
                const cplx x(re0[n][k], im0[n][k]);
                cplx& previous = fractionalLine.row(0)[k];
                // The input delayed by one slot and turned by the fractional phase feeds the chain
                // of links.
                cplx y = previous * t.fractional[k];
                previous = x;
                for (int32_t m = 0; m < LINKS; ++m) {
                    // One all-pass link: the sample stored linkDelay[m] slots ago is read, then
                    // its place takes the new state. It changes phase but not the level at any
                    // frequency, and its output feeds the next link.
                    cplx& oldest = linkLine[m].row(index[m])[k];
                    const float g = slope * t.gain[m];
                    const cplx w = oldest * t.link[m][k] - g * y;
                    oldest = y + g * w;
                    y = w;
                    index[m] = (index[m] + 1) % linkDelay[m];
                }
                const float power = std::norm(x);
                // The peak follows a rise at once and then decays, so it is never below the
                // current power.
                peak[k] = std::max(peakDecay * peak[k], power);
                smoothPeakDiff[k] += SMOOTHING * ((peak[k] - power) - smoothPeakDiff[k]);
                smoothPower[k] += SMOOTHING * (power - smoothPower[k]);
                const float limit = DUCKING_RATIO * smoothPeakDiff[k];
                // Turns the decorrelated part down after an attack, when the peak stands well
                // above the power: smoothed power 0.3 against a limit of 0.6 gives 0.5. In silence
                // both are 0, so the comparison fails and nothing is divided by 0.
                const float gamma = smoothPower[k] < limit ? smoothPower[k] / limit : 1.0f;

                cplx& slot = ring.row(ringAt)[k];
                // Read before the slot is overwritten, so the delay is exactly ringSlots slots.
                const cplx delayed = slot;
                slot = y;
                ringAt = (ringAt + 1) % ringSlots;

                const float a = interpolate(aPrev, aCur, n);
                const float mix = interpolate(vPrev, vCur, n) * gamma * DECORRELATION_GAIN;
                // The decorrelated part enters with opposite signs, which makes the channels
                // differ while their sum stays 2 * a * x.
                const cplx out0 = a * x + mix * delayed;
                const cplx out1 = a * x - mix * delayed;
                re0[n][k] = out0.real();
                im0[n][k] = out0.imag();
                re1[n][k] = out1.real();
                im1[n][k] = out1.imag();
            }
        }
        iccPrev[b] = vCur;
    }
    // Moves the shared start to where each band's walk ended: from 0, the 3-slot line goes to 32 %
    // 3 = 2.
    for (int32_t m = 0; m < LINKS; ++m) linkIndex[m] = (linkStart[m] + SLOTS) % linkDelay[m];
    ringPosition = (ringStart + SLOTS) % ringSlots;
    for (int32_t n = 0; n < SLOTS; ++n) {
        // These bands get a plain copy, since psPan scales channel 1 in place and needs a signal
        // there.
        for (int32_t k = PS_DEC_ICC_TOP; k < QMF_BANDS; ++k) {
            re1[n][k] = re0[n][k];
            im1[n][k] = im0[n][k];
        }
    }
}

void PsDecoder::psPan(float* const* re0, float* const* im0, float* const* re1, float* const* im1) {
    for (int32_t b = 0; b < PS_IID_BANDS; ++b) {
        for (int32_t n = 0; n < SLOTS; ++n) {
            const float r = std::exp2(interpolate(iidPrev[b], iidCur[b], n));
            // The gains r * g and g have the ratio r and always sum to 2: value 1 gives r = 2 and
            // gains 4/3 and 2/3, value 0 leaves both channels unchanged.
            const float g = 2.0f / (r + 1.0f);
            for (int32_t k = psIidBorders[b]; k < psIidBorders[b + 1]; ++k) {
                re0[n][k] *= r * g;
                im0[n][k] *= r * g;
                re1[n][k] *= g;
                im1[n][k] *= g;
            }
        }
        iidPrev[b] = iidCur[b];
    }
}
