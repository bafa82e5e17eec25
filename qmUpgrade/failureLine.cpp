// One failure line on standard error.
#include "qmUpgrade/failureLine.h"

#include <cstdarg>
#include <cstdio>

void printFailure(const char* format, ...) {
    std::fflush(stdout);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
}
