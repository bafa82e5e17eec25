// Texts of small status codes, and small number helpers shared by all programs.
#pragma once

#include <cstdint>

// 0 "Digital off", 1 "Digital normal", 2 "Digital Sinwave Bare", else "INVALID MODE".
const char* digitalModeName(int mode);
// Texts of the transaction status words of pooled requests.
const char* coreStatusName(int status);

int clamp0to4(int value);
// Clamps *value to minimum..maximum in place and returns it.
int limitInt(int* value, int minimum, int maximum);
// a - b of two 24-bit counter values, sign-extended from bit 23.
int32_t counterDiff24(uint32_t a, uint32_t b);

// For every even i below count: "%5i: %9X %9X\n" with values i and i+1, then
// " - %9X %9Xi\n" with values i+2 and i+3 (values holds count + 2 entries).
void printComplexPairs(const int32_t* values, int count);
