// What the digital-radio core needs of its host: the trace sink every core module
// reports through and the marker value of its log-level stub; and two console settings
// about the core: the tee channel letter and the message id of detailed dumps.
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

// The marker the core's set-log-level command gets back and ignores.
constexpr uint32_t CORE_INVALID_VALUE = 0xBAD00001u;
uint32_t coreInvalidValue(int sink, const uint32_t* level);

// The console's tee channel letter, either case: 'D' digital 0, 'A' analog 1, 'E' the
// core 2; any other letter 3 ("Invalid channel").
int32_t teeChannelFromLetter(char letter);

// Message id of the core transactions to dump in detail, in CL byte order (big-endian, as
// in a CL header); 0 for none.
extern std::atomic<uint32_t> coreDumpFilter;
// Stores the id, given in host order.
void setCoreDumpFilter(uint32_t msgId);
