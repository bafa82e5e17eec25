// The OS abstraction's trace level and line forms.
#include "osAbstraction/osaTrace.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {
traceLevel ownLevel{0};
std::atomic<traceLevel*> currentLevel{&ownLevel};

void printVa(const char* format, va_list args) {
    vprintf(format, args);
    fflush(stdout);
}
}  // namespace

void osaSetTraceLevel(traceLevel* level) { currentLevel.store(level ? level : &ownLevel, std::memory_order_release); }

traceLevel* osaTraceLevel() { return currentLevel.load(std::memory_order_acquire); }

// A trace is a line of its own, whether or not its text ends with the newline.
void osaTracePrint(int n, const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    const size_t length = strlen(text);
    printf("T%d: %s%s", n, text, length > 0 && text[length - 1] == '\n' ? "" : "\n");
    fflush(stdout);
}

void osaPrint(const char* format, ...) {
    va_list args;
    va_start(args, format);
    printVa(format, args);
    va_end(args);
}

void osaErrorPrint(const char* operation, int line, const char* format, ...) {
    printf("ERROR: %s()-%d:", operation, line);
    va_list args;
    va_start(args, format);
    printVa(format, args);
    va_end(args);
}
