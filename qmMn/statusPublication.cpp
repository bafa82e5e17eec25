// The shutdown record, the version block and the fault text in the shared status memory.
#include "qmMn/statusPublication.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "services/errTrcLog.h"
#include "services/faultManager.h"
#include "services/qmSharedMem.h"
#include "services/wholeFile.h"

namespace {

// Copies the value in the machine's own byte order; memcpy also works when the target is not
// aligned.
void putHostWord(uint8_t* at, uint32_t value) { std::memcpy(at, &value, sizeof value); }

}  // namespace

// Byte 0 is the flag, bytes 1 to 3 stay zero from the memset, and four 32-bit words follow at 4,
// 8, 12 and 16, so the fields end at byte 20. Each time value is reduced to its low 32 bits.
void shutdownRecord::toBytes(uint8_t* out) const {
    std::memset(out, 0, size);
    out[0] = shutdown ? 1 : 0;
    putHostWord(out + 4, static_cast<uint32_t>(started.sec));
    putHostWord(out + 8, static_cast<uint32_t>(started.usec));
    putHostWord(out + 12, static_cast<uint32_t>(stopped.sec));
    putHostWord(out + 16, static_cast<uint32_t>(stopped.usec));
}

void statusPublication::stampStart() {
    record_.shutdown = false;
    getTimeStamp(&record_.started);
}

// The start time is kept, so the record then holds both ends of the run. Readers see it only after
// publishShutdownState.
void statusPublication::stampShutdown() {
    record_.shutdown = true;
    getTimeStamp(&record_.stopped);
}

int statusPublication::publishShutdownState() {
    uint8_t* slot = nullptr;
    if (shared_.shmNextWriteSlot(shutdownChannel, &slot) != 0) return -1;
    record_.toBytes(slot);
    return shared_.shmCommitWrite(shutdownChannel);
}

// The first call only creates the buffer and publishes nothing; the text appears from the second
// call on.
void statusPublication::publishFaultText(const faultManager& faults, const std::string& notice) {
    if (!faultText_) {
        faultText_ = std::make_unique<char[]>(faultTextSize);
        faultText_[0] = '\0';
        return;
    }
    uint8_t* slot = nullptr;
    if (shared_.shmNextWriteSlot(faultTextChannel, &slot) != 0) return;
    const int length = faults.faultStatusText(faultText_.get(), faultTextSize, 0);
    // The notice is added only when the fault text left room. After a text of 100 characters,
    // faultTextSize - 100 bytes remain, terminator included, and a longer notice is cut.
    if (!notice.empty() && length >= 0 && length < faultTextSize)
        std::snprintf(faultText_.get() + length, static_cast<size_t>(faultTextSize - length), "%s\n", notice.c_str());
    faultText_[faultTextSize - 1] = '\0';
    // Copies the text and its terminator only; bytes behind them in the slot keep their former
    // content.
    std::memcpy(slot, faultText_.get(), std::strlen(faultText_.get()) + 1);
    shared_.shmCommitWrite(faultTextChannel);
}

// Publishes the block in shared memory first and then replaces the version file with the matching
// text, so a file error does not hold back the block. Without a slot neither is written.
void statusPublication::publishVersion(const versionInputs& inputs) {
    if (!versionSlot_ && shared_.shmNextWriteSlot(versionChannel, &versionSlot_) != 0) versionSlot_ = nullptr;
    if (!versionSlot_) return;
    std::string fileText;
    const bool complete = composeVersionBlock(inputs, sources, versionSlot_, &fileText);
    shared_.shmCommitWrite(versionChannel);
    versionSlot_ = nullptr;
    const int error = replaceFileWhole(versionFilePath, fileText);
    versionIncomplete_ = !complete || error != 0;
    // Only the first of a row of failures is logged; a successful write clears
    // versionFileFailing_, and the next failure is reported again.
    if (error != 0 && !versionFileFailing_ && log_) {
        // What stays is what the failed replacement left: the file before, or none yet.
        const bool kept = access(versionFilePath.c_str(), F_OK) == 0;
        log_message(log_, 4, "Could not write %s: %s; %s", versionFilePath.c_str(), std::strerror(error),
                    kept ? "the one before is kept" : "there is none until it can be written");
    }
    versionFileFailing_ = error != 0;
}
