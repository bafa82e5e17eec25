// Test harness of the digital-radio core: capture of its trace texts and notices, a
// session that creates the instance and calls eexpx_process with the IO structures of
// coreIo.h, and module operations replaced for one scope.
#pragma once

#include <string>
#include <vector>

#include "radioCore/coreHost.h"
#include "radioCore/eexpx.h"
#include "coreIo.h"

// Sets the core trace flag and collects every coreLog text until the end of its scope.
// One capture at a time.
class coreLogCapture {
public:
    coreLogCapture();
    ~coreLogCapture();
    coreLogCapture(const coreLogCapture&) = delete;
    coreLogCapture& operator=(const coreLogCapture&) = delete;

    const std::vector<std::string>& texts() const;
    bool has(const std::string& text) const;  // a text exactly so
    size_t count(const std::string& text) const;
    void clear();

private:
    int savedFlag_;
    coreLogSink savedSink_;
};

// Collects the core's notices (what it cannot put on air) in place of the host's sink
// until the end of its scope. One capture at a time.
class coreNoticeCapture {
public:
    coreNoticeCapture();
    ~coreNoticeCapture();
    coreNoticeCapture(const coreNoticeCapture&) = delete;
    coreNoticeCapture& operator=(const coreNoticeCapture&) = delete;

    const std::vector<std::string>& texts() const;  // "<source>::<function>: <text>"
    size_t count(const std::string& text) const;     // of the texts alone

private:
    coreNoticeSink savedSink_;
};

// One core instance: created by init() (or any call that creates it), closed by close()
// or at the end of the scope.
class coreSession {
public:
    coreSession() = default;
    ~coreSession();
    coreSession(const coreSession&) = delete;
    coreSession& operator=(const coreSession&) = delete;

    // The handle-0 call with the image's INIT message; the result of eexpx_process.
    int init(const coreInitImage& image = coreInitImage());
    // Calls eexpx_process with the builder's structure and reads the output.
    int call(coreIoBuilder& in);
    // A call with handle 1 and no message.
    int callEmpty();
    // A call holding only CLOSE.
    int close();

    EEXPX_IO_t* out() { return out_.io(); }
    // The records of the last output (a malformed output fails the test).
    const std::vector<coreMsg>& messages() const { return messages_; }
    // The error message of the last output, which must hold nothing else.
    coreErrorMsg onlyError() const;

private:
    coreOutputArea out_;
    std::vector<coreMsg> messages_;
    bool opened_ = false;
};

// The core's module operations for one scope, starting as the default ones; edit
// `modules` to put failing or recording operations in place.
class coreModuleOverride {
public:
    coreModuleOverride();
    ~coreModuleOverride();
    coreModuleOverride(const coreModuleOverride&) = delete;
    coreModuleOverride& operator=(const coreModuleOverride&) = delete;

    eexpxModules_t modules;
};
