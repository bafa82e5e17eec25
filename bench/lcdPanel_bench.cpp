// Front-panel traffic: the frames of one full redraw of the menu, and the row frames that
// coalescing saves while a level screen redraws at the pace of the control unit's loop.
// Runs against a simulated panel on a pseudo-terminal in simulated time; prints figures.
#include <cmath>
#include <cstdio>
#include <memory>

#include "cfgTestItems.h"
#include "config/videvi_config.h"
#include "panelRig.h"
#include "recorders.h"
#include "statusRecordBytes.h"
#include "ui/treeEditKey.h"
#include "ui/treeEditModule.h"

namespace {

constexpr treeItemDef menu[] = {
    {-1, 330, 3, 0, "DIG LEVELS", "Digital Levels", 0, nullptr},
    {-1, 335, 3, 0, "DATE", "Date and Time", 0, nullptr},
    {-1, 345, 4, 0, "FAULTS", "Faults", 0, nullptr},
    {-1, -1, 0, 0, nullptr, nullptr, 0, nullptr},
};
// Each poll step moves simulated time by this much, so the paces in main are whole multiples of it
// and a record never falls between two polls.
constexpr int loopPassUs = 5000;      // the control unit's idle pass
constexpr int64_t measuredUs = 10000000;

struct rowTraffic {
    int queued = 0;
    int sent = 0;
};

// Adds up the panel's running counters over the row message types. The totals are never reset
// here, so a caller takes one snapshot before and one after and uses the difference.
rowTraffic rows(const lcdPanel& panel) {
    rowTraffic t;
    for (int row = 0; row < lcdPanel::rows; ++row) {
        t.queued += panel.counters(lcdTables::typeRow + row).queued;
        t.sent += panel.counters(lcdTables::typeRow + row).sends;
    }
    return t;
}

// Polls once and then advances the rig by one pass until the time is used up. A span that is no
// multiple of loopPassUs is rounded up to whole passes: 50000 us gives 10 polls, 5000 us gives
// one.
void poll(panelRig& rig, treeEditorModule& form, int64_t microseconds) {
    for (const int64_t end = rig.nowUs() + microseconds; rig.nowUs() < end; rig.step(loopPassUs)) form.pollEditor();
}

}  // namespace

int main() {
    panelRig rig;
    recordingSyslog sink;
    ErrTrcLog log{&sink};
    traceLevel quiet{0};
    videvi_config cfg;
    cfg.addAllConfigItems();
    cfg.attachLink(std::make_unique<recordingLink>());
    treeEditorModule form{rig.portPattern().c_str()};
    rig.attach(&form.panel());
    if (form.initDisplayDevice(4, 20, &quiet, &log) != 0 ||
        form.TreeEditInit(&cfg, menu, &log, 3, 1, 0, 20, &quiet, 0, 2, nullptr) != 0) {
        std::fprintf(stderr, "no panel\n");
        return 1;
    }
    poll(rig, form, 1500000);  // past the start-up log

    // The simulated panel keeps every frame it has heard, so the count at this moment marks where
    // the redraw's frames begin.
    size_t mark = rig.sim().framesHeard().size();
    form.markAllChanged();
    form.writeDisplay();
    // Frames go out as the form is polled, so the 40 passes of these 200 ms come before the
    // counting.
    poll(rig, form, 200000);
    size_t bytes = 0;
    for (size_t i = mark; i < rig.sim().framesHeard().size(); ++i) bytes += rig.sim().framesHeard()[i].size();
    std::printf("full redraw of the menu: %zu frames, %zu bytes\n", rig.sim().framesHeard().size() - mark, bytes);

    rig.sim().pressKey(4);  // right: into the digital levels
    poll(rig, form, 200000);
    // New level records at several paces.
    for (const int recordUs : {50000, 10000, 5000}) {
        // Taken anew for each pace, which leaves out the menu redraw, the key press and the
        // earlier paces.
        const rowTraffic before = rows(form.panel());
        mark = rig.sim().framesHeard().size();
        std::vector<uint8_t> record;
        int records = 0;
        // Both t and the rig's clock move by recordUs in each turn, so every pace covers the same
        // 10 simulated seconds: 200 records at 50 ms, 1000 at 10 ms and 2000 at 5 ms.
        for (int64_t t = 0; t < measuredUs; t += recordUs) {
            // The level swings between 0.01 and 0.09 with a period of about 188 ms, so successive
            // records differ and give the screen something to redraw.
            const float level = 0.05f + 0.04f * static_cast<float>(std::sin(static_cast<double>(t) / 30000.0));
            record = recordBytes::audioLevels({level, level, level, level}, {level, level / 2, level, level / 2});
            form.setAudioLevelsData(record.data());
            ++records;
            poll(rig, form, recordUs);
        }
        const rowTraffic after = rows(form.panel());
        const int queued = after.queued - before.queued;
        const int sent = after.sent - before.sent;
        // Saved writes are those asked for minus those sent: 2000 asked and 500 sent would print
        // 1500 saved, 75%. The test on queued avoids a division by zero when no row was written.
        std::printf("level screen, a record every %2d ms for %.0f s (a poll every %d ms): %4d row writes asked, "
                    "%4d row frames sent, %4d saved by coalescing (%3.0f%%), %4zu frames in all\n",
                    recordUs / 1000, static_cast<double>(measuredUs) / 1e6, loopPassUs / 1000, queued, sent,
                    queued - sent, queued > 0 ? 100.0 * (queued - sent) / queued : 0.0,
                    rig.sim().framesHeard().size() - mark);
    }
    return 0;
}
