// Creation of one analysed input of an SBR element and of its sub-band and energy rows.
#include "encoder/sbr/sbrChannel.h"

#include "encoder/sbr/sbrEncoder.h"
#include "encoder/base/sbrStageAlloc.h"

#include <algorithm>

namespace {

// Border units of a frame length: 16 for 1024 and 2048 samples, 15 for 960 and 1920.
int32_t borderSlotsOf(int32_t frameLength) {
    if (frameLength == 1024 || frameLength == 2048) return 16;
    if (frameLength == 960 || frameLength == 1920) return 15;
    // Zero marks an unsupported length, which sbrEncCreateChannel refuses before dividing by it.
    return 0;
}

// Row pointers into one block of rows x width floats.
bool makeRows(std::unique_ptr<float*[]>* rows, float* block, int32_t count, int32_t width) {
    *rows = zeroedArray<float*>(count);
    if (!*rows) return false;
    // The rows only point into the block, which keeps ownership, so they can be swapped without
    // moving samples but must not outlive it.
    for (int32_t r = 0; r < count; ++r) (*rows)[static_cast<std::size_t>(r)] = block + r * width;
    return true;
}

}  // namespace

const errorDescriptor* sbrQmfBuffersCreate(std::unique_ptr<sbrQmfBuffers>* out, int32_t slots, int32_t bands,
                                           int32_t overlap, int32_t borderSlots, int32_t slotsPerBorder,
                                           sbrSettings* settings) {
    // The caller's pointer stays null until everything has been allocated; an early return frees
    // the partial record.
    out->reset();
    std::unique_ptr<sbrQmfBuffers> q = zeroedRecord<sbrQmfBuffers>();
    if (!q) return &genericError;
    q->slots = slots;
    q->bands = bands;
    q->overlap = overlap;
    q->borderSlots = borderSlots;
    q->slotsPerBorder = slotsPerBorder;
    // The energy rows hold two frames, and the current one starts after the first slots rows.
    q->energyFrameStart = slots;
    q->complexWriteStart = slots / 2;
    const int32_t energyRows = 2 * slots;
    // With 32 slots this is 32 + 16 + 23 = 71 rows for each of the real and imaginary parts.
    const int32_t complexRows = slots + slots / 2 + SBR_PS_EXTRA_ROWS;
    q->energyBlock = zeroedArray<float>(energyRows * bands);
    // One block serves both parts: the real rows fill the first half and the imaginary rows start
    // at complexRows * bands.
    q->complexBlock = zeroedArray<float>(2 * complexRows * bands);
    q->compensation = zeroedArray<int32_t>(SBR_MAX_HIGH_BANDS);
    q->timeSignal = zeroedArray<float>(overlap + slots * bands);
    if (!q->energyBlock || !q->complexBlock || !q->compensation || !q->timeSignal) return &genericError;
    if (!makeRows(&q->energy, q->energyBlock.get(), energyRows, bands) ||
        !makeRows(&q->real, q->complexBlock.get(), complexRows, bands) ||
        !makeRows(&q->imag, q->complexBlock.get() + complexRows * bands, complexRows, bands))
        return &genericError;
    // These two results go back through settings, in samples: 32 slots of 64 bands with 2 slots
    // per border unit give a span of 3072 and a lead of 384. sbrEncCreateChannel passes the span
    // on to the tonality setup, so the buffers have to be created first.
    settings->analysisSpan = bands * (slots + slots / 2);
    settings->analysisLead = slotsPerBorder * 3 * bands;
    *out = std::move(q);
    return nullptr;
}

const errorDescriptor* sbrEncCreateChannel(std::unique_ptr<sbrChannel>* out, const sbrConfig* cfg,
                                           sbrSettings* settings, const sbrHeaderData* header) {
    out->reset();
    std::unique_ptr<sbrChannel> c = zeroedRecord<sbrChannel>();
    if (!c) return &genericError;
    c->data.fixedFreqRes = cfg->staticFraming;
    // Setting 4 is stored as 0, which means off; other values pass through unchanged.
    c->data.harmonicsMode = cfg->harmonicsDetection == 4 ? 0 : cfg->harmonicsDetection;

    const uint32_t flags = cfg->halfRateQmf ? QMF_SBR_ANALYSIS_32 : QMF_SBR_ANALYSIS_64;
    if (const errorDescriptor* e = qmfOpen(&c->qmfAnalysis, 1.0f, flags)) return e;
    // The band count is read from the opened bank, and the whole slot layout follows from it: 2048
    // samples in 64 bands give 32 slots, 16 border units and 2 slots per unit; 1920 samples give
    // 30, 15 and 2.
    const int32_t bands = c->qmfAnalysis->bands;
    const int32_t slots = settings->qmfFrameLength / bands;
    const int32_t borderSlots = borderSlotsOf(settings->qmfFrameLength);
    // This has to come before the division below.
    if (borderSlots == 0) return &genericError;
    const int32_t slotsPerBorder = slots / borderSlots;
    if (const errorDescriptor* e = sbrQmfBuffersCreate(&c->qmfBuffers, slots, bands, c->qmfAnalysis->overlap,
                                                       borderSlots, slotsPerBorder, settings))
        return e;

    sbrTonalitySetup tonality{};
    tonality.qmfFrameLength = settings->qmfFrameLength;
    tonality.borderSlots = borderSlots;
    tonality.slots = slots;
    tonality.analysisSpan = settings->analysisSpan;
    tonality.qmfRate = settings->qmfRate;
    tonality.bands = bands;
    tonality.patchMode = cfg->patchMode;
    tonality.noiseFloorParam = cfg->noiseFloorParam;
    tonality.noiseBands = header->noiseBands;
    tonality.noiseFloorFactors = cfg->noiseFloorFactors;
    tonality.harmonicCompensation = settings->harmonicCompensation;
    tonality.optionFlag = cfg->optionFlag;
    // Only setting 4 turns this on; any other value passes 0.
    tonality.invfEnabled = cfg->inverseFilteringSetting == 4 ? 1 : 0;
    tonality.variant = settings->variant;
    tonality.tables = &settings->bands;
    if (const errorDescriptor* e = sbrTonalityCreate(&c->tonality, tonality)) return e;
    // The noise band count is taken from the tonality stage just created, not from the header,
    // whose noiseBands is a figure per octave.
    c->data.noiseBandCount = c->tonality->noiseFloor->bandCount;
    // The per-band noise arrays of the channel are sized for this maximum.
    if (c->data.noiseBandCount > SBR_MAX_NOISE_BANDS) return &genericError;

    // Index 0 is low and index 1 high frequency resolution, so settings->bands must be filled
    // before this function is called. Noise has one resolution, hence the same count twice.
    const int32_t envelopeCounts[2] = {settings->bands.lowBands, settings->bands.highBands};
    const int32_t noiseCounts[2] = {c->data.noiseBandCount, c->data.noiseBandCount};
    if (const errorDescriptor* e = sbrCoderCreate(&c->envelopeCoder, envelopeCounts, cfg->deltaTimeCoding,
                                                  cfg->deltaFreqBiasStart, cfg->deltaFreqBiasStep))
        return e;
    if (const errorDescriptor* e = sbrCoderCreate(&c->noiseCoder, noiseCounts, cfg->deltaTimeCoding, 0.0f, 0.0f))
        return e;
    // Both coders must exist by now, since their pointers are passed in together with the channel
    // data.
    if (const errorDescriptor* e =
            sbrCodeTablesInit(&c->data, c->envelopeCoder.get(), c->noiseCoder.get(), header->ampRes, 0))
        return e;

    if (const errorDescriptor* e =
            sbrFrameGenCreate(&c->frameGenerator, cfg->frameGenSettings, borderSlots, c->data.fixedFreqRes))
        return e;

    // The reference rate is scaled by the channel count and set against the total: 2 channels at
    // 24000 against 48000 give 1.0. totalBitRate must not be zero.
    const float bitRateRatio = static_cast<float>(settings->channels) * static_cast<float>(cfg->referenceBitRate) /
                               static_cast<float>(cfg->totalBitRate);
    // An explicit bandwidth in Hz takes precedence; zero means that the header's stop index
    // decides.
    const int32_t bandwidth = cfg->explicitBandwidth != 0
                                  ? cfg->explicitBandwidth
                                  : sbrStopFreqHz(static_cast<uint32_t>(header->stopFreq), settings->sampleRate);
    const float bandHz = static_cast<float>(settings->sampleRate) / 128.0f;
    // Rounded to the nearest band and held to the bank's size: 16000 Hz at 44100 is 46.4 bands of
    // 344.5 Hz, hence 46.
    const int32_t stopBand = std::min(bands, static_cast<int32_t>(static_cast<float>(bandwidth) / bandHz + 0.5f));
    // borderOffset is in border units and is converted to slots here, so the frame generator has
    // to be created before the detector.
    const int32_t lookAhead = slotsPerBorder * c->frameGenerator->borderOffset;
    if (const errorDescriptor* e = sbrTransientCreate(&c->transientDetector, settings->qmfFrameLength,
                                                      settings->qmfRate, bitRateRatio, cfg->transientThreshold,
                                                      stopBand, cfg->transientPeakFactor, slots, bands, lookAhead,
                                                      2 * slots))
        return e;

    // Missing-harmonics flags are kept per high-resolution band, so their count follows the high
    // table.
    c->data.sineBands = settings->bands.highBands;
    c->data.sinePresent = 0;
    *out = std::move(c);
    return nullptr;
}
