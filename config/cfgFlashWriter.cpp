// The configuration's side of the flash persistence: a new record of a flash-backed
// file after its changes, at most one write start per file every few seconds, and the
// files marked for an immediate write.
#include "config/cfgFlashWriter.h"

#include <cstring>
#include <iostream>

#include "config/cfgContext.h"
#include "config/cfgFile.h"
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

cfgFlashWriter::cfgFlashWriter(const std::vector<std::unique_ptr<cfgFile>>& files, cfgContext& context)
    : files_(files), context_(context) {}

void cfgFlashWriter::addFile() {
    fileMarks marks;
    marks.writeTime = timeStampNow();
    marks.firstChange = marks.writeTime;
    marks_.push_back(marks);
}

void cfgFlashWriter::markChanged(int fileIndex) {
    if (fileIndex < 0 || static_cast<size_t>(fileIndex) >= marks_.size()) return;
    const cfgFile& file = *files_[static_cast<size_t>(fileIndex)];
    if (file.loading || file.flashAreaIndex < 0) return;
    fileMarks& marks = marks_[static_cast<size_t>(fileIndex)];
    ++marks.changes;
    if (marks.pending) return;
    marks.pending = true;
    marks.firstChange = timeStampNow();
}

bool cfgFlashWriter::pending(int fileIndex) const {
    return fileIndex >= 0 && static_cast<size_t>(fileIndex) < marks_.size() &&
           marks_[static_cast<size_t>(fileIndex)].pending;
}

timeStamp cfgFlashWriter::firstChangeTime(int fileIndex) const {
    if (fileIndex < 0 || static_cast<size_t>(fileIndex) >= marks_.size()) return {};
    return marks_[static_cast<size_t>(fileIndex)].firstChange;
}

int cfgFlashWriter::service() {
    if (!manager_) return 0;
    if (writeFile_ >= 0) {
        bool finished = false;
        const int result = serviceActiveWrite(&finished);
        if (!finished) return result;
    }
    const int next = nextFile();
    if (next >= 0) return startWrite(next);
    if (!manager_->hasWorkPending() || !retryDue()) return 0;
    // Work that is no file's record of the moment (the rewrite of a block planned by the
    // start-up scan) is written all the same.
    const int result = manager_->flashService();
    if (result > 3) return serviceFailed(result);
    failed_ = false;
    return result == 3 ? 0 : result;
}

int cfgFlashWriter::serviceActiveWrite(bool* finished) {
    const int result = manager_->flashService();
    if (result > 3) return serviceFailed(result);
    failed_ = false;
    if (result == 1 || result == 2) return result;

    // A transfer has ended, or nothing is left to write.
    const cfgFile& file = *files_[static_cast<size_t>(writeFile_)];
    fileMarks& marks = marks_[static_cast<size_t>(writeFile_)];
    const int area = file.flashAreaIndex;
    // A record that failed its readback has moved to another block; its write goes on.
    if (manager_->recordQueued(area, writeSequence_)) return 1;
    writeFile_ = -1;
    *finished = true;
    // The file stays pending unless this record is on the flash and holds every change:
    // none came after the write began, and no immediate write was asked for since.
    if (manager_->recordWritten(area, writeSequence_) && marks.changes == writeChanges_ &&
        timeStampLater(marks.writeTime, marks.firstChange)) {
        QM_TRACE(context_.traceLevelPointer(), 1, "Flash write complete for <%s>\n", file.description.c_str());
        marks.pending = false;
    }
    return 0;
}

int cfgFlashWriter::nextFile() {
    for (size_t index = 0; index < marks_.size(); ++index) {
        fileMarks& marks = marks_[index];
        if (!marks.pending) continue;
        const cfgFile& file = *files_[index];
        if (file.flashAreaIndex < 0) {
            QM_TRACE(context_.traceLevelPointer(), 0, "Flash data change flag set but flashGroupID is < 0!\n");
            marks.pending = false;
            continue;
        }
        if (static_cast<uint32_t>(elapsedSeconds(&marks.writeTime)) >= static_cast<uint32_t>(file.minFlashSeconds)) {
            return static_cast<int>(index);
        }
    }
    return -1;
}

int cfgFlashWriter::startWrite(int fileIndex) {
    const cfgFile& file = *files_[static_cast<size_t>(fileIndex)];
    fileMarks& marks = marks_[static_cast<size_t>(fileIndex)];
    char* text = context_.bigBuffer();
    const int size = cfgContext::bigBuffSize;
    std::memcpy(text, recordLead, recordLeadLength);
    const int length = recordLeadLength + file.formatValues(textMode, text + recordLeadLength, size - recordLeadLength);
    getTimeStamp(&marks.writeTime);
    QM_TRACE(context_.traceLevelPointer(), 1, "Starting flash write for <%s>.  Length = %i\n", file.description.c_str(), length);
    QM_TRACE(context_.traceLevelPointer(), 3, "flash record:............\n%s\n", text);

    const uint32_t changes = marks.changes;
    int32_t sequence = 0;
    const int result = manager_->queueFlashRecord(file.flashAreaIndex, text, static_cast<uint32_t>(length),
                                                  &marks.writeTime, &sequence);
    if (traceOn(context_.traceLevelPointer(), 1)) manager_->printFlashStatus(std::cout);
    // A refused record leaves the file pending, to be tried again after its minimum
    // seconds; the caller reports the refusal.
    if (result != 3) return result;
    writeFile_ = fileIndex;
    writeSequence_ = sequence;
    writeChanges_ = changes;
    return result;
}

int cfgFlashWriter::serviceFailed(int result) {
    writeFile_ = -1;
    failed_ = true;
    getTimeStamp(&failTime_);
    return result;
}

bool cfgFlashWriter::retryDue() const { return !failed_ || elapsedSeconds(&failTime_) >= retrySeconds; }

void cfgFlashWriter::writeNow(int all) {
    for (size_t index = 0; index < marks_.size(); ++index) {
        const cfgFile& file = *files_[index];
        fileMarks& marks = marks_[index];
        if (file.flashAreaIndex < 0 || (!marks.pending && all == 0)) continue;
        marks.writeTime.sec = writeNowSeconds;
        marks.pending = true;
        QM_TRACE(context_.traceLevelPointer(), 1, "Initiating flash write for <%s>\n", file.description.c_str());
    }
}
