// The start-up scan of a full configuration area (1.25 MiB, a record of a configuration
// text in each of its 20 blocks), on its own and with the read of the area through the
// card object from a simulated flash chip.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "config/flashArea.h"
#include "config/qmFlashManager.h"
#include "hardware/exporterPciInterface.h"
#include "hardware/sim/simSerialEngine.h"
#include "hardware/sim/spiNorFlash.h"

namespace {

constexpr uint32_t areaAddress = 0xC0000;
constexpr uint32_t areaLength = 0x140000;
constexpr uint32_t block = 0x10000;
constexpr int recordsInArea = 20;
constexpr size_t recordText = 5650;  // the exporter's primary file in mode 1

traceLevel quiet{-2};

flashAreaSettings configArea() { return {"Config Area", 'C', areaAddress, areaLength, block, 1, 0, 0, 88}; }

// The area as the flash holds it after 20 records, written one after the other.
std::vector<uint8_t> fullAreaImage() {
    std::vector<uint8_t> image(areaLength, 0xFF);
    flashArea writer(configArea(), &quiet);
    uint32_t address = 0;
    uint32_t length = 0;
    writer.scanAreaData(writer.startAreaRead(&address, &length), areaLength);
    for (int k = 0; k < recordsInArea; ++k) {
        const std::string text(recordText, static_cast<char>('a' + k));
        writer.queueRecord(text.data(), static_cast<uint32_t>(text.size()), nullptr, false, nullptr);
        const uint8_t* record = writer.nextWriteRecord(&address, &length);
        std::memcpy(image.data() + (address - areaAddress), record, length);
        writer.flashReadBackComplete(record);
    }
    return image;
}

void scanFullArea(benchmark::State& state) {
    const std::vector<uint8_t> image = fullAreaImage();
    for (auto _ : state) {
        flashArea area(configArea(), &quiet);
        uint32_t address = 0;
        uint32_t length = 0;
        uint8_t* buffer = area.startAreaRead(&address, &length);
        std::memcpy(buffer, image.data(), length);
        benchmark::DoNotOptimize(area.scanAreaData(buffer, length));
        if (area.seqNum() != recordsInArea) state.SkipWithError("records missed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * areaLength);
}
BENCHMARK(scanFullArea)->Unit(benchmark::kMicrosecond);

// The start-up of the flash manager: 1287 reads of 1019 bytes through the card object,
// then the scan.
void startupReadAndScan(benchmark::State& state) {
    spiNorFlash chip;
    chip.preload(areaAddress, fullAreaImage());
    simSerialEngine engine(chip);
    exporterPciInterface card(&engine);
    card.initializeSerialFlash();
    int64_t calls = 0;
    for (auto _ : state) {
        qmFlashManager manager;
        manager.qmFlashMgrInit(0, 0, 88, &card, &quiet, nullptr);
        int index = -1;
        manager.addFlashArea(&index, "Config Area", 'C', 2, areaAddress, areaLength, block, 1, 1);
        while (!manager.initDone()) {
            manager.flashService();
            ++calls;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * areaLength);
    state.counters["serviceCalls"] = benchmark::Counter(static_cast<double>(calls) / state.iterations());
}
BENCHMARK(startupReadAndScan)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
