// The QMF banks' windowing, shared by both codecs: the 640-tap window laid out by sample
// position, the analysis fold of one slot and the synthesis overlap-add of one slot.
#pragma once

#include <cstdint>

// The 640-tap window for a bank of the given bands (M = 64 / D), one coefficient per
// sample position of a slot's 10M samples. Analysis (positions oldest first): the
// coefficient c(D n) of the newest-first index n = 10M - 1 - p. Synthesis: c(D p), the
// coefficient that output position p of a slot receives.
void qmfWindowByPosition(float* window, int32_t bands, bool analysis);

// u[2M - 1 - j] = sum over k < taps of samples[stride (j + 2Mk)] window[j + 2Mk], for
// j < 2M: the windowed slot folded onto 2M values, newest first.
void qmfFold(const float* samples, int32_t stride, const float* window, int32_t bands, int32_t taps, float* u);

// samples[stride (j + 2Mk)] += v[j] window[j + 2Mk] for j < 2M, k < taps.
void qmfOverlapAdd(const float* v, const float* window, int32_t bands, int32_t taps, float* samples, int32_t stride);
