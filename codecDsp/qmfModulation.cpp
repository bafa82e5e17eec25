// The QMF modulation: a pre-rotation pairs the 2M real values into M complex ones, one
// M-point FFT, and a post-rotation by the bank's phase sorts out the even and odd bands.
#include "codecDsp/qmfModulation.h"

#include "codecDsp/complexFft.h"

#include <cmath>

namespace {

constexpr double pi = 3.14159265358979323846;

const fftPlan& planOf(int32_t size) {
    int32_t log2Size = 1;
    while ((int32_t{1} << log2Size) < size) ++log2Size;
    return fftPlanOf(log2Size);
}

// The rotation of band k, or none when the bank has no turn.
template <bool turned>
inline void turnOf(const qmfModulation& bank, int32_t k, float& c, float& s) {
    if constexpr (turned) {
        c = bank.turnCos[k];
        s = bank.turnSin[k];
    } else {
        (void)bank;
        (void)k;
        c = 1.0f;
        s = 0.0f;
    }
}

template <bool turned>
void analyse(const qmfModulation& bank, const float* u, float* re, float* im) {
    const int32_t m = bank.bands;
    const float* r = bank.preCos;
    float* z = bank.spectrum;
    // (u(i) - i u(M + i)) (cr - i ci), cr = r(i), ci = r(M - i) and 0 for i = 0, which
    // is taken apart so that the others run in one loop the vector unit takes.
    z[0] = u[0] * r[0] - u[m] * 0.0f;
    z[1] = -u[0] * 0.0f - u[m] * r[0];
    for (int32_t i = 1; i < m; ++i) {
        const float cr = r[i];
        const float ci = r[m - i];
        z[2 * i] = u[i] * cr - u[m + i] * ci;
        z[2 * i + 1] = -u[i] * ci - u[m + i] * cr;
    }
    planOf(m).forward(z);
    for (int32_t t = 0; t < m / 2; ++t) {
        float evenC, evenS, oddC, oddS;
        turnOf<turned>(bank, 2 * t, evenC, evenS);
        turnOf<turned>(bank, 2 * t + 1, oddC, oddS);
        const float ar = z[2 * t];
        const float ai = z[2 * t + 1];
        const float br = z[2 * (m - 1 - t)];
        const float bi = z[2 * (m - 1 - t) + 1];
        // conj(Z(t) (evenC + i evenS)) and Z(M - 1 - t) (oddC - i oddS)
        re[2 * t] = ar * evenC - ai * evenS;
        re[2 * t + 1] = br * oddC + bi * oddS;
        if (im) {
            im[2 * t] = -(ar * evenS + ai * evenC);
            im[2 * t + 1] = bi * oddC - br * oddS;
        }
    }
}

template <bool turned>
void synthesise(const qmfModulation& bank, const float* re, const float* im, float* v) {
    const int32_t m = bank.bands;
    const int32_t h = m / 2;
    const float* r = bank.preCos;
    float* z = bank.spectrum;
    for (int32_t t = 0; t < h; ++t) {
        const int32_t e = 2 * t;
        const int32_t o = m - 1 - 2 * t;
        float ec, es, oc, os;
        turnOf<turned>(bank, e, ec, es);
        turnOf<turned>(bank, o, oc, os);
        const float eim = im ? im[e] : 0.0f;
        const float oim = im ? im[o] : 0.0f;
        // conj(X(2t) (ec - i es)) and X(M - 1 - 2t) (oc - i os)
        z[2 * t] = re[e] * ec + eim * es;
        z[2 * t + 1] = -(eim * ec - re[e] * es);
        z[2 * (h + t)] = re[o] * oc + oim * os;
        z[2 * (h + t) + 1] = oim * oc - re[o] * os;
    }
    planOf(m).forward(z);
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

}  // namespace

void qmfFillPreCos(float* preCos, int32_t bands, double scale) {
    for (int32_t i = 0; i < bands; ++i) preCos[i] = static_cast<float>(scale * std::cos(pi * i / (2.0 * bands)));
}

void qmfFillTurn(float* turnCos, float* turnSin, int32_t bands, double d, double scale) {
    for (int32_t k = 0; k < bands; ++k) {
        const double angle = d * pi * (k + 0.5) / bands;
        turnCos[k] = static_cast<float>(scale * std::cos(angle));
        turnSin[k] = static_cast<float>(scale * std::sin(angle));
    }
}

void qmfAnalysisModulation(const qmfModulation& bank, const float* u, float* re, float* im) {
    if (bank.turnCos) {
        analyse<true>(bank, u, re, im);
    } else {
        analyse<false>(bank, u, re, im);
    }
}

void qmfSynthesisModulation(const qmfModulation& bank, const float* re, const float* im, float* v) {
    if (bank.turnCos) {
        synthesise<true>(bank, re, im, v);
    } else {
        synthesise<false>(bank, re, im, v);
    }
}
