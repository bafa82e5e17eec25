// Writing and reading the exporter's primary configuration file (288 items, about 22 KB):
// building its text, the safe write (temporary file, fsync, rename; "sync" not run), the
// read, and parsing the text alone.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "config/videvi_config.h"
#include "osAbstraction/systemActions.h"

namespace {

// The machine's sync is outside what is measured.
class noMachine final : public systemActions {
public:
    int runCommand(const std::vector<std::string>&) override { return 0; }
};

// A master configuration at its defaults in a directory of its own.
struct primaryFile {
    primaryFile() {
        char pattern[] = "/tmp/qmbench.XXXXXX";
        dir = mkdtemp(pattern);
        if (chdir(dir.c_str()) != 0) std::abort();
        setSystemActions(&machine);
        cfg.activateItemsAll(&level, nullptr, generic_cfg::masterMode, "qmMn.x", nullptr, 0);
        text.resize(cfgContext::bigBuffSize);
        length = cfg.registry().getFile(cfg.primaryFileIndex())->formatValues(3, text.data(), cfgContext::bigBuffSize);
    }
    ~primaryFile() {
        setSystemActions(nullptr);
        std::filesystem::remove_all(dir);
    }

    std::string dir;
    noMachine machine;
    traceLevel level{0};
    videvi_config cfg;
    std::vector<char> text;
    int length = 0;
};

primaryFile& fixture() {
    static primaryFile file;
    return file;
}

void formatPrimaryText(benchmark::State& state) {
    primaryFile& f = fixture();
    const cfgFile* file = f.cfg.registry().getFile(f.cfg.primaryFileIndex());
    for (auto _ : state) benchmark::DoNotOptimize(file->formatValues(3, f.cfg.context().bigBuffer(), cfgContext::bigBuffSize));
    state.SetBytesProcessed(state.iterations() * f.length);
}
BENCHMARK(formatPrimaryText);

void writePrimaryFile(benchmark::State& state) {
    primaryFile& f = fixture();
    for (auto _ : state) benchmark::DoNotOptimize(f.cfg.writeFileByIndex(f.cfg.primaryFileIndex()));
    state.SetBytesProcessed(state.iterations() * f.length);
}
BENCHMARK(writePrimaryFile)->Unit(benchmark::kMicrosecond);

void parsePrimaryText(benchmark::State& state) {
    primaryFile& f = fixture();
    for (auto _ : state) f.cfg.parseConfigText(f.text.data(), f.length);
    state.SetBytesProcessed(state.iterations() * f.length);
}
BENCHMARK(parsePrimaryText)->Unit(benchmark::kMicrosecond);

void readPrimaryFile(benchmark::State& state) {
    primaryFile& f = fixture();
    f.cfg.writeFileByIndex(f.cfg.primaryFileIndex());
    for (auto _ : state) benchmark::DoNotOptimize(f.cfg.readFileByIndex(f.cfg.primaryFileIndex()));
    state.SetBytesProcessed(state.iterations() * f.length);
}
BENCHMARK(readPrimaryFile)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
