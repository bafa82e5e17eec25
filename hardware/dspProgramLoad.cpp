// Writing, verifying and starting a DSP program one slice a step.
#include "hardware/dspProgramLoad.h"

#include "hardware/exporterPciInterface.h"

int dspProgramLoad::begin(const char* path) {
    mode_ = dspHexLoader::writeMode;
    if (loader_.openFile(path) != 0) return -1;
    return loader_.beginPass(mode_);
}

int dspProgramLoad::step() {
    const int going = loader_.loadSlice(sliceBytes);
    if (going > 0) return 1;
    if (going < 0) return mode_ == dspHexLoader::writeMode ? -1 : -2;
    if (mode_ == dspHexLoader::writeMode) {
        mode_ = dspHexLoader::verifyMode;
        return loader_.beginPass(mode_) == 0 ? 1 : -2;
    }
    // What the program's start answers is not a load result.
    card_.dspRun();
    return 0;
}
