// Error reports of the data link manager.
#include "links/dlmReport.h"

#include <cstdarg>
#include <cstdio>

void dlmReportError(const char* function, int line, const char* format, ...) {
    printf("ERROR in dataLinkManager::%s() - line %i: ", function, line);
    va_list args;
    va_start(args, format);
    vprintf(format, args);
    va_end(args);
    fflush(stdout);
}
