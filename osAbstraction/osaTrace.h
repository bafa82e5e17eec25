// The OS abstraction's own trace and error lines.
//
// One process-wide trace level serves the whole OS abstraction: its own level of 0 until
// a component (the data link manager) hands it its level. A line of number n prints
// "T<n>: " and the text when that level is at least n; lines numbered 0 always print.
// Error lines print "ERROR: <operation>()-<line>:" and the text whatever the level.
#pragma once

#include "osAbstraction/traceLevel.h"

// Points the OS abstraction at a shared level; null returns it to its own level of 0.
void osaSetTraceLevel(traceLevel* level);
traceLevel* osaTraceLevel();

inline bool osaTraceOn(int n) { return n <= 0 || osaTraceLevel()->load(std::memory_order_relaxed) >= n; }

// "T<n>: " and the text, then a flush of standard output.
void osaTracePrint(int n, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The text alone, for lines the OS abstraction continues or prints without a prefix.
void osaPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));
void osaErrorPrint(const char* operation, int line, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

#define OSA_TRACE(n, ...)                               \
    do {                                                \
        if (osaTraceOn(n)) osaTracePrint((n), __VA_ARGS__); \
    } while (0)

// An error line naming the operation that reports it.
#define OSA_ERROR_IN(operation, ...) osaErrorPrint((operation), __LINE__, __VA_ARGS__)
#define OSA_ERROR(...) OSA_ERROR_IN(__func__, __VA_ARGS__)
