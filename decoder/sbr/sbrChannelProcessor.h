// The SBR path of one channel: the analysis bank over the core output, the QMF slot
// buffers, the HF generator and the envelope adjuster between them, and the synthesis bank
// that returns the channel at the output rate. Rows 0..7 of the slot buffers carry the last
// 8 slots of the previous frame, rows 8..39 take the frame's analysed slots; generation,
// adjustment and synthesis work from row 2, 6 slots behind the analysis.
#pragma once

#include "decoder/filterbank/qmfBank.h"
#include "decoder/sbr/sbrConfig.h"
#include "decoder/sbr/sbrEnvelopeAdjuster.h"
#include "decoder/sbr/sbrEnvelopeDecoder.h"
#include "decoder/sbr/sbrErrorRecord.h"
#include "decoder/sbr/sbrFrameData.h"
#include "decoder/sbr/sbrHfGenerator.h"

#include <cstdint>
#include <memory>

struct SbrChannelProcessor {
    int32_t mode = 0;
    int32_t coreFrameLength = 0;
    int32_t outputFrameLength = 0;
    int32_t coreRate = 0;
    int32_t outputRate = 0;
    int32_t hfAdjustmentSwitch = 0;          // non-zero: the HF adjustment runs
    std::unique_ptr<float[]> timeInput;      // historyLength + coreFrameLength: history, then the frame
    std::unique_ptr<float*[]> realSlots;     // rows pointers to 64 floats
    std::unique_ptr<float*[]> imagSlots;
    std::unique_ptr<float[]> slotStorage;    // the rows themselves
    int32_t invfOverride = 0;                // 0 to 3 replace every inverse-filtering mode
    int32_t inputOffset = 0;
    int32_t historyLength = 0;
    int32_t slots = 0;                       // analysis slots per frame
    int32_t rows = 0;
    int32_t slotOffset = 0;                  // row of the frame's first analysed slot
    int32_t hfOffset = 0;                    // row of the first slot generation, adjustment and synthesis see
    int32_t resetDone = 0;
    std::unique_ptr<QmfBank> analysis;
    std::unique_ptr<QmfBank> synthesis;
    std::unique_ptr<SbrEnvelopeAdjuster> adjuster;
    std::unique_ptr<SbrHfGenerator> generator;
};

// rateFactor: output over core rate; the output frame must come to 1024 or 2048 samples.
// Initialises the channel's frame data and previous-frame record for the header it holds.
const SbrErrorRecord* createSbrChannelProcessor(std::unique_ptr<SbrChannelProcessor>& out, int32_t coreRate,
                                                int32_t coreFrameLength, float rateFactor, const SbrConfig& config,
                                                SbrFrameData* frame, SbrPrevData* previous);
// After a header change: the band tables, the band ranges of both banks, the patches and
// the limiter table. The signal memories stay.
const SbrErrorRecord* resetSbrChannelProcessor(SbrChannelProcessor* processor, SbrFrameData* frame);
// Analysis of one core frame (samples pcm[stride i]), then with sbrOn the high band's
// generation and adjustment; without it the bands from codedBandLimit up are cleared.
void sbrChannelStep(SbrChannelProcessor* processor, const float* pcm, int32_t stride, SbrFrameData* frame,
                    bool sbrOn, int32_t codedBandLimit);
// Synthesis of the frame into outputFrameLength samples; the last slots move to the front
// for the next frame.
void sbrChannelSynthesis(SbrChannelProcessor* processor, int32_t codedBandLimit, float* output);
void freeSbrChannelProcessor(std::unique_ptr<SbrChannelProcessor>& processor);
