// The whole core for a simulated hour (38760 blocks) in every service mode, driven as the
// soak test drives it: digital (and analog) audio every strobe, an importer answering
// every indication, the station's status asked now and then. Prints per mode the seconds
// spent in eexpx_process for the first ten minutes (6460 blocks) and for the hour, the
// simulated blocks per second, the heap blocks held afterwards and the allocations per
// block (0 once the instance is created), and whether the pools' high-water marks moved
// after the first ten minutes. Every call must succeed and no output may hold an error
// message.
#include <cstdio>
#include <string>
#include <vector>

#include "radioCore/bufferPool.h"
#include "coreSoak.h"
#include "heapCounting.h"

namespace {

constexpr uint32_t tenMinutes = 6460;
constexpr uint32_t hour = 38760;
constexpr double blockSeconds = 4096.0 / 44100.0;
constexpr uint32_t statusEvery = 128;

bool errorIn(const std::vector<coreMsg>& out) {
    for (const coreMsg& m : out) {
        if (m.msgId == EEXPX_CORE_MSG_ERROR_ID) return true;
    }
    return false;
}

bool runMode(const soakMode& mode) {
    coreSoak soak(mode);
    const std::string started = soak.start();
    if (!started.empty()) {
        printf("%-5s %s\n", mode.name, started.c_str());
        return false;
    }
    double tenMinuteSeconds = 0;
    std::vector<uint32_t> settled;
    for (uint32_t n = 0; n < 2 * hour; ++n) {
        if (soak.strobe() != 1 || errorIn(soak.messages())) {
            printf("%-5s strobe %u failed\n", mode.name, n);
            return false;
        }
        if (n % statusEvery == statusEvery / 2 && (soak.status(n / statusEvery) != 1 || errorIn(soak.messages()))) {
            printf("%-5s status command %u failed\n", mode.name, n / statusEvery);
            return false;
        }
        if (n + 1 == 2 * tenMinutes) {
            tenMinuteSeconds = soak.coreSeconds();
            settled.assign(soak.poolPeaks(), soak.poolPeaks() + BP_NUM_POOLS);
        }
    }
    const bool hwmStill = std::vector<uint32_t>(soak.poolPeaks(), soak.poolPeaks() + BP_NUM_POOLS) == settled;
    // Read before CLOSE, which gives the pools back and so shrinks the heap.
    const int64_t growth = soak.heapGrowth();
    const double seconds = soak.coreSeconds();
    printf("%-5s %9.3f %9.3f %12.0f %10.0f %8lld %9.2f %s%s\n", mode.name, tenMinuteSeconds, seconds, hour / seconds,
           hour * blockSeconds / seconds, static_cast<long long>(growth),
           static_cast<double>(soak.heapAllocationsMade()) / hour, hwmStill ? "still" : "MOVED",
           soak.wellFormed() ? "" : " (malformed output)");
    return soak.close() == 1 && hwmStill && growth == 0 && soak.wellFormed();
}

}  // namespace

int main() {
    printf("simulated hour: %u blocks (%.0f s of audio); ten minutes: %u blocks\n", hour, hour * blockSeconds, tenMinutes);
    printf("%-5s %9s %9s %12s %10s %8s %9s %s\n", "mode", "10min s", "hour s", "blocks/s", "x realtime", "heap+",
           "allocs/bl", "hwm");
    bool ok = true;
    for (const soakMode& mode : soakModes) ok = runMode(mode) && ok;
    return ok ? 0 : 1;
}
