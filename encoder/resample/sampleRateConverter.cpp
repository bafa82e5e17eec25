// Creation and release of the sample-rate converter: the design request, the polyphase
// bank cut from the prototype, the overlap-add kernel and the per channel states.
#include "encoder/resample/sampleRateConverter.h"

#include <cmath>
#include <cstring>

#include "encoder/resample/resamplerDesign.h"
#include "encoder/resample/resamplerFft.h"
#include "encoder/base/sbrStageAlloc.h"

namespace {

// Turns a caller's rates, block length and cutoff into a ready converter, or into none. The two
// public calls pack a request, create settles the cutoff and detects the plain copy case, and
// setUp does the building. There the reduced ratio up / down picks the mode: 0 copies, 1 uses one
// branch per output phase, 2 interpolates within 512 branches. The prototype is designed first,
// then cut into the bank, whose taps per branch size the per-channel states. Everything is held by
// owning pointers, so a failure at any stage releases what was already built.
constexpr int32_t maxBranches = 512;
constexpr int32_t historySpare = 8;

// What the creation call asks of the set-up.
struct designRequest {
    int32_t inputRate;
    int32_t outputRate;
    int32_t channels;
    int32_t kind;
    // Samples of all channels together, on whichever side kind fixes.
    int32_t blockLength;
    bool passThrough;
    double cutoff;       // Hz
    double attenuation;  // dB
    double transition;   // Hz
};

// Rounds up for a non-negative numerator and a positive denominator. The 64-bit arguments let
// callers pass products of two 32-bit values.
int32_t ceilDiv(int64_t numerator, int64_t denominator) {
    return static_cast<int32_t>((numerator + denominator - 1) / denominator);
}

// P branches of gain x h, each zero-padded to Q taps; with one branch and a short
// enough filter also the overlap-add kernel. Null when a branch has 2 taps or fewer.
std::unique_ptr<resamplerBank> buildBank(const double* h, int32_t taps, int32_t branches, double gain) {
    auto bank = zeroedRecord<resamplerBank>();
    if (!bank) return nullptr;
    const int32_t perBranch = ceilDiv(taps, branches);
    bank->branches = branches;
    bank->channels = 1;
    bank->tapsPerBranch = perBranch;
    bank->branch = zeroedArray<resamplerBranch>(branches);
    if (!bank->branch) return nullptr;
    for (int32_t p = 0; p < branches; ++p) {
        resamplerBranch& branch = bank->branch.get()[p];
        // Branch p takes taps p, p + P, p + 2P and so on. With 343 taps and 2 branches the lengths
        // are 172 and 171, and the second keeps one trailing zero.
        branch.length = p < taps ? ceilDiv(taps - p, branches) : 0;
        if (branch.length <= 2) return nullptr;
        branch.coefficients = zeroedArray<float>(perBranch);
        if (!branch.coefficients) return nullptr;
        for (int32_t k = 0; k < branch.length; ++k) {
            // The gain equals the branch count, because the unit sum of h is spread over that many
            // branches; each one then passes a constant signal at about its own level.
            branch.coefficients.get()[k] = static_cast<float>(gain * h[p + k * branches]);
        }
    }
    if (branches == 1 && perBranch < resamplerFftSize) {
        // A block of 1024 - Q samples convolved with Q taps spans at most 1023 results, so the
        // circular convolution of the FFT does not wrap around.
        bank->blockLength = resamplerFftSize - perBranch;
        bank->kernel = zeroedArray<float>(resamplerFftSize);
        if (!bank->kernel) return nullptr;
        for (int32_t i = 0; i < taps; ++i) {
            // The division by the FFT size is done here once, since realFftForward followed by
            // realFftInverse multiplies by that size.
            bank->kernel.get()[i] = static_cast<float>(gain * h[i] / resamplerFftSize);
        }
        realFftForward(bank->kernel.get(), resamplerFftSize);
    }
    return bank;
}

bool buildPolyStates(resampler* converter, int32_t up, int32_t down) {
    const int32_t q = converter->tapsPerBranch;
    const bool fftPath = converter->bank->kernel != nullptr;
    converter->polyState = zeroedArray<resamplerPolyState>(converter->channels);
    if (!converter->polyState) return false;
    for (int32_t c = 0; c < converter->channels; ++c) {
        resamplerPolyState& state = converter->polyState.get()[c];
        // Input samples advanced per output, as a whole part and a remainder in units of 1 / up.
        // For 48000 to 32000 Hz, up = 2 and down = 3 give 1 and 1, so successive outputs lie 1, 2,
        // 1, 2 inputs apart.
        state.step = down / up;
        state.fracStep = down % up;
        // One input sample must enter the history before the first output is computed.
        state.countdown = 1;
        state.filterKind = converter->filterKind;
        // The direct routine keeps its ring of q samples twice over in here; the overlap-add
        // routine uses the first q entries as the tail of the previous block.
        state.history = zeroedArray<float>(2 * q + historySpare);
        if (!state.history) return false;
        if (fftPath) {
            state.fftWork = zeroedArray<float>(resamplerFftSize);
            if (!state.fftWork) return false;
        }
    }
    return true;
}

bool buildInterpStates(resampler* converter, const designRequest& request, int32_t up, int32_t down) {
    // One output advances by down / up input samples, which is down * 512 / up branches. The
    // product needs 64 bits.
    const int64_t scaledDown = int64_t{down} * maxBranches;
    // Taking the remainder first leaves the divisor unchanged and fits 32 bits. For 44100 to 64000
    // Hz, up = 640 and down = 441: 225792 % 640 = 512, g = 128, upReduced = 5 and stepReduced =
    // 1764, hence step 352 and fracStep 4, or 352.8 branches per output.
    const int32_t g = resamplerGcd(up, static_cast<int32_t>(scaledDown % up));
    const int32_t upReduced = up / g;
    const int64_t stepReduced = scaledDown / g;
    converter->interpState = zeroedArray<resamplerInterpState>(converter->channels);
    if (!converter->interpState) return false;
    for (int32_t c = 0; c < converter->channels; ++c) {
        resamplerInterpState& state = converter->interpState.get()[c];
        state.upReduced = upReduced;
        // Fits 32 bits because this mode has up of at least 512, so the quotient cannot exceed
        // down.
        state.step = static_cast<int32_t>(stepReduced / upReduced);
        state.fracStep = static_cast<int32_t>(stepReduced % upReduced);
        state.branches = maxBranches;
        state.countdown = 1;
        state.history = zeroedArray<float>(2 * converter->tapsPerBranch + historySpare);
        if (!state.history) return false;
    }
    converter->interpState[0].inputRate = request.inputRate;
    converter->interpState[0].outputRate = request.outputRate;
    return true;
}

// Fills in the block lengths of the side the caller leaves free.
void setBlockLengths(resampler* converter, const designRequest& request, int32_t up, int32_t down) {
    const int32_t channels = request.channels;
    const int32_t fixedPerChannel = request.blockLength / channels;
    // Any other kind is treated as fixed output. The free side is rounded up: 1024 inputs at 2 / 3
    // give 682.67, so 683 outputs.
    if (request.kind == RESAMPLER_FIXED_INPUT) {
        converter->inBlockPerChannel = fixedPerChannel;
        converter->outBlockPerChannel = ceilDiv(int64_t{fixedPerChannel} * up, down);
    } else {
        converter->outBlockPerChannel = fixedPerChannel;
        converter->inBlockPerChannel = ceilDiv(int64_t{fixedPerChannel} * down, up);
    }
    converter->inBlock = channels * converter->inBlockPerChannel;
    converter->outBlock = channels * converter->outBlockPerChannel;
}

std::unique_ptr<resampler> setUp(const designRequest& request) {
    // Later divisions and the gcd rely on positive values, and a block must hold the same number
    // of samples for each channel.
    if (request.inputRate <= 0 || request.outputRate <= 0 || request.channels <= 0 ||
        request.blockLength <= 0 || request.blockLength % request.channels != 0) {
        return nullptr;
    }
    auto converter = zeroedRecord<resampler>();
    if (!converter) return nullptr;
    converter->channels = request.channels;
    converter->filterKind = 1;
    const int32_t g = resamplerGcd(request.inputRate, request.outputRate);
    const int32_t up = request.outputRate / g;
    const int32_t down = request.inputRate / g;
    // A copying converter gets no bank and no states; resamplerRun returns before using them when
    // mode is 0.
    if (request.passThrough) {
        converter->mode = 0;
        converter->inBlockPerChannel = request.blockLength / request.channels;
        converter->outBlockPerChannel = converter->inBlockPerChannel;
        converter->inBlock = request.blockLength;
        converter->outBlock = request.blockLength;
        return converter;
    }
    // Limits up-sampling to a factor of 512, which keeps the interpolated routine's step at 1
    // branch or more.
    if (int64_t{up} > int64_t{maxBranches} * down) return nullptr;
    converter->mode = up < maxBranches ? 1 : 2;
    const int32_t branches = up < maxBranches ? up : maxBranches;
    // The prototype runs at the input rate times the branch count, so frequencies are normalised
    // to that. For 48000 to 32000 Hz it is 96000; a 16000 Hz cutoff with a 1600 Hz transition
    // becomes 0.1667 and 0.01667, which at 90 dB needs 343 taps.
    const double scale = static_cast<double>(branches) * request.inputRate;
    const double cutoff = request.cutoff / scale;
    const double transition = request.transition / scale;
    // The sinc's -6 dB point must lie above 0 Hz for the unit-gain scaling to exist.
    if (!(cutoff - transition / 2.0 > 0.0)) return nullptr;
    const int32_t taps = kaiserTapCount(request.attenuation, transition);
    if (taps == 0) return nullptr;
    auto prototype = zeroedArray<double>(taps);
    if (!prototype) return nullptr;
    kaiserLowPass(prototype.get(), taps, request.attenuation, cutoff, transition);
    converter->bank = buildBank(prototype.get(), taps, branches, static_cast<double>(branches));
    if (!converter->bank) return nullptr;
    // Must be set before the states are built, as they size their histories from it.
    converter->tapsPerBranch = converter->bank->tapsPerBranch;
    setBlockLengths(converter.get(), request, up, down);
    if (converter->mode == 1) {
        if (!buildPolyStates(converter.get(), up, down)) return nullptr;
    } else {
        // The interpolated mode refuses input blocks shorter than a branch's history less one
        // sample.
        if (converter->inBlockPerChannel < converter->tapsPerBranch - 1) return nullptr;
        if (!buildInterpStates(converter.get(), request, up, down)) return nullptr;
    }
    // The symmetric prototype delays by about half its length, which is half a branch when counted
    // in input samples: 86 for 172 taps.
    converter->delay = converter->tapsPerBranch / 2;
    converter->fftInputPerBlock = branches == 1 ? converter->bank->blockLength : converter->inBlockPerChannel;
    return converter;
}

int32_t create(std::unique_ptr<resampler>* out, designRequest request, double cutoff, double transitionFactor) {
    // Any converter already held is released first, so after a failure the caller holds null, not
    // the old one.
    out->reset();
    // A cutoff of 0 asks for half the lower of the two rates, in whole Hz.
    if (cutoff == 0.0) {
        const int32_t lower = request.inputRate < request.outputRate ? request.inputRate : request.outputRate;
        cutoff = lower / 2;
    }
    // With equal rates and the full band kept there is nothing to filter. Equal rates with a lower
    // cutoff still build a filter.
    if (request.inputRate == request.outputRate && cutoff == static_cast<double>(request.inputRate / 2)) {
        cutoff = 0.0;
        request.passThrough = true;
    }
    request.cutoff = cutoff;
    // The transition is a fraction of the cutoff. The -6 dB point falls at cutoff * (1 - factor /
    // 2), so setUp refuses a factor of 2 or more.
    request.transition = transitionFactor * cutoff;
    *out = setUp(request);
    return *out ? 0 : 1;
}

designRequest requestFor(int32_t channels, int32_t kind, int32_t blockLength, int32_t inputRate,
                         int32_t outputRate, double attenuation) {
    designRequest request{};
    request.inputRate = inputRate;
    request.outputRate = outputRate;
    request.channels = channels;
    request.kind = kind;
    request.blockLength = blockLength;
    request.attenuation = attenuation;
    return request;
}

}  // namespace

// Designs for a fixed 90 dB and takes the cutoff as given, even above half the lower rate. Returns
// 0 on success and 1 on failure.
int32_t resamplerCreate(std::unique_ptr<resampler>* out, int32_t channels, int32_t kind, int32_t blockLength, int32_t inputRate,
                        int32_t outputRate, float cutoff, float transitionFactor, int32_t /*fastPath*/) {
    return create(out, requestFor(channels, kind, blockLength, inputRate, outputRate, 90.0), cutoff,
                  transitionFactor);
}

int32_t resamplerCreateClamped(std::unique_ptr<resampler>* out, int32_t channels, int32_t kind, int32_t blockLength,
                               int32_t inputRate, int32_t outputRate, float cutoff, float transitionFactor,
                               int32_t /*fastPath*/, float attenuation) {
    // A cutoff of 20000 Hz for 48000 to 32000 Hz is lowered to 16000. Zero passes through and
    // still selects the default, while at equal rates a clamped cutoff meets the copy condition in
    // create.
    const int32_t lower = inputRate < outputRate ? inputRate : outputRate;
    const double limit = lower / 2;
    return create(out, requestFor(channels, kind, blockLength, inputRate, outputRate, attenuation),
                  cutoff > limit ? limit : double{cutoff}, transitionFactor);
}
