// A DSP program file written into the DSP, verified and started a slice of the file at a
// time, so that the loop that drives it keeps its pace whatever the file's size. The
// file is opened once: the verifying pass reads it again through the same descriptor.
#pragma once

#include <cstddef>

#include "hardware/dspHexLoader.h"

class exporterPciInterface;

class dspProgramLoad {
public:
    // The file bytes one step reads past (then the record it stands in is finished): at
    // most 2048 words, as a word takes 8 digits, fewer host-port accesses than one step of
    // the DSP memory test, which the same loop takes a pass.
    static constexpr size_t sliceBytes = 16384;

    explicit dspProgramLoad(exporterPciInterface& card) : card_(card), loader_(card) {}

    // Opens the file and begins writing it: 0, or -1 with its line on standard output.
    int begin(const char* path);
    // One slice: 1 while there is more to do; 0 once the program was written, verified
    // and started; -1 when writing failed, -2 when verifying failed (its line printed).
    int step();

private:
    exporterPciInterface& card_;
    dspHexLoader loader_;
    int mode_ = dspHexLoader::writeMode;
};
