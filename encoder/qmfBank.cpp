// Pseudo-QMF filterbank: flag word, geometry, twiddles, slot loops and kernels.
#include "encoder/qmfBank.h"

#include "encoder/qmfFft.h"
#include "encoder/base/sbrStageAlloc.h"
#include "encoder/sbr/sbrTables.h"

#include <array>
#include <cmath>

namespace {

// Each group must have exactly one bit set in a flag word that qmfCheckFlags accepts.
constexpr uint32_t QMF_DIRECTIONS = QMF_SYNTHESIS | QMF_ANALYSIS;
constexpr uint32_t QMF_MODULATIONS = QMF_REAL | QMF_COMPLEX;
constexpr int32_t QMF_MAX_BANDS = 64;

// The 384-tap family, this encoder's own design (no stage of it opens such a bank): a
// Kaiser-windowed sinc low-pass of length 6M with cut-off at half a band spacing, its
// sign alternating from one 2M block to the next as the complex modulation's period
// asks, stored as rows of three taps: entry 3j + k = coefficient of position j + 2Mk.
template <int32_t M>
struct shortFamilyTable {
    static constexpr int32_t LENGTH = 6 * M;
    std::array<float, static_cast<std::size_t>(LENGTH)> values;
    // Samples the prototype at position p and files it by row and tap. For M = 16, p = 40 lies in
    // the second 2M block, so it is negated and stored at 3 * 8 + 1 = 25.
    shortFamilyTable() {
        const double beta = 8.0;
        const double centre = (LENGTH - 1) / 2.0;
        const double i0Beta = std::cyl_bessel_i(0.0, beta);
        for (int32_t p = 0; p < LENGTH; ++p) {
            const double t = (p - centre) / (2.0 * M);
            const double sinc = t == 0.0 ? 1.0 : std::sin(M_PI * t) / (M_PI * t);
            const double r = (p - centre) / centre;
            const double kaiser = std::cyl_bessel_i(0.0, beta * std::sqrt(1.0 - r * r)) / i0Beta;
            const double sign = (p / (2 * M)) % 2 ? -1.0 : 1.0;
            const int32_t j = p % (2 * M);
            const int32_t k = p / (2 * M);
            values[static_cast<std::size_t>(3 * j + k)] = static_cast<float>(sign * sinc * kaiser / (2.0 * M));
        }
    }
};
// These tables are filled during static initialisation, so a 384-tap bank must not be opened from
// another source file's static initialiser, whose order relative to this one is unspecified.
const shortFamilyTable<64> shortFamily64;
const shortFamilyTable<32> shortFamily32;
const shortFamilyTable<16> shortFamily16;

bool singleBit(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

std::size_t at(int32_t i) { return static_cast<std::size_t>(i); }

// The rotation by d turns band k by d pi (k + 1/2) / m: with m = 32 and d = 16, band 0 turns by
// pi/4.
void fillRotation(float* c, float* s, double d, int32_t m) {
    for (int32_t k = 0; k < m; ++k) {
        const double angle = d * M_PI * (k + 0.5) / m;
        c[k] = static_cast<float>(std::cos(angle));
        s[k] = static_cast<float>(std::sin(angle));
    }
}

// One cosine table serves for sines too, since sin(pi i / 2M) = cos(pi (M - i) / 2M), read as
// preCos[M - i]. The scale is folded in here, so changing the gain means refilling this table.
void fillPreCos(qmfBank* b, float scale) {
    for (int32_t i = 0; i < b->bands; ++i)
        b->preCos[at(i)] = scale * static_cast<float>(std::cos(M_PI * i / (2.0 * b->bands)));
}

// The complex spectrum X(k) = sum over m < 2M of work(m) exp(i pi (k + 1/2)(m - d) / M),
// scaled by preCos, with the rotation by d given as (c, s); null for d = 0. Results go
// to re, and to im when it is not null; negate writes -Re X alone (real modulation).
void analyse(qmfBank* b, const float* c, const float* s, float* re, float* im, bool negate) {
    const int32_t m = b->bands;
    const float* u = b->work.get();
    const float* r = b->preCos.get();
    float* z = b->spectrum.get();
    for (int32_t i = 0; i < m; ++i) {
        const float cr = r[i];
        // The sine for i = 0 would be entry M, one past the table, hence the explicit zero.
        const float ci = i == 0 ? 0.0f : r[m - i];
        // (u(i) - i u(M + i)) (cr - i ci)
        z[2 * i] = u[i] * cr - u[m + i] * ci;
        z[2 * i + 1] = -u[i] * ci - u[m + i] * cr;
    }
    fftComplex(z, m);
    // Each pass yields two bands: even ones from the lower half of the transform, odd ones from
    // its mirror. With 64 bands, t = 0 gives band 0 from Z(0) and band 1 from Z(63).
    for (int32_t t = 0; t < m / 2; ++t) {
        const float evenC = c ? c[2 * t] : 1.0f;
        const float evenS = c ? s[2 * t] : 0.0f;
        const float oddC = c ? c[2 * t + 1] : 1.0f;
        const float oddS = c ? s[2 * t + 1] : 0.0f;
        const float ar = z[2 * t];
        const float ai = z[2 * t + 1];
        // conj(Z(t) (evenC + i evenS))
        const float xr0 = ar * evenC - ai * evenS;
        const float xi0 = -(ar * evenS + ai * evenC);
        const float br = z[2 * (m - 1 - t)];
        const float bi = z[2 * (m - 1 - t) + 1];
        // Z(M - 1 - t) (oddC - i oddS)
        const float xr1 = br * oddC + bi * oddS;
        const float xi1 = bi * oddC - br * oddS;
        // The real kernel passes a null im, so this branch must not touch it.
        if (negate) {
            re[2 * t] = -xr0;
            re[2 * t + 1] = -xr1;
        } else {
            re[2 * t] = xr0;
            re[2 * t + 1] = xr1;
            im[2 * t] = xi0;
            im[2 * t + 1] = xi1;
        }
    }
}

// v(m) = sum over k of Re[X(k) exp(i pi (k + 1/2)(m - d) / M)], scaled by preCos, for
// m < 2M, with X = re + i im (im null: real input) and the rotation (c, s) by d.
void synthesise(qmfBank* b, const float* c, const float* s, const float* re, const float* im) {
    const int32_t m = b->bands;
    const int32_t h = m / 2;
    const float* r = b->preCos.get();
    float* z = b->spectrum.get();
    float* v = b->work.get();
    // Packs even bands into the first half and odd bands, from the top down, into the second. With
    // 64 bands, t = 0 puts band 0 at z(0) and band 63 at z(32).
    for (int32_t t = 0; t < h; ++t) {
        const int32_t e = 2 * t;
        const int32_t o = m - 1 - 2 * t;
        const float ec = c ? c[e] : 1.0f;
        const float es = c ? s[e] : 0.0f;
        const float oc = c ? c[o] : 1.0f;
        const float os = c ? s[o] : 0.0f;
        const float eim = im ? im[e] : 0.0f;
        const float oim = im ? im[o] : 0.0f;
        // conj(X(2t) (ec - i es))
        z[2 * t] = re[e] * ec + eim * es;
        z[2 * t + 1] = -(eim * ec - re[e] * es);
        // X(M - 1 - 2t) (oc - i os)
        z[2 * (h + t)] = re[o] * oc + oim * os;
        z[2 * (h + t) + 1] = oim * oc - re[o] * os;
    }
    fftComplex(z, m);
    // Points 0 and M/2 are unpacked apart from the loop: the first has no sine term and r[m] would
    // lie outside the table, and the second has equal sine and cosine, so r[h] serves for both.
    v[0] = r[0] * z[0];
    v[m] = r[0] * z[1];
    v[h] = (z[2 * h + 1] + z[2 * h]) * r[h];
    v[3 * h] = (z[2 * h + 1] - z[2 * h]) * r[h];
    for (int32_t i = 1; i < h; ++i) {
        v[i] = r[i] * z[2 * i] + r[m - i] * z[2 * i + 1];
        v[m + i] = r[i] * z[2 * i + 1] - r[m - i] * z[2 * i];
        const int32_t j = h + i;
        v[j] = z[2 * j] * r[j] + z[2 * j + 1] * r[h - i];
        v[3 * h + i] = z[2 * j + 1] * r[j] - z[2 * j] * r[h - i];
    }
}

// These adapters give every variant the same signature, so the bank's kernel pointer picks the
// rotation once and the slot loops need no branches. The plain ones pass null tables because a
// bank of phase type QMF_PHASE_NONE never allocates postCos and postSin.
void qmfAnaComplex(qmfBank* b, float* re, float* im) { analyse(b, b->postCos.get(), b->postSin.get(), re, im, false); }
void qmfAnaComplexPlain(qmfBank* b, float* re, float* im) { analyse(b, nullptr, nullptr, re, im, false); }
void qmfAnaReal(qmfBank* b, float* re, float* /*im*/) { analyse(b, b->realCos.get(), b->realSin.get(), re, nullptr, true); }
void qmfSynComplex(qmfBank* b, float* re, float* im) { synthesise(b, b->postCos.get(), b->postSin.get(), re, im); }
void qmfSynComplexPlain(qmfBank* b, float* re, float* im) { synthesise(b, nullptr, nullptr, re, im); }
void qmfSynReal(qmfBank* b, float* re, float* /*im*/) { synthesise(b, b->realCos.get(), b->realSin.get(), re, nullptr); }

// Windows windowLength samples and folds them to 2M values, summing taps that lie 2M apart and
// storing the result in reverse. For 64 bands with 5 taps, p[0], p[128] up to p[512] end in
// work[127].
void fold(qmfBank* b, const float* p, int32_t stride) {
    const int32_t twoM = 2 * b->bands;
    for (int32_t j = 0; j < twoM; ++j) {
        const float* w = b->window + b->windowStride * j;
        float sum = 0.0f;
        for (int32_t k = 0; k < b->taps; ++k) sum += p[stride * (j + twoM * k)] * w[k];
        b->work[at(twoM - 1 - j)] = sum;
    }
}

float* slotRow(float** rows, int32_t i) { return rows ? rows[i] : nullptr; }

// Reads slots * bands + overlap samples and moves none of them, so the history has to lie in the
// buffer ahead of the new samples. With 64 bands, 32 slots and an overlap of 576 that is 2624
// samples.
int32_t qmfAnalysisLoop(float* samples, int32_t stride, float** re, float** im, int32_t slots, qmfBank* b) {
    for (int32_t i = 0; i < slots; ++i) {
        fold(b, samples + i * b->bands * stride, stride);
        b->kernel(b, re[i], slotRow(im, i));
    }
    return slots;
}

// Adds into the buffer instead of overwriting it. After the call the first slots * bands values
// have all their contributions from these slots; the overlap behind them holds partial sums that
// the next slots must add to, so it has to be carried over.
int32_t qmfSynthesisLoop(float* samples, int32_t stride, float** re, float** im, int32_t slots, qmfBank* b) {
    const int32_t twoM = 2 * b->bands;
    for (int32_t i = 0; i < slots; ++i) {
        b->kernel(b, re[i], slotRow(im, i));
        float* p = samples + i * b->bands * stride;
        for (int32_t j = 0; j < twoM; ++j) {
            const float* w = b->window + b->windowStride * j;
            for (int32_t k = 0; k < b->taps; ++k) p[stride * (j + twoM * k)] += b->work[at(j)] * w[k];
        }
    }
    return slots;
}

// Offset 0 is the start of the block at current, the oldest one in analysis. With 32 bands, a
// window of 320 and current = 9, offset 40 wraps to (288 + 40) % 320 = 8.
int32_t ringPosition(const qmfBank* b, int32_t offset) {
    return (b->bands * b->ring->current + offset) % b->windowLength;
}

void advanceRing(qmfRing* ring) { ring->current = (ring->current + 1) % ring->blocks; }

int32_t qmfAnalysisLoopRing(float* samples, int32_t stride, float** re, float** im, int32_t slots, qmfBank* b) {
    const int32_t m = b->bands;
    const int32_t twoM = 2 * m;
    qmfRing* ring = b->ring.get();
    for (int32_t i = 0; i < slots; ++i) {
        // The new samples replace the block just before current, which was the oldest in the
        // previous slot and is now the newest. Adding blocks before subtracting 1 keeps the index
        // from going negative when current is 0.
        const int32_t block = (ring->current + ring->blocks - 1) % ring->blocks;
        for (int32_t n = 0; n < m; ++n) ring->samples[at(block * m + n)] = samples[(i * m + n) * stride];
        for (int32_t j = 0; j < twoM; ++j) {
            const float* w = b->window + b->windowStride * j;
            float sum = 0.0f;
            for (int32_t k = 0; k < b->taps; ++k) sum += ring->samples[at(ringPosition(b, j + twoM * k))] * w[k];
            b->work[at(twoM - 1 - j)] = sum;
        }
        advanceRing(ring);
        b->kernel(b, re[i], slotRow(im, i));
    }
    return slots;
}

int32_t qmfSynthesisLoopRing(float* samples, int32_t stride, float** re, float** im, int32_t slots, qmfBank* b) {
    const int32_t m = b->bands;
    const int32_t twoM = 2 * m;
    qmfRing* ring = b->ring.get();
    for (int32_t i = 0; i < slots; ++i) {
        b->kernel(b, re[i], slotRow(im, i));
        for (int32_t j = 0; j < twoM; ++j) {
            const float* w = b->window + b->windowStride * j;
            for (int32_t k = 0; k < b->taps; ++k) ring->samples[at(ringPosition(b, j + twoM * k))] += b->work[at(j)] * w[k];
        }
        float* block = ring->samples.get() + ring->current * m;
        // No later slot adds to this block, so it is final. It must be cleared once copied,
        // because advancing the ring makes it the newest block, into which the next slots
        // accumulate. Unlike the plain loop, this one overwrites samples.
        for (int32_t n = 0; n < m; ++n) {
            samples[(i * m + n) * stride] = block[n];
            block[n] = 0.0f;
        }
        advanceRing(ring);
    }
    return slots;
}

// The complex kernel of the bank's direction and phase type.
qmfKernel complexKernel(const qmfBank* b) {
    const bool plain = b->phaseType == QMF_PHASE_NONE;
    if (b->direction == QMF_ANALYSIS) return plain ? qmfAnaComplexPlain : qmfAnaComplex;
    return plain ? qmfSynComplexPlain : qmfSynComplex;
}

float complexScale(const qmfBank* b, float gain) {
    if (b->direction == QMF_SYNTHESIS) return gain / 64.0f;
    const float s = static_cast<float>(b->decimation) * gain;
    // A rotation by 2M * taps turns band k by 2 pi k taps + pi taps, which is only a sign: -1 for
    // an odd count such as 5. The plain kernel skips the rotation, so the scale carries that sign.
    return b->phaseType == QMF_PHASE_NONE && b->taps % 2 ? -s : s;
}

// The rotation of the phase type; false when the type is not allowed for the bank.
bool phaseRotation(const qmfBank* b, double* d) {
    // On false, d is left unset and qmfOpen fails. The combinations refused here are ones
    // qmfCheckFlags has already rewritten to another phase type.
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

// Real banks of 32 and 16 bands have tables of their own, read with a stride of one row. Complex
// banks take the 64-band table and skip rows through windowStride: 32 bands with 3 taps step by 6
// values, every second row.
const float* shortFamilyWindow(int32_t bands, bool real) {
    if (real && bands == 32) return shortFamily32.values.data();
    if (real && bands == 16) return shortFamily16.values.data();
    return shortFamily64.values.data();
}

}  // namespace

// Returns a complete flag word, or 0 when the request is rejected. A missing prototype or band
// count gets a default, while a missing or doubled direction or modulation is refused.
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
    // No phase bit, or several, falls back to the SBR type instead of being rejected.
    if (!singleBit(phase)) phase = QMF_PHASE_SBR;
    if (phase == QMF_PHASE_NONE) phase = QMF_PHASE_LENGTH;
    if (prototype == QMF_PROTOTYPE_640) {
        if (phase == QMF_PHASE_LENGTH) phase = QMF_PHASE_NONE;
    } else if (phase != QMF_PHASE_MID) {
        // With the 384 prototype only the MID type survives as asked; the rest follows from the
        // direction, so a request for no phase in analysis still ends as LENGTH.
        phase = direction == QMF_ANALYSIS ? QMF_PHASE_LENGTH : QMF_PHASE_NONE;
    }
    return prototype | (flags & QMF_RING) | direction | modulation | (bands << QMF_BANDS_SHIFT) | phase;
}

// Returns null on success and passes ownership to the caller, who ends it with qmfClose. Until the
// final release the bank is held by a unique_ptr, so each error return frees whatever was
// allocated and leaves *out null. Geometry comes first because the array sizes, the window choice
// and the kernels' scale are derived from it.
const errorDescriptor* qmfOpen(qmfBank** out, float gain, uint32_t flags) {
    *out = nullptr;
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
    // Smaller banks use a thinned prototype: 32 bands of the long family give decimation 2, a
    // window of 640 / 2 = 320 and 320 / 64 = 5 taps.
    b->decimation = QMF_MAX_BANDS / m;
    b->windowLength = (b->longFamily ? 640 : 384) / b->decimation;
    b->prototypeLength = static_cast<float>(prototype / b->decimation);
    b->taps = b->windowLength / (2 * m);
    const bool analysis = b->direction == QMF_ANALYSIS;
    const bool real = b->modulation == QMF_REAL;
    b->windowStride = real && !b->longFamily ? b->taps : b->taps * b->decimation;
    b->overlap = b->windowLength - m;
    b->delay = static_cast<float>(b->overlap) / 2.0f;
    if (b->longFamily) {
        if (analysis) b->delay += 1.0f;
        // Analysis starts one window row later than synthesis. With 64 bands its last row
        // therefore ends at entry 644, so the table must hold at least 645 values.
        b->window = qmfWindow640Family.data() + (analysis ? 5 * b->decimation : 0);
    } else {
        b->delay += analysis ? 0.5f : -0.5f;
        b->window = shortFamilyWindow(m, real);
    }

    b->work = zeroedArray<float>(2 * m);
    b->spectrum = zeroedArray<float>(2 * m);
    b->preCos = zeroedArray<float>(m);
    if (!b->work || !b->spectrum || !b->preCos) return &genericError;
    if (b->ringMode) {
        b->ring = zeroedRecord<qmfRing>();
        if (!b->ring) return &genericError;
        b->ring->samples = zeroedArray<float>(b->windowLength);
        if (!b->ring->samples) return &genericError;
        // Twice the taps, because each tap spans 2M samples and a block holds M: 5 taps need 10
        // blocks.
        b->ring->blocks = 2 * b->taps;
    }
    // Real banks get these tables too, though their kernels use realCos and realSin, so that
    // qmfSetComplex can switch the kernel later without allocating.
    if (b->phaseType != QMF_PHASE_NONE) {
        double d = 0.0;
        if (!phaseRotation(b.get(), &d)) return &genericError;
        b->postCos = zeroedArray<float>(m);
        b->postSin = zeroedArray<float>(m);
        if (!b->postCos || !b->postSin) return &genericError;
        fillRotation(b->postCos.get(), b->postSin.get(), d, m);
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
        fillRotation(b->realCos.get(), b->realSin.get(), analysis ? -(half + shortShift) : half - shortShift, m);
        b->kernel = analysis ? qmfAnaReal : qmfSynReal;
        fillPreCos(b.get(), analysis ? static_cast<float>(b->decimation) * gain : gain / 32.0f);
    } else {
        b->kernel = complexKernel(b.get());
        fillPreCos(b.get(), complexScale(b.get(), gain));
    }
    *out = b.release();
    return nullptr;
}

// Accepts a null handle pointer as well as a handle that is already null, and clears the caller's
// pointer after taking ownership.
void qmfClose(qmfBank** bank) {
    if (!bank) return;
    std::unique_ptr<qmfBank> owned(*bank);
    *bank = nullptr;
}

// Returns the number of slots processed. re needs one row per slot; im may be null only while the
// bank is real.
int32_t qmfProcessSlots(float* samples, int32_t stride, float** re, float** im, int32_t slots, qmfBank* bank) {
    return bank->slotLoop(samples, stride, re, im, slots, bank);
}

// From here on im rows are required. The gain given to qmfOpen is not stored, so the scale is
// rebuilt for a gain of 1; window, ring contents and delay stay as they were.
void qmfSetComplex(qmfBank* bank) {
    bank->modulation = QMF_COMPLEX;
    bank->kernel = complexKernel(bank);
    fillPreCos(bank, complexScale(bank, 1.0f));
}
