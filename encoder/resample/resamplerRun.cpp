// Running the sample-rate converter: one block of interleaved samples per call, each
// channel through the overlap-add, direct polyphase or interpolated routine. The filter
// states carry over, so consecutive calls form one continuous signal.
#include <cstring>

#include "encoder/resample/resamplerFft.h"
#include "encoder/resample/sampleRateConverter.h"

namespace {

struct channelCounts {
    int32_t consumed;
    int32_t produced;
};

// One channel's view of the interleaved buffers.
struct channelIo {
    const float* input;
    int32_t available;
    float* output;
    int32_t capacity;
    int32_t stride;
};

// The history is a ring stored twice over, so that the newest q samples always lie
// contiguously, newest first, at history + pos.
void pushHistory(float* history, int32_t q, int32_t* pos, float sample) {
    *pos = *pos == 0 ? q - 1 : *pos - 1;
    history[*pos] = sample;
    history[*pos + q] = sample;
}

float dot(const float* a, const float* b, int32_t n) {
    float sum = 0.0f;
    for (int32_t i = 0; i < n; ++i) sum += a[i] * b[i];
    return sum;
}

// Integer decimation by block convolution: each block of at most 1024 - Q samples is
// convolved through the FFT, the previous block's tail added to its head, and every
// down-th result kept, the read position carrying the decimation phase across blocks.
// Decimating by two, only the samples of the read position's parity come back, through a
// 512-point inverse of the folded spectrum; the tail then holds that parity only, which
// is the one the next block reads, as the block's end lies an even number of samples
// before the next read.
channelCounts runOverlapAdd(const resamplerBank& bank, resamplerPolyState& state, int32_t down,
                            const channelIo& io) {
    const int32_t q = bank.tapsPerBranch;
    float* work = state.fftWork.get();
    float* tail = state.history.get();
    channelCounts counts{0, 0};
    while (counts.consumed < io.available && counts.produced < io.capacity) {
        const int64_t fitting = state.fftReadPos + int64_t{io.capacity - counts.produced} * down;
        int64_t size = io.available - counts.consumed;
        if (size > bank.blockLength) size = bank.blockLength;
        if (size > fitting) size = fitting;
        const int32_t s = static_cast<int32_t>(size);
        for (int32_t i = 0; i < s; ++i) work[i] = io.input[(counts.consumed + i) * io.stride];
        std::memset(work + s, 0, sizeof(float) * static_cast<size_t>(resamplerFftSize - s));
        realFftForward(work, resamplerFftSize);
        packedSpectrumMultiply(work, bank.kernel.get());
        int32_t pos = state.fftReadPos;
        if (down == 2) {
            const int32_t parity = pos;
            packedSpectrumFoldHalf(work, parity);
            realFftInverse(work, resamplerFftSize / 2);
            // work[m] is result 2 m + parity; the tail covers results below Q.
            for (int32_t m = 0; m < (q - parity + 1) / 2; ++m) work[m] += tail[m];
            for (; pos < s; pos += 2) io.output[(counts.produced++) * io.stride] = work[(pos - parity) / 2];
            const int32_t nextParity = pos - s;
            std::memcpy(tail, work + (pos - parity) / 2, sizeof(float) * static_cast<size_t>((q - nextParity + 1) / 2));
        } else {
            realFftInverse(work, resamplerFftSize);
            for (int32_t i = 0; i < q; ++i) work[i] += tail[i];
            std::memcpy(tail, work + s, sizeof(float) * static_cast<size_t>(q));
            for (; pos < s; pos += down) io.output[(counts.produced++) * io.stride] = work[pos];
        }
        state.fftReadPos = pos - s;
        counts.consumed += s;
    }
    return counts;
}

// The loop both branch routines share: each input sample enters the history, and while
// the countdown stands at 0 `emit` computes one output from the history (newest first)
// and moves the state on to the next output. Stops when the input runs out while waiting
// or the output is full.
template <typename State, typename Emit>
channelCounts runCountdown(State& state, int32_t q, const channelIo& io, Emit emit) {
    float* history = state.history.get();
    channelCounts counts{0, 0};
    for (;;) {
        while (state.countdown == 0) {
            if (counts.produced == io.capacity) return counts;
            io.output[(counts.produced++) * io.stride] = emit(history + state.historyPos);
        }
        if (counts.produced == io.capacity || counts.consumed == io.available) return counts;
        pushHistory(history, q, &state.historyPos, io.input[(counts.consumed++) * io.stride]);
        --state.countdown;
    }
}

// Direct polyphase filter: output m is branch (m D mod U) dotted with the history whose
// newest sample is input (m D div U).
channelCounts runDirect(const resamplerBank& bank, resamplerPolyState& state, const channelIo& io) {
    const int32_t q = bank.tapsPerBranch;
    const int32_t up = bank.branches;
    return runCountdown(state, q, io, [&](const float* newest) {
        const float value = dot(bank.branch.get()[state.phase].coefficients.get(), newest, q);
        state.countdown += state.step;
        state.phase += state.fracStep;
        if (state.phase >= up) {
            state.phase -= up;
            ++state.countdown;
        }
        return value;
    });
}

// Up-sampling by 512 or more: the output between two neighbouring branches of the
// 512-branch bank, interpolated linearly by the fraction of the position.
channelCounts runInterpolated(const resamplerBank& bank, resamplerInterpState& state, const channelIo& io) {
    const int32_t q = bank.tapsPerBranch;
    const resamplerBranch* branch = bank.branch.get();
    return runCountdown(state, q, io, [&](const float* newest) {
        const float lo = dot(branch[state.phase].coefficients.get(), newest, q);
        // The branch after the last is the first one a sample later: its taps from the
        // second on meet the history as it stands.
        const float hi = state.phase + 1 < state.branches
                             ? dot(branch[state.phase + 1].coefficients.get(), newest, q)
                             : dot(branch[0].coefficients.get() + 1, newest, q - 1);
        const float weight = static_cast<float>(state.fraction) / static_cast<float>(state.upReduced);
        state.fraction += state.fracStep;
        state.phase += state.step;
        if (state.fraction >= state.upReduced) {
            state.fraction -= state.upReduced;
            ++state.phase;
        }
        state.countdown += state.phase / state.branches;
        state.phase %= state.branches;
        return lo + (hi - lo) * weight;
    });
}

channelCounts runChannel(resampler& converter, int32_t channel, const channelIo& io) {
    if (converter.mode == 2) {
        return runInterpolated(*converter.bank, converter.interpState.get()[channel], io);
    }
    resamplerPolyState& state = converter.polyState.get()[channel];
    if (converter.bank->kernel) {
        return runOverlapAdd(*converter.bank, state, state.step, io);
    }
    return runDirect(*converter.bank, state, io);
}

}  // namespace

void resamplerRun(resampler* converter, float* input, float* output, uint32_t* inputCount,
                  uint32_t* outputCount) {
    const int32_t channels = converter->channels;
    const uint32_t requested = *inputCount;
    const uint32_t offered = requested < static_cast<uint32_t>(converter->inBlock)
                                 ? requested
                                 : static_cast<uint32_t>(converter->inBlock);
    int32_t perChannel = static_cast<int32_t>(offered) / channels;
    if (converter->mode == 0) {
        const size_t samples = static_cast<size_t>(perChannel * channels);
        std::memmove(output, input, samples * sizeof(float));
        *inputCount = static_cast<uint32_t>(samples);
        *outputCount = static_cast<uint32_t>(samples);
        return;
    }
    const int32_t q = converter->tapsPerBranch;
    int32_t zeros = 0;
    if (requested == 0) {
        // A flush: the same number of zeros on every channel, so that their filters
        // empty alike. Only a flush adds zeros: a short block is part of the signal.
        zeros = converter->inBlockPerChannel < q ? converter->inBlockPerChannel : q;
    }
    std::memset(input + perChannel * channels, 0, sizeof(float) * static_cast<size_t>(zeros * channels));
    perChannel += zeros;
    int32_t consumed = 0;
    int32_t produced = 0;
    for (int32_t c = 0; c < channels; ++c) {
        const channelIo io{input + c, perChannel, output + c, converter->outBlockPerChannel, channels};
        const channelCounts counts = runChannel(*converter, c, io);
        consumed += counts.consumed;
        produced += counts.produced;
    }
    *inputCount = static_cast<uint32_t>(consumed);
    *outputCount = static_cast<uint32_t>(produced);
}
