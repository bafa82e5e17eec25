// SBR element encoder: creation, header repetition, the analysis of one frame, the
// stop-frequency adjustment.
#include "encoder/sbr/sbrEncoder.h"

#include "encoder/sbr/sbrElementCoding.h"
#include "encoder/base/sbrStageAlloc.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

// Times are in core samples. With no positive headerPeriod, period 1 and frameSamples 0 keep the
// countdown at 1 after the first frame, so only that frame is marked for a header by the timer.
void startHeaderTimer(sbrHeaderTimer* timer, const sbrConfig* cfg) {
    timer->period = 1;
    timer->frameSamples = 0;
    timer->countdown = 0;
    if (cfg->headerPeriod > 0.0f) {
        const float coreRate = static_cast<float>(cfg->coreRate);
        // Rounds to whole samples and never goes below one frame: 0.5 s at 24000 Hz gives 12000.
        timer->period = std::max(cfg->coreFrameLength, static_cast<int32_t>(cfg->headerPeriod * coreRate + 0.5f));
        timer->frameSamples = cfg->coreFrameLength;
        if (cfg->headerOffset >= 0.0f) {
            timer->countdown = static_cast<int32_t>(cfg->headerOffset * coreRate + 0.5f) % timer->period;
        } else {
            // Subtracting 0.5 rounds a negative product to the nearest integer, because the cast
            // cuts towards zero.
            const int32_t offset = static_cast<int32_t>(cfg->headerOffset * coreRate - 0.5f);
            // With period 12000, frames of 1024 samples and an offset of -100, this is 12000 -
            // (1024 + 100 - 1) = 10877. The result stays between 1 and the period.
            timer->countdown = timer->period - ((timer->frameSamples - offset - 1) % timer->period);
        }
    }
    // The first frame carries a header whatever the offset.
    timer->due = 1;
}

void headerFromConfig(sbrHeaderData* h, const sbrConfig* cfg, int32_t sampleRate) {
    h->ampRes = cfg->ampRes;
    h->startFreq = cfg->startFreq;
    h->stopFreq = cfg->stopFreq;
    h->xoverBand = cfg->xoverBand;
    h->freqScale = cfg->freqScale;
    h->alterScale = cfg->alterScale;
    h->noiseBands = cfg->noiseBands;
    h->limiterBands = cfg->limiterBands;
    // Above 48000 Hz with a start index over 8 the configured gain limit is replaced by 3.
    h->limiterGains = sampleRate > 48000 && cfg->startFreq > 8 ? 3 : cfg->limiterGains;
    h->interpolFreq = cfg->interpolFreq;
    h->smoothingMode = cfg->smoothingMode;
    // The extra header fields are needed only when one of them differs from the default a decoder
    // assumes; either flag is 0 when its whole group is at the defaults.
    h->headerExtra1 = !(h->freqScale == 2 && h->alterScale == 1 && h->noiseBands == 2);
    h->headerExtra2 = !(h->limiterBands == 2 && h->limiterGains == 2 && h->interpolFreq == 1 && h->smoothingMode == 0);
}

// Band tables with the master table, and the crossover they give.
const errorDescriptor* buildBandTables(sbrSettings* s, const sbrHeaderData* header) {
    // The header's frequency fields must be set first, because the tables are derived from them. A
    // failure is passed on before the master table is read.
    if (const errorDescriptor* e = sbrUpdateBandTables(&s->bands, header, s->sampleRate, s->variant, 1)) return e;
    // The last master entry is the upper border of the range, and the filter bank has 64 bands, so
    // 64 itself is still allowed.
    if (s->bands.masterTable[s->bands.masterBands] > 64) return &genericError;
    // A QMF band is half the sampling rate divided by 64: at 48000 Hz a kx of 20 gives 20 x 375 =
    // 7500 Hz.
    s->crossoverHz = static_cast<float>(s->bands.kx) * 0.5f * static_cast<float>(s->sampleRate) / 64.0f;
    return nullptr;
}

// The QMF analysis of one input: the history moves up, a frame of samples follows it,
// and the slots fill the complex rows from complexWriteStart (+ extra rows) on.
void analyseInput(sbrChannel* c, const float* input, int32_t stride, int32_t frameLength, int32_t extraRows) {
    sbrQmfBuffers* q = c->qmfBuffers.get();
    float* signal = q->timeSignal.get();
    // Keeps the last overlap samples of the previous call as filter history. The regions may
    // overlap, hence memmove, and it must come before the new samples are written.
    std::memmove(signal, signal + q->slots * q->bands, static_cast<std::size_t>(q->overlap) * sizeof(float));
    // The stride picks one channel out of interleaved input; the caller offsets the pointer to
    // that channel.
    for (int32_t n = 0; n < frameLength; ++n) signal[q->overlap + n] = input[n * stride];
    // Rows before this one still hold earlier slots that later stages look back on.
    const int32_t first = q->complexWriteStart + extraRows;
    qmfProcessSlots(signal, 1, q->real.get() + first, q->imag.get() + first, q->slots, c->qmfAnalysis.get());
}

// Energies are taken from complexReadStart, not from the newest rows, so they belong to the span
// the envelope is estimated on. They go behind the previous frame's energies.
void computeEnergies(sbrQmfBuffers* q) {
    for (int32_t t = 0; t < q->slots; ++t) {
        const float* re = q->real[static_cast<std::size_t>(q->complexReadStart + t)];
        const float* im = q->imag[static_cast<std::size_t>(q->complexReadStart + t)];
        float* e = q->energy[static_cast<std::size_t>(q->energyFrameStart + t)];
        for (int32_t k = 0; k < q->bands; ++k) e[k] = re[k] * re[k] + im[k] * im[k];
    }
}

// Pair-coded channels share the transient: both flagged, the earlier; one flagged, its
// position; neither, the later split decision.
void mergeTransients(sbrTransientResult* a, sbrTransientResult* b) {
    // Only positions are merged and the flags stay as they were. Both flagged at 5 and 9 gives 5
    // for both; neither flagged with split decisions 0 and 1 gives 1 for both.
    if (a->flag && b->flag) {
        a->position = b->position = std::min(a->position, b->position);
    } else if (a->flag) {
        b->position = a->position;
    } else if (b->flag) {
        a->position = b->position;
    } else {
        a->position = b->position = std::max(a->position, b->position);
    }
}

bool sameFrameInfo(const sbrFrameInfo& a, const sbrFrameInfo& b) {
    // The counts are compared first, so that the loops below can run over either grid's length.
    if (a.envelopes != b.envelopes || a.transientEnvelope != b.transientEnvelope) return false;
    // There is one more border than there are envelopes, hence the inclusive bound.
    for (int32_t i = 0; i <= a.envelopes; ++i) {
        if (a.borders[i] != b.borders[i]) return false;
    }
    for (int32_t i = 0; i < a.envelopes; ++i) {
        if (a.freqRes[i] != b.freqRes[i]) return false;
    }
    return true;
}

// Parameters of the frame from both inputs' sub-band rows; with the downmix, the mono
// signal also replaces the left rows and, synthesised from their lower 32 bands, becomes
// the core's input. The downmix lies 17 rows after the rows the analysis starts at.
void analyseParametricStereo(sbrEncoder* enc, bool makeDownmix) {
    // Runs after analyseInput for both inputs and before computeEnergies, so that energies and
    // tonality of the left channel are measured on the downmix.
    sbrQmfBuffers* left = enc->channel[0]->qmfBuffers.get();
    sbrQmfBuffers* right = enc->channel[1]->qmfBuffers.get();
    const int32_t first = left->complexWriteStart;
    psAnalyse(enc->psEncoder.get(), left->imag.get() + first, left->real.get() + first, right->imag.get() + first,
              right->real.get() + first, makeDownmix ? 1 : 0);
    // With split streams only the parameters are wanted; the left and right rows stay as they are
    // and are coded as a pair.
    if (!makeDownmix) return;
    qmfBank* bank = enc->psSynthesis.get();
    float* out = enc->psSynthesisOut.get();
    const int32_t frame = bank->bands * left->slots;
    // Moves the unfinished tail of the last synthesis to the front and clears the room for one new
    // frame behind it.
    std::memmove(out, out + frame, static_cast<std::size_t>(bank->overlap) * sizeof(float));
    std::fill(out + bank->overlap, out + bank->overlap + frame, 0.0f);
    const int32_t downmix = first + PS_STORE_SLOTS;
    qmfProcessSlots(out, 1, left->real.get() + downmix, left->imag.get() + downmix, left->slots, bank);
    // Only the first frame of samples is handed over; the overlap behind it stays in the buffer
    // for the next call.
    if (enc->downmixTarget) std::copy(out, out + frame, enc->downmixTarget);
}

// The synthesis bank of the downmix, its output buffer and the analysis. The measurement
// covers 64 QMF bands, so a 32-band analysis has no parametric stereo.
const errorDescriptor* createParametricStereo(sbrEncoder* enc, const sbrConfig* cfg) {
    if (cfg->halfRateQmf) return &genericError;
    if (const errorDescriptor* e = qmfOpen(&enc->psSynthesis, 1.0f, QMF_PS_SYNTHESIS_32)) return e;
    const sbrQmfBuffers* q = enc->channel[0]->qmfBuffers.get();
    // One frame of output plus the filter overlap, so the bank must be open before the size is
    // known.
    enc->psSynthesisOut = zeroedArray<float>(enc->psSynthesis->bands * q->slots + enc->psSynthesis->overlap);
    if (!enc->psSynthesisOut) return &genericError;
    // The distance between the write and read rows is passed in whole frames. The last two
    // arguments are switches: psSetting 2 turns the first off, 1 turns the second off, and any
    // other value leaves both on.
    return psOpen(&enc->psEncoder, enc->settings->qmfRate, q->bands, q->slots,
                  (q->complexWriteStart - q->complexReadStart) / q->slots, cfg->psSetting != 2, cfg->psSetting != 1);
}

// The current frame's energies become the previous frame's, and the newest half frame
// of sub-band rows the look-back of the next one; rows move as pointers.
void rotateBuffers(sbrQmfBuffers* q, int32_t extraRows) {
    // Ascending order matters when more rows are kept than a frame has. With 2 slots and 3 kept
    // rows, rows 0, 1 and 2 receive 2, 3 and 4; in descending order row 0 would receive row 4.
    for (int32_t r = 0; r < q->energyFrameStart; ++r)
        std::swap(q->energy[static_cast<std::size_t>(r)], q->energy[static_cast<std::size_t>(r + q->slots)]);
    // extraRows must be the value analyseInput got in this frame, otherwise the rows it wrote
    // further back would not move to where the next frame expects them.
    for (int32_t r = 0; r < q->complexWriteStart + extraRows; ++r) {
        std::swap(q->real[static_cast<std::size_t>(r)], q->real[static_cast<std::size_t>(r + q->slots)]);
        std::swap(q->imag[static_cast<std::size_t>(r)], q->imag[static_cast<std::size_t>(r + q->slots)]);
    }
}

// The frame's envelope count, amplitude resolution and band counts of one channel. A
// change of resolution selects other code tables, and earlier values are no base for
// differences in time.
void describeFrame(sbrChannel* c, const sbrFrameInfo* info, const sbrHeaderData* header, const sbrBandTables& t) {
    c->data.envelopes = info->envelopes;
    // A fixed grid with one envelope is coded at the fine 1.5 dB resolution whatever the header
    // says, so the resolution can change from frame to frame.
    const bool singleFixed = c->frameGenerator->grid->frameClass == SBR_FIXFIX && info->envelopes == 1;
    const int32_t ampRes = singleFixed ? 0 : header->ampRes;
    if (ampRes != c->data.ampRes) sbrCodeTablesInit(&c->data, c->envelopeCoder.get(), c->noiseCoder.get(), ampRes, 0);
    // These counts tell codeChannel how many values each envelope has and where the next one
    // begins.
    for (int32_t e = 0; e < info->envelopes; ++e) c->data.envelopeBands[e] = info->freqRes[e] ? t.highBands : t.lowBands;
}

}  // namespace

// Builds the encoder in a local owner and hands it over only at the end, so a failure at any step
// frees what was made and leaves *out empty. The order matters: settings and header come before
// the band tables, those before the channels, and the channels before parametric stereo.
const errorDescriptor* sbrEncCreate(std::unique_ptr<sbrEncoder>* out, const sbrConfig* cfg, sbrPayloadInfo* payload) {
    out->reset();
    if (cfg->channels != 1 && cfg->channels != 2) return &genericError;
    std::unique_ptr<sbrEncoder> enc = zeroedRecord<sbrEncoder>();
    if (!enc) return &genericError;
    enc->bitstreamState = zeroedRecord<sbrBitstreamState>();
    enc->settings = zeroedRecord<sbrSettings>();
    enc->header = zeroedRecord<sbrHeaderData>();
    enc->headerTimer = zeroedRecord<sbrHeaderTimer>();
    if (!enc->bitstreamState || !enc->settings || !enc->header || !enc->headerTimer) return &genericError;

    sbrSettings* s = enc->settings.get();
    s->channels = cfg->channels;
    s->variant = cfg->variant;
    s->stereoMode = cfg->channels == 2 ? cfg->stereoMode : SBR_MONO;
    // All three counts start equal; parametric stereo below raises the first two to 2 and leaves
    // the coded count alone.
    enc->inputStride = enc->analysedInputs = enc->codedChannels = cfg->channels;
    s->splitStreams = cfg->splitMode;
    s->psWithSplit = 0;

    if (cfg->rateRatio != 1 && cfg->rateRatio != 2) return &genericError;
    // The SBR rate is the core rate times the ratio: 24000 Hz and 1024 samples at ratio 2 give
    // 48000 Hz and 2048. With a half-rate QMF the filter bank takes half of both.
    s->sampleRate = cfg->rateRatio * cfg->coreRate;
    s->frameLength = cfg->rateRatio * cfg->coreFrameLength;
    s->qmfRate = cfg->halfRateQmf ? s->sampleRate / 2 : s->sampleRate;
    s->qmfFrameLength = cfg->halfRateQmf ? s->frameLength / 2 : s->frameLength;

    if (cfg->parametricStereo) {
        enc->analysedInputs = 2;
        enc->inputStride = 2;
        s->stereoMode = SBR_PARAMETRIC;
        // With split streams the signal is coded as a coupled pair and the stereo parameters are
        // measured beside it, so no downmix is made.
        if (cfg->splitMode) {
            s->stereoMode = SBR_COUPLED;
            s->psWithSplit = 1;
        }
    }
    enc->frameStereoMode = s->stereoMode;

    startHeaderTimer(enc->headerTimer.get(), cfg);
    enc->bitstreamState->crcFlag = cfg->crcFlag;
    enc->bitstreamState->sendHeader = 1;
    headerFromConfig(enc->header.get(), cfg, s->sampleRate);
    s->harmonicCompensation = cfg->lowRateSwitchA;

    if (const errorDescriptor* e = buildBandTables(s, enc->header.get())) return e;
    // Loops over analysed, not coded, inputs: with parametric stereo the right input needs its own
    // filter bank and buffers even if it is never coded.
    for (int32_t a = 0; a < enc->analysedInputs; ++a) {
        if (const errorDescriptor* e = sbrEncCreateChannel(&enc->channel[a], cfg, s, enc->header.get())) return e;
    }
    // Reads the slot and row layout of channel 0's buffers, so the channels must exist by now.
    if (cfg->parametricStereo) {
        if (const errorDescriptor* e = createParametricStereo(enc.get(), cfg)) return e;
    }

    if (payload) {
        payload->crossover = s->crossoverHz;
        // Adaptation must be both allowed and requested to be reported as on.
        payload->bandwidthAdaptation = cfg->bandwidthAdaptationAllowed && cfg->bandwidthAdaptation ? 1 : 0;
        payload->requestedCrossover = s->crossoverHz;
        payload->lowestStartHz =
            static_cast<float>(sbrStartFreqHz(static_cast<uint32_t>(cfg->lowestStartFreq), s->sampleRate, s->variant));
        payload->dualRate = cfg->coreRate > 24000 && cfg->rateRatio == 2 ? 1 : 0;
        payload->codedChannels = enc->codedChannels;
        payload->crcFlagCore = cfg->crcFlag;
    }
    *out = std::move(enc);
    return nullptr;
}


// Whether a header is due was decided by the previous call, so the timer is moved on here for the
// next one. With period 12000 and frames of 1024 the countdown reaches -288 in the twelfth call,
// and the thirteenth sends the header.
int32_t sbrEncEncodeFrame(sbrEncoder* enc, sbrPayloadInfo* payload, const float* input) {
    if (!enc) return 0;
    sbrHeaderTimer* timer = enc->headerTimer.get();
    if (timer->due) enc->bitstreamState->sendHeader = 1;
    // Adds the period instead of setting it, so the remainder carries over: -288 becomes 11712 and
    // the average spacing stays exact.
    if (timer->countdown <= 0) timer->countdown += timer->period;
    timer->countdown -= timer->frameSamples;
    timer->due = timer->countdown <= 0 ? 1 : 0;
    // Passes the configured mode, not frameStereoMode, so a switched pair that fell back to
    // independent coding in one frame is tried again in the next.
    sbrEncAnalyseElement(input, enc, enc->settings->stereoMode, payload);
    // Cleared only after the frame, because coding and the parametric stereo data both read it.
    enc->bitstreamState->sendHeader = 0;
    return 0;
}

// Runs one frame through filter bank, optional parametric stereo, detectors, grids, tonality and
// coding, then rotates the buffers. Each stage reads what the earlier ones left in the channels,
// so the order is fixed.
void sbrEncAnalyseElement(const float* input, sbrEncoder* enc, int32_t stereoMode, sbrPayloadInfo* payload) {
    const sbrSettings* s = enc->settings.get();
    if (payload) {
        payload->frameWord = 0;
        payload->averageTonality = 0.0f;
    }
    for (int32_t c = 0; c < enc->codedChannels; ++c)
        std::fill(std::begin(enc->channel[c]->noiseLevels), std::end(enc->channel[c]->noiseLevels), 0.0f);
    // The downmix mode writes its rows further on; the same number must reach rotateBuffers at the
    // end.
    const int32_t extraRows = stereoMode == SBR_PARAMETRIC ? SBR_PS_EXTRA_ROWS : 0;
    for (int32_t a = 0; a < enc->analysedInputs; ++a)
        analyseInput(enc->channel[a].get(), input + a, enc->inputStride, s->qmfFrameLength, extraRows);
    // Comes before the per-channel loop because the downmix replaces the left rows that the loop
    // measures.
    if (stereoMode == SBR_PARAMETRIC || (stereoMode == SBR_COUPLED && s->psWithSplit))
        analyseParametricStereo(enc, stereoMode == SBR_PARAMETRIC);

    float tonalitySum = 0.0f;
    int32_t tonalityCount = 0;
    for (int32_t c = 0; c < enc->codedChannels; ++c) {
        sbrChannel* ch = enc->channel[c].get();
        sbrQmfBuffers* q = ch->qmfBuffers.get();
        computeEnergies(q);
        sbrTonality* tonality = ch->tonality.get();
        sbrTonalityCorrelate(tonality, q->real.get() + q->complexWriteStart, q->imag.get() + q->complexWriteStart);
        // Starts after the history blocks, so that blocks carried over from earlier frames do not
        // enter the average twice.
        for (int32_t r = tonality->historyBlocks; r < tonality->estimateCount; ++r) {
            for (int32_t k = 0; k < tonality->quotaBands; ++k) tonalitySum += tonality->estimates.quota[r][k];
        }
        tonalityCount += tonality->newBlocks * tonality->quotaBands;
        float* const* window = q->energy.get() + q->energyWindowStart;
        // The split detector below receives the transient result as well, so this call must come
        // first.
        sbrTransientDetect(window, ch->transientDetector.get(), &q->transient, q->slotsPerBorder, s->variant);
        sbrFrameSplitDetect(window, ch->transientDetector.get(), s->bands.highTable, s->bands.highBands, q->bands,
                            q->slotsPerBorder, q->slots, &q->transient, s->variant);
    }
    // The average runs over all coded channels; with nothing measured the 0 set at the start
    // stays.
    if (payload && tonalityCount > 0) payload->averageTonality = tonalitySum / static_cast<float>(tonalityCount);
    // Must happen before the grid is generated, since channel 0's grid then serves both channels.
    // A switched pair keeps its separate results here.
    if (stereoMode == SBR_COUPLED)
        mergeTransients(&enc->channel[0]->qmfBuffers->transient, &enc->channel[1]->qmfBuffers->transient);

    sbrChannel* first = enc->channel[0].get();
    const sbrFrameInfo* info0 = sbrFrameGenerate(first->frameGenerator.get(), &first->qmfBuffers->transient, s->variant);
    // The channel data only refers to the grid, which stays with the frame generator.
    first->data.grid = first->frameGenerator->grid.get();
    describeFrame(first, info0, enc->header.get(), s->bands);
    enc->frameStereoMode = stereoMode;
    if (enc->codedChannels == 2) {
        sbrChannel* second = enc->channel[1].get();
        const sbrFrameInfo* info1 = info0;
        if (stereoMode == SBR_COUPLED) {
            // The balance channel is described by channel 0's grid and runs no frame generator of
            // its own.
            second->data.grid = first->data.grid;
        } else {
            info1 = sbrFrameGenerate(second->frameGenerator.get(), &second->qmfBuffers->transient, s->variant);
            second->data.grid = second->frameGenerator->grid.get();
            // Level and balance can only be formed over equal envelopes, so a switched pair with
            // different grids is coded independently in this frame.
            if (stereoMode == SBR_SWITCHED && !sameFrameInfo(*info0, *info1)) enc->frameStereoMode = SBR_INDEPENDENT;
        }
        describeFrame(second, info1, enc->header.get(), s->bands);
    }
    // Comes after the grids because the tonality analysis takes the frame's envelope layout. It
    // fills the noise levels, inverse filtering modes and sine flags that sbrCodeElement needs.
    for (int32_t c = 0; c < enc->codedChannels; ++c) {
        sbrChannel* ch = enc->channel[c].get();
        const sbrFrameInfo* info = stereoMode == SBR_COUPLED ? info0 : ch->frameGenerator->info.get();
        const sbrTransientResult& transient = ch->qmfBuffers->transient;
        sbrTonalityAnalyseFrame(ch->tonality.get(), ch->data.invfMode, ch->noiseLevels, &ch->data.sinePresent,
                                ch->data.sineFlags, ch->qmfBuffers->compensation.get(), info, transient.position,
                                transient.flag, s->bands.highTable, s->bands.highBands, ch->data.harmonicsMode);
        ch->data.noiseBandCount = ch->tonality->noiseFloor->bandCount;
    }

    // The parameters measured a frame ago; a header frame codes them along frequency. What
    // no payload took is dropped, so that the next frame codes afresh.
    psEncoder* ps = enc->psEncoder.get();
    // A negative result counts as no bits, and so does an encoder without parametric stereo.
    enc->psPayloadBits = ps ? std::max(0, psWriteParameters(ps, enc->bitstreamState->sendHeader)) : 0;
    sbrCodeElement(enc, payload, enc->frameStereoMode);
    psCopyPayload(ps, nullptr);

    // Every analysed input rotates: with parametric stereo the right input's rows, though
    // not coded, feed the next frame's parameters and downmix.
    for (int32_t a = 0; a < enc->analysedInputs; ++a) rotateBuffers(enc->channel[a]->qmfBuffers.get(), extraRows);
    // Set last, since sbrCodeElement still needs the previous frame's mode while it codes this
    // one.
    enc->couplingPrev = enc->couplingNow;
}

// Moves the stop frequency to the index nearest the requested bandwidth, keeps the SBR range
// within limits, and rebuilds tables and channels if the index changed. A request of 0 changes
// nothing and only reports the current stop frequency.
const errorDescriptor* sbrEncAdjustStopFreq(sbrEncoder* enc, float* bandwidth, const sbrConfig* cfg) {
    sbrHeaderData* header = enc->header.get();
    sbrSettings* s = enc->settings.get();
    const int32_t fs = s->sampleRate;
    auto f = [fs](int32_t k) { return sbrStopFreqHz(static_cast<uint32_t>(k), fs); };
    int32_t k = header->stopFreq;
    const float requested = *bandwidth;
    if (requested != 0.0f) {
        const int32_t target = static_cast<int32_t>(requested);
        auto distance = [&](int32_t i) { return std::abs(f(i) - target); };
        int32_t previous = k;
        // Walks from the current index towards the request and stops at the first step that
        // reaches or passes it, so previous and k end up on either side. At the end of the table
        // it stops at 0 or 13.
        if (requested < static_cast<float>(f(k))) {
            for (int32_t i = k - 1; i >= 0; --i) {
                previous = k;
                k = i;
                if (static_cast<float>(f(i)) <= requested) break;
            }
        } else {
            for (int32_t i = k + 1; i < 14; ++i) {
                previous = k;
                k = i;
                if (static_cast<float>(f(i)) >= requested) break;
            }
        }
        // Takes the nearer of the two: for a request of 15000 between 14500 and 15800 the lower
        // one wins, 500 against 800. On a tie the index reached last stays.
        if (previous != k && distance(previous) < distance(k)) k = previous;
        k = std::min(k, 13);
        const int32_t start = sbrStartFreqHz(static_cast<uint32_t>(header->startFreq), fs, s->variant);
        // Limits in QMF bands of fs / 128 Hz. At 48000 Hz a band is 375 Hz, so the stop must lie
        // 1125 to 12000 Hz above the start. The upper limit is applied last and so has the final
        // word.
        const int32_t widest = fs == 48000 ? 32 : (fs == 44100 ? 35 : 48);
        while (k < 13 && f(k) < start + fs * 3 / 128) ++k;
        while (k > 0 && f(k) > start + fs * widest / 128) --k;
        if (k != header->stopFreq) {
            header->stopFreq = k;
            // The crossover band counts within the old band table, so it returns to 0 when the
            // table changes.
            header->xoverBand = 0;
            for (int32_t c = 0; c < s->channels; ++c) {
                enc->channel[c].reset();
                // The tables must be rebuilt for the new stop index before the channel is made
                // from them. A new channel also starts without coding history from the old layout.
                if (const errorDescriptor* e = buildBandTables(s, header)) return e;
                if (const errorDescriptor* e = sbrEncCreateChannel(&enc->channel[c], cfg, s, header)) return e;
            }
        }
    }
    *bandwidth = static_cast<float>(f(k));
    return nullptr;
}

int32_t sbrEncGetAnalysisSpan(const sbrEncoder* enc) { return enc->settings->analysisSpan; }
int32_t sbrEncGetAnalysisLead(const sbrEncoder* enc) { return enc->settings->analysisLead; }

float sbrEncGetStopFreqHz(const sbrEncoder* enc) {
    return static_cast<float>(sbrStopFreqHz(static_cast<uint32_t>(enc->header->stopFreq), enc->settings->sampleRate));
}

// Converts the frequency to a QMF band and lowers it to the nearest low-resolution border. At
// 48000 Hz, 10000 Hz falls in band 26; with a border at 24 the result is 9000 Hz.
float sbrSnapToLowResBorder(const sbrEncoder* enc, float frequency) {
    const int32_t halfRate = enc->settings->sampleRate / 2;
    int32_t band = static_cast<int32_t>(frequency * 64.0f / static_cast<float>(halfRate));
    const sbrBandTables& t = enc->settings->bands;
    if (band > 0) {
        // Stays -1 when the band lies below every border; the band then keeps its own lower edge.
        int32_t snapped = -1;
        for (int32_t i = 0; i <= t.lowBands; ++i) {
            if (t.lowTable[i] <= band) snapped = std::max(snapped, t.lowTable[i]);
        }
        if (snapped >= 0) band = snapped;
    }
    return static_cast<float>(band * halfRate) / 64.0f;
}

int32_t sbrConfigGetCoreFlag(const sbrConfig* cfg) { return cfg->coreFlag; }
// Takes effect through sbrEncCreate, which copies the mode into its settings for two channels, so
// it must be called before creation.
void sbrConfigSetIndependentStereo(sbrConfig* cfg) { cfg->stereoMode = SBR_INDEPENDENT; }
