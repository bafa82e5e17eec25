// Block switching: energies of the eight short windows of the newest frame against a
// smoothed high-passed energy, and the window-sequence decisions built on them.
#include "encoder/filterbank/transientDetector.h"

#include "encoder/filterbank/mdctFilterbank.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace {

// Splits each frame's transform in time, choosing the split one frame before it takes effect.
// transientDecide compares the high-passed energy of the newest 128-sample windows with a running
// average, plans the next frame's sequence from that and adjusts the current one so that the two
// can follow each other. transientPairSync then merges the choices of two channels, so it needs
// both already decided. What passes between frames lives in transientState, which transientInit
// has to clear first.
constexpr float silenceEnergy = 0.001f;  // below this no window counts as an attack
constexpr float highPassGain = 0.7548f;
constexpr float highPassFeedback = 0.5095f;
constexpr float smoothingNew = 0.3f;
constexpr float smoothingOld = 0.7f;

// Zeroes all entries before copying, so a grouping with fewer groups keeps no lengths from a
// longer one.
void setGroups(transientState* state, const int32_t* lengths, int32_t count) {
    std::fill(std::begin(state->windowGroupLength), std::end(state->windowGroupLength), 0);
    std::copy(lengths, lengths + count, state->windowGroupLength);
    state->numWindowGroups = count;
}

// transientDecide writes a short-window grouping before the sequence is settled; a frame that ends
// up long gets it replaced by one group here.
void singleGroupUnlessShort(transientState* state) {
    if (state->windowSequence != EIGHT_SHORT) {
        const int32_t one = 1;
        setGroups(state, &one, 1);
    }
}

void copyGrouping(const transientState& from, transientState* to) {
    to->numWindowGroups = from.numWindowGroups;
    std::copy(std::begin(from.windowGroupLength), std::end(from.windowGroupLength), to->windowGroupLength);
}

}  // namespace

void transientInit(transientState* state, int32_t bitRate, int32_t channels) {
    // This clears newestSamples too, so the pointer must be set before the first transientDecide.
    std::memset(state, 0, sizeof(*state));
    if (channels == 1 && bitRate > 24000) {
        state->transientRatio = 10.0f;
    } else if (channels < 2) {
        state->transientRatio = 18.0f;
    } else {
        // Integer division: 32001 over two channels gives 16000 and keeps 18, while 32002 gives
        // 16001 and selects 10.
        state->transientRatio = bitRate / channels <= 16000 ? 18.0f : 10.0f;
    }
}

void transientDecide(transientState* state, int32_t isLfe) {
    if (isLfe != 0) {
        state->windowSequence = ONLY_LONG;
        const int32_t one = 1;
        setGroups(state, &one, 1);
        return;
    }
    // blockEnergy still holds the previous call's windows here. The start value lies just below
    // zero, so a silent frame yields a peak of 0.
    state->peakBlockEnergy = -1.1754944e-38f;
    for (float e : state->blockEnergy) {
        state->peakBlockEnergy = std::max(state->peakBlockEnergy, e);
    }
    // Saved before the detection loop can overwrite transientWindow; the post-echo test below
    // needs the old position.
    state->prevTransientWindow = state->transientWindow;
    // The attack found in the previous frame lies in this frame's short windows.
    setGroups(state, transientGroupingTable[state->transientWindow], 4);
    std::copy(std::begin(state->blockEnergy), std::end(state->blockEnergy), state->prevBlockEnergy);
    std::copy(std::begin(state->blockEnergyHp), std::end(state->blockEnergyHp), state->prevBlockEnergyHp);

    // The filter's memory in locals through the loop: the samples could otherwise alias it.
    float lastInput = state->highPassMemory[0];
    float lastOutput = state->highPassMemory[1];
    for (int32_t w = 0; w < 8; ++w) {
        const float* x = state->newestSamples + 128 * w;
        float energy = 0.0f;
        float energyHp = 0.0f;
        for (int32_t n = 0; n < 128; ++n) {
            // A constant input gives a difference of 0, so the output fades by 0.5095 per sample
            // and steady offsets add almost nothing to energyHp.
            const float y = highPassGain * (x[n] - lastInput) + highPassFeedback * lastOutput;
            lastInput = x[n];
            lastOutput = y;
            energy += x[n] * x[n];
            energyHp += y * y;
        }
        state->blockEnergy[w] = energy;
        state->blockEnergyHp[w] = energyHp;
    }
    state->highPassMemory[0] = lastInput;
    state->highPassMemory[1] = lastOutput;

    state->attack = 0;
    float previous = state->prevBlockEnergyHp[7];
    float largest = 0.0f;
    for (int32_t w = 0; w < 8; ++w) {
        // The average takes in the window before w, not w itself, so a jump stands out. With ratio
        // 10 and an average and previous energy of 1, a window of 12 exceeds 10 and is an attack;
        // the next average is 0.3 x 12 + 0.7 x 1 = 4.3, so a following 12 stays below 43.
        state->smoothedEnergyHp = smoothingNew * previous + smoothingOld * state->smoothedEnergyHp;
        if (state->blockEnergyHp[w] > state->transientRatio * state->smoothedEnergyHp) {
            state->attack = 1;
            state->transientWindow = w;
        }
        previous = state->blockEnergyHp[w];
        largest = std::max(largest, previous);
    }
    if (largest < silenceEnergy) {
        state->attack = 0;
    }

    // An attack in the last window leaves its post-echo in the next frame: keep it short.
    if (state->attack == 0 && state->transientBefore != 0 && state->prevTransientWindow == 7) {
        state->attack = 1;
        // Cleared although attack is now 1, so the extension lasts one frame and cannot renew
        // itself.
        state->transientBefore = 0;
    } else if (state->attack != 0 || state->transientBefore == 0) {
        state->transientBefore = state->attack;
    } else {
        state->transientBefore = 0;
    }

    // For a single attack the current sequence runs LONG_START, EIGHT_SHORT, LONG_STOP over three
    // calls, then returns to ONLY_LONG.
    state->windowSequence = state->plannedSequence;
    state->plannedSequence = state->attack != 0 ? EIGHT_SHORT : ONLY_LONG;
    if (state->attack != 0) {
        if (state->windowSequence == ONLY_LONG) {
            state->windowSequence = LONG_START;
        } else if (state->windowSequence == LONG_STOP) {
            // The next frame is planned short, so this one cannot close to a long window and stays
            // short as well, with its own fixed grouping of 3 + 3 + 2 = 8 windows.
            state->windowSequence = EIGHT_SHORT;
            const int32_t stopGroups[3] = {3, 3, 2};
            setGroups(state, stopGroups, 3);
        }
    }
    if (state->plannedSequence == ONLY_LONG && state->windowSequence == EIGHT_SHORT) {
        state->plannedSequence = LONG_STOP;
    }
}

void transientPairSync(transientState* state0, transientState* state1, int32_t channels,
                       int32_t commonWindowAllowed, int32_t isLfe) {
    if (isLfe != 0) {
        return;
    }
    if (channels != 2 || commonWindowAllowed == 0) {
        singleGroupUnlessShort(state0);
        if (channels == 2) {
            singleGroupUnlessShort(state1);
        }
        return;
    }
    // Only windowSequence is merged; each plannedSequence remains the channel's own and meets the
    // table again next frame. The sequences index the table, so they must stay within 0..3.
    const int32_t shared = transientSyncTable[state0->windowSequence][state1->windowSequence];
    state0->windowSequence = shared;
    state1->windowSequence = shared;
    if (shared != EIGHT_SHORT) {
        singleGroupUnlessShort(state0);
        singleGroupUnlessShort(state1);
    } else if (state0->peakBlockEnergy > state1->peakBlockEnergy) {
        // Both channels take the grouping of the one with the larger peak; on equal peaks channel
        // 1's is used.
        copyGrouping(*state0, state1);
    } else {
        copyGrouping(*state1, state0);
    }
}
