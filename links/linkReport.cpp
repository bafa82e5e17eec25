// The link threads' error report.
#include "links/linkReport.h"

#include <cstdarg>
#include <cstdio>

// Prints a prefix and the caller's formatted text, adding no newline, then flushes so that
// buffering does not delay it.
void reportLinkError(const char* source, const char* function, int line, const char* format, ...) {
    printf("ERROR in %s::%s() - line %i: ", source, function, line);
    va_list args;
    va_start(args, format);
    vprintf(format, args);
    va_end(args);
    fflush(stdout);
}
