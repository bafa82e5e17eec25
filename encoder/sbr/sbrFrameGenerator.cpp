// SBR frame generator: frame classes, borders around a transient, fills before and
// after it, the borders carried into the next frame, and the two forms of the grid.
#include "encoder/sbr/sbrFrameGenerator.h"

#include "encoder/base/sbrStageAlloc.h"

#include <algorithm>
#include <cassert>
#include <utility>

namespace {

// Chooses the time grid of each SBR frame and keeps what the next frame must continue from.
// sbrFrameGenerate picks a frame class from the previous class and the transient flag, lays
// borders around the transient in the working lists, fills long gaps, and stores the borders past
// the frame end as the carry. A following frame without a transient is built from that carry
// alone. The grid fields are then expanded into the frame info, which the caller receives. Since
// class and carry persist in the generator, frames must be passed once each and in order.
constexpr int32_t NO_TRANSIENT_BORDER = -99;
// Written to carriedTransient and carriedCountAlt alike; being negative, it fails the tests by
// which later code accepts either as present.
constexpr int32_t NO_CARRIED_TRANSIENT = -4711;
constexpr int32_t LARGEST_FILL_STEP = 8;
constexpr int32_t SPREAD_STEP = 8;

// Working lists: a value array and its count, bounded by their capacity.
void listAppend(int32_t* list, int32_t* count, int32_t value) {
    // With assertions off, a full list drops the value, so nothing is written past the array.
    assert(*count < SBR_GRID_LIST);
    if (*count >= SBR_GRID_LIST) return;
    list[(*count)++] = value;
}

void listPrepend(int32_t* list, int32_t* count, int32_t value) {
    assert(*count < SBR_GRID_LIST);
    if (*count >= SBR_GRID_LIST) return;
    std::copy_backward(list, list + *count, list + *count + 1);
    list[0] = value;
    ++*count;
}

// Prepends values[0..n) keeping their order.
void listPrependAll(int32_t* list, int32_t* count, const int32_t* values, int32_t n) {
    // Each prepend lands in front of the last, so walking backwards restores the original order.
    for (int32_t i = n - 1; i >= 0; --i) listPrepend(list, count, values[i]);
}

void listRemoveFirst(int32_t* list, int32_t* count) {
    if (*count == 0) return;
    std::copy(list + 1, list + *count, list);
    --*count;
}

// Rounds towards minus infinity, where plain division would round towards zero: -1 gives -1 and -3
// gives -2. fillStep relies on this to return 0, not 2, when a segment would be only one slot
// long.
int32_t floorHalf(int32_t v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); }

// The even fill step of a distance cut into n segments: min(limit, 2 floor((D div n - 2) / 2) + 2).
int32_t fillStep(int32_t distance, int32_t n, int32_t limit) {
    // In effect the largest even number not above distance / n, capped at limit: distance 22 in 3
    // segments gives 7, so 6.
    return std::min(limit, 2 * floorHalf(distance / n - 2) + 2);
}

// Fills the distance before the working list's first border m with borders m - g,
// m - 2g, ... once it exceeds maxFill.
void fillBefore(sbrFrameGenerator* g, int32_t m, int32_t distance) {
    // Takes the fewest segments that leave a first gap within maxFill. With maxFill 12, a distance
    // of 19 takes one border 8 before m and leaves 11; a distance of 22 needs two, 6 apart, and
    // leaves 10. The search starts at two segments, so callers must check the distance first or a
    // short gap would be split too.
    for (int32_t n = 2; n <= SBR_GRID_LIST; ++n) {
        const int32_t step = fillStep(distance, n, LARGEST_FILL_STEP);
        if (step <= 0) return;
        if (distance - (n - 1) * step <= g->maxFill) {
            for (int32_t i = 1; i < n; ++i) {
                listPrepend(g->borders, &g->borderCount, m - i * step);
                listPrepend(g->freqRes, &g->freqResCount, g->fillFreqResBefore);
            }
            return;
        }
    }
}

// Borders after the last one up to the end of the next frame; returns the segment count
// and the rest left after the last new border.
int32_t fillAfter(sbrFrameGenerator* g, int32_t borderSlots, int32_t segmentLimit, int32_t* rest) {
    const int32_t last = g->borders[g->borderCount - 1];
    // Measured to the end of the next frame, because that frame may have no transient and then
    // lives on the borders laid here.
    const int32_t distance = 2 * borderSlots - last;
    // The last border lies at or past the end of the next frame, so it is dropped with its
    // resolution to keep both lists the same length.
    if (distance <= 0) {
        --g->borderCount;
        --g->freqResCount;
        *rest = distance;
        return 1;
    }
    int32_t segments = 1;
    int32_t step = 0;
    // Step and count are recomputed together. For last = 15, 16 slots, limit 4 and maxFill 12, the
    // distance 17 leaves 13 with two segments and 9 with three, giving borders 19 and 23.
    while (distance - (segments - 1) * step > g->maxFill && segments < SBR_GRID_LIST) {
        ++segments;
        step = fillStep(distance, segments, segmentLimit);
        if (step <= 0) break;
    }
    if (step <= 0) segments = 1;
    for (int32_t i = 1; i < segments; ++i) {
        listAppend(g->borders, &g->borderCount, last + i * step);
        listAppend(g->freqRes, &g->freqResCount, g->fillFreqResAfter);
    }
    *rest = distance - (segments - 1) * step;
    return segments;
}

// A short tail after the last border: spread into the next frame, or pull the border in.
int32_t adjustLastBorder(sbrFrameGenerator* g, int32_t segments, int32_t rest) {
    // Only an unfilled tail can be too short; once segments were added, the borders stay as they
    // are.
    if (segments != 1 || rest >= g->minTail) return segments;
    if (g->spread) {
        // The new border may pass the end of the next frame, so spreadPending makes that frame end
        // on a variable border. With 16 slots, a last border at 30 gains one at 38, which the next
        // frame sees as 22.
        g->spreadPending = 1;
        listAppend(g->borders, &g->borderCount, g->borders[g->borderCount - 1] + SPREAD_STEP);
        listAppend(g->freqRes, &g->freqResCount, 1);
        return 2;
    }
    if (rest == 1) {
        g->borderCount = g->freqResCount = g->borderCount - 1;
    } else if (g->borderCount >= 2 && g->borders[g->borderCount - 1] - g->borders[g->borderCount - 2] > 2) {
        // Pulling the border in by 2 lengthens the tail; the test above makes sure the segment
        // before it keeps some length.
        g->borders[g->borderCount - 1] -= 2;
        g->freqRes[g->borderCount - 1] = 0;
    }
    return segments;
}

int32_t firstAtOrAbove(const sbrFrameGenerator* g, int32_t value) {
    for (int32_t i = 0; i < g->borderCount; ++i) {
        if (g->borders[i] >= value) return i;
    }
    return -1;
}

// Fill after, end handling, and the borders carried into the next frame. Returns c0, the
// first border in the next frame, and the transient border's index in *transientIndex.
int32_t closeFrame(sbrFrameGenerator* g, int32_t borderSlots, int32_t t, int32_t segmentLimit,
                   int32_t* transientIndex) {
    int32_t rest = 0;
    int32_t segments = fillAfter(g, borderSlots, segmentLimit, &rest);
    segments = adjustLastBorder(g, segments, rest);
    // Searched only after filling and tail handling, since both can add, move or remove borders.
    int32_t c0 = firstAtOrAbove(g, borderSlots);
    if (c0 < 0) c0 = g->borderCount;
    const int32_t j = firstAtOrAbove(g, t);
    *transientIndex = j < 0 ? NO_TRANSIENT_BORDER : j;
    // Carried borders are stored relative to the start of the next frame: with 16 slots, 19 and 23
    // become 3 and 7.
    g->carriedCount = g->carriedFreqResCount = std::min(g->borderCount - c0, SBR_GRID_CARRY);
    for (int32_t i = 0; i < g->carriedCount; ++i) {
        g->carriedBorders[i] = g->borders[c0 + i] - borderSlots;
        g->carriedFreqRes[i] = g->freqRes[c0 + i];
    }
    // Negative when the transient border lies inside this frame, 0 when it is the trailing border
    // itself.
    g->carriedTransient = j < 0 ? NO_TRANSIENT_BORDER : j - c0;
    // The number of carried borders without the segments - 1 added as fill. fillLeadingBorders
    // prefers it, so a new transient is not tied to fill laid before it was known.
    g->carriedCountAlt = g->borderCount - segments - c0 + 1;
    return c0;
}

// Counts back from the trailing border n, which is 1; 0 means no transient, or one that starts
// past this frame's end. With n = 3 and j = 0 the pointer is 4.
int32_t transientPointer(int32_t n, int32_t j) { return j == NO_TRANSIENT_BORDER || j > n ? 0 : n - j + 1; }

// Borders around the transient border t with their resolutions; returns the smallest.
int32_t fillTransientBorders(sbrFrameGenerator* g, int32_t t, int32_t* largest) {
    g->borderCount = g->freqResCount = 0;
    const int32_t* off = g->transientOffsets;
    if (off[0] != 0) listAppend(g->borders, &g->borderCount, t - off[0]);
    listAppend(g->borders, &g->borderCount, t);
    if (off[1] != 0) listAppend(g->borders, &g->borderCount, t + off[1]);
    if (off[2] != 0) listAppend(g->borders, &g->borderCount, t + off[1] + off[2]);
    // One resolution per non-zero offset plus one for the open segment after the last border, so
    // freqRes[i] belongs to the segment that starts at borders[i].
    for (int32_t i = 0; i < 3; ++i) {
        if (off[i] != 0) listAppend(g->freqRes, &g->freqResCount, g->transientFreqRes[i]);
    }
    listAppend(g->freqRes, &g->freqResCount, g->fillFreqResAfter);
    *largest = *std::max_element(g->borders, g->borders + g->borderCount);
    return *std::min_element(g->borders, g->borders + g->borderCount);
}

// The right-fill step limit: shorter steps when the transient lies early in the frame.
int32_t segmentLimitFor(int32_t borderSlots, int32_t p) {
    // With borders at t, t + 2 and t + 6 and t = p + 4, the last one is p + 10. The limits keep
    // the first fill border, which closes the frame, at most 3 slots past its end: for 16 slots, p
    // = 0 gives 16, p = 3 gives 19, p = 4 gives 18 and p = 5 gives 19.
    const int32_t early = borderSlots == 15 ? 2 : 3;
    if (p <= early) return 6;
    if (p <= early + 2) return 4;
    return LARGEST_FILL_STEP;
}

void gridFixVar(sbrFrameGenerator* g, int32_t n, int32_t j) {
    sbrGridParams* grid = g->grid.get();
    grid->frameClass = SBR_FIXVAR;
    grid->absBorder = g->borders[n];
    grid->numRel = std::min(n, 3);
    // Distances and resolutions run backwards from the trailing border. Borders 9, 11, 15, 19 with
    // n = 3 give absBorder 19 and distances 4, 4, 2.
    for (int32_t i = 0; i < grid->numRel; ++i) grid->relBorders[i] = g->borders[n - i] - g->borders[n - i - 1];
    for (int32_t i = 0; i < grid->numRel; ++i) grid->freqRes[i] = g->freqRes[n - 1 - i];
    // The envelope from slot 0 to the earliest coded border has no entry in the working list, so
    // its resolution is set here.
    grid->freqRes[grid->numRel] = g->fillFreqResBefore;
    grid->pointer = transientPointer(n, j);
}

// Joins the carried borders of the previous frame to the working list that starts at m.
int32_t fillLeadingBorders(sbrFrameGenerator* g, int32_t m) {
    // Reads the carry left by the previous frame and needs at least one border in it. Fill borders
    // are cut off when transient borders remain without them.
    if (g->carriedCountAlt > 0) g->carriedCount = g->carriedFreqResCount = std::min(g->carriedCountAlt, SBR_GRID_CARRY);
    int32_t k = g->carriedCount;
    while (k > 1 && m - g->carriedBorders[k - 1] < 0) --k;
    const int32_t distance = m - g->carriedBorders[k - 1];
    g->carriedCount = g->carriedFreqResCount = k;
    // The first carried border becomes the frame's leading border; the k - 1 others are coded
    // relative to it.
    int32_t leading = k - 1;
    if (distance > g->maxFill) {
        // The fill goes in first, so that the carried borders end up in front of it.
        fillBefore(g, m, distance);
        listPrependAll(g->borders, &g->borderCount, g->carriedBorders, k);
        listPrependAll(g->freqRes, &g->freqResCount, g->carriedFreqRes, k);
    } else if (distance < g->minTail && g->transientOffsets[0] == 0) {
        if (k < 2) {
            // With a single carried border the frame start can't be given up, so it replaces the
            // first border of the working list.
            listRemoveFirst(g->borders, &g->borderCount);
            listRemoveFirst(g->freqRes, &g->freqResCount);
            listPrependAll(g->borders, &g->borderCount, g->carriedBorders, k);
            listPrependAll(g->freqRes, &g->freqResCount, g->carriedFreqRes, k);
        } else {
            // Too close to the transient, the last carried border gives way and the one before it
            // spans the gap. Carried 2, 4, 8 with m = 10 becomes 2, 4, 10 and leading drops from 2
            // to 1.
            listPrependAll(g->borders, &g->borderCount, g->carriedBorders, k - 1);
            listPrependAll(g->freqRes, &g->freqResCount, g->carriedFreqRes, k - 1);
            --leading;
        }
    } else {
        listPrependAll(g->borders, &g->borderCount, g->carriedBorders, k);
        listPrependAll(g->freqRes, &g->freqResCount, g->carriedFreqRes, k);
    }
    return leading;
}

void gridVarVar(sbrFrameGenerator* g, int32_t n, int32_t leading, int32_t j) {
    sbrGridParams* grid = g->grid.get();
    grid->frameClass = SBR_VARVAR;
    grid->leadBorder = g->borders[0];
    grid->trailBorder = g->borders[n];
    grid->numRelLead = std::clamp(leading, 0, 3);
    for (int32_t i = 1; i <= grid->numRelLead; ++i) grid->relLead[i - 1] = g->borders[i] - g->borders[i - 1];
    // The step between the two groups is not coded, hence the - 1. For borders 2, 4, 10, 12, 16
    // with leading 1, the lead group holds 2, the trail group 4 and 2, and the span from 4 to 10
    // is implied.
    grid->numRelTrail = std::clamp(n - leading - 1, 0, 3);
    for (int32_t i = 0; i < grid->numRelTrail; ++i) grid->relTrail[i] = g->borders[n - i] - g->borders[n - i - 1];
    for (int32_t i = 0; i < std::min(n, 5); ++i) grid->freqResVv[i] = g->freqRes[i];
    grid->pointer = transientPointer(n, j);
}

void gridVarFixFromCarry(sbrFrameGenerator* g) {
    sbrGridParams* grid = g->grid.get();
    grid->frameClass = SBR_VARFIX;
    grid->absBorder = g->carriedBorders[0];
    grid->numRel = std::clamp(g->carriedCount - 1, 0, 3);
    for (int32_t i = 1; i <= grid->numRel; ++i) grid->relBorders[i - 1] = g->carriedBorders[i] - g->carriedBorders[i - 1];
    for (int32_t i = 0; i < std::min(g->carriedFreqResCount, 4); ++i) grid->freqRes[i] = g->carriedFreqRes[i];
    // Here the pointer counts forwards from the leading border, unlike transientPointer: a
    // transient at carried border 0 gives 1.
    grid->pointer = g->carriedTransient < 0 ? 0 : g->carriedTransient + 1;
}

void gridVarVarFromCarry(sbrFrameGenerator* g, int32_t borderSlots) {
    sbrGridParams* grid = g->grid.get();
    const int32_t count = g->carriedCount;
    grid->frameClass = SBR_VARVAR;
    grid->leadBorder = g->carriedBorders[0];
    grid->trailBorder = g->carriedBorders[count - 1];
    // Up to two inner borders all go to the lead group; from three on, two lead and the rest
    // trail. Either way the envelopes number count - 1.
    if (count - 2 < 3) {
        grid->numRelLead = std::max(count - 2, 0);
        grid->numRelTrail = 0;
    } else {
        grid->numRelLead = 2;
        grid->numRelTrail = count - 4;
    }
    for (int32_t i = 1; i <= grid->numRelLead; ++i) grid->relLead[i - 1] = g->carriedBorders[i] - g->carriedBorders[i - 1];
    for (int32_t i = 0; i < grid->numRelTrail; ++i)
        grid->relTrail[i] = g->carriedBorders[count - 1 - i] - g->carriedBorders[count - 2 - i];
    for (int32_t i = 0; i < count - 1; ++i) grid->freqResVv[i] = g->carriedFreqRes[i];
    // buildFrameInfo computes envelopes + 1 - pointer, which gives back carriedTransient.
    grid->pointer = g->carriedTransient >= 1 ? count - g->carriedTransient : 0;
    g->spreadPending = 0;
    // The frame after this one must start where this one ended: a trailing border of 22 with 16
    // slots leaves 6. Clearing spreadPending lets that frame end on its fixed border again.
    g->carriedBorders[0] = grid->trailBorder - borderSlots;
    g->carriedFreqRes[0] = 1;
    g->carriedCount = g->carriedFreqResCount = 1;
    g->carriedTransient = g->carriedCountAlt = NO_CARRIED_TRANSIENT;
}

int32_t nextFrameClass(sbrFrameGenerator* g, bool transient) {
    int32_t next;
    // These two classes end exactly on the frame border, so the next frame starts at slot 0. The
    // others end on a variable border, and the next frame has to start on the carried one.
    if (g->prevClass == SBR_FIXFIX || g->prevClass == SBR_VARFIX) {
        next = transient ? SBR_FIXVAR : SBR_FIXFIX;
    } else if (transient) {
        // Cleared before the grid is built, because adjustLastBorder may set it again for this
        // frame's own tail.
        g->spreadPending = 0;
        next = SBR_VARVAR;
    } else {
        next = g->spreadPending ? SBR_VARVAR : SBR_VARFIX;
    }
    g->prevClass = next;
    return next;
}

void noiseBorders(sbrFrameInfo* info, int32_t frameClass, int32_t pointer) {
    const int32_t l = info->envelopes;
    info->noiseBorders[0] = info->borders[0];
    if (l == 1) {
        info->noiseEnvelopes = 1;
        info->noiseBorders[1] = info->borders[1];
        return;
    }
    int32_t middle;
    if (frameClass == SBR_VARFIX) {
        // Splits the noise at the transient where it lies inside the frame. Pointer 1 marks the
        // leading border here, and the trailing one in the other classes; splitting there would
        // leave a noise envelope of no length, so an inner border is used.
        middle = pointer == 0 ? info->borders[1] : (pointer == 1 ? info->borders[l - 1] : info->borders[pointer - 1]);
    } else {
        middle = pointer <= 1 ? info->borders[l - 1] : info->borders[info->transientEnvelope];
    }
    info->noiseEnvelopes = 2;
    info->noiseBorders[1] = middle;
    info->noiseBorders[2] = info->borders[l];
}

void buildFrameInfo(const sbrFrameGenerator* g) {
    const sbrGridParams* grid = g->grid.get();
    sbrFrameInfo* info = g->info.get();
    const int32_t slots = grid->borderSlots;
    switch (grid->frameClass) {
        // Fixed grids get their noise borders from sbrFixedFrameInfo and skip the call at the end.
        case SBR_FIXFIX: sbrFixedFrameInfo(info, slots, grid->fixEnvelopes, g->fixedFreqRes); return;
        case SBR_FIXVAR: {
            const int32_t l = grid->numRel + 1;
            info->envelopes = l;
            info->borders[l] = grid->absBorder;
            // Works on the stored grid fields and not on the working list, so the cap of three
            // relative borders shapes the frame info as well.
            for (int32_t i = 0; i < grid->numRel; ++i) info->borders[l - 1 - i] = info->borders[l - i] - grid->relBorders[i];
            info->borders[0] = 0;
            for (int32_t i = 0; i < l; ++i) info->freqRes[l - 1 - i] = grid->freqRes[i];
            // Turns the backward pointer into a border index: 4 envelopes and pointer 4 give 1,
            // the border at which the transient starts.
            info->transientEnvelope = grid->pointer == 0 ? 0 : l + 1 - grid->pointer;
            break;
        }
        case SBR_VARFIX: {
            const int32_t l = grid->numRel + 1;
            info->envelopes = l;
            info->borders[0] = grid->absBorder;
            for (int32_t i = 0; i < grid->numRel; ++i) info->borders[i + 1] = info->borders[i] + grid->relBorders[i];
            info->borders[l] = slots;
            for (int32_t i = 0; i < l; ++i) info->freqRes[i] = grid->freqRes[i];
            info->transientEnvelope = grid->pointer >= 2 ? grid->pointer - 1 : 0;
            break;
        }
        default: {
            const int32_t l = grid->numRelLead + grid->numRelTrail + 1;
            info->envelopes = l;
            info->borders[0] = grid->leadBorder;
            for (int32_t i = 0; i < grid->numRelLead; ++i) info->borders[i + 1] = info->borders[i] + grid->relLead[i];
            info->borders[l] = grid->trailBorder;
            for (int32_t i = 0; i < grid->numRelTrail; ++i) info->borders[l - 1 - i] = info->borders[l - i] - grid->relTrail[i];
            for (int32_t i = 0; i < l; ++i) info->freqRes[i] = grid->freqResVv[i];
            info->transientEnvelope = grid->pointer == 0 ? 0 : l + 1 - grid->pointer;
            break;
        }
    }
    noiseBorders(info, grid->frameClass, grid->pointer);
}

}  // namespace

void sbrFixedFrameInfo(sbrFrameInfo* info, int32_t borderSlots, int32_t envelopes, int32_t fixedFreqRes) {
    *info = sbrFrameInfo{};
    info->envelopes = envelopes;
    for (int32_t i = 0; i < envelopes; ++i) {
        // Borders come from a 16-slot raster whatever borderSlots is, and only the last is set to
        // the real length: 4 envelopes in 15 slots give 0, 4, 8, 12, 15.
        info->borders[i] = i * 16 / envelopes;
        info->freqRes[i] = fixedFreqRes ? 1 : 0;
    }
    info->borders[envelopes] = borderSlots;
    info->transientEnvelope = 0;
    info->noiseEnvelopes = envelopes == 1 ? 1 : 2;
    info->noiseBorders[0] = 0;
    info->noiseBorders[1] = envelopes == 1 ? borderSlots : 8;
    info->noiseBorders[2] = borderSlots;
}

const errorDescriptor* sbrFrameGenCreate(std::unique_ptr<sbrFrameGenerator>* out, const int32_t settings[5],
                                         int32_t borderSlots, int32_t fixedFreqRes) {
    out->reset();
    std::unique_ptr<sbrFrameGenerator> g = zeroedRecord<sbrFrameGenerator>();
    if (!g) return &genericError;
    g->grid = zeroedRecord<sbrGridParams>();
    g->info = zeroedRecord<sbrFrameInfo>();
    if (!g->grid || !g->info) return &genericError;
    g->spread = settings[0];
    g->fixedGrid = settings[1];
    // The clamped exponent allows 1, 2 or 4 envelopes.
    g->fixedGridEnvelopes = 1 << std::clamp(settings[2], 0, 2);
    g->fillFreqResBefore = settings[3];
    g->fillFreqResAfter = settings[4];
    g->fixedFreqRes = fixedFreqRes;
    if (borderSlots == 15 || borderSlots == 16) {
        g->borderOffset = 4;
        g->minTail = 4;
        g->maxFill = 12;
    }
    // Borders go at the transient, 2 slots after it and 4 after that. Offset 0 is not set, so none
    // is placed ahead of the transient.
    g->transientOffsets[1] = 2;
    g->transientOffsets[2] = 4;
    // Makes the first frame start at slot 0, as no carry exists yet.
    g->prevClass = SBR_FIXFIX;
    g->grid->borderSlots = borderSlots;
    *out = std::move(g);
    return nullptr;
}

const sbrFrameInfo* sbrFrameGenerate(sbrFrameGenerator* g, const sbrTransientResult* transient, int32_t /*variant*/) {
    sbrGridParams* grid = g->grid.get();
    const int32_t slots = grid->borderSlots;
    // The transient result is not read on this path, and prevClass is kept in line with the fixed
    // end of the frame.
    if (g->fixedGrid) {
        grid->frameClass = SBR_FIXFIX;
        grid->fixEnvelopes = g->fixedGridEnvelopes;
        g->prevClass = SBR_FIXFIX;
        buildFrameInfo(g);
        return g->info.get();
    }
    const bool hasTransient = transient->flag != 0;
    const int32_t frameClass = nextFrameClass(g, hasTransient);
    const int32_t p = transient->position;
    const int32_t t = g->borderOffset + p;
    if (hasTransient) {
        int32_t largest = 0;
        const int32_t m = fillTransientBorders(g, t, &largest);
        const int32_t limit = segmentLimitFor(slots, p);
        int32_t j = 0;
        if (frameClass == SBR_FIXVAR) {
            // The distance is m itself, counted from slot 0; up to maxFill the first envelope
            // stays whole.
            if (m > g->maxFill) fillBefore(g, m, m);
            const int32_t n = closeFrame(g, slots, t, limit, &j);
            gridFixVar(g, n, j);
        } else {
            // Must run before closeFrame, which overwrites the carry read here.
            const int32_t leading = fillLeadingBorders(g, m);
            const int32_t n = closeFrame(g, slots, t, limit, &j);
            gridVarVar(g, n, leading, j);
        }
    } else if (frameClass == SBR_VARFIX) {
        gridVarFixFromCarry(g);
    } else if (frameClass == SBR_VARVAR) {
        gridVarVarFromCarry(g, slots);
    } else {
        grid->frameClass = SBR_FIXFIX;
        // Without a transient flag, position only selects the envelope count: any non-zero value
        // splits the frame in two.
        grid->fixEnvelopes = p ? 2 : 1;
    }
    buildFrameInfo(g);
    // The info belongs to the generator and is overwritten by the next call.
    return g->info.get();
}
