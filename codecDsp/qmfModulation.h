// The complex modulation of the QMF banks, shared by both codecs: 2M windowed values to
// M complex bands and back, each through one M-point FFT.
#pragma once

#include <cstdint>

// preCos[i] = scale cos(pi i / 2M), i < M: read forwards as the cosine and backwards
// (preCos[M - i]) as the sine of the same angle. The bank's scale rides on it.
void qmfFillPreCos(float* preCos, int32_t bands, double scale);

// turnCos[k] = scale cos(d pi (k + 1/2) / M) and turnSin likewise, k < M: the rotation by
// a bank's phase d, computed in double precision.
void qmfFillTurn(float* turnCos, float* turnSin, int32_t bands, double d, double scale);

// The working tables of one bank: preCos with the scale, the rotation (both null: d = 0)
// and a scratch area of 2M floats.
struct qmfModulation {
    int32_t bands;
    const float* preCos;
    const float* turnCos;
    const float* turnSin;
    float* spectrum;
};

// X(k) = s sum over m < 2M of u(m) exp(i pi (k + 1/2)(m - d) / M), k < M: Re X to re,
// Im X to im unless im is null.
void qmfAnalysisModulation(const qmfModulation& bank, const float* u, float* re, float* im);

// v(m) = s sum over k < M of Re[(re(k) + i im(k)) exp(i pi (k + 1/2)(m - d) / M)],
// m < 2M; im null: real input.
void qmfSynthesisModulation(const qmfModulation& bank, const float* re, const float* im, float* v);
