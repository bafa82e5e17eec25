// Error reports of the card code on standard error.
#include "hardware/cardReport.h"

#include <cstdarg>
#include <cstdio>

void cardError(const char* sourceName, const char* operation, const char* format, ...) {
    // One write per report, so that reports of two threads do not interleave.
    char text[512];
    const int prefix = std::snprintf(text, sizeof text, "ERROR in %s::%s(): ", sourceName, operation);
    if (prefix > 0 && static_cast<size_t>(prefix) < sizeof text) {
        va_list args;
        va_start(args, format);
        std::vsnprintf(text + prefix, sizeof text - static_cast<size_t>(prefix), format, args);
        va_end(args);
    }
    std::fputs(text, stderr);
}
