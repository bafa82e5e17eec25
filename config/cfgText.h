// Configuration texts: reading values by an item's display format, bounded appending,
// and the conversion of float limits to integers.
#pragma once

#include <cstdint>
#include <string>

// Reads the text by the format the way scanf does, for the conversions that display
// formats use: d, i and u as decimal (a leading zero does not make a number octal),
// x and X as hexadecimal digits, f, e, g and a as floating point; a width limits the
// characters of a field ("%02X" reads at most two digits). Blanks in the format match any
// run of blanks; other characters must match exactly. Integers saturate instead of
// overflowing. Stops at the first mismatch or unsupported conversion and returns the
// number of values stored; fields after it are not touched.
int scanFields(const char* text, const char* format, double* values, int maxValues);

// Truncates toward zero and saturates at the int32 range; NaN gives 0. A limit of
// 2147483647 is stored as the float 2147483648, which a plain cast cannot convert.
int32_t limitToInt32(double value);

// Appends through a printf format at buffer + *used, never past size - 1 characters, and
// keeps the text terminated; *used grows by what was written.
void appendFormat(char* buffer, int size, int* used, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// The whole text of a printf format.
std::string formatText(const char* format, ...) __attribute__((format(printf, 1, 2)));
