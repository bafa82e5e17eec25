// The core's trace sink and log-level stub, and the console's settings about the core.
#include "messaging/coreGlue.h"

#include <cstdarg>
#include <cstdio>

#include "core/coreBytes.h"

// Carries the core's trace texts through one gate, the trace flag, to whichever sink is installed.
// Flag, filter and sink are atomics, so one thread can change them while another is tracing.
std::atomic<int> coreTraceFlag{0};
std::atomic<uint32_t> coreDumpFilter{0};

namespace {

void printLine(const char* text) { printf("%s\n", text); }

std::atomic<coreLogSink> activeSink{printLine};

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
    // Null is replaced before the exchange, so activeSink never holds null and coreLog can call it
    // unchecked.
    return activeSink.exchange(sink ? sink : printLine);
}

uint32_t coreInvalidValue(int, const uint32_t*) { return CORE_INVALID_VALUE; }

int32_t teeChannelFromLetter(char letter) {
    switch (letter) {
        case 'D': case 'd': return 0;
        case 'A': case 'a': return 1;
        case 'E': case 'e': return 2;
        default: return 3;
    }
}

void setCoreDumpFilter(uint32_t msgId) {
    // On a little-endian host 0x02020001 is stored as 0x01000202, whose bytes in memory are 02 02
    // 00 01.
    uint8_t clOrder[4];
    storeBe32(clOrder, msgId);
    coreDumpFilter = loadHost32(clOrder);
}
