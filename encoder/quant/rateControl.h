// Rate control of one stream: perceptual entropy per band, the target entropy from the
// bit reservoir's fill (or a fixed law in quality mode), the reduction of the masking
// thresholds to that target, element bit budgets, fill bits and the SBR bit estimate.
#pragma once

#include "encoder/psy/psyResult.h"
#include "encoder/quant/quantOut.h"
#include "encoder/interface/ruqcEncLayout.h"
#include "encoder/noiseless/sectionData.h"

#include <cstdint>
#include <memory>

// bits -> perceptual entropy
constexpr float RATE_PE_PER_BIT = 1.18f;
// The largest fill element: 3 + 4 + 8 bits of header and 269 bytes.
constexpr int32_t RATE_FILL_ELEMENT_BITS = 2167;

struct reservoirCurve {
    float saveFillLow, saveFillHigh, saveMin, saveMax;
    float spendFillLow, spendFillHigh, spendMin, spendMax;
};

struct reservoirCurves {
    reservoirCurve longBlocks;
    reservoirCurve shortBlocks;
};

struct channelPe {
    float log2Energy[64];
    int32_t nLines[64];
    float bandPe[64];
    float bandPeConst[64];
    int32_t bandActiveLines[64];
    float pe;
    float constPart;
    int32_t activeLines;
};

struct elementRateState {
    float peLow, peHigh;
    float peOffset;
    int32_t holeParams[3];          // shapeMinSnr, firstHoleBandLong, firstHoleBandShort
    float minSnrRelaxParams[5];     // relaxFloor, startRatio, maxRatio, relaxSlope, relaxIntercept
    float prevTargetPe;
    int32_t prevDynBits;
    float peDrift;
    int32_t estimatorParam;
    float estimatorWeight;
    float formFactor[2][64];
    float nLinesEstimate[2][64];
    float weightedEnergy[2][64];
    channelPe channel[2];
    float peTotal, peConstTotal, activeLinesTotal;
    float peOffsetUsed;
    int32_t sideInfoBits;
};

struct elementRates {
    reservoirCurves curves;
    elementRateState element[LAYOUT_MAX_ELEMENTS];
};

struct rateState {
    int32_t headerBits;
    int32_t channels;
    int32_t elements;
    int32_t adtsFlag;
    int32_t crcFlag;
    int32_t independentChannels;
    float vbrPeScale;
    int32_t estimatorMode;
    float reservoirFactorCap;
    int32_t sbrActive;
    std::unique_ptr<sectionWork> bitCounter;
    ::elementRates elementRates;
    // Channels coded as silence because no global gain met their budget; read by tests
    // and the encoder's owner.
    uint32_t loopBoundHits;
};

// What the core hands the rate control of a stream at open.
struct rateStreamSetup {
    int32_t frameBits;
    int32_t adtsFlag;
    int32_t crcFlag;
    int32_t headerBits;
    int32_t independentChannels;
    float meanPe;                   // mean effective bandwidth x 10240 / (sampleRate / 2)
    int32_t estimatorMode;          // 0 or 2
    int32_t estimatorParam;
    int32_t sampleRate;
    int32_t sbrActive;
};

// 0, or 1 with nothing left allocated.
int32_t rateStateCreate(std::unique_ptr<rateState>* out, int32_t elements);
void rateStateInit(rateState* state, const rateStreamSetup& setup, const ruqcEncLayout& layout);
void elementRateInit(::elementRates* rates, float meanPe, const ruqcEncElement* elements, int32_t elementCount,
                     int32_t estimatorParam);

// Where a stream stands among the streams of a frame, for its side-information count.
struct rateStreamPosition {
    int32_t streamIndex;     // 0 core, 1 enhanced
    int32_t startBand;       // the core's band limit, where stream 2's mid/side mask starts
    int32_t monoToStereo;
    int32_t noConfigField;   // stream configuration 8
};

// Per element of the stream: form factors, PE per band and the side-information bits.
// psy holds the stream's channels in layout order; elements their element records.
void pePrepareStream(const ruqcEncLayout& layout, rateState* state, psyChannelResult* const* psy,
                     const psyElementResult* elements, int32_t qualityMode, const rateStreamPosition& position);
void peBandSetup(elementRateState* rates, psyChannelResult* const* channels, int32_t channelCount);
void peFromThresholds(elementRateState* rates, psyChannelResult* const* channels, int32_t channelCount);

float reservoirPeFactor(float bitresBits, float maxBitresBits, float averageBits, float pe, int32_t windowSequence,
                        float reservoirFactorCap, const reservoirCurves& curves, float* peLow, float* peHigh);
void peRangeTrack(float pe, float* peLow, float* peHigh);
float peDriftFactor(float factor, float peAct, float prevTargetPe, int32_t bitsLast);

// Lowers the element's perceptual entropy towards targetPe by raising its thresholds.
void thresholdsToTargetPe(psyChannelResult* const* channels, const psyElementResult& element,
                          elementRateState* rates, int32_t channelCount, float targetPe);

struct rateFitInput {
    int32_t channels;
    float averageBits;
    float bitresBits;
    float maxBitresBits;
    float staticBits;
    int32_t isLastStream;
};

// Bit-reservoir mode: shares per channel into share; returns the PE the element worked with.
float rateFitThresholds(const rateState& state, elementRateState* rates, psyChannelResult* const* channels,
                        psyElementResult* element, const rateFitInput& input, float* share);
// Quality mode: the target follows a logarithmic law, limited by maxBits.
float rateFitThresholdsQuality(const rateState& state, elementRateState* rates, psyChannelResult* const* channels,
                               const psyElementResult& element, int32_t channelCount, int32_t maxBits, float* share);

void elementRateRecordBits(elementRateState* rates, int32_t dynBits);

struct elementBudget {
    int32_t staticBits;
    int32_t averageBits;
    int32_t availableElementBits;
    int32_t maxElementBits;
};

elementBudget elementBitBudget(int32_t elementIndex, const ruqcEncLayout& layout, int32_t availableBits,
                               int32_t sbrPayloadBits, int32_t fixedBits, int32_t sideInfoBits);

// Fill, alignment and excess fill bits of a stream frame into out.
void streamFillBits(int32_t fillLimit, int32_t usedBits, int32_t frameBitsSoFar, int32_t targetBits, quantOut* out);

void sbrBitEstimateInit(quantOut* out, int32_t sampleRate, const ruqcEncLayout& layout, int32_t sbrActive);
void sbrBitEstimateUpdate(int32_t elements, quantOut* out);
