// A configuration file: the items it holds, where it lies on disk, the flash area behind
// it, and the marks by which item changes lead to a new flash record.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "services/timeStamp.h"
#include "services/trace.h"

class ErrTrcLog;
class data_itm_Base;

class cfgFile {
public:
    // A null or empty path makes a file that is never written and cannot be read; a
    // negative flash area index means no flash behind it.
    cfgFile(int32_t masterMode, traceLevel* level, ErrTrcLog* log, const char* path,
            const char* description, int32_t minFlashSeconds, int32_t flashAreaIndex);
    cfgFile(const cfgFile&) = delete;
    cfgFile& operator=(const cfgFile&) = delete;

    // Called by an item of the file on every change: unless loading, a file with a flash
    // area that is not pending yet becomes pending and stamps its first change time.
    void markFileChanged();

    std::vector<data_itm_Base*> items;  // in the order added; the file does not own them
    traceLevel* pTraceLevel;
    int32_t master;
    bool flashPending = false;
    timeStamp flashWriteTime;   // start of the last flash record write; creation at first
    timeStamp firstChangeTime;  // the change that set flashPending; creation at first
    int32_t minFlashSeconds;
    bool noPath;
    bool loading = false;  // while set, item changes do not mark the file
    int32_t flashAreaIndex;
    traceLevel ownTraceLevel{0};
    ErrTrcLog* logger;
    std::string path;
    std::string description;
};
