// The bit reservoir of one output stream: how many bits a frame may spend, the bytes the
// caller may take for its own data out of a surplus, and the fill carried from frame to
// frame.
#pragma once

#include "encoder/interface/ruqcEncLayout.h"

#include <cstdint>
#include <memory>

struct bitBudget {
    int32_t reservoirSize;   // the smaller of 8 frames and 6144 bits per reservoir channel
    int32_t channels;        // reservoir channels
    int32_t frameBits;       // average bits per frame
    int32_t frameBitsCopy;
    int32_t maxFrameBits;
    int32_t fill;            // bits in the reservoir
    int32_t budgetBits;      // fill - reservoirSize + frameBits, at the start of a frame
    int32_t fillAtStart;
    int32_t carry;           // bits carried from frame to frame
};

// Builds the reservoir of a stream, full, and writes frameBits into its layout. Null when
// memory is exhausted.
std::unique_ptr<bitBudget> bitBudgetCreate(ruqcEncLayout* layout, int32_t frameBits, int32_t maxFrameBits);

// Starts a frame: stores and returns the fill and the bits the frame may spend.
void bitBudgetBegin(bitBudget* budget, int32_t* fill, int32_t* budgetBits);

// Bytes, at most request, that the caller may take out of the surplus above the largest
// frame and the carry.
int32_t bitBudgetSurplusBytes(const bitBudget& budget, uint32_t request);

// Ends a frame: the bits it spent leave the reservoir and a frame's average enters it;
// frameBitsWithoutFill (the frame's bits without the bytes granted to the caller) moves
// the carry.
void bitBudgetEnd(bitBudget* budget, int32_t spentBits, int32_t frameBitsWithoutFill);

// Bytes by which the reservoir exceeds the largest frame and the carry (0 when it does not).
int32_t bitBudgetReservoirFree(const bitBudget& budget);

// The frames the reservoir holds: fill / frameBits rounded up.
int32_t bitBudgetRatio(const bitBudget& budget);
