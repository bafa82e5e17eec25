// What the parts of a configuration share of their process.
#include "config/cfgContext.h"

void cfgContext::bind(int32_t mode, traceLevel* level, ErrTrcLog* log) {
    mode_ = mode;
    if (level) pTraceLevel_ = level;
    errLog_ = log;
}
