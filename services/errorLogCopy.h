// The error log's copy of its entries on standard error, written by the process itself so
// that a write that fails is seen: the first failure is said once, on the console and
// where the copy goes, with its reason; the entries lost meanwhile are counted, and the
// first entry written again follows one line that says how many were lost.
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

class errorLogCopy {
public:
    // The copy goes to the descriptor, what it says of itself also to the console.
    errorLogCopy(int fd, std::FILE* console) : fd_(fd), console_(console) {}

    // Writes "<ident>[<pid>]: <text>" ("<ident>: <text>" without the pid) and a line end
    // unless the text ends with one, as syslog's own copy does.
    void write(const char* ident, bool withPid, const char* text);
    // Empty while the copy is written; else "error log <where>: <reason>, <n> lines lost".
    std::string failure() const;

private:
    // Writes what it can of the text, after the line end that a cut line lacks; false,
    // with errno set, unless all of it was written.
    bool writeLine(const std::string& text);

    const int fd_;
    std::FILE* const console_;
    mutable std::mutex lock_;  // the reporting threads share the copy
    bool failing_ = false;
    bool cut_ = false;     // the last write ended inside a line
    uint64_t lost_ = 0;    // entries not written whole in this episode
    std::string where_;    // the file of the descriptor, named at the failure
    std::string failure_;  // "error log <where>: <reason>"
};
