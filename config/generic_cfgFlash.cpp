// The configuration's side of the flash persistence: a new record of a flash-backed
// file after its changes, at most one write start per file every few seconds, and the
// files marked for an immediate write.
#include <cstring>
#include <iostream>

#include "config/generic_cfg.h"
#include "config/qmFlashManager.h"

namespace {

// Every record starts with 17 blanks and a line end, then the file's "name: value" lines.
constexpr char recordLead[] = "                 \n";
constexpr int recordLeadLength = sizeof recordLead - 1;
static_assert(recordLeadLength == 18, "17 blanks and a line end");
constexpr int textMode = 1;
// A write time this far back makes a file eligible at once.
constexpr int32_t writeNowSeconds = -3600;
// After an error the manager's left-over work waits this long before it is tried again,
// so that a failing flash is not hammered on every pass.
constexpr int32_t retrySeconds = 2;

}  // namespace

int generic_cfg::serviceFlashWrite() {
    if (!flashMgr) return 0;
    if (flashWriteFile) {
        bool finished = false;
        const int result = serviceActiveFlashWrite(&finished);
        if (!finished) return result;
    }
    if (cfgFile* file = nextFlashFile()) return startFlashWrite(*file);
    if (!flashMgr->hasWorkPending() || !flashRetryDue()) return 0;
    // Work that is no file's record of the moment (the rewrite of a block planned by the
    // start-up scan) is written all the same.
    const int result = flashMgr->flashService();
    if (result > 3) return flashServiceFailed(result);
    flashFailed = false;
    return result == 3 ? 0 : result;
}

int generic_cfg::serviceActiveFlashWrite(bool* finished) {
    const int result = flashMgr->flashService();
    if (result > 3) return flashServiceFailed(result);
    flashFailed = false;
    if (result == 1 || result == 2) return result;

    // A transfer has ended, or nothing is left to write.
    cfgFile& file = *flashWriteFile;
    const int area = file.flashAreaIndex;
    // A record that failed its readback has moved to another block; its write goes on.
    if (flashMgr->recordQueued(area, flashWriteSequence)) return 1;
    flashWriteFile = nullptr;
    *finished = true;
    // The file stays pending unless this record is on the flash and holds every change:
    // none came after the write began, and no immediate write was asked for since.
    if (flashMgr->recordWritten(area, flashWriteSequence) && file.flashChanges == flashWriteChanges &&
        timeStampLater(file.flashWriteTime, file.firstChangeTime)) {
        QM_TRACE(pTraceLevel, 1, "Flash write complete for <%s>\n", file.description.c_str());
        file.flashPending = false;
    }
    return 0;
}

cfgFile* generic_cfg::nextFlashFile() {
    for (const auto& file : files) {
        if (!file->flashPending) continue;
        if (file->flashAreaIndex < 0) {
            QM_TRACE(pTraceLevel, 0, "Flash data change flag set but flashGroupID is < 0!\n");
            file->flashPending = false;
            continue;
        }
        if (static_cast<uint32_t>(elapsedSeconds(&file->flashWriteTime)) >=
            static_cast<uint32_t>(file->minFlashSeconds)) {
            return file.get();
        }
    }
    return nullptr;
}

int generic_cfg::startFlashWrite(cfgFile& file) {
    char* text = bigBuff.data();
    std::memcpy(text, recordLead, recordLeadLength);
    const int length = recordLeadLength + file.formatValues(textMode, text + recordLeadLength,
                                                            bigBuffSize - recordLeadLength);
    getTimeStamp(&file.flashWriteTime);
    QM_TRACE(pTraceLevel, 1, "Starting flash write for <%s>.  Length = %i\n", file.description.c_str(), length);
    QM_TRACE(pTraceLevel, 3, "flash record:............\n%s\n", text);

    const uint32_t changes = file.flashChanges;
    int32_t sequence = 0;
    const int result = flashMgr->queueFlashRecord(file.flashAreaIndex, text, static_cast<uint32_t>(length),
                                                  &file.flashWriteTime, &sequence);
    if (traceOn(pTraceLevel, 1)) flashMgr->printFlashStatus(std::cout);
    // A refused record leaves the file pending, to be tried again after its minimum
    // seconds; the caller reports the refusal.
    if (result != 3) return result;
    flashWriteFile = &file;
    flashWriteSequence = sequence;
    flashWriteChanges = changes;
    return result;
}

int generic_cfg::flashServiceFailed(int result) {
    flashWriteFile = nullptr;
    flashFailed = true;
    getTimeStamp(&flashFailTime);
    return result;
}

bool generic_cfg::flashRetryDue() const {
    return !flashFailed || elapsedSeconds(&flashFailTime) >= retrySeconds;
}

int generic_cfg::initFlashWrite(int all) {
    for (const auto& file : files) {
        if (file->flashAreaIndex < 0 || (!file->flashPending && all == 0)) continue;
        file->flashWriteTime.sec = writeNowSeconds;
        file->flashPending = true;
        QM_TRACE(pTraceLevel, 1, "Initiating flash write for <%s>\n", file->description.c_str());
    }
    return fileCount();
}
