// Numbers read from a whole text and nothing else: where strtol and atof take a leading
// part and saturate, a text with anything around its number is no number.
#pragma once

#include <cstdint>

// An optional sign and 1 to 18 decimal digits, nothing before or after.
bool wholeNumberText(const char* text, int64_t* out);
// An optional sign, decimal digits with at most one decimal point among them (at least
// one digit), nothing before or after: no exponent, no hexadecimal, no inf or nan, and
// none too long for a double.
bool decimalNumberText(const char* text, double* out);
// Hexadecimal digits, 1 to 16 of them, with "0x" or "0X" before them or not; nothing else.
bool hexNumberText(const char* text, uint64_t* out);
