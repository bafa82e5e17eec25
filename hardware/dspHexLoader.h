// Loads DSP program files in the Extended Tektronix hex format into the DSP's memory
// through the card's host port, or verifies the memory against them. Records are "%",
// the record length (2 hex digits: the characters after "%"), the type ("6" data, "8"
// termination), the checksum (2 hex digits: the sum of all other hex digits of the
// record, modulo 256), the address length (only "8"), the address and the data as
// 32-bit words of 8 hex digits.
#pragma once

class exporterPciInterface;

class dspHexLoader {
public:
    enum loadMode { writeMode = 1, verifyMode = 2 };

    explicit dspHexLoader(exporterPciInterface& card) : card_(card) {}

    // 0, or -1 with one line on standard output when the file cannot be opened or read,
    // is not a regular file, a record is malformed or runs past the 32-bit address space,
    // no data record or no termination record comes, anything follows the termination
    // record, the host port does not answer or (verifying) a word differs. The load stops
    // at the first fault; the records before it stay written.
    int loadDspHexFile(const char* path, int mode);
    int writeDspHexFile(const char* path) { return loadDspHexFile(path, writeMode); }
    int verifyDspHexFile(const char* path) { return loadDspHexFile(path, verifyMode); }

private:
    exporterPciInterface& card_;
    int checksum_ = 0;
};
