// qmCU's cost while it waits: the control unit's terminal menu on a pseudo-terminal,
// subscribed to a configuration master in this program, with the shared status memory
// written once a second as qmMn does; after a settling time its processor share and
// resident memory are read from /proc. Creates queues and the shared status memory: run it
// through scripts/sandbox.
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "config/cfgQueueLink.h"
#include "config/videvi_config.h"
#include "services/qmSharedMem.h"

namespace {

using steady = std::chrono::steady_clock;

// User and system time of the process, in clock ticks.
long processTicks(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The second field is the program name in parentheses, which may itself hold spaces or
    // brackets, so parsing starts two characters after the last closing one.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string skip;
    // Skips fields 3 to 13 of the line; the next two, 14 and 15, are user and system time.
    for (int i = 0; i < 11; ++i) fields >> skip;
    long user = 0, system = 0;
    fields >> user >> system;
    return user + system;
}

// Returns the first line that starts with the key, or the key with a question mark if there is
// none.
std::string statusLine(pid_t pid, const char* key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key, 0) == 0) return line;
    return std::string(key) + " ?";
}

}  // namespace

int main() {
    if (!std::getenv("QM_SANDBOX_INNER")) {
        std::fprintf(stderr, "This benchmark creates message queues and shared memory: run it through scripts/sandbox.\n");
        return 1;
    }
    char pattern[] = "/mnt/qmbenchXXXXXX";
    // mkdtemp replaces the X characters in place, so the array holds the real path from here on.
    if (!mkdtemp(pattern)) return 1;
    const std::string dir = pattern;
    std::filesystem::copy_file(QM_CU_PROGRAM, dir + "/qmCU.x");
    if (chdir(pattern) != 0) return 1;

    ErrTrcLog log;
    traceLevel level{-1};
    errTrcSetName(&log, (dir + "/qmMn.x").c_str());
    sharedStatusMem shm;
    if (shm.initSharedMem(&log, true) != 0) return 1;
    // The shared memory, the link opener and the master are set up in this order before the fork,
    // so the child finds them in place when it starts.
    setCfgLinkOpener(openCfgQueueLink);
    videvi_config master;
    if (master.activateItemsAll(&level, &log, generic_cfg::masterMode, "qmMn.x", nullptr, -1) != 0) return 1;

    int terminal = -1;
    winsize size{24, 80, 0, 0};
    const pid_t unit = forkpty(&terminal, nullptr, nullptr, &size);
    if (unit == 0) {
        setenv("TERM", "xterm", 1);
        execl("./qmCU.x", "./qmCU.x", "-mc", "4", "20", nullptr);
        // Reached only if execl fails. _exit leaves without running the exit handlers the child
        // inherited from the parent.
        _exit(121);
    }
    // One loop plays both partners of the unit: it serves the master and empties the terminal.
    const auto serve = [&](std::chrono::seconds period) {
        const auto end = steady::now() + period;
        auto nextRecord = steady::now();
        char drain[4096];
        while (steady::now() < end) {
            master.serviceCfg(0, 0.0f);
            // Unread output would fill the terminal's buffer and block the unit, which would then
            // look idle. The loop ends only because the descriptor is made non-blocking before the
            // first call.
            while (read(terminal, drain, sizeof drain) > 0) {
            }
            if (steady::now() >= nextRecord) {
                uint8_t* slot = nullptr;
                if (shm.shmNextWriteSlot(7, &slot) == 0) {
                    // Ten bytes are the nine characters and the closing zero.
                    std::memcpy(slot, "System OK", 10);
                    shm.shmCommitWrite(7);
                }
                // Stepping from the planned time and not from the current one keeps late rounds
                // from adding up to a drift.
                nextRecord += std::chrono::seconds(1);
            }
            usleep(2000);
        }
    };
    fcntl(terminal, F_SETFL, O_NONBLOCK);
    // Start-up work falls into these five seconds, before the first tick reading.
    serve(std::chrono::seconds(5));
    const long ticksBefore = processTicks(unit);
    const auto measuredFrom = steady::now();
    serve(std::chrono::seconds(20));
    const long ticks = processTicks(unit) - ticksBefore;
    const double seconds = std::chrono::duration<double>(steady::now() - measuredFrom).count();
    // With 100 ticks a second, 10 ticks over 20 s are 0.1 s of processor time, or 0.5 %.
    std::printf("qmCU idle in the terminal menu over %.1f s: processor %.2f %% of one core\n", seconds,
                100.0 * static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK)) / seconds);
    // Read before the kill, since the memory lines are gone once the process has ended.
    std::printf("%s\n%s\n", statusLine(unit, "VmRSS").c_str(), statusLine(unit, "VmHWM").c_str());
    kill(unit, SIGTERM);
    waitpid(unit, nullptr, 0);
    close(terminal);
    std::filesystem::remove_all(dir);
    return 0;
}
