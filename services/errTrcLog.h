// The process's error log: error reports and notable events to syslog (with a copy on
// standard error), and the fatal flag that the exporter's main loop watches.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <unistd.h>

#include "services/errorLogCopy.h"

// Where log texts go. The default forwards to syslog(3) and, when the options ask for a
// copy on standard error (LOG_PERROR), writes that copy itself, so that its failures are
// seen; tests install a recorder.
class syslogSink {
public:
    virtual ~syslogSink() = default;
    virtual void open(const char* ident, int options, int facility);
    virtual void send(int priority, const char* text);
    virtual void close();
    // Empty while the copy on standard error is written whole; else what has failed.
    std::string copyFailure() const { return copy_.failure(); }

private:
    errorLogCopy copy_{STDERR_FILENO, stdout};
    const char* ident_ = "";
    bool copied_ = false;
    bool withPid_ = false;
};

class ErrTrcLog {
public:
    static constexpr int textSize = 1001;       // up to 1000 characters and a zero
    static constexpr int programDirSize = 200;  // up to 199 characters and a zero

    explicit ErrTrcLog(syslogSink* sink = nullptr);
    ~ErrTrcLog();
    ErrTrcLog(const ErrTrcLog&) = delete;
    ErrTrcLog& operator=(const ErrTrcLog&) = delete;

    std::atomic<bool> fatal{false};  // raised by a report of level 0 or below, never cleared
    const char* ident = "ErrTrcLog";
    uint32_t traceEnable = 1;  // bit 0 enables trcPrintf
    int syslogOptions = 33;    // LOG_PID | LOG_PERROR
    int errFacility = 8;       // LOG_USER, for error reports
    int msgFacility = 8;       // LOG_USER, for plain messages
    char programDirectory[programDirSize] = {};

    // Opens syslog with the facility of whichever call comes first, once.
    void openOnce(int facility);
    void send(int priority, const char* text);
    // Empty while the copy on standard error is written whole; else what has failed:
    // "error log <where>: <reason>, <n> lines lost".
    std::string copyFailure() const { return sink_->copyFailure(); }

private:
    syslogSink* sink_;
    std::atomic<bool> syslogOpened_{false};
    std::mutex openLock_;
};

// The process-wide log, or null before the program has made one reachable.
ErrTrcLog* processLog();
void setProcessLog(ErrTrcLog* log);

// Makes a log the process-wide one for its own lifetime: a program declares it right after
// its log object, so that no report reaches the log once the object has gone.
class processLogScope {
public:
    explicit processLogScope(ErrTrcLog& log);
    ~processLogScope();
    processLogScope(const processLogScope&) = delete;
    processLogScope& operator=(const processLogScope&) = delete;

private:
    ErrTrcLog& log_;
};

// Stores the directory of the program path as the key path of the message queues.
// Returns 0, or 1 when the current directory cannot be read.
int errTrcSetName(ErrTrcLog* log, const char* programPath);

void log_message(ErrTrcLog* log, int level, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void log_message2(ErrTrcLog* log, int level, int errorNumber, const char* sourceFile,
                  const char* function, int line, const char* format, ...)
    __attribute__((format(printf, 7, 8)));
void trcPrintf(ErrTrcLog* log, const char* format, ...) __attribute__((format(printf, 2, 3)));

// An error report from a site that may have no log object: through the log when there
// is one, else "ERR #.. in file::function() - line ..: " and the text on standard output.
void reportError(ErrTrcLog* log, int level, int errorNumber, const char* sourceFile,
                 const char* function, int line, const char* format, ...)
    __attribute__((format(printf, 7, 8)));

#define QM_REPORT(log, level, errorNumber, sourceFile, ...) \
    reportError((log), (level), (errorNumber), (sourceFile), __func__, __LINE__, __VA_ARGS__)

// The error line of the modules that report without an error number: "ERROR in
// <source>::<function>() - line <n>: " and the text, or "ERROR in <source>::<function>(): "
// where there is no line to name (noSourceLine). The line goes to the stream, flushed,
// and (without its line end) to the process's error log as an error once one is
// installed; on standard error it is written once, by the log's copy when it makes one.
constexpr int noSourceLine = -1;
void reportErrorInV(FILE* stream, const char* source, const char* function, int line, const char* format,
                    va_list args) __attribute__((format(printf, 5, 0)));
// The same on standard output.
void reportErrorIn(const char* source, const char* function, int line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
