// The decoder side of temporal noise shaping written from the ISO/IEC 14496-3 formulas:
// coefficient inverse quantisation and the all-pole filter that undoes the encoder's.
#pragma once

#include "encoder/psyResult.h"

#include <cstdint>
#include <vector>

// The reflection coefficient of index i: sin(i / ((2^(res-1) -+ 0.5) / (pi/2))).
double isoInverseQuantise(int32_t index, int32_t coefRes);

// Reflection coefficients of window w to a direct-form predictor, then the all-pole
// filter y[n] = x[n] - sum a[i] y[n - i] upwards over [start, end).
void isoInverseFilter(const tnsResult& result, int32_t w, std::vector<double>& lines, int32_t start, int32_t end);
