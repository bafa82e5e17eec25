// DSP program files of any content: the loader stays inside its window whatever the
// records claim, and verifying never passes a file that loading refused (both read the
// file the same way; verifying can only find more to complain about).
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "hardware/dspHexLoader.h"
#include "hardware/dspProgramLoad.h"
#include "hardware/exporterPciInterface.h"
#include "hardware/sim/simPciKit.h"

namespace {

// The model's memory grows with every address written; a fresh card now and then keeps
// it small.
constexpr int runsPerCard = 2000;

// The file the inputs pass through, removed when the run ends.
struct programFile {
    programFile() : fd(mkstemp(path)) {}
    ~programFile() {
        if (fd < 0) return;
        close(fd);
        unlink(path);
    }
    char path[32] = "/tmp/dspHexLoader_fuzz.XXXXXX";
    int fd;
};

struct fuzzCard {
    fuzzCard() : kit({&model}), card(kit) {}
    simCard model;
    simPciKit kit;
    exporterPciInterface card;
};

// One pass over the opened file in the program load's slices: the result of its last one.
int pass(dspHexLoader& loader, int mode) {
    if (loader.beginPass(mode) != 0) return -1;
    int going = 1;
    while (going > 0) going = loader.loadSlice(dspProgramLoad::sliceBytes);
    return going;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FILE* quiet = freopen("/dev/null", "w", stdout);
    (void)quiet;
    static programFile file;
    static std::unique_ptr<fuzzCard> rig;
    static int runs = 0;
    if (file.fd < 0) return 0;
    if (!rig || ++runs % runsPerCard == 0) {
        rig.reset();
        rig = std::make_unique<fuzzCard>();
    }
    if (ftruncate(file.fd, 0) != 0 || pwrite(file.fd, data, size, 0) != static_cast<ssize_t>(size)) return 0;

    dspHexLoader loader(rig->card);
    if (loader.openFile(file.path) != 0) return 0;
    const int loaded = pass(loader, dspHexLoader::writeMode);
    const int verified = pass(loader, dspHexLoader::verifyMode);
    if (loaded != 0 && verified == 0) __builtin_trap();
    return 0;
}
