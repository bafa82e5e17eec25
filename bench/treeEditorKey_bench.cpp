// The cost of one key in the menu editor over the control unit's real tables: the key
// itself (processKey) and the redraw of the lines (updateDisplay), in the list, the value
// view and the character entry.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "cfgTestItems.h"
#include "config/videvi_config.h"
#include "qmCU/cuMenuTables.h"
#include "treeTestForm.h"

namespace {

using namespace treeEditKey;

struct menu {
    menu() {
        cfg.addAllConfigItems();
        cfg.attachLink(std::make_unique<recordingLink>());
        form.TreeEditInit(&cfg, cuMenuTable, &log, 3, 1, 0, 20, nullptr, 0, 2, cuPanelSettingsTable);
    }
    ErrTrcLog log;
    videvi_config cfg;
    treeTestForm form;
};

// The keys lead from the root to the place; there the two keys alternate (the same key
// twice when they are equal).
void keyCost(benchmark::State& state, std::vector<int32_t> path, int32_t first, int32_t second) {
    menu m;
    m.form.keys(path);
    int32_t key = first;
    for (auto _ : state) {
        benchmark::DoNotOptimize(m.form.processKey(key));
        m.form.updateDisplay();
        key = key == first ? second : first;
    }
}
// Over the settings list.
BENCHMARK_CAPTURE(keyCost, list, {right}, down, up);
// Between the data items of the station information, in the value view.
BENCHMARK_CAPTURE(keyCost, valueView, {right, down, down, down, down, down, down, down, right, right}, down, up);
// Stepping the character under the cursor of the system name.
BENCHMARK_CAPTURE(keyCost, characterEntry, {right, right, right, selectKey}, up, up);

}  // namespace

BENCHMARK_MAIN();
