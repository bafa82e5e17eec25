// Block switching: the transient detector that chooses each frame's window sequence one
// frame ahead, the grouping of the eight short windows, and the choice shared by the two
// channels of a pair.
#pragma once

#include <cstdint>

struct transientState {
    float transientRatio;         // attack threshold over the smoothed energy: 10 or 18
    const float* newestSamples;   // the channel's newest 1024 samples, set every frame
    int32_t windowSequence;       // sequence of the current frame
    int32_t plannedSequence;      // sequence already decided for the next frame
    int32_t attack;               // 1 when the newest frame holds an attack
    int32_t transientBefore;      // attack flag of the previous frame
    int32_t prevTransientWindow;  // transientWindow as it stood at the start of the frame
    int32_t transientWindow;      // short window of the last attack; kept until the next
    int32_t numWindowGroups;      // groups of short windows, 1..4
    int32_t windowGroupLength[8]; // windows per group; unused entries 0
    float prevBlockEnergy[8];
    float blockEnergy[8];         // energy of each 128-sample window of the newest frame
    float prevBlockEnergyHp[8];
    float blockEnergyHp[8];       // the same after the high-pass
    float smoothedEnergyHp;       // carried across windows and frames
    float highPassMemory[2];      // previous input, previous output
    float peakBlockEnergy;        // largest blockEnergy of the previous frame
};

// Short-window groups by the window (0..7) in which the attack lies.
inline constexpr int32_t transientGroupingTable[8][4] = {
    {1, 3, 3, 1}, {1, 1, 3, 3}, {2, 1, 3, 2}, {3, 1, 3, 1},
    {3, 1, 1, 3}, {3, 2, 1, 2}, {3, 3, 1, 1}, {3, 3, 1, 1},
};

// The pair's sequence by channel 0's (row) and channel 1's (column) own choice.
inline constexpr int32_t transientSyncTable[4][4] = {
    {0, 1, 2, 3},
    {1, 1, 2, 2},
    {2, 2, 2, 2},
    {3, 2, 2, 3},
};

// Sets the threshold from the element's total bit rate and its channel count, and clears
// the decisions, energies and filter memory.
void transientInit(transientState* state, int32_t bitRate, int32_t channels);

// Decides windowSequence, plannedSequence and the grouping from newestSamples.
void transientDecide(transientState* state, int32_t isLfe);

// Makes the two channels of a pair agree when they may share a window; otherwise only
// gives long frames their single group. state1 is read only when channels is 2.
void transientPairSync(transientState* state0, transientState* state1, int32_t channels,
                       int32_t commonWindowAllowed, int32_t isLfe);
