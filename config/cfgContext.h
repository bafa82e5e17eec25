// What every part of a process's configuration shares: its mode (master or client), the
// trace level and error log it reports through, and its one text buffer.
#pragma once

#include <cstdint>
#include <vector>

#include "services/trace.h"

class ErrTrcLog;

class cfgContext {
public:
    // The one text buffer of the process: the file writer and reader, the flash writer,
    // the protocol's message builders and the change log take turns in it.
    static constexpr int bigBuffSize = 50000;

    cfgContext() : bigBuff_(bigBuffSize, '\0') {}
    cfgContext(const cfgContext&) = delete;
    cfgContext& operator=(const cfgContext&) = delete;

    // Stores the mode (a new configuration is a client until told otherwise), the shared
    // trace level (null keeps the own level, 0) and the error log. Files and items added
    // afterwards report through them.
    void bind(int32_t mode, traceLevel* level, ErrTrcLog* log);

    int32_t mode() const { return mode_; }
    traceLevel* traceLevelPointer() const { return pTraceLevel_; }
    ErrTrcLog* log() const { return errLog_; }
    char* bigBuffer() { return bigBuff_.data(); }

private:
    int32_t mode_ = 0;  // client
    traceLevel ownTraceLevel_{0};
    traceLevel* pTraceLevel_ = &ownTraceLevel_;
    ErrTrcLog* errLog_ = nullptr;
    std::vector<char> bigBuff_;
};
