// The SBR time/frequency grid of one channel: from the transient result, the frame's
// class and envelope borders, as the grid syntax sends them and as the estimation uses
// them, with borders carried into the next frame.
#pragma once

#include "encoder/base/errorDescriptor.h"
#include "encoder/sbr/sbrTransient.h"

#include <cstdint>
#include <memory>

enum sbrFrameClass : int32_t { SBR_FIXFIX = 0, SBR_FIXVAR = 1, SBR_VARFIX = 2, SBR_VARVAR = 3 };

// The grid as sent.
struct sbrGridParams {
    int32_t borderSlots;    // border units per frame: 16 (15)
    int32_t frameClass;
    int32_t fixEnvelopes;   // FIXFIX: 1, 2 or 4
    int32_t absBorder;      // FIXVAR: trailing border (>= borderSlots); VARFIX: leading border
    int32_t numRel;         // FIXVAR, VARFIX: relative borders, 0..3
    int32_t pointer;        // transient pointer, 0 = none
    int32_t relBorders[3];  // FIXVAR: from the trailing border backwards; VARFIX: forwards
    int32_t freqRes[4];     // FIXVAR, VARFIX: per envelope in the order sent
    int32_t leadBorder;     // VARVAR
    int32_t trailBorder;    // VARVAR (>= borderSlots)
    int32_t numRelLead;
    int32_t numRelTrail;
    int32_t relLead[3];
    int32_t relTrail[3];
    int32_t freqResVv[5];
};

// The grid as the estimation uses it, in border units.
struct sbrFrameInfo {
    int32_t envelopes;          // L, 1..5
    int32_t borders[6];         // L + 1 borders
    int32_t freqRes[5];         // 1 high, 0 low, per envelope in time order
    int32_t transientEnvelope;  // the envelope that starts at the transient; 0 when none
    int32_t noiseEnvelopes;     // 1 when L = 1, else 2
    int32_t noiseBorders[3];
};

inline constexpr int32_t SBR_GRID_LIST = 11;
inline constexpr int32_t SBR_GRID_CARRY = 5;

struct sbrFrameGenerator {
    // settings
    int32_t borderOffset;        // border units from the detector's origin to the frame start
    int32_t fixedGrid;           // 1: FIXFIX with fixedGridEnvelopes every frame
    int32_t fixedGridEnvelopes;
    int32_t fixedFreqRes;        // frequency resolution of FIXFIX envelopes
    int32_t minTail;
    int32_t maxFill;
    int32_t spread;
    int32_t transientOffsets[3];
    int32_t transientFreqRes[3];
    int32_t fillFreqResBefore;
    int32_t fillFreqResAfter;
    // state
    int32_t prevClass;
    int32_t carriedFreqRes[SBR_GRID_CARRY];
    int32_t freqRes[SBR_GRID_LIST];
    int32_t borders[SBR_GRID_LIST];
    int32_t carriedBorders[SBR_GRID_CARRY];  // relative to the next frame's start
    int32_t spreadPending;
    int32_t borderCount;
    int32_t freqResCount;
    int32_t carriedCount;
    int32_t carriedTransient;    // index among the carried borders, negative when none
    int32_t carriedCountAlt;
    int32_t carriedFreqResCount;
    std::unique_ptr<sbrGridParams> grid;
    std::unique_ptr<sbrFrameInfo> info;
};

// settings: spread, fixedGrid, exponent of the fixed-grid envelope count, fill resolution
// before and after a transient.
const errorDescriptor* sbrFrameGenCreate(std::unique_ptr<sbrFrameGenerator>* out, const int32_t settings[5],
                                         int32_t borderSlots, int32_t fixedFreqRes);
// The grid of the next frame; the generator's grid record is updated too.
const sbrFrameInfo* sbrFrameGenerate(sbrFrameGenerator* generator, const sbrTransientResult* transient, int32_t variant);

// The fixed FIXFIX frame informations of 15 or 16 border units and 1, 2 or 4 envelopes.
void sbrFixedFrameInfo(sbrFrameInfo* info, int32_t borderSlots, int32_t envelopes, int32_t fixedFreqRes);
