// Every status and text screen drawn from arbitrary record bytes (torn texts, NaN and huge
// floats, any state) at arbitrary geometries: every line keeps exactly its width.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "cfgTestItems.h"
#include "config/videvi_config.h"
#include "statusScreenMenu.h"
#include "treeTestForm.h"
#include "ui/statusRecords.h"

namespace {

// Bounds both the walk over the screens and the presses of up that rewind the menu before each
// one.
const int screenCount = static_cast<int>(statusScreenOrder.size());

// Built once and kept for the whole process, so the configuration items are added a single time
// and shared by all inputs.
struct world {
    world() {
        cfg.addAllConfigItems();
        cfg.attachLink(std::make_unique<recordingLink>());
    }
    ErrTrcLog log;
    videvi_config cfg;
};

// Takes the line as an argument because the macro expands __LINE__ where the check stands, so the
// message names the failed check and not this function.
void checkAt(bool condition, int line) {
    if (condition) return;
    fprintf(stderr, "check of line %d failed\n", line);
    abort();
}
#define check(condition) checkAt((condition), __LINE__)

// A record of exactly its size (so that a read past it is caught), filled from the input.
std::vector<uint8_t> recordFrom(const uint8_t* data, size_t size, size_t& at, size_t length) {
    // The position runs on from record to record and wraps at the end of the input, so a short
    // input still fills everything. With size 3 and at 2 the bytes taken are 2, 0, 1, 2 and so on.
    // An empty input would divide by zero; the caller's size test rules that out.
    std::vector<uint8_t> record(length);
    for (uint8_t& byte : record) byte = data[at++ % size];
    return record;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FILE* quiet = freopen("/dev/null", "w", stdout);
    (void)quiet;
    static world w;
    if (size < 3) return 0;
    const int body = 1 + data[0] % 4;
    // Widths run from 16 to 40: a byte of 30 gives 16 + 5 = 21.
    const int width = 16 + data[1] % 25;
    size_t at = 2;
    const auto levels = recordFrom(data, size, at, statusRecord::audioLevelsSize);
    const auto audio = recordFrom(data, size, at, statusRecord::audioStatusSize);
    const auto board = recordFrom(data, size, at, statusRecord::ifBoardSize);
    const auto gps = recordFrom(data, size, at, statusRecord::gpsSize);
    const auto version = recordFrom(data, size, at, statusRecord::versionSize);
    const auto faults = recordFrom(data, size, at, statusRecord::faultTextSize);

    treeTestForm form;
    if (form.TreeEditInit(&w.cfg, statusScreenMenu, &w.log, body, 1, 0, width, nullptr, 0, 2, nullptr) != 0) abort();
    form.setAudioLevelsData(levels.data());
    form.setAudioStatusData(audio.data());
    // The delay screen reads the same record as the audio status, so both see the same bytes.
    form.setDiversityDelayData(audio.data());
    form.setIfBoardStatusData(board.data());
    form.setGpsStatusData(gps.data());
    form.setVersionData(version.data());
    form.setStatusTextData(faults.data());
    const auto checkLines = [&form] {
        for (int line = 0; line < form.lineCount(); ++line)
            check(strlen(form.lineText(line)) == static_cast<size_t>(form.lineWidth()));
    };
    using namespace treeEditKey;
    // Each round starts from the root, whatever the last screen left open. The ups rewind the
    // selection to the first entry, provided up stops there, and the downs then pick the entry:
    // screen 2 takes two.
    for (int screen = 0; screen < screenCount; ++screen) {
        while (form.currentNode() != form.rootNode()) form.key(escape);
        form.key(right);
        for (int i = 0; i < screenCount; ++i) form.key(up);
        for (int i = 0; i < screen; ++i) form.key(down);
        form.key(right);
        for (int draw = 0; draw < 3; ++draw) {  // the level meters take a reading per draw
            form.updateDisplay();
            form.writeDisplay();
            checkLines();
        }
        form.key(down);  // scrolls a text screen, steps a status screen
        checkLines();
    }
    // These screens are also built directly, outside the menu, and their lines are measured as
    // strings against the width asked for.
    for (const int port : {0, 1})
        for (const std::string& line : form.ethStatusScreen(port, width))
            check(line.size() == static_cast<size_t>(width));
    for (const std::string& line : form.gpsStatusScreen(width)) check(line.size() == static_cast<size_t>(width));
    for (const std::string& line : form.dateTimeScreen(width)) check(line.size() == static_cast<size_t>(width));
    return 0;
}
