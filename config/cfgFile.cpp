// Configuration file records: their change marks, their text and its safe writing.
#include "config/cfgFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "config/cfgFlashWriter.h"
#include "config/cfgText.h"
#include "config/data_itm_Base.h"
#include "osAbstraction/systemActions.h"
#include "osAbstraction/uniqueFd.h"
#include "services/errTrcLog.h"

namespace {

// Turns a file's items into text and puts that text on disk so that a failure before the rename
// leaves the old file in place. writeToFile estimates the size, has formatValues build the text in
// the shared buffer or a larger one of its own, and replaces the file through a temporary one.
// Changes of items take another path: they are only passed on to the attached flash writer.
constexpr int compactMode = 1;
constexpr int fileMode = 3;
constexpr char alignedNameFormat[] = "%25s: ";  // the name right-aligned in 25 columns
constexpr int commentColumn = 42;
constexpr char bannerLine[] =
    "################################################################################\n";
static_assert(sizeof bannerLine == 80 + 2, "a banner line is 80 '#' and a line end");

// A write may take only part of the bytes, so the loop goes on from where it stopped; one
// interrupted by a signal is repeated.
bool writeAll(int fd, const char* bytes, size_t length) {
    while (length > 0) {
        const ssize_t n = ::write(fd, bytes, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

cfgFile::cfgFile(int32_t masterMode, traceLevel* level, ErrTrcLog* log, const char* filePath,
                 const char* fileDescription, int32_t minSeconds, int32_t areaIndex)
    : pTraceLevel(level ? level : &ownTraceLevel),
      master(masterMode),
      minFlashSeconds(minSeconds),
      noPath(!filePath || !filePath[0]),
      flashAreaIndex(areaIndex),
      logger(log),
      path(filePath ? filePath : ""),
      description(fileDescription ? fileDescription : "") {}

// The index must be the file's position in the writer's own lists, because markChanged looks up
// both the file and its marks with it.
void cfgFile::attachFlashWriter(cfgFlashWriter* writer, int index) {
    flashWriter_ = writer;
    fileIndex_ = index;
}

// Without a writer the change is dropped; with one, markChanged still ignores it while the file is
// loading or has no flash area.
void cfgFile::markFileChanged() {
    if (flashWriter_) flashWriter_->markChanged(fileIndex_);
}

int cfgFile::estimateTextSize(int mode) const {
    const int count = static_cast<int>(items.size());
    QM_TRACE(pTraceLevel, 2, "vect_obj_by_file.size=%i", count);
    if (mode <= compactMode) return count * 45;
    if (mode < fileMode) return count * 120;
    return count * 120 + 320;
}

int cfgFile::formatValues(int mode, char* buffer, int size) const {
    if (size <= 0) return 0;
    if (!buffer) {
        QM_REPORT(logger, 4, 13021, "genericConfig", "Could not allocate text buffer for configuration values");
        return 0;
    }
    int used = 0;
    buffer[0] = '\0';
    if (mode >= fileMode) {
        appendFormat(buffer, size, &used, "%s# %s #\n%s", bannerLine, description.c_str(), bannerLine);
    }
    for (const data_itm_Base* item : items) {
        if (mode > compactMode) {
            // Each item gets only the room that is left, and the count it returns moves the start
            // of the next one.
            used += item->strOut(buffer + used, size - used, alignedNameFormat, commentColumn, nullptr, true);
        } else {
            used += item->strOut(buffer + used, size - used, "%s: ", 0, nullptr, true);
        }
    }
    if (mode >= fileMode) appendFormat(buffer, size, &used, "%s", bannerLine);
    return used;
}

int cfgFile::writeToFile(char* sharedBuffer, int sharedSize) const {
    // Tested before the mode, so a file without a path counts as written for a client too.
    if (noPath) return 0;
    if (master != 1) {  // a client's file: only the master writes
        QM_REPORT(logger, 4, 13022, "genericConfig", "Must be in master mode to write to files.");
        return 1;
    }
    QM_TRACE(pTraceLevel, 1, "writing to <%s>", path.c_str());

    const int estimate = estimateTextSize(fileMode);
    std::vector<char> own;
    char* text = sharedBuffer;
    int room = sharedSize;
    // Equal is already too small, since the terminator needs a byte as well.
    if (estimate >= sharedSize) {
        QM_REPORT(logger, 4, 13023, "genericConfig", "'bigBuff' is not large enough for file write");
        own.resize(static_cast<size_t>(estimate) + 1);
        text = own.data();
        room = static_cast<int>(own.size());
    }
    int length = formatValues(fileMode, text, room);
    // A text that fills the buffer may have been cut: build it again with room to spare,
    // so that the file never loses its last lines.
    while (length > 0 && length >= room - 1) {
        // With a room of 50000, a length of 49999 is taken as possibly cut and the next try gets
        // 100000. The text is built again from its start, and the pointer is fetched anew because
        // the vector may have moved.
        own.assign(static_cast<size_t>(room) * 2, '\0');
        text = own.data();
        room = static_cast<int>(own.size());
        length = formatValues(fileMode, text, room);
    }
    if (length == 0) return 1;

    // Beside the target, so the rename stays within one directory and replaces the old file in a
    // single step.
    const std::string temporary = path + ".tmp";
    uniqueFd out(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!out.valid()) {
        QM_REPORT(logger, 4, 13024, "genericConfig", "unable to open CONFIG_FILE");
        return 1;
    }
    // Flushed before the rename, or a power loss could leave the new name on a file whose data
    // never reached the disk.
    const bool written = writeAll(out.get(), text, static_cast<size_t>(length)) && ::fsync(out.get()) == 0;
    // Closed here, and checked: a close can report a write the disk did not take.
    const bool closed = ::close(out.release()) == 0;
    // The rename comes last in the condition, so it is not tried after a failed write or close.
    if (!closed || !written || std::rename(temporary.c_str(), path.c_str()) != 0) {
        QM_REPORT(logger, 4, 13024, "genericConfig", "unable to write CONFIG_FILE <%s>: %s", path.c_str(),
                  strerror(errno));
        ::unlink(temporary.c_str());
        return 1;
    }
    // The new file is already in place here, so a failing sync is only traced and the result stays
    // 0.
    const int status = machine().runCommand({"sync"});
    if (status != 0) QM_TRACE(pTraceLevel, 0, "sync after writing <%s> ended with %i\n", path.c_str(), status);
    return 0;
}
