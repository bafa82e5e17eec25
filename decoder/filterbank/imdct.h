// The inverse MDCT of the core's synthesis filterbank, in place, through a DCT-IV computed
// with a recursive DCT-II of half length. Factors come from tables built once.
#pragma once

// buffer: 1024 coefficients in, 2048 samples out,
// x[n] = (2/N) sum_k X[k] cos(2 pi / N (n + n0)(k + 1/2)), N = 2048, n0 = (N/2 + 1)/2.
void imdctLong(float* buffer);
// The same for one short window: 128 coefficients in, 256 samples out.
void imdctShort(float* buffer);

// The unnormalised DCT-II T[k] = sum_{n<S} t[n] cos(pi (2n + 1) k / (2S)) in place, by
// even/odd splits whose factors 1 / (2 cos(pi (2n + 1) / (2S))) come level by level from
// factors: the levels 1024, 512 and 256 for dctII1024, then the short table of the levels
// 128 down to 2 for what remains.
void dctII1024(float* data, const float* factors);
void dctII128(float* data, const float* factors);
void dctII16(float* data, const float* factors);

// The split factor tables: levels 1024, 512, 256 (896 entries); levels 128 to 2 and a 0 (128).
const float* dctFactorsLong();
const float* dctFactorsShort();
