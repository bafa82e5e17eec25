// The cost of one key in the menu editor over the control unit's real tables: the key
// itself (processKey) and the redraw of the lines (updateDisplay), in the list, the value
// view and the character entry.
#include <benchmark/benchmark.h>

#include <memory>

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

// Up and down in turn over the settings list.
void listKey(benchmark::State& state) {
    menu m;
    m.form.keys({right});
    int32_t key = down;
    for (auto _ : state) {
        benchmark::DoNotOptimize(m.form.processKey(key));
        m.form.updateDisplay();
        key = key == down ? up : down;
    }
}
BENCHMARK(listKey);

// Between the data items of the station information, in the value view.
void valueViewKey(benchmark::State& state) {
    menu m;
    m.form.keys({right, down, down, down, down, down, down, down, right, right});
    int32_t key = down;
    for (auto _ : state) {
        benchmark::DoNotOptimize(m.form.processKey(key));
        m.form.updateDisplay();
        key = key == down ? up : down;
    }
}
BENCHMARK(valueViewKey);

// Stepping the character under the cursor of the system name.
void entryKey(benchmark::State& state) {
    menu m;
    m.form.keys({right, right, right, selectKey});
    for (auto _ : state) {
        benchmark::DoNotOptimize(m.form.processKey(up));
        m.form.updateDisplay();
    }
}
BENCHMARK(entryKey);

}  // namespace

BENCHMARK_MAIN();
