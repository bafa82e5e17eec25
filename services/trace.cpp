// Trace line output.
#include "services/trace.h"

#include <cstdarg>
#include <cstdio>

#include "services/timeStamp.h"

// Writes prefix, text and flush in turn. The level is only tested for null, as QM_TRACE compares
// the threshold beforehand; a direct call prints regardless.
void tracePrint(const traceLevel* level, const char* format, ...) {
    if (level) {
        timeStamp now{};
        getTimeStamp(&now);
        printf("%8u.%06u: ", static_cast<unsigned>(now.sec), static_cast<unsigned>(now.usec));
    } else {
        fputs("pTraceLevel not defined. ", stdout);
    }
    va_list args;
    va_start(args, format);
    vprintf(format, args);
    va_end(args);
    fflush(stdout);
}
