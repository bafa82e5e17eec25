// Trace lines on standard output, gated per object by a shared trace level.
//
// A line of threshold t prints when the object's level exceeds t, after the monotonic
// time "%8u.%06u: "; an object without a level prints every line after
// "pTraceLevel not defined. ". A site whose level is off costs one load and a compare.
#pragma once

#include "osAbstraction/traceLevel.h"

// Prints the prefix and the text, then flushes standard output.
void tracePrint(const traceLevel* level, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

#define QM_TRACE(level, threshold, ...)                                   \
    do {                                                                  \
        if (traceOn((level), (threshold))) tracePrint((level), __VA_ARGS__); \
    } while (0)
