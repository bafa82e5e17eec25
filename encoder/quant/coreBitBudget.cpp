// The per-stream bit reservoir of the core coder.
#include "encoder/quant/coreBitBudget.h"

#include "encoder/base/sbrStageAlloc.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int32_t RESERVOIR_BITS_PER_CHANNEL = 6144;

// With a fill of 12000, a largest frame of 6144 and a carry of 1000 the surplus is 4856 bits. The
// clamp at zero also keeps the unsigned cast in bitBudgetSurplusBytes meaningful.
int32_t surplusBits(const bitBudget& budget) {
    const int32_t surplus = budget.fill - (budget.maxFrameBits + budget.carry);
    return surplus > 0 ? surplus : 0;
}

}  // namespace

std::unique_ptr<bitBudget> bitBudgetCreate(ruqcEncLayout* layout, int32_t frameBits, int32_t maxFrameBits) {
    std::unique_ptr<bitBudget> budget = zeroedRecord<bitBudget>();
    if (!budget) return nullptr;
    // The layout is written only once the allocation has succeeded, so a null result leaves it
    // unchanged.
    layout->frameBits = frameBits;
    budget->channels = layout->totalChannels;
    // With 500 bits per frame and two channels this is min(4000, 12288) = 4000.
    budget->reservoirSize = std::min(8 * frameBits, RESERVOIR_BITS_PER_CHANNEL * budget->channels);
    budget->frameBits = budget->frameBitsCopy = frameBits;
    budget->maxFrameBits = maxFrameBits;
    budget->fill = budget->reservoirSize;
    return budget;
}

void bitBudgetBegin(bitBudget* budget, int32_t* fill, int32_t* budgetBits) {
    // A full reservoir allows exactly the average. One that is 300 bits short allows 300 fewer,
    // and a fill above reservoirSize allows more.
    budget->budgetBits = budget->fill - budget->reservoirSize + budget->frameBits;
    budget->fillAtStart = budget->fill;
    *fill = budget->fill;
    *budgetBits = budget->budgetBits;
}

int32_t bitBudgetSurplusBytes(const bitBudget& budget, uint32_t request) {
    return static_cast<int32_t>(std::min(static_cast<uint32_t>(surplusBits(budget) / 8), request));
}

void bitBudgetEnd(bitBudget* budget, int32_t spentBits, int32_t frameBitsWithoutFill) {
    // The fill is not limited to reservoirSize here, so cheap frames can push it above that size.
    budget->fill = budget->fill - spentBits + budget->frameBits;
    // Compared unsigned: a frame above the largest size leaves no carry.
    const uint32_t allowance = static_cast<uint32_t>(budget->maxFrameBits + budget->carry);
    const uint32_t used = static_cast<uint32_t>(frameBitsWithoutFill);
    // With a largest frame of 6144, no carry and 5000 bits used, 1144 bits carry over and the next
    // allowance is 7288.
    budget->carry = allowance > used ? static_cast<int32_t>(allowance - used) : 0;
}

int32_t bitBudgetReservoirFree(const bitBudget& budget) { return surplusBits(budget) / 8; }

int32_t bitBudgetRatio(const bitBudget& budget) {
    if (budget.frameBits == 0) return 0;
    // A fill of 4000 at 600 bits per frame is 6.67 frames and returns 7.
    return static_cast<int32_t>(std::ceil(static_cast<long double>(budget.fill) / static_cast<long double>(
                                                                                      static_cast<uint32_t>(budget.frameBits))));
}
