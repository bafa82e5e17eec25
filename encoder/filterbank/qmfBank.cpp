// Pseudo-QMF filterbank: flag word, geometry, twiddles, slot loops and kernels.
#include "encoder/filterbank/qmfBank.h"

#include "codecDsp/qmfModulation.h"
#include "codecDsp/qmfWindow.h"
#include "encoder/base/sbrStageAlloc.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace {

// Masks for the two bit pairs; qmfCheckFlags accepts a flag word only when exactly one bit of each
// pair is set.
constexpr uint32_t QMF_DIRECTIONS = QMF_SYNTHESIS | QMF_ANALYSIS;
constexpr uint32_t QMF_MODULATIONS = QMF_REAL | QMF_COMPLEX;
constexpr int32_t QMF_MAX_BANDS = 64;

// The 384-tap family, this encoder's own design (no stage of it opens such a bank): a
// Kaiser-windowed sinc low-pass of length 6M with cut-off at half a band spacing, its
// sign alternating from one 2M block to the next as the complex modulation's period
// asks, stored as rows of three taps: entry 3j + k = coefficient of position j + 2Mk.
template <int32_t M>
struct shortFamilyTable {
    // Three blocks of 2M positions, hence three taps per row. The length is even, so the centre
    // falls between two samples (191.5 for M = 64) and the window is symmetric about it.
    static constexpr int32_t LENGTH = 6 * M;
    std::array<float, static_cast<std::size_t>(LENGTH)> values;
    // Runs during static initialisation for the three tables below, so a static object in another
    // source file must not open a 384-family bank in its own constructor: the tables might still
    // be empty.
    shortFamilyTable() {
        const double beta = 8.0;
        const double centre = (LENGTH - 1) / 2.0;
        const double i0Beta = std::cyl_bessel_i(0.0, beta);
        for (int32_t p = 0; p < LENGTH; ++p) {
            const double t = (p - centre) / (2.0 * M);
            const double sinc = t == 0.0 ? 1.0 : std::sin(M_PI * t) / (M_PI * t);
            // Runs from exactly -1 at the first position to exactly 1 at the last, so the square
            // root below never gets a negative argument.
            const double r = (p - centre) / centre;
            const double kaiser = std::cyl_bessel_i(0.0, beta * std::sqrt(1.0 - r * r)) / i0Beta;
            const double sign = (p / (2 * M)) % 2 ? -1.0 : 1.0;
            const int32_t j = p % (2 * M);
            const int32_t k = p / (2 * M);
            // Position p is transposed into its row. With M = 64, p = 200 gives j = 72 and k = 1:
            // entry 217, negated because block 1 is odd.
            values[static_cast<std::size_t>(3 * j + k)] = static_cast<float>(sign * sinc * kaiser / (2.0 * M));
        }
    }
};
const shortFamilyTable<64> shortFamily64;
const shortFamilyTable<32> shortFamily32;
const shortFamilyTable<16> shortFamily16;

// v & (v - 1) clears the lowest set bit, so anything left means a second one: 0x3000 leaves 0x2000
// and fails. Zero is ruled out separately.
bool singleBit(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

std::size_t at(int32_t i) { return static_cast<std::size_t>(i); }

// Bundles pointers into the bank without owning them. The spectrum scratch belongs to the bank, as
// does the work vector, so one bank cannot run two slots at the same time.
qmfModulation modulationOf(qmfBank* b, const float* turnCos, const float* turnSin) {
    return {b->bands, b->preCos.get(), turnCos, turnSin, b->spectrum.get()};
}

// Complex kernels turn by the phase type (none for QMF_PHASE_NONE); real kernels by their
// fixed rotation, negated in analysis, and keep the real part alone.
void qmfAnaComplex(qmfBank* b, float* re, float* im) {
    qmfAnalysisModulation(modulationOf(b, b->postCos.get(), b->postSin.get()), b->work.get(), re, im);
}
void qmfAnaReal(qmfBank* b, float* re, float* /*im*/) {
    qmfAnalysisModulation(modulationOf(b, b->realCos.get(), b->realSin.get()), b->work.get(), re, nullptr);
}
void qmfSynComplex(qmfBank* b, float* re, float* im) {
    qmfSynthesisModulation(modulationOf(b, b->postCos.get(), b->postSin.get()), re, im, b->work.get());
}
void qmfSynReal(qmfBank* b, float* re, float* /*im*/) {
    qmfSynthesisModulation(modulationOf(b, b->realCos.get(), b->realSin.get()), re, nullptr, b->work.get());
}

// Lets callers of a real bank pass no imaginary rows at all; the real kernels ignore that
// argument.
float* slotRow(float** rows, int32_t i) { return rows ? rows[i] : nullptr; }

// Each slot folds L samples starting M after the previous slot's start, so consecutive windows
// share L - M samples. No history is kept here: the caller must supply it in front of the new
// samples on every call.
int32_t qmfAnalysisLoop(float* samples, int32_t stride, float** re, float** im, int32_t slots, qmfBank* b) {
    for (int32_t i = 0; i < slots; ++i) {
        qmfFold(samples + i * b->bands * stride, stride, b->window.get(), b->bands, b->taps, b->work.get());
        b->kernel(b, re[i], slotRow(im, i));
    }
    return slots;
}

// Each slot adds L samples and the next starts M later, so only the first M are final after a
// slot. The caller must clear the buffer beforehand and carry the L - M tail into the next call.
int32_t qmfSynthesisLoop(float* samples, int32_t stride, float** re, float** im, int32_t slots, qmfBank* b) {
    for (int32_t i = 0; i < slots; ++i) {
        b->kernel(b, re[i], slotRow(im, i));
        qmfOverlapAdd(b->work.get(), b->window.get(), b->bands, b->taps, samples + i * b->bands * stride, stride);
    }
    return slots;
}

// The ring's L samples in window order, oldest first, to and from the bank's scratch:
// window position q sits at ring position (M current + q) mod L.
void unrollRing(const qmfBank* b) {
    const qmfRing* ring = b->ring.get();
    const int32_t start = b->bands * ring->current;
    std::copy(ring->samples.get() + start, ring->samples.get() + b->windowLength, ring->window.get());
    std::copy(ring->samples.get(), ring->samples.get() + start, ring->window.get() + b->windowLength - start);
}

// Exact inverse of unrollRing. It must run with the same value of current, so the ring may only be
// advanced afterwards.
void rollRing(const qmfBank* b) {
    const qmfRing* ring = b->ring.get();
    const int32_t start = b->bands * ring->current;
    const int32_t tail = b->windowLength - start;
    std::copy(ring->window.get(), ring->window.get() + tail, ring->samples.get() + start);
    std::copy(ring->window.get() + tail, ring->window.get() + b->windowLength, ring->samples.get());
}

// Moves the oldest block to the newest end of the window without copying samples.
void advanceRing(qmfRing* ring) { ring->current = (ring->current + 1) % ring->blocks; }

int32_t qmfAnalysisLoopRing(float* samples, int32_t stride, float** re, float** im, int32_t slots, qmfBank* b) {
    const int32_t m = b->bands;
    qmfRing* ring = b->ring.get();
    for (int32_t i = 0; i < slots; ++i) {
        // The block just before current is the last in window order, so the new samples belong
        // there. With 10 blocks and current 0 they go to block 9; the next slot, with current 1,
        // overwrites block 0, by then the oldest.
        const int32_t block = (ring->current + ring->blocks - 1) % ring->blocks;
        for (int32_t n = 0; n < m; ++n) ring->samples[at(block * m + n)] = samples[(i * m + n) * stride];
        unrollRing(b);
        qmfFold(ring->window.get(), 1, b->window.get(), m, b->taps, b->work.get());
        advanceRing(ring);
        b->kernel(b, re[i], slotRow(im, i));
    }
    return slots;
}

// The ring holds the unfinished tail between calls, so the caller's buffer needs only slots x M
// samples. Unlike the loop without a ring, this one overwrites the output instead of adding to it.
int32_t qmfSynthesisLoopRing(float* samples, int32_t stride, float** re, float** im, int32_t slots, qmfBank* b) {
    const int32_t m = b->bands;
    qmfRing* ring = b->ring.get();
    for (int32_t i = 0; i < slots; ++i) {
        b->kernel(b, re[i], slotRow(im, i));
        unrollRing(b);
        qmfOverlapAdd(b->work.get(), b->window.get(), m, b->taps, ring->window.get(), 1);
        rollRing(b);
        // Block current is window position 0. No later slot reaches it, so its sums are final and
        // can be sent out.
        float* block = ring->samples.get() + ring->current * m;
        for (int32_t n = 0; n < m; ++n) {
            samples[(i * m + n) * stride] = block[n];
            // After the advance this block becomes the newest end of the window, where the next
            // slot must start adding from zero.
            block[n] = 0.0f;
        }
        advanceRing(ring);
    }
    return slots;
}

// The complex kernel of the bank's direction and phase type.
qmfKernel complexKernel(const qmfBank* b) {
    return b->direction == QMF_ANALYSIS ? qmfAnaComplex : qmfSynComplex;
}

// Synthesis divides by 64 at every band count; analysis multiplies by the decimation, so 32 bands
// get twice the gain. Without a phase rotation, an odd tap count such as the 640 family's 5 also
// flips the sign.
float complexScale(const qmfBank* b, float gain) {
    if (b->direction == QMF_SYNTHESIS) return gain / 64.0f;
    const float s = static_cast<float>(b->decimation) * gain;
    return b->phaseType == QMF_PHASE_NONE && b->taps % 2 ? -s : s;
}

// The rotation of the phase type; false when the type is not allowed for the bank.
bool phaseRotation(const qmfBank* b, double* d) {
    const double length = b->prototypeLength;
    const double m = b->bands;
    switch (b->phaseType) {
        case QMF_PHASE_SBR:
            if (!b->longFamily) return false;
            *d = b->direction == QMF_ANALYSIS ? m / 128.0 : length - m / 128.0;
            return true;
        case QMF_PHASE_LENGTH:
            if (b->longFamily || b->direction != QMF_ANALYSIS) return false;
            *d = length;
            return true;
        case QMF_PHASE_MID: *d = b->direction == QMF_ANALYSIS ? (length + m) / 2.0 : (length - m) / 2.0; return true;
        default: return false;
    }
}

// Real banks of 32 and 16 bands have tables of their own. Complex banks share the 64-band table,
// which qmfOpen then reads with a wider row stride.
const float* shortFamilyWindow(int32_t bands, bool real) {
    if (real && bands == 32) return shortFamily32.values.data();
    if (real && bands == 16) return shortFamily16.values.data();
    return shortFamily64.values.data();
}

}  // namespace

// The result always contains a direction bit, so 0 can only mean refusal. Synthesis plus complex
// alone (0x9000) is completed to 0x01409280: 640 taps, 64 bands, SBR phase. Checking a completed
// word again returns it unchanged.
uint32_t qmfCheckFlags(uint32_t flags) {
    uint32_t prototype = flags & QMF_PROTOTYPE_MASK;
    if (prototype == 0) prototype = QMF_PROTOTYPE_640;
    if (prototype != QMF_PROTOTYPE_640 && prototype != QMF_PROTOTYPE_384) return 0;
    const uint32_t direction = flags & QMF_DIRECTIONS;
    const uint32_t modulation = flags & QMF_MODULATIONS;
    if (!singleBit(direction) || !singleBit(modulation)) return 0;
    uint32_t bands = (flags >> QMF_BANDS_SHIFT) & 0xFF;
    if (bands == 0) bands = direction == QMF_ANALYSIS ? 32 : 64;
    // 64 / M would be 0 above 64 bands.
    if (bands > QMF_MAX_BANDS) return 0;

    uint32_t phase = flags & QMF_PHASE_MASK;
    // No phase bit, or several, selects the SBR type; the banks listed in the header rely on this.
    if (!singleBit(phase)) phase = QMF_PHASE_SBR;
    // Both types are treated alike from here on; the prototype family and direction decide which
    // of them results.
    if (phase == QMF_PHASE_NONE) phase = QMF_PHASE_LENGTH;
    if (prototype == QMF_PROTOTYPE_640) {
        if (phase == QMF_PHASE_LENGTH) phase = QMF_PHASE_NONE;
    } else if (phase != QMF_PHASE_MID) {
        // The 384 family replaces an SBR request too, since phaseRotation refuses that type for
        // it.
        phase = direction == QMF_ANALYSIS ? QMF_PHASE_LENGTH : QMF_PHASE_NONE;
    }
    return prototype | (flags & QMF_RING) | direction | modulation | (bands << QMF_BANDS_SHIFT) | phase;
}

// The bank is built in a local owner and handed over only at the very end, so an early return
// frees whatever was allocated and leaves *out null.
const errorDescriptor* qmfOpen(std::unique_ptr<qmfBank>* out, float gain, uint32_t flags) {
    out->reset();
    std::unique_ptr<qmfBank> b = zeroedRecord<qmfBank>();
    if (!b) return &genericError;
    const uint32_t checked = qmfCheckFlags(flags);
    if (checked == 0) return &genericError;

    const int32_t m = static_cast<int32_t>((checked >> QMF_BANDS_SHIFT) & 0xFF);
    const int32_t prototype = static_cast<int32_t>(checked & QMF_PROTOTYPE_MASK);
    b->bands = m;
    b->direction = checked & QMF_DIRECTIONS;
    b->modulation = checked & QMF_MODULATIONS;
    b->ringMode = checked & QMF_RING;
    b->phaseType = checked & QMF_PHASE_MASK;
    b->longFamily = prototype == static_cast<int32_t>(QMF_PROTOTYPE_640) ? 1 : 0;
    // For 32 bands of the 640 family: decimation 2, window length 320, 5 taps, overlap 288.
    b->decimation = QMF_MAX_BANDS / m;
    b->windowLength = (b->longFamily ? 640 : 384) / b->decimation;
    b->prototypeLength = static_cast<float>(prototype / b->decimation);
    b->taps = b->windowLength / (2 * m);
    const bool analysis = b->direction == QMF_ANALYSIS;
    const bool real = b->modulation == QMF_REAL;
    b->overlap = b->windowLength - m;
    b->delay = static_cast<float>(b->overlap) / 2.0f;
    b->window = zeroedArray<float>(b->windowLength);
    if (!b->window) return &genericError;
    if (b->longFamily) {
        // With 64 bands this gives a delay of 289 samples in analysis against 288 in synthesis.
        if (analysis) b->delay += 1.0f;
        qmfWindowByPosition(b->window.get(), m, analysis);
    } else {
        b->delay += analysis ? 0.5f : -0.5f;
        // Rows of three taps: entry stride j + k is the coefficient of position j + 2Mk.
        const float* rows = shortFamilyWindow(m, real);
        // A complex bank skips rows to thin the 64-band table. With 32 bands the stride is 6, so
        // position 70 (j = 6, k = 1) reads entry 37, the coefficient of position 140 in the full
        // table.
        const int32_t rowStride = real ? b->taps : b->taps * b->decimation;
        for (int32_t p = 0; p < b->windowLength; ++p) b->window[at(p)] = rows[rowStride * (p % (2 * m)) + p / (2 * m)];
    }

    b->work = zeroedArray<float>(2 * m);
    b->spectrum = zeroedArray<float>(2 * m);
    b->preCos = zeroedArray<float>(m);
    if (!b->work || !b->spectrum || !b->preCos) return &genericError;
    if (b->ringMode) {
        b->ring = zeroedRecord<qmfRing>();
        if (!b->ring) return &genericError;
        b->ring->samples = zeroedArray<float>(b->windowLength);
        b->ring->window = zeroedArray<float>(b->windowLength);
        if (!b->ring->samples || !b->ring->window) return &genericError;
        // 2N blocks of M samples make up exactly L, which the wrap-around in unrollRing and
        // rollRing depends on.
        b->ring->blocks = 2 * b->taps;
    }
    // Filled for real banks as well, although their kernels do not read it: qmfSetComplex can then
    // switch kernels without allocating.
    if (b->phaseType != QMF_PHASE_NONE) {
        double d = 0.0;
        if (!phaseRotation(b.get(), &d)) return &genericError;
        b->postCos = zeroedArray<float>(m);
        b->postSin = zeroedArray<float>(m);
        if (!b->postCos || !b->postSin) return &genericError;
        qmfFillTurn(b->postCos.get(), b->postSin.get(), m, d, 1.0);
    }

    if (analysis) {
        b->slotLoop = b->ringMode ? qmfAnalysisLoopRing : qmfAnalysisLoop;
    } else {
        b->slotLoop = b->ringMode ? qmfSynthesisLoopRing : qmfSynthesisLoop;
    }
    if (real) {
        // cos(pi (k + 1/2)(m + M/2 [+ 1/2]) / M) in analysis, (m - M/2 [+ 1/2]) in
        // synthesis: the complex kernels' arithmetic with a fixed rotation.
        const double half = m / 2.0;
        const double shortShift = b->longFamily ? 0.0 : 0.5;
        b->realCos = zeroedArray<float>(m);
        b->realSin = zeroedArray<float>(m);
        if (!b->realCos || !b->realSin) return &genericError;
        // Analysis keeps -Re X: the negation rides on the rotation, where it is exact.
        qmfFillTurn(b->realCos.get(), b->realSin.get(), m, analysis ? -(half + shortShift) : half - shortShift,
                    analysis ? -1.0 : 1.0);
        b->kernel = analysis ? qmfAnaReal : qmfSynReal;
        // Real synthesis is scaled by twice the complex factor, gain / 32 against gain / 64. Real
        // analysis never takes the sign flip of complexScale.
        qmfFillPreCos(b->preCos.get(), m, analysis ? static_cast<float>(b->decimation) * gain : gain / 32.0f);
    } else {
        b->kernel = complexKernel(b.get());
        qmfFillPreCos(b->preCos.get(), m, complexScale(b.get(), gain));
    }
    *out = std::move(b);
    return nullptr;
}

int32_t qmfProcessSlots(float* samples, int32_t stride, float** re, float** im, int32_t slots, qmfBank* bank) {
    return bank->slotLoop(samples, stride, re, im, slots, bank);
}

// The scale is part of the cosine table, so the table must be refilled along with the kernel. It
// is rebuilt for gain 1, which drops the gain given to qmfOpen. Window, slot loop and ring
// contents stay as they are.
void qmfSetComplex(qmfBank* bank) {
    bank->modulation = QMF_COMPLEX;
    bank->kernel = complexKernel(bank);
    qmfFillPreCos(bank->preCos.get(), bank->bands, complexScale(bank, 1.0f));
}
