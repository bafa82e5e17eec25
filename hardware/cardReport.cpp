// Error reports of the card code on standard error and in the process's error log.
#include "hardware/cardReport.h"

#include <cstdarg>
#include <cstdio>

#include "services/errTrcLog.h"

void cardError(const char* sourceName, const char* operation, const char* format, ...) {
    va_list args;
    va_start(args, format);
    reportErrorInV(stderr, sourceName, operation, noSourceLine, format, args);
    va_end(args);
}
