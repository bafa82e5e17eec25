// The inverse MDCT of the core's synthesis filterbank, in place, through the codecs'
// shared DCT-IV.
#pragma once

// buffer: 1024 coefficients in, 2048 samples out,
// x[n] = (2/N) sum_k X[k] cos(2 pi / N (n + n0)(k + 1/2)), N = 2048, n0 = (N/2 + 1)/2.
void imdctLong(float* buffer);
// The same for one short window: 128 coefficients in, 256 samples out.
void imdctShort(float* buffer);
