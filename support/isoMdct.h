// The MDCT pair written straight from the ISO/IEC 14496-3 formulas, for checking the
// encoder's fast transform and, with the codec's windows, time-domain alias cancellation.
#pragma once

#include <vector>

// spec[k] = 2 sum_{n<N} z[n] cos(2 pi / N (n + n0)(k + 1/2)), n0 = N/4 + 1/2, k < N/2.
std::vector<double> isoForwardMdct(const std::vector<double>& z);

// x[n] = 2/N sum_{k<N/2} spec[k] cos(2 pi / N (n + n0)(k + 1/2)), n < N = 2 spec.size().
std::vector<double> isoInverseMdct(const std::vector<double>& spec);
