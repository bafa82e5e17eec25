// The optional dump file.
#include "services/fileOut.h"

#include "osAbstraction/hexDump.h"
#include "services/errTrcLog.h"

// Writes dumps to an optional file, which initFOut opens; writes while it is closed do nothing.
fileOut::~fileOut() { fileOutClose(); }

int fileOut::initFOut(int mode, const char* path, ErrTrcLog* log) {
    mode_ = mode;
    // Closed first, as opening a stream that is already open fails.
    fileOutClose();
    // Without a new path the one of an earlier call stays, so the same file can be opened again,
    // emptied by trunc.
    if (path && *path) path_ = path;
    if (mode != dumpRaw && mode != dumpHex) return 1;
    stream_.open(path_, std::ios::out | std::ios::trunc | std::ios::binary);
    open_ = stream_.is_open();
    if (open_) return 0;
    QM_REPORT(log, 4, 18001, "cppUtils", "initFOut file open failure");
    return 1;
}

void fileOut::fileOutWrite(const void* bytes, int length, int mode) {
    if (!open_) return;
    writeToStream(stream_, mode == 0 ? mode_ : mode, bytes, length);
}

void fileOut::fileOutClose() {
    if (!open_) return;
    stream_.close();
    open_ = false;
}

std::ostream* fileOut::fileOutStream() { return open_ ? &stream_ : nullptr; }

int dumpModeOfLetter(char letter) {
    if (letter == 'B' || letter == 'b') return dumpRaw;
    if (letter == 'H' || letter == 'h') return dumpHex;
    return dumpNone;
}
