// Error reports of the data link manager.
#include "links/dlmReport.h"

#include <cstdarg>
#include <cstdio>

#include "services/errTrcLog.h"

void dlmReportError(const char* function, int line, const char* format, ...) {
    va_list args;
    va_start(args, format);
    reportErrorInV(stdout, "dataLinkManager", function, line, format, args);
    va_end(args);
}
