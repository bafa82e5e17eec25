// The core's trace and notice sinks and log-level stub: the core owns them so that it
// links on its own; the host installs its sinks at start (standard output until it does).
#include "radioCore/coreHost.h"

#include <cstdarg>
#include <cstdio>

std::atomic<int> coreTraceFlag{0};

namespace {

void printLine(const char* text) { printf("%s\n", text); }

std::atomic<coreLogSink> activeSink{printLine};

void toTraceSink(const char*, const char*, int, const char* text) { activeSink.load()(text); }

std::atomic<coreNoticeSink> activeNoticeSink{toTraceSink};

}  // namespace

int coreLog(int, const char*, uint32_t, const char* format, ...) {
    if (coreTraceFlag.load(std::memory_order_relaxed) == 0) return 0;
    char text[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    activeSink.load()(text);
    return 0;
}

coreLogSink setCoreLogSink(coreLogSink sink) {
    return activeSink.exchange(sink ? sink : printLine);
}

coreNoticeSink setCoreNoticeSink(coreNoticeSink sink) {
    return activeNoticeSink.exchange(sink ? sink : toTraceSink);
}

int coreNotice(int line, const char* source, const char* function, const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    activeNoticeSink.load()(source, function, line, text);
    return 0;
}

uint32_t coreInvalidValue(int, const uint32_t*) { return CORE_INVALID_VALUE; }
