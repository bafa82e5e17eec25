// Texts of the small codes that the message handlers' prints show beside the numbers.
#pragma once

#include <cstdint>

// 1 to 5: the primary carrier configurations.
const char* carrierConfigName(int64_t value);
// 0 disabled, 1 select, 2 enabled (with their leading blank and brackets).
const char* enableStateName(int64_t value);
// The error codes of the station information service's set answers.
const char* sisErrorName(int64_t value);
// The error numbers of the core's error message.
const char* coreErrorName(int64_t value);
// The destinations of the output-to words.
const char* linkPartnerName(int64_t value);
