// The configuration's flash persistence: which files have changes that no record on the
// flash holds yet, the record being written, and the pause after a failing flash. A file's
// record is started at most once per its minimum seconds, and the file stays pending until
// a record holding all its changes is verified.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "services/timeStamp.h"

class cfgContext;
class cfgFile;
class qmFlashManager;

class cfgFlashWriter {
public:
    // The files of the configuration (position = file index) and what its parts share:
    // the text buffer the records are built in and the trace level.
    cfgFlashWriter(const std::vector<std::unique_ptr<cfgFile>>& files, cfgContext& context);
    cfgFlashWriter(const cfgFlashWriter&) = delete;
    cfgFlashWriter& operator=(const cfgFlashWriter&) = delete;

    // The flash manager the records are written through, or null (nothing is written).
    void setManager(qmFlashManager* manager) { manager_ = manager; }
    qmFlashManager* manager() const { return manager_; }

    // The file just added at the end of the files: not pending, its last write "now".
    void addFile();
    // A change of the file's items: unless the file is loading or has no flash area, it
    // is counted and, when not pending yet, the file becomes pending and its first change
    // time is stamped.
    void markChanged(int fileIndex);
    bool pending(int fileIndex) const;
    timeStamp firstChangeTime(int fileIndex) const;

    // Once per main-loop pass: 0 nothing to do (a finished write included); 1 or 2 while a
    // record is being written; 3 or the refusal (10, 11) when one was just queued; above
    // 3 the flash manager's error. The manager is serviced while it has work.
    int service();
    // Marks the flash-backed files for a write at once: all of them when all is not 0,
    // else those already pending.
    void writeNow(int all);

private:
    // What the flash knows of one file's changes.
    struct fileMarks {
        bool pending = false;
        timeStamp writeTime;    // start of the last record write; the file's creation at first
        timeStamp firstChange;  // the change that set pending; the file's creation at first
        // Changes counted: a record holds every change counted before its write began,
        // and a change during the write keeps the file pending.
        uint32_t changes = 0;
    };

    int serviceActiveWrite(bool* finished);
    int nextFile();  // the index of the next file due for a record, or -1
    int startWrite(int fileIndex);
    int serviceFailed(int result);
    bool retryDue() const;

    const std::vector<std::unique_ptr<cfgFile>>& files_;
    cfgContext& context_;
    qmFlashManager* manager_ = nullptr;
    std::vector<fileMarks> marks_;  // position = file index
    int writeFile_ = -1;            // the file whose queued record is being written; -1 none
    int32_t writeSequence_ = 0;     // the record's sequence number
    uint32_t writeChanges_ = 0;     // the file's changes it holds
    bool failed_ = false;           // the last service result was an error
    timeStamp failTime_{};
};
