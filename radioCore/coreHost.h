// What the digital-radio core needs of its host: the trace sink every core module
// reports through, where it says what the operator must hear whatever the trace flag,
// and the marker value of its log-level stub.
#pragma once

#include <atomic>
#include <cstdint>

// Core trace flag: coreLog prints only while it is not 0 (the console's "ec" sets it).
extern std::atomic<int> coreTraceFlag;

// Formats the text (at most 1023 characters, longer texts are cut) and hands it to the
// sink while the core trace flag is set. Line, file and level are neither printed nor
// filtered on. Always 0.
int coreLog(int line, const char* file, uint32_t level, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// Where traced texts go: by default standard output, one line each. Tests install a
// capture. Returns the sink in force before; null restores standard output.
using coreLogSink = void (*)(const char* text);
coreLogSink setCoreLogSink(coreLogSink sink);

// A value the core was given and cannot put on air, which would otherwise leave a message
// empty in silence: said whatever the trace flag, by the core once an episode, with the
// source name, function and line of the module that met it. The host puts it in its error
// log; until it installs its sink, the text goes where the traces go (the trace sink).
// Returns the sink in force before; null restores the default.
using coreNoticeSink = void (*)(const char* source, const char* function, int line, const char* text);
coreNoticeSink setCoreNoticeSink(coreNoticeSink sink);
// Formats the text (at most 1023 characters) and hands it to the notice sink. Always 0.
int coreNotice(int line, const char* source, const char* function, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// The marker the core's set-log-level command gets back and ignores.
constexpr uint32_t CORE_INVALID_VALUE = 0xBAD00001u;
uint32_t coreInvalidValue(int sink, const uint32_t* level);
