// One SBR element frame from the estimated envelopes to the written payload. A switched
// pair codes both variants and keeps the cheaper, restoring the coders exactly when the
// independent variant wins.
#include "encoder/sbr/sbrElementCoding.h"

#include "encoder/sbr/sbrEncoder.h"
#include "encoder/sbr/sbrEnvelope.h"
#include "encoder/sbr/sbrNoiseShare.h"

#include <cstring>
#include <utility>

namespace {

// Room for five envelopes at the highest band count; the flat arrays below are filled without gaps
// between envelopes.
constexpr int32_t MAX_VALUES = 5 * SBR_MAX_HIGH_BANDS;
// Noise floors have a single resolution. Ones make sbrCodeEnvelope use the coder's highBands as
// the count and the band number as the history position.
constexpr int32_t NOISE_FREQ_RES[SBR_NOISE_VALUES] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1};

// The estimated values of one frame: per channel independent, and the pair's level and balance.
struct frameEstimates {
    int32_t independent[2][MAX_VALUES];
    int32_t level[MAX_VALUES];
    int32_t balance[MAX_VALUES];
    // Filled only when the coupled estimation runs, so it may be read only in the coupled and
    // switched modes.
    float largestBalanceError;
    sbrNoiseShare noise[2];
};

// A coupled pair shares channel 0's grid. In the other modes, switched included, each channel has
// its own, and for a switched pair both grids have already been found equal.
const sbrFrameInfo* frameInfoOf(const sbrEncoder* enc, int32_t c, int32_t stereoMode) {
    const int32_t owner = stereoMode == SBR_COUPLED ? 0 : c;
    return enc->channel[owner]->frameGenerator->info.get();
}

// The switched mode sets both flags and so fills the independent and the coupled estimates, which
// codeSwitched then compares. In other modes the unused members stay unset.
void estimate(sbrEncoder* enc, int32_t stereoMode, frameEstimates* est) {
    const sbrSettings* s = enc->settings.get();
    const bool independent = stereoMode != SBR_COUPLED;
    const bool coupled = stereoMode == SBR_COUPLED || stereoMode == SBR_SWITCHED;
    for (int32_t c = 0; c < enc->codedChannels; ++c) {
        // The noise shares of both channels come first because the envelope estimates below take
        // them as input, the coupled one for both channels at once.
        sbrNoiseShareLevels(enc->channel[c]->noiseLevels, est->noise[c].levels, SBR_NOISE_VALUES);
        // This still holds the previous frame's result; carryTransients replaces it only after the
        // estimates are done.
        est->noise[c].firstEnvelopeNoiseFree = enc->channel[c]->transientCarried;
    }
    if (independent) {
        for (int32_t c = 0; c < enc->codedChannels; ++c) {
            const sbrChannel* ch = enc->channel[c].get();
            sbrEstimateEnvelope(ch->qmfBuffers->energy.get(), nullptr, frameInfoOf(enc, c, stereoMode),
                                est->independent[c], nullptr, s, ch, 0, nullptr, &est->noise[c]);
        }
    }
    if (coupled && enc->codedChannels == 2) {
        sbrEstimateEnvelope(enc->channel[0]->qmfBuffers->energy.get(), enc->channel[1]->qmfBuffers->energy.get(),
                            frameInfoOf(enc, 0, stereoMode), est->level, est->balance, s, enc->channel[0].get(),
                            SBR_COUPLED_ESTIMATION, &est->largestBalanceError, est->noise);
    }
}

// A transient on a frame's end keeps the decoder's noise out of the next frame's first envelope.
void carryTransients(sbrEncoder* enc, int32_t stereoMode) {
    for (int32_t c = 0; c < enc->codedChannels; ++c) {
        const sbrFrameInfo* info = frameInfoOf(enc, c, stereoMode);
        // With two envelopes, a transientEnvelope of 2 is the border that closes the frame, not
        // the start of an envelope, so the effect falls on the next frame. The value 0 does not
        // count.
        enc->channel[c]->transientCarried = info->transientEnvelope > 0 && info->transientEnvelope == info->envelopes;
    }
}

bool silent(const int32_t* values, const sbrChannelData& d) {
    int32_t n = 0;
    // The values lie back to back, so the number to test is the sum of the band counts: bands of 6
    // and 10 give 16.
    for (int32_t e = 0; e < d.envelopes; ++e) n += d.envelopeBands[e];
    for (int32_t i = 0; i < n; ++i) {
        if (values[i] != 0) return false;
    }
    return true;
}

// Makes the next envelope and noise floor of each channel start along frequency. It is needed
// whenever the history holds the other kind of stereo values, as level and balance are no base for
// left and right.
void clearPrevious(sbrEncoder* enc) {
    for (int32_t c = 0; c < 2; ++c) {
        if (!enc->channel[c]) continue;
        enc->channel[c]->envelopeCoder->prevAvailable = 0;
        enc->channel[c]->noiseCoder->prevAvailable = 0;
    }
}

// Codes one channel's envelope and noise values and leaves the symbols in its data.
void codeChannel(sbrEncoder* enc, int32_t c, const int32_t* envelope, const int32_t* noise, int32_t stereoMode,
                 int32_t coupled, int32_t balanceChannel) {
    sbrChannel* ch = enc->channel[c].get();
    sbrChannelData& d = ch->data;
    const sbrFrameInfo* info = frameInfoOf(enc, c, stereoMode);
    const int32_t headerSent = enc->bitstreamState->sendHeader;
    // sbrCodeEnvelope overwrites its input, so it works on a copy and the estimates stay as they
    // were.
    int32_t symbols[MAX_VALUES];
    int32_t count = 0;
    for (int32_t e = 0; e < d.envelopes; ++e) count += d.envelopeBands[e];
    std::memcpy(symbols, envelope, static_cast<std::size_t>(count) * sizeof(int32_t));
    sbrCodeEnvelope(symbols, info->freqRes, ch->envelopeCoder.get(), d.dfEnvelope, coupled, d.envelopes,
                    balanceChannel, headerSent);
    const int32_t* next = symbols;
    for (int32_t e = 0; e < d.envelopes; ++e) {
        // Splits the flat symbol run into one row per envelope, stepping by each envelope's own
        // band count.
        std::memcpy(d.envelope[e], next, static_cast<std::size_t>(d.envelopeBands[e]) * sizeof(int32_t));
        next += d.envelopeBands[e];
    }
    std::memcpy(d.noise, noise, sizeof d.noise);
    // Noise is coded directly in the channel data, with the noise coder's own history and the
    // grid's count of noise envelopes.
    sbrCodeEnvelope(d.noise, NOISE_FREQ_RES, ch->noiseCoder.get(), d.dfNoise, coupled, info->noiseEnvelopes,
                    balanceChannel, headerSent);
    // Set on the balance channel only; the level channel of a coupled pair keeps 0.
    d.coupling = coupled && balanceChannel ? 1 : 0;
}

void codeIndependent(sbrEncoder* enc, const frameEstimates& est, int32_t stereoMode) {
    for (int32_t c = 0; c < enc->codedChannels; ++c) {
        int32_t noise[SBR_NOISE_VALUES];
        sbrQuantiseNoise(est.noise[c].levels, noise, SBR_NOISE_VALUES);
        codeChannel(enc, c, est.independent[c], noise, stereoMode, 0, 0);
    }
    // Becomes couplingPrev at the end of the frame and then decides whether the history can be
    // used.
    enc->couplingNow = 0;
}

// Channel 0 carries the level and channel 1 the balance, each through its own coders, so both
// histories change meaning when the pair changes mode.
void codeCoupled(sbrEncoder* enc, const frameEstimates& est, int32_t stereoMode) {
    int32_t level[SBR_NOISE_VALUES];
    int32_t balance[SBR_NOISE_VALUES];
    sbrQuantiseNoiseCoupled(est.noise[0].levels, est.noise[1].levels, level, balance,
                            SBR_NOISE_VALUES);
    codeChannel(enc, 0, est.level, level, stereoMode, 1, 0);
    codeChannel(enc, 1, est.balance, balance, stereoMode, 1, 1);
    enc->couplingNow = 1;
}

// What a coding trial changes: the coders and the channel data of both channels.
struct pairState {
    sbrCoder envelopeCoder[2];
    sbrCoder noiseCoder[2];
    sbrChannelData data[2];
};

// A swap rather than a copy, so one saved set serves twice: the first call brings back the
// starting state and keeps the independent result, the second brings that result back.
void exchangeCoders(sbrEncoder* enc, pairState* saved) {
    for (int32_t c = 0; c < 2; ++c) {
        std::swap(*enc->channel[c]->envelopeCoder, saved->envelopeCoder[c]);
        std::swap(*enc->channel[c]->noiseCoder, saved->noiseCoder[c]);
    }
}

void codeSwitched(sbrEncoder* enc, sbrPayloadInfo* given, const frameEstimates& est) {
    sbrPayloadInfo countOnly{};
    // Counting bits needs a payload record even when the caller gave none.
    sbrPayloadInfo* payload = given ? given : &countOnly;
    const sbrHeaderData* header = enc->header.get();
    const float stepFactor = header->ampRes == 0 ? 3.0f : 1.5f;
    const bool silent0 = silent(est.independent[0], enc->channel[0]->data);
    const bool silent1 = silent(est.independent[1], enc->channel[1]->data);
    // Skips the coupled trial when the scaled balance error is too large or exactly one channel is
    // silent. At ampRes 0 the limit is an error above about 6.67, at ampRes 1 above about 13.33.
    if (stepFactor * est.largestBalanceError > 20.0f || silent0 != silent1) {
        clearPrevious(enc);
        codeIndependent(enc, est, SBR_INDEPENDENT);
        return;
    }
    pairState saved;
    // Saved before any history is cleared, so that both trials start from the coders as the
    // previous frame left them.
    for (int32_t c = 0; c < 2; ++c) {
        saved.envelopeCoder[c] = *enc->channel[c]->envelopeCoder;
        saved.noiseCoder[c] = *enc->channel[c]->noiseCoder;
    }
    // After a coupled frame the history holds level and balance, so the independent trial must
    // start afresh; the saved copy keeps it for the coupled trial.
    if (enc->couplingPrev == 1) clearPrevious(enc);
    codeIndependent(enc, est, SBR_SWITCHED);
    const int32_t bitsIndependent = sbrCountCpeBits(enc, payload, enc->settings->variant);

    exchangeCoders(enc, &saved);
    // The coupled trial writes into the same channel data, so the independent symbols are set
    // aside first.
    for (int32_t c = 0; c < 2; ++c) saved.data[c] = enc->channel[c]->data;
    if (enc->couplingPrev == 0) clearPrevious(enc);
    codeCoupled(enc, est, SBR_SWITCHED);
    const int32_t bitsCoupled = sbrCountCpeBits(enc, payload, enc->settings->variant);
    // Coupled coding must be strictly cheaper; its coders and data are already in place, so
    // nothing needs moving. A tie goes to the independent variant.
    if (bitsCoupled < bitsIndependent) return;

    exchangeCoders(enc, &saved);
    for (int32_t c = 0; c < 2; ++c) enc->channel[c]->data = saved.data[c];
    // codeCoupled has set this to 1, so it is put back along with the coders and data.
    enc->couplingNow = 0;
}

// Both channels get the same counter: if either has a time-coded first envelope both count up,
// otherwise both return to 0. It runs after the stereo decision, so only the variant that is kept
// counts.
void countBias(sbrEncoder* enc) {
    bool timeCoded = false;
    for (int32_t c = 0; c < enc->codedChannels; ++c) timeCoded = timeCoded || enc->channel[c]->data.dfEnvelope[0] == 1;
    for (int32_t c = 0; c < enc->codedChannels; ++c) {
        sbrCoder* coder = enc->channel[c]->envelopeCoder.get();
        coder->biasCounter = timeCoded ? coder->biasCounter + 1 : 0;
    }
}

// With split streams the enhanced stream carries channel 1's sinusoids, so channel 0 carries
// every band either channel flags.
void mergeSines(sbrEncoder* enc) {
    sbrChannelData& d0 = enc->channel[0]->data;
    const sbrChannelData& d1 = enc->channel[1]->data;
    // With no sines in either channel the flags are left untouched.
    if (!d0.sinePresent && !d1.sinePresent) return;
    d0.sinePresent = 1;
    for (int32_t i = 0; i < SBR_MAX_HIGH_BANDS; ++i) d0.sineFlags[i] = d0.sineFlags[i] || d1.sineFlags[i] ? 1 : 0;
}

}  // namespace

// Sines are merged before the estimates, which are made before the transient carry-over is
// renewed. Coding, the bias update and writing follow in that order. Without a payload the coders
// and counters still move on as for a written frame.
void sbrCodeElement(sbrEncoder* enc, sbrPayloadInfo* payload, int32_t stereoMode) {
    const bool pair = enc->codedChannels == 2;
    if (pair && enc->settings->splitStreams) mergeSines(enc);
    frameEstimates est;
    estimate(enc, stereoMode, &est);
    carryTransients(enc, stereoMode);
    switch (stereoMode) {
        case SBR_COUPLED: codeCoupled(enc, est, stereoMode); break;
        case SBR_SWITCHED: codeSwitched(enc, payload, est); break;
        default:
            // A switched pair whose grids differ: the previous coupled values are no base
            // for independent differences in time.
            if (pair && enc->couplingPrev == 1) clearPrevious(enc);
            codeIndependent(enc, est, stereoMode);
            break;
    }
    countBias(enc);
    if (!payload) return;
    if (pair) {
        sbrWriteCpe(enc, payload, enc->settings->variant);
    } else {
        sbrWriteSce(enc, payload, enc->settings->variant);
    }
}
