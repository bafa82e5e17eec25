// Loads DSP program files in the Extended Tektronix hex format into the DSP's memory
// through the card's host port, or verifies the memory against them. Records are "%",
// the record length (2 hex digits: the characters after "%"), the type ("6" data, "8"
// termination), the checksum (2 hex digits: the sum of all other hex digits of the
// record, modulo 256), the address length (only "8"), the address and the data as
// 32-bit words of 8 hex digits.
#pragma once

#include <cstddef>
#include <memory>

class exporterPciInterface;

class dspHexLoader {
public:
    enum loadMode { writeMode = 1, verifyMode = 2 };

    explicit dspHexLoader(exporterPciInterface& card);
    ~dspHexLoader();
    dspHexLoader(const dspHexLoader&) = delete;
    dspHexLoader& operator=(const dspHexLoader&) = delete;

    // A pass goes a slice at a time, so that the caller's loop goes on between slices, and
    // every pass reads the file through its one opening. A pass fails with one line on
    // standard output when the file cannot be opened or read, is not a regular file, a
    // record is malformed or runs past the 32-bit address space, no data record or no
    // termination record comes, anything follows the termination record, the host port
    // does not answer or (verifying) a word differs. It stops at the first fault; the
    // records before it stay written.

    // Opens the file without waiting, and only a regular file: 0, or -1 with its line.
    int openFile(const char* path);
    // Begins a pass in the mode from the start of the opened file: 0, or -1 with its line.
    int beginPass(int mode);
    // Takes whole records until at least sliceBytes of the file have gone by or the pass
    // ends: 1 when it goes on, 0 when it ended complete, -1 with its line as above.
    int loadSlice(size_t sliceBytes);

private:
    struct openedFile;
    int endOfPass();

    exporterPciInterface& card_;
    int checksum_ = 0;
    std::unique_ptr<openedFile> file_;
};
