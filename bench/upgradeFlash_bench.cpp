// The maintenance tool's "-p" (a 300,000-byte image on a blank flash) and "-d" (the
// configuration area of a 4 MB flash) on the simulated card: the flash operations each
// takes, the time the chip's busy periods add up to, and the processor time.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "fakeClock.h"
#include "hardware/exporterPciInterface.h"
#include "hardware/interfaceBoard.h"
#include "hardware/sim/simInterfaceBoardPeer.h"
#include "hardware/sim/simPciKit.h"
#include "osAbstraction/systemActions.h"
#include "qmUpgrade/upgradeTool.h"

namespace {

// The tool's commands are not run here.
class noCommands final : public systemActions {
public:
    // Both overrides report status 0 without starting anything, so the tool carries on as it would
    // after a command that exited normally.
    int runCommand(const std::vector<std::string>&) override { return 0; }
    int runCommandWith(const std::vector<std::string>&, const commandSetup&) override { return 0; }
};

// Each call builds its own clock, card and board, so nothing written to flash by one measurement
// is there for the next: the image programmed by "-p" is absent when "--verify_only" runs.
void measure(const char* what, const std::vector<std::string>& words) {
    fakeClock clock;
    simCardConfig config;
    config.flash.eraseBusyUs = 400000;  // the busy times of a real part
    config.flash.programBusyUs = 700;
    simCard model(config);
    simPciKit kit({&model});
    simInterfaceBoardPeer peer(model);
    model.startRealTime();
    interfaceBoard board;
    // The factory holds the kit by reference, so the kit has to be declared before the tool and
    // outlive it.
    upgradeTool tool(board, [&kit] { return std::make_unique<exporterPciInterface>(kit); });

    std::vector<const char*> argv{"qmUpgrade.x"};
    for (const std::string& w : words) argv.push_back(w.c_str());
    const int64_t simulatedStart = clock.nowUs();
    const auto cpuStart = std::chrono::steady_clock::now();
    // The tool's own output would swamp the figures. Standard output is not restored afterwards,
    // which is why the result line goes to standard error.
    std::FILE* quiet = std::freopen("/dev/null", "w", stdout);
    const int status = tool.run(static_cast<int>(argv.size()), argv.data());
    std::fflush(stdout);
    (void)quiet;
    const double cpuMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - cpuStart).count();
    const spiNorFlashCounters c = model.flash().counters();
    // The simulated clock counts microseconds, so an advance of 2,500,000 prints as 2.50 s; the
    // processor figure comes from the host's steady clock instead.
    std::fprintf(stderr,
                 "%-28s status %3d  flash: %7llu transfers %5llu erases %6llu page programs %7llu status reads "
                 "%6llu reads (%llu bytes)  chip time %6.2f s  processor %7.1f ms\n",
                 what, status, static_cast<unsigned long long>(c.transfers), static_cast<unsigned long long>(c.erases),
                 static_cast<unsigned long long>(c.programs), static_cast<unsigned long long>(c.statusReads),
                 static_cast<unsigned long long>(c.reads), static_cast<unsigned long long>(c.bytesRead),
                 static_cast<double>(clock.nowUs() - simulatedStart) / 1e6, cpuMs);
    model.stopRealTime();
}

}  // namespace

int main() {
    // Installed by pointer before the first measurement, and it has to stay alive until the
    // pointer is cleared below.
    noCommands machineStandIn;
    setSystemActions(&machineStandIn);
    const std::string image = "/tmp/upgradeFlash_bench.bit";
    std::vector<char> bytes(300000);
    // The fixed seed gives the same image on every run, so the figures of two runs can be
    // compared.
    std::mt19937 random(1);
    for (char& b : bytes) b = static_cast<char>(random());
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the tool opens it.
    std::ofstream(image, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));

    measure("-p 300000 bytes, blank", {"-p", image});
    measure("-d 4 MB flash", {"-d"});
    measure("--verify_only (differs)", {"--verify_only", image});
    std::remove(image.c_str());
    setSystemActions(nullptr);
    return 0;
}
