// A configuration file: the items it holds, where it lies on disk and the flash area
// behind it, whose writer learns of every change of its items.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "services/trace.h"

class ErrTrcLog;
class cfgFlashWriter;
class data_itm_Base;

class cfgFile {
public:
    // A null or empty path makes a file that is never written and cannot be read; a
    // negative flash area index means no flash behind it.
    cfgFile(int32_t masterMode, traceLevel* level, ErrTrcLog* log, const char* path,
            const char* description, int32_t minFlashSeconds, int32_t flashAreaIndex);
    cfgFile(const cfgFile&) = delete;
    cfgFile& operator=(const cfgFile&) = delete;

    // The writer that keeps the file's flash records, and the file's index there.
    void attachFlashWriter(cfgFlashWriter* writer, int index);
    // Called by an item of the file on every change; passed on to the flash writer.
    void markFileChanged();

    // The buffer size a text of the file needs in the mode: 45 bytes an item in mode 1
    // or below, 120 in mode 2, 120 and 320 for the banner in mode 3 or above.
    int estimateTextSize(int mode) const;
    // Writes the file's text into the buffer, never past size - 1 characters, and
    // terminates it: mode 1 or below "name: value" lines (the flash record body); mode 2
    // the name right-aligned in 25 columns, the value, blanks to column 42, " # " and the
    // long name; mode 3 or above the mode-2 lines inside the file's banner. Returns the
    // characters written; 0 for a size of 0 or less and for a missing buffer (13021).
    int formatValues(int mode, char* buffer, int size) const;
    // Writes the file's text (mode 3) to its path: built in the shared buffer when its
    // estimate fits (else 13023 and a buffer of its own), written to a temporary file
    // beside the path with every write checked and flushed to the disk, renamed over the
    // old file, then "sync" is run. The text is never cut. 0 written, and for a file
    // without a path; 1 failed (13022 not a master file, 13024 no file written), and
    // the old file stays as it was.
    int writeToFile(char* sharedBuffer, int sharedSize) const;

    std::vector<data_itm_Base*> items;  // in the order added; the file does not own them
    traceLevel* pTraceLevel;
    int32_t master;
    int32_t minFlashSeconds;
    bool noPath;
    bool loading = false;  // while set, item changes do not mark the file
    int32_t flashAreaIndex;
    traceLevel ownTraceLevel{0};
    ErrTrcLog* logger;
    std::string path;
    std::string description;

private:
    cfgFlashWriter* flashWriter_ = nullptr;
    int fileIndex_ = -1;
};
