// The concealment's state machine, one-frame delay and interpolation of lost frames.
#include "decoder/interface/concealment.h"

#include "codecTables/sbrConstantData.h"

#include <algorithm>
#include <cmath>

namespace {

// Hides lost frames by running the output one frame behind the input, so that a gap can be filled
// from the spectra on both sides of it. Each frame first moves the state machine, which sets the
// output gain; then either the stored frame goes out, or a spectrum is interpolated between the
// stored and the new one, with signs taken from a noise table. lastSpectrum and lastWindowSequence
// carry the stored frame between calls, and badFrameCount, raised by losses and cleared by a good
// frame, selects the path.
constexpr int32_t WINDOWS = 8;
constexpr int32_t SHORT_LINES = CChannelStream::SHORT_LINES;

// The eight slices are laid end to end, so a long frame has line k at lines[k] and a short frame
// has line j of window w at w * SHORT_LINES + j.
void readFlat(const CChannelStream& stream, float* lines) {
    for (int32_t w = 0; w < WINDOWS; ++w) std::copy_n(stream.spectrum(w), SHORT_LINES, lines + SHORT_LINES * w);
}

void writeFlat(CChannelStream& stream, const float* lines) {
    for (int32_t w = 0; w < WINDOWS; ++w) std::copy_n(lines + SHORT_LINES * w, SHORT_LINES, stream.spectrum(w));
}

template <typename Fn>
void forEachLine(CChannelStream& stream, Fn fn) {
    for (int32_t w = 0; w < WINDOWS; ++w) {
        float* lines = stream.spectrum(w);
        for (int32_t i = 0; i < SHORT_LINES; ++i) fn(lines[i]);
    }
}

// 1 + the sum of squares of a neighbour's lines in a band. Long bands read a short-held
// neighbour interleaved (long line k is window k mod 8, line k div 8); short bands read a
// short neighbour in all eight windows and a long one over eight times the band's lines.
double bandEnergy(const float* lines, bool heldShort, bool longBands, int32_t first, int32_t end) {
    // Starting at 1 keeps the ratio in interpolateEnergies finite for a silent band, and two
    // silent bands give exactly 1.
    double energy = 1.0;
    if (longBands) {
        for (int32_t k = first; k < end; ++k) {
            const double v = heldShort ? lines[(k % WINDOWS) * SHORT_LINES + k / WINDOWS] : lines[k];
            energy += v * v;
        }
    } else if (heldShort) {
        for (int32_t w = 0; w < WINDOWS; ++w)
            for (int32_t j = first; j < end; ++j) energy += static_cast<double>(lines[w * SHORT_LINES + j]) * lines[w * SHORT_LINES + j];
    } else {
        for (int32_t k = WINDOWS * first; k < WINDOWS * end; ++k) energy += static_cast<double>(lines[k]) * lines[k];
    }
    return energy;
}

}  // namespace

CConcealment::CConcealment(uint8_t fadeOut, uint8_t fadeIn, uint8_t muteRelease) {
    // Both lengths must be at least 1 so that the countdowns, which test for 0 after decrementing,
    // start above it. A muteRelease of 0 is allowed and lets a muted stream go straight to fading
    // in.
    if (fadeOut < 1 || fadeOut > 8 || fadeIn < 1 || fadeIn > 8) throw EInvalidParams();
    fadeOutFrames = fadeOut;
    fadeInFrames = fadeIn;
    muteReleaseFrames = muteRelease;
}

// With fadeOut 3, successive bad frames from Normal leave the counter at 3, 2 and 1 and then reach
// Muted; the gains are 1, 2/4, 1/4 and then silence.
void CConcealment::onBadFrame() {
    switch (current) {
    case State::Normal:
        counter = fadeOutFrames;
        current = State::FirstBad;
        break;
    case State::FirstBad:
        --counter;
        // updateState picks the gain by previousState, so overwriting it here starts the fade on
        // this frame instead of one later.
        previousState = State::FadingOut;
        current = counter == 0 ? State::Muted : State::FadingOut;
        break;
    case State::FadingOut:
        if (--counter == 0) {
            counter = muteReleaseFrames;
            current = State::Muted;
        }
        break;
    case State::Muted:
        break;
    case State::MuteRelease:
        current = State::Muted;
        break;
    case State::FadingIn:
        if (--counter == 0) {
            counter = fadeOutFrames;
            current = State::FirstBad;
        } else {
            current = State::FadeInInterrupted;
        }
        break;
    case State::FadeInInterrupted:
        previousState = State::FadingOut;
        if (fadeOutFrames <= 1) {
            current = State::Muted;
        } else {
            counter = fadeOutFrames - 1;
            current = State::FadingOut;
        }
        break;
    case State::Start:
        break;
    }
}

// From Muted with muteRelease 2 and fadeIn 3, the first good frame enters MuteRelease, the third
// enters FadingIn and the sixth reaches Normal.
void CConcealment::onGoodFrame() {
    switch (current) {
    case State::Normal:
        break;
    case State::FirstBad:
        current = State::Normal;
        break;
    case State::FadingOut:
        counter = 0;
        current = State::Normal;
        break;
    case State::Muted:
        if (muteReleaseFrames != 0) {
            counter = muteReleaseFrames;
            current = State::MuteRelease;
        } else {
            counter = fadeInFrames;
            current = State::FadingIn;
        }
        break;
    case State::MuteRelease:
        if (--counter == 0) {
            counter = fadeInFrames;
            current = State::FadingIn;
        }
        break;
    case State::FadingIn:
        if (--counter == 0) current = State::Normal;
        break;
    case State::FadeInInterrupted:
        // The fade resumes from the count at which it was interrupted, not from its beginning.
        if (counter <= 1) {
            current = State::Normal;
        } else {
            --counter;
            current = State::FadingIn;
        }
        break;
    case State::Start:
        current = State::Normal;
        break;
    }
}

void CConcealment::updateState(bool badFrame) {
    if (badFrame)
        onBadFrame();
    else
        onGoodFrame();
    switch (previousState) {
    case State::Normal:
    case State::FirstBad:
        outputGain = 1.0f;
        break;
    case State::FadingOut:
        outputGain = static_cast<float>(counter) / static_cast<float>(fadeOutFrames + 1);
        break;
    case State::FadingIn:
    case State::FadeInInterrupted:
        // With fadeIn 3, the counter values 2, 1 and 0 give gains of 0.5, 0.75 and 1.
        outputGain = 1.0f - static_cast<float>(counter) / static_cast<float>(fadeInFrames + 1);
        break;
    case State::Muted:
    case State::MuteRelease:
    case State::Start:
        outputGain = 0.0f;
        break;
    }
}

void CConcealment::muteIfSilent(CChannelStream& stream) const {
    // Tests current, not previousState, so the frame that completes the fade-out is already
    // zeroed, whatever gain was computed for it.
    if (current == State::Muted || current == State::MuteRelease) forEachLine(stream, [](float& v) { v = 0.0f; });
}

CChannelStream& CConcealment::rebuild(CStreamStorage& storage, CIcsInfo& ics, int32_t windowSequence, const float* lines) {
    // Set before construct, because the stream is constructed from ics.
    ics.windowSequence.value = windowSequence;
    CChannelStream& stream = storage.construct(ics, 0);
    writeFlat(stream, lines);
    return stream;
}

void CConcealment::processGoodFrame(CStreamStorage& storage, CIcsInfo& ics) {
    previousState = current;
    updateState(false);
    // The count still describes the losses before this frame, so it is cleared only after the path
    // is chosen.
    if (badFrameCount == 0)
        delayFrame(storage, ics);
    else
        interpolateFrame(storage, ics);
    muteIfSilent(*storage.stream());
    badFrameCount = 0;
}

CChannelStream& CConcealment::processBadFrame(CIcsInfo& ics, CStreamStorage& storage) {
    previousState = current;
    updateState(true);
    // On the first loss the stored frame from before it is still due, so it goes out as it is and
    // nothing is interpolated yet.
    if (badFrameCount == 0) {
        rebuild(storage, ics, lastWindowSequence, lastSpectrum);
    } else {
        // On further losses the stored frame also stands in for the next one. interpolateFrame
        // then finds equal energies and repeats it with factor 1, table signs and the fade gain.
        // That gain never reaches lastSpectrum, so it does not compound over a long gap.
        rebuild(storage, ics, lastWindowSequence == CIcsInfo::EIGHT_SHORT ? CIcsInfo::EIGHT_SHORT : CIcsInfo::ONLY_LONG, lastSpectrum);
        interpolateFrame(storage, ics);
    }
    CChannelStream& stream = *storage.stream();
    muteIfSilent(stream);
    ++badFrameCount;
    return stream;
}

void CConcealment::delayFrame(CStreamStorage& storage, CIcsInfo& ics) {
    // The new frame's sequence and lines are saved first, because rebuild overwrites
    // ics.windowSequence and puts the stored frame in the storage.
    nextWindowSequence = ics.windowSequence.value;
    readFlat(*storage.stream(), nextSpectrum);
    CChannelStream& out = rebuild(storage, ics, lastWindowSequence, lastSpectrum);
    lastWindowSequence = nextWindowSequence;
    std::copy_n(nextSpectrum, LINES, lastSpectrum);
    if (outputGain < 1.0f) forEachLine(out, [this](float& v) { v *= outputGain; });
}

void CConcealment::interpolateFrame(CStreamStorage& storage, CIcsInfo& ics) {
    nextWindowSequence = ics.windowSequence.value;
    readFlat(*storage.stream(), nextSpectrum);
    storage.destroy();
    chooseWindowSequence(ics);
    storage.construct(ics, 0);
    randomizeSigns(interpolateEnergies(storage, ics));
    lastWindowSequence = nextWindowSequence;
    std::copy_n(nextSpectrum, LINES, lastSpectrum);
}

// Picks the window whose left half fits the end of the last frame and whose right half fits the
// start of the next, so that the overlaps match. LONG_START followed by ONLY_LONG, for example,
// gives LONG_STOP.
void CConcealment::chooseWindowSequence(CIcsInfo& ics) const {
    const bool lastEndsLong = lastWindowSequence == CIcsInfo::ONLY_LONG || lastWindowSequence == CIcsInfo::LONG_STOP;
    const bool nextStartsLong = nextWindowSequence == CIcsInfo::ONLY_LONG || nextWindowSequence == CIcsInfo::LONG_START;
    if (lastEndsLong)
        ics.windowSequence.value = nextStartsLong ? CIcsInfo::ONLY_LONG : CIcsInfo::LONG_START;
    else
        ics.windowSequence.value = nextStartsLong ? CIcsInfo::LONG_STOP : CIcsInfo::EIGHT_SHORT;
}

CChannelStream& CConcealment::interpolateEnergies(CStreamStorage& storage, CIcsInfo& ics) {
    const int32_t a = lastWindowSequence;
    const int32_t b = nextWindowSequence;
    int32_t output = ics.windowSequence.value;
    // The template neighbour: B where the output takes its window kind from the next frame.
    bool templateIsNext = (output == CIcsInfo::LONG_STOP && a == CIcsInfo::EIGHT_SHORT) ||
                          (output == CIcsInfo::EIGHT_SHORT && a == CIcsInfo::LONG_START && b == CIcsInfo::EIGHT_SHORT);
    if (output == CIcsInfo::EIGHT_SHORT && a == CIcsInfo::LONG_START && b == CIcsInfo::LONG_STOP) {
        // No short neighbour: a long-stop frame, and B goes out as only-long next.
        output = CIcsInfo::LONG_STOP;
        ics.windowSequence.value = output;
        storage.construct(ics, 0);
        // interpolateFrame keeps this as lastWindowSequence, so the stored frame later follows the
        // long-stop output with a long overlap.
        nextWindowSequence = CIcsInfo::ONLY_LONG;
        templateIsNext = false;
    }
    const bool longBands = output != CIcsInfo::EIGHT_SHORT;
    // The template has the output's own line layout, long or short, so its lines can be scaled in
    // place; only the other neighbour may need regrouping, and of that one just the band energy is
    // used.
    const float* templ = templateIsNext ? nextSpectrum : lastSpectrum;
    const float* other = templateIsNext ? lastSpectrum : nextSpectrum;
    const bool templShort = (templateIsNext ? b : a) == CIcsInfo::EIGHT_SHORT;
    const bool otherShort = (templateIsNext ? a : b) == CIcsInfo::EIGHT_SHORT;
    const int16_t* offsets = ics.bandOffsetsOf(longBands);
    const int32_t bands = ics.bandCountOf(longBands);
    // Lines above the last band are not visited below and stay zero.
    float out[LINES] = {};
    for (int32_t band = 0; band < bands; ++band) {
        const int32_t first = offsets[band];
        const int32_t end = offsets[band + 1];
        const double ratio = bandEnergy(other, otherShort, longBands, first, end) / bandEnergy(templ, templShort, longBands, first, end);
        // The fourth root of the energy ratio, applied to amplitudes, brings the band to the
        // geometric mean of the two energies: with 1 in the template and 16 in the other, the
        // factor is 2 and the energy becomes 4.
        const float factor = static_cast<float>(std::pow(ratio, 0.25));
        if (longBands) {
            for (int32_t k = first; k < end; ++k) out[k] = templ[k] * factor;
        } else {
            for (int32_t w = 0; w < WINDOWS; ++w)
                for (int32_t j = first; j < end; ++j) out[w * SHORT_LINES + j] = templ[w * SHORT_LINES + j] * factor;
        }
    }
    CChannelStream& stream = *storage.stream();
    writeFlat(stream, out);
    return stream;
}

void CConcealment::randomizeSigns(CChannelStream& stream) {
    forEachLine(stream, [this](float& v) {
        // Only the sign of the table's real part is used, and zero counts as negative. The index
        // runs on from call to call and wraps at SIGN_TABLE.
        const float sign = sbrNoiseTableV[noiseIndex].re > 0.0f ? 1.0f : -1.0f;
        v *= outputGain * sign;
        noiseIndex = (noiseIndex + 1) % SIGN_TABLE;
    });
}
