// The SBR path of one channel; see the header.
#include "decoder/sbr/sbrChannelProcessor.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace {

// Carries one channel through a frame in two calls. sbrChannelStep shifts the time history,
// analyses the core samples into the slot rows and fills or clears the high band;
// sbrChannelSynthesis turns the rows into output and moves the look-ahead rows to the front. The
// envelope adjuster owns the frequency tables, so creation and reset set it up first and then pass
// its tables to the banks, the frame data and the HF generator. The two frame calls share the row
// pointers and the bank ranges, so a channel fed from PCM needs the step before the synthesis.
constexpr SbrErrorRecord processorError{"sbrChannelProcessor.cpp", 0, "genericError", "generic Error"};
constexpr int32_t SYNTHESIS_BANDS = 64;
// Since the HF stages start HF_OFFSET rows in, 8 - 2 = 6 slots of look-ahead remain after the
// frame's end for envelopes whose last border passes it.
constexpr int32_t SLOT_OFFSET = 8;
constexpr int32_t HF_OFFSET = 2;
// The analysis rotates every band of the 32-band bank once SBR runs.
constexpr int32_t ANALYSIS_ROTATED_BANDS = 32;

// Needs the adjuster's tables already built. sbrChannelStep later replaces the analysis upper
// band, and sbrChannelSynthesis the synthesis lower band.
void setBandRanges(SbrChannelProcessor* p) {
    const SbrFrequencyTables& t = p->adjuster->tables;
    p->synthesis->lowBand = t.kx;
    p->synthesis->highBand = t.top;
    p->analysis->lowBand = 0;
    p->analysis->highBand = t.kx;
}

void clearColumns(float* row, int32_t from, int32_t to) {
    if (from < to) std::fill(row + from, row + to, 0.0f);
}

}  // namespace

const SbrErrorRecord* createSbrChannelProcessor(std::unique_ptr<SbrChannelProcessor>& out, int32_t coreRate,
                                                int32_t coreFrameLength, float rateFactor, const SbrConfig& config,
                                                SbrFrameData* frame, SbrPrevData* previous) {
    // Emptied here and filled after the last step, so a failure leaves the caller with null while
    // p frees whatever was built.
    out.reset();
    std::unique_ptr<SbrChannelProcessor> p(new (std::nothrow) SbrChannelProcessor{});
    if (!p) return &processorError;
    p->mode = config.mode;
    p->coreFrameLength = coreFrameLength;
    p->coreRate = coreRate;
    p->outputRate = static_cast<int32_t>(static_cast<float>(coreRate) * rateFactor);
    p->outputFrameLength = static_cast<int32_t>(static_cast<float>(coreFrameLength) * rateFactor);
    // A 1024-sample core frame at factor 2.0 gives 2048 and passes; the -1.0 that sbrRateFactor
    // returns for other modes gives -1024 and stops creation here.
    if (p->outputFrameLength != 1024 && p->outputFrameLength != 2048) return &processorError;

    if (createQmfAnalysisBank(p->analysis, 0, static_cast<int32_t>(rateFactor), coreFrameLength) ||
        createQmfSynthesisBank(p->synthesis, 0, p->outputFrameLength, config.synthesisGainLow,
                               config.synthesisGainHigh) ||
        createSbrEnvelopeAdjuster(p->adjuster, &frame->header, SYNTHESIS_BANDS, p->synthesis->slots, p->outputRate,
                                  SBR_SLOTS))
        return &processorError;
    setBandRanges(p.get());
    const SbrFrequencyTables& t = p->adjuster->tables;
    initSbrFrameData(frame, t.lowBands, t.highBands, SYNTHESIS_BANDS, SBR_SLOTS);
    clearSbrPrevData(previous);

    p->slots = p->analysis->slots;
    p->hfAdjustmentSwitch = config.hfAdjustmentSwitch;
    p->invfOverride = config.invfOverride;
    if (p->mode == 0) {
        p->slotOffset = SLOT_OFFSET;
        p->hfOffset = HF_OFFSET;
    }
    p->rows = p->slots + p->slotOffset;
    p->inputOffset = 0;
    // The samples a window needs from before its newest block: a window of 320 over 32 bands would
    // keep 288.
    p->historyLength = p->analysis->windowLength - p->analysis->bands;
    initSbrFrameGrid(&frame->grid);
    if (createSbrHfGenerator(p->generator, config, frame->coupling, t.kx, t.master, t.masterBands, SYNTHESIS_BANDS,
                             p->mode, p->slots, t.noise, t.noiseBands, p->outputRate))
        return &processorError;

    const auto rows = static_cast<size_t>(p->rows);
    p->realSlots.reset(new (std::nothrow) float*[rows]);
    p->imagSlots.reset(new (std::nothrow) float*[rows]);
    p->slotStorage.reset(new (std::nothrow) float[2 * rows * SYNTHESIS_BANDS]());
    p->timeInput.reset(new (std::nothrow) float[static_cast<size_t>(p->historyLength + coreFrameLength)]());
    if (!p->realSlots || !p->imagSlots || !p->slotStorage || !p->timeInput) return &processorError;
    // Real rows fill the first half of the storage and imaginary rows the second. With 40 rows,
    // imaginary row 0 starts at float 64 * 40 = 2560. The storage is zeroed, so the first frame
    // sees silence in the carried rows.
    for (size_t i = 0; i < rows; ++i) {
        p->realSlots[i] = p->slotStorage.get() + SYNTHESIS_BANDS * i;
        p->imagSlots[i] = p->slotStorage.get() + SYNTHESIS_BANDS * (rows + i);
    }
    p->resetDone = 1;
    out = std::move(p);
    return nullptr;
}

const SbrErrorRecord* resetSbrChannelProcessor(SbrChannelProcessor* p, SbrFrameData* frame) {
    // The adjuster goes first because its reset rebuilds the tables that the steps below read
    // through t.
    if (const SbrErrorRecord* e = resetSbrEnvelopeAdjuster(p->adjuster.get(), &frame->header, SYNTHESIS_BANDS,
                                                           p->outputRate))
        return e;
    // Must be read before setBandRanges overwrites it. After a synthesis it holds that frame's
    // coded band limit.
    const int32_t oldLowBand = p->synthesis->lowBand;
    setBandRanges(p);
    const SbrFrequencyTables& t = p->adjuster->tables;
    frame->lowBands = t.lowBands;
    frame->highBands = t.highBands;
    frame->noiseBands = t.noiseBands;
    frame->invfBands = t.noiseBands;
    // The parity of the high-resolution count: 11 high and 6 low bands give 1, 10 and 5 give 0.
    frame->lowHighOffset = 2 * t.lowBands - t.highBands;

    if (p->mode == 0 && t.kx > oldLowBand) {
        // The carried rows not yet generated now hold low band in the bands k_x took over.
        const SbrFrameGrid& grid = frame->grid;
        // Carried rows from 2 up to firstFree already hold generated high band and are kept. With
        // a last border of 18, 16 slots, ratio 2 and offset 2, firstFree is (18 - 16) * 2 + 2 = 6,
        // so rows 0, 1, 6 and 7 are cleared.
        const int32_t firstFree = (grid.borders[grid.envelopes] - frame->slots) * p->adjuster->slotRatio + p->hfOffset;
        float** re = p->realSlots.get();
        float** im = p->imagSlots.get();
        for (int32_t r = 0; r < p->slotOffset; ++r) {
            if (r < 2 || r >= firstFree) {
                clearColumns(re[r], oldLowBand, t.kx);
                clearColumns(im[r], oldLowBand, t.kx);
            }
        }
    }

    if (const SbrErrorRecord* e = resetSbrHfGenerator(p->generator.get(), frame->coupling, t.kx, t.master,
                                                      t.masterBands, t.noise, t.noiseBands, p->outputRate))
        return e;
    if (p->mode == 0) {
        // The limiter borders depend on where the patches start, so the table can be built only
        // once the generator has laid out its new patches.
        int32_t patchStarts[SBR_MAX_PATCHES];
        for (int32_t i = 0; i < p->generator->patchCount; ++i) patchStarts[i] = p->generator->patches[i].targetStart;
        if (!buildLimiterTable(&p->adjuster->tables, patchStarts, p->generator->patchCount,
                               frame->header.bs_limiter_bands))
            return &processorError;
    }
    p->resetDone = 1;
    return nullptr;
}

void sbrChannelStep(SbrChannelProcessor* p, const float* pcm, int32_t stride, SbrFrameData* frame, bool sbrOn,
                    int32_t codedBandLimit) {
    float* input = p->timeInput.get();
    // The last historyLength samples of the buffer move to its start before the new frame
    // overwrites them; memmove permits the two ranges to overlap.
    std::memmove(input, input + p->coreFrameLength, static_cast<size_t>(p->historyLength) * sizeof(float));
    for (int32_t i = 0; i < p->coreFrameLength; ++i) input[p->historyLength + i] = pcm[stride * i];

    // Values outside 0 to 3, such as the configuration's default 4, leave the transmitted modes in
    // place.
    if (p->invfOverride >= 0 && p->invfOverride <= 3)
        std::fill(frame->invfMode, frame->invfMode + frame->invfBands, p->invfOverride);

    p->analysis->highBand = ANALYSIS_ROTATED_BANDS;
    if (!sbrOn) {
        p->analysis->lowBand = 0;
        p->analysis->highBand = p->analysis->bands;
        p->synthesis->lowBand = p->analysis->bands;
        p->synthesis->highBand = SYNTHESIS_BANDS;
    }
    qmfAnalysisFn(input + p->inputOffset, p->realSlots.get() + p->slotOffset, p->imagSlots.get() + p->slotOffset,
                  p->analysis.get());

    float** re = p->realSlots.get() + p->hfOffset;
    float** im = p->imagSlots.get() + p->hfOffset;
    if (sbrOn) {
        generateSbrHighBand(re, im, p->adjuster->slotRatio, frame, p->generator.get(), codedBandLimit);
        if (p->hfAdjustmentSwitch != 0) adjustSbrEnvelope(p->adjuster.get(), frame, re, im, codedBandLimit);
        return;
    }
    // The clearing covers the look-ahead rows as well, 8 + 32 - 2 = 38 rows with 32 slots, so no
    // high band is left there for the next frame.
    const int32_t from = p->resetDone ? codedBandLimit : p->analysis->bands;
    for (int32_t l = 0; l < p->slotOffset + p->synthesis->slots - p->hfOffset; ++l) {
        clearColumns(re[l], from, SYNTHESIS_BANDS);
        clearColumns(im[l], from, SYNTHESIS_BANDS);
    }
}

void sbrChannelSynthesis(SbrChannelProcessor* p, int32_t codedBandLimit, float* output) {
    // Overrides the range chosen by reset or by the step, so the bank's split follows this frame's
    // coded band limit.
    p->synthesis->lowBand = codedBandLimit;
    qmfSynthesisFn(p->realSlots.get() + p->hfOffset, p->imagSlots.get() + p->hfOffset, output, p->synthesis.get());
    float** re = p->realSlots.get();
    float** im = p->imagSlots.get();
    // Swaps pointers, not samples: with 40 rows and 32 slots, rows 32 to 39 become rows 0 to 7.
    // Afterwards a row index no longer tells its place in slotStorage, so reach rows through the
    // pointer arrays.
    for (int32_t i = 0; i < p->rows - p->slots; ++i) {
        std::swap(re[i], re[i + p->slots]);
        std::swap(im[i], im[i + p->slots]);
    }
}

void freeSbrChannelProcessor(std::unique_ptr<SbrChannelProcessor>& processor) { processor.reset(); }
