// The OS abstraction's trace level and line forms.
#include "osAbstraction/osaTrace.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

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

void osaTracePrint(int n, const char* format, ...) {
    printf("T%d: ", n);
    va_list args;
    va_start(args, format);
    printVa(format, args);
    va_end(args);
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
