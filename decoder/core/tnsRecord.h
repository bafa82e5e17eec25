// The temporal noise shaping data of one channel as the ICS information carries it.
#pragma once

#include "decoder/core/bitField.h"

#include <cstdint>

constexpr int32_t TNS_MAX_WINDOWS = 8;
constexpr int32_t TNS_MAX_FILTERS = 3;
constexpr int32_t TNS_MAX_ORDER = 31;

struct TnsFilter {
    int32_t bottom = 0;     // first band
    int32_t top = 0;        // band after the last
    int32_t direction = 1;  // +1 upwards, -1 downwards
    int32_t coefBits = 3;   // coef_res + 3
    int32_t order = 0;
    int32_t coefficients[TNS_MAX_ORDER] = {};  // sign-extended indices
};

struct TnsRecord {
    CBitField tnsPresent{1};
    int32_t filterCount[TNS_MAX_WINDOWS] = {};  // long windows use entry 0
    TnsFilter filters[TNS_MAX_WINDOWS][TNS_MAX_FILTERS];
};
