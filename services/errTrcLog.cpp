// The process's error log over syslog.
#include "services/errTrcLog.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <syslog.h>

#include "services/programDir.h"

// syslog(3)'s own copy on standard error tells no failure back: the copy is written here.
void syslogSink::open(const char* ident, int options, int facility) {
    // Only the pointer is kept, so the ident string must outlive the use of this sink.
    ident_ = ident;
    copied_ = (options & LOG_PERROR) != 0;
    withPid_ = (options & LOG_PID) != 0;
    // LOG_PERROR is removed before openlog, or each entry would show twice on standard error: once
    // from syslog and once from copy_.
    openlog(ident, options & ~LOG_PERROR, facility);
}

void syslogSink::send(int priority, const char* text) {
    // The text goes through "%s" because it is already formatted, and a percent sign in it must
    // not be read as a conversion.
    syslog(priority, "%s", text);
    if (copied_) copy_.write(ident_, withPid_, text);
}

void syslogSink::close() { closelog(); }

namespace {
constexpr int errorLevel = 3;  // syslog's LOG_ERR
// Shared by the logs that are constructed without a sink of their own.
syslogSink defaultSink;
std::atomic<ErrTrcLog*> theLog{nullptr};

// Formats into a buffer of the caller (each call its own, as several threads report).
void formatText(char (&text)[ErrTrcLog::textSize], const char* format, va_list args) {
    // Longer texts are cut to 1000 characters; the result is still zero-terminated.
    vsnprintf(text, sizeof text, format, args);
}
}  // namespace

ErrTrcLog::ErrTrcLog(syslogSink* sink) : sink_(sink ? sink : &defaultSink) {}

ErrTrcLog::~ErrTrcLog() {
    // A log that reported nothing has not opened its sink, so there is nothing to close.
    if (syslogOpened_.load()) sink_->close();
}

void ErrTrcLog::openOnce(int facility) {
    // The fast path for calls after the first. The acquire pairs with the release store below, so
    // a thread that sees true also sees the effects of the sink's open.
    if (syslogOpened_.load(std::memory_order_acquire)) return;
    std::lock_guard<std::mutex> hold(openLock_);
    // Another thread may have opened the sink while this one waited for the lock. Relaxed order is
    // enough here, as the mutex already orders the two.
    if (syslogOpened_.load(std::memory_order_relaxed)) return;
    sink_->open(ident, syslogOptions, facility);
    syslogOpened_.store(true, std::memory_order_release);
}

void ErrTrcLog::send(int priority, const char* text) { sink_->send(priority, text); }

ErrTrcLog* processLog() { return theLog.load(std::memory_order_acquire); }
// The release pairs with the acquire in processLog, so a thread that gets the pointer sees the log
// fully constructed. Ownership stays with the caller.
void setProcessLog(ErrTrcLog* log) { theLog.store(log, std::memory_order_release); }

processLogScope::processLogScope(ErrTrcLog& log) : log_(log) { setProcessLog(&log); }

processLogScope::~processLogScope() {
    // Another log installed meanwhile stays.
    ErrTrcLog* mine = &log_;
    // The pointer is cleared only if it still names this scope's log.
    theLog.compare_exchange_strong(mine, nullptr, std::memory_order_acq_rel);
}

int errTrcSetName(ErrTrcLog* log, const char* programPath) {
    return programDir(programPath, log->programDirectory, ErrTrcLog::programDirSize);
}

void log_message(ErrTrcLog* log, int level, const char* format, ...) {
    char text[ErrTrcLog::textSize];
    va_list args;
    va_start(args, format);
    formatText(text, format, args);
    va_end(args);
    // The sink is opened even when the level is too high to be sent, so such a call can still
    // settle the facility.
    log->openOnce(log->msgFacility);
    // Levels above 5, syslog's informational and debug ones, are dropped. The level fills the low
    // three bits and the facility the bits above: level 3 with facility 8 gives 11.
    if (level <= 5) log->send(level | log->msgFacility, text);
}

namespace {
void sendReport(ErrTrcLog* log, int level, int errorNumber, const char* sourceFile,
                const char* function, int line, const char* format, va_list args) {
    char text[ErrTrcLog::textSize];
    formatText(text, format, args);
    log->openOnce(log->errFacility);
    if (level <= 5) {
        // The extra 512 bytes hold the error number, file, function and line put before the text;
        // snprintf cuts whatever exceeds them.
        char entry[ErrTrcLog::textSize + 512];
        snprintf(entry, sizeof entry, "Err #%i in %s::%s() - line %i: %s", errorNumber,
                 sourceFile, function, line, text);
        log->send(level | log->errFacility, entry);
    }
    // The flag is raised after the entry has been sent, so a loop that stops on it finds the cause
    // already logged.
    if (level <= 0) log->fatal.store(true);
}
}  // namespace

void log_message2(ErrTrcLog* log, int level, int errorNumber, const char* sourceFile,
                  const char* function, int line, const char* format, ...) {
    va_list args;
    va_start(args, format);
    sendReport(log, level, errorNumber, sourceFile, function, line, format, args);
    va_end(args);
}

void trcPrintf(ErrTrcLog* log, const char* format, ...) {
    if (!(log->traceEnable & 1)) return;
    va_list args;
    va_start(args, format);
    vprintf(format, args);
    va_end(args);
    // Flushing brings the trace out at once, even when standard output is a pipe or a file and
    // therefore fully buffered.
    fflush(stdout);
}

void reportError(ErrTrcLog* log, int level, int errorNumber, const char* sourceFile,
                 const char* function, int line, const char* format, ...) {
    va_list args;
    va_start(args, format);
    // Without a log the report only reaches standard output, and no fatal flag is raised whatever
    // the level.
    if (log) {
        sendReport(log, level, errorNumber, sourceFile, function, line, format, args);
    } else {
        printf("ERR #%i in %s::%s() - line %i: ", errorNumber, sourceFile, function, line);
        vprintf(format, args);
    }
    va_end(args);
}

namespace {
void reportErrorLine(FILE* stream, const char* prefix, const char* format, va_list args) {
    char text[ErrTrcLog::textSize];
    // The arguments can be walked only once, so the text is formatted first and then used for both
    // the stream and the log.
    formatText(text, format, args);
    // The pointer is read once, so the test for the copy and the later logging concern the same
    // log.
    ErrTrcLog* log = processLog();
    // The log's own copy on standard error already puts the line there.
    const bool copiedByLog = log && stream == stderr && (log->syslogOptions & LOG_PERROR);
    if (!copiedByLog) {
        fprintf(stream, "%s%s", prefix, text);  // one call, so that lines of two threads do not interleave
        fflush(stream);
    }
    if (log) {
        // The log entry ends at the first line end: "disk full\nretry" is logged as "disk full".
        const size_t length = strcspn(text, "\n");
        log_message(log, errorLevel, "%s%.*s", prefix, static_cast<int>(length), text);
    }
}
}  // namespace

void reportErrorIn(const char* source, const char* function, int line, const char* format, ...) {
    va_list args;
    va_start(args, format);
    reportErrorInV(stdout, source, function, line, format, args);
    va_end(args);
}

void reportErrorInV(FILE* stream, const char* source, const char* function, int line, const char* format,
                    va_list args) {
    char prefix[512];
    if (line == noSourceLine) {
        snprintf(prefix, sizeof prefix, "ERROR in %s::%s(): ", source, function);
    } else {
        snprintf(prefix, sizeof prefix, "ERROR in %s::%s() - line %i: ", source, function, line);
    }
    reportErrorLine(stream, prefix, format, args);
}
