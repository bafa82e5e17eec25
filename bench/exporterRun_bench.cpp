// qmMn (the product program) streaming MP1 in real time to the test exciter on loopback,
// on the simulated card, watched from outside: once every report interval its CPU share
// of one core and its resident memory, and the release lateness of the timing messages as
// the exciter sees them, in samples of the card's digital capture counter (p50, p99,
// maximum): at the kernel's receive stamp of each datagram, and again (p99, maximum,
// "thread") as the exciter's receiving thread takes it, its own wake-up included. The
// counter at each arrival comes from the card model's count, asked once a second over
// its control socket and carried forward at 44100 samples a second from the
// reading with the shortest round trip; half that round trip bounds the error of every
// lateness (printed as "ask us"); its heap allocations a second, counted by a preloaded
// library; at the end its CPU by thread name, the card model's capture losses and play
// underruns, and its error log's lines by kind (digits folded).
// Run inside the sandbox: scripts/sandbox build/release/bench/exporterRun_bench [seconds]
// [report interval] [program] [service mode] (defaults 60, 10, the qmMn.x of this tree
// and 1; 3600 and 300 for the hour; another program to compare builds side by side; the
// mode as PrmryCarrierCfg takes it: 1 FM MP1-MP3, 2 MP5, 3 MP6, 4 AM MA1, 5 AM MA3).
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "cardCounter.h"
#include "exporterRig.h"
#include "osAbstraction/uniqueFd.h"
#include "services/clock.h"
#include "services/nameTables.h"
#include "testExciter.h"
#include "workingDir.h"

namespace {

constexpr uint32_t timingMsg = 12;
constexpr double sampleRate = 44100.0;
constexpr uint32_t counterMask = 0xFFFFFF;

// The card model's digital capture counter at one instant, and the round trip of asking.
struct counterReading {
    bool ok = false;
    int64_t atUs = 0;
    uint32_t count = 0;
    int64_t roundTripUs = 0;
};

// One connection to the card model's control socket, kept for the whole run: asking over
// it costs a round trip of the socket alone, not the start of a client program, so the
// midpoint of the ask pins the counter down to a few samples.
class counterAsker {
public:
    // The card's capture losses and play underruns so far; false when the model did not say.
    bool losses(cardLosses& counted) {
        if (!connection_.valid()) connection_ = cardControlConnect(runDir + "/cardsim.sock");
        std::string reply;
        return connection_.valid() && cardCountersReply(connection_.get(), reply, replyTimeoutMs) &&
               cardLossesFrom(reply, counted);
    }

    counterReading ask() {
        counterReading r;
        if (!connection_.valid()) connection_ = cardControlConnect(runDir + "/cardsim.sock");
        if (!connection_.valid()) return r;
        const int64_t before = monotonicUs();
        if (!cardDigitalCounter(connection_.get(), r.count, replyTimeoutMs)) {
            connection_.reset();
            return r;
        }
        const int64_t after = monotonicUs();
        r.ok = true;
        r.atUs = (before + after) / 2;
        r.roundTripUs = after - before;
        return r;
    }

private:
    static constexpr int replyTimeoutMs = 2000;

    uniqueFd connection_;
};

// utime + stime in clock ticks, and VmRSS in kB.
struct processUse {
    long long ticks = 0;
    long rssKb = 0;
};

processUse useOf(pid_t pid) {
    processUse u;
    const std::string stat = fileText("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    if (close != std::string::npos) {
        unsigned long utime = 0, stime = 0;
        // Fields after the name: state, then 10 more before utime and stime.
        sscanf(stat.c_str() + close + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime);
        u.ticks = static_cast<long long>(utime + stime);
    }
    const std::string status = fileText("/proc/" + std::to_string(pid) + "/status");
    const size_t rss = status.find("VmRSS:");
    if (rss != std::string::npos) u.rssKb = atol(status.c_str() + rss + 6);
    return u;
}

// CPU ticks of every thread of the process, summed by thread name.
std::map<std::string, long long> ticksByThread(pid_t pid) {
    std::map<std::string, long long> ticks;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(tasks.c_str());
    if (!dir) return ticks;
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        const std::string stat = fileText(tasks + "/" + entry->d_name + "/stat");
        const size_t open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        unsigned long utime = 0, stime = 0;
        sscanf(stat.c_str() + close + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime);
        ticks[stat.substr(open + 1, close - open - 1)] += static_cast<long long>(utime + stime);
    }
    closedir(dir);
    return ticks;
}

// Resident kB by kind of mapping: the heap's main arena, other anonymous memory (thread
// arenas, large blocks, the simulated kit's DMA pages, stacks), the program, the shared
// libraries and other files (shared memory among them).
std::map<std::string, long> residentByKind(pid_t pid) {
    std::map<std::string, long> kinds;
    std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
    std::string line, kind;
    while (std::getline(smaps, line)) {
        if (line.rfind("Rss:", 0) == 0) {
            kinds[kind] += atol(line.c_str() + 4);
            continue;
        }
        const size_t dash = line.find('-');
        if (dash == std::string::npos || dash == 0 || !isxdigit(static_cast<unsigned char>(line[0])) ||
            line.find(' ') < dash)
            continue;
        size_t name = 0;  // the sixth field, when there is one
        for (int field = 0; field < 5 && name != std::string::npos; ++field) {
            name = line.find(' ', name);
            if (name != std::string::npos) name = line.find_first_not_of(' ', name);
        }
        const std::string path = name == std::string::npos ? "" : line.substr(name);
        kind = path.empty() || path.rfind("[anon", 0) == 0 ? "anonymous"
               : path == "[heap]"                         ? "heap (main arena)"
               : path.rfind("[stack", 0) == 0             ? "anonymous"
               : path.find("qmMn") != std::string::npos   ? "program"
               : path.find(".so") != std::string::npos    ? "libraries"
               : path[0] == '['                           ? "kernel"
                                                          : "other files";
    }
    return kinds;
}

// The error log's lines counted by their text with the digits folded to '#'.
std::map<std::string, int> linesByKind(const std::string& log) {
    std::map<std::string, int> kinds;
    size_t start = 0;
    while (start < log.size()) {
        size_t end = log.find('\n', start);
        if (end == std::string::npos) end = log.size();
        std::string kind = log.substr(start, end - start);
        for (char& c : kind)
            if (isdigit(static_cast<unsigned char>(c))) c = '#';
        if (!kind.empty()) ++kinds[kind];
        start = end + 1;
    }
    return kinds;
}

// The allocation counter that the preloaded library in qmMn increments, mapped here too.
class heapCounter {
public:
    heapCounter() {
        const uniqueFd fd(open(path().c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        if (!fd.valid() || ftruncate(fd.get(), sizeof(uint64_t)) != 0) return;
        void* map = mmap(nullptr, sizeof(uint64_t), PROT_READ, MAP_SHARED, fd.get(), 0);
        if (map != MAP_FAILED) count_ = static_cast<const volatile uint64_t*>(map);
    }
    ~heapCounter() {
        if (count_) munmap(const_cast<uint64_t*>(count_), sizeof(uint64_t));
    }
    heapCounter(const heapCounter&) = delete;
    heapCounter& operator=(const heapCounter&) = delete;
    static std::string path() { return runDir + "/heapCount"; }
    uint64_t count() const { return count_ ? *count_ : 0; }

private:
    const volatile uint64_t* count_ = nullptr;
};

// The counter at a monotonic instant, carried from the reading at the nominal rate, less
// the target of the timing message.
int64_t latenessAt(const counterReading& reading, int64_t atUs, uint16_t clSeq) {
    const double since = static_cast<double>(atUs - reading.atUs) * sampleRate / 1e6;
    const auto counter =
        static_cast<uint32_t>(static_cast<int64_t>(reading.count) + static_cast<int64_t>(since)) & counterMask;
    return counterDiff24(counter, timingReleaseTarget(clSeq));
}

int64_t percentile(std::vector<int64_t> values, double p) {
    if (values.empty()) return 0;
    const size_t k = std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size())));
    std::nth_element(values.begin(), values.begin() + static_cast<long>(k), values.end());
    return values[k];
}

}  // namespace

int main(int argc, char** argv) {
    if (!getenv("QM_SANDBOX_INNER")) {
        fprintf(stderr, "This benchmark runs qmMn under /mnt/run: run it through scripts/sandbox.\n");
        return 1;
    }
    const int seconds = argc > 1 ? atoi(argv[1]) : 60;
    const int interval = argc > 2 ? atoi(argv[2]) : 10;
    auto exciter = testExciter::udp("127.0.0.1", 9000);
    if (!exciter) return 1;
    const std::string program = argc > 3 ? argv[3] : QM_PRODUCT_QMMN;
    const int mode = argc > 4 ? atoi(argv[4]) : 1;
    exporterRun run("control.socket = cardsim.sock\n", program);
    std::ofstream(runDir + "/qmPrimeConfig.cfg", std::ios::app) << "PrmryCarrierCfg: " << mode << "\n";
    heapCounter heap;
    setenv("QM_HEAP_COUNT_FILE", heapCounter::path().c_str(), 1);
    setenv("LD_PRELOAD", QM_HEAP_COUNT_LIB, 1);
    run.start({"-fg"});
    unsetenv("LD_PRELOAD");
    if (!run.inLoop()) {
        fprintf(stderr, "qmMn did not start:\n%s\n", run.err().c_str());
        return 1;
    }
    const long ticksPerSecond = sysconf(_SC_CLK_TCK);
    printf("%8s %8s %9s %9s %9s %9s %10s %10s %8s %10s %10s\n", "seconds", "cpu %", "rss kB", "late p50", "late p99",
           "late max", "thread p99", "thread max", "blocks", "ask us", "allocs/s");
    processUse last = useOf(run.pid());
    const std::map<std::string, long long> threadsAtStart = ticksByThread(run.pid());
    std::map<std::string, long long> threadsAtEnd = threadsAtStart;
    const int64_t startUs = monotonicUs();
    uint64_t lastAllocations = heap.count();
    int64_t lastUs = monotonicUs();
    std::vector<int64_t> lateness, threadLateness;
    counterReading reading;
    counterAsker asker;
    for (int elapsed = 1; elapsed <= seconds && run.running(); ++elapsed) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        // The model's counter follows the monotonic clock, so the reading with the
        // shortest round trip so far serves the whole run.
        const counterReading fresh = asker.ask();
        if (fresh.ok && (!reading.ok || fresh.roundTripUs < reading.roundTripUs)) reading = fresh;
        for (const exciterPacket& p : exciter->takePackets()) {
            if (p.clMsg != timingMsg || !reading.ok) continue;
            lateness.push_back(latenessAt(reading, p.kernelArrivalUs != 0 ? p.kernelArrivalUs : p.arrivalUs, p.clSeq));
            threadLateness.push_back(latenessAt(reading, p.arrivalUs, p.clSeq));
        }
        if (elapsed % interval != 0) continue;
        const processUse use = useOf(run.pid());
        const int64_t us = monotonicUs();
        const double cpu = 100.0 * static_cast<double>(use.ticks - last.ticks) / static_cast<double>(ticksPerSecond) /
                           (static_cast<double>(us - lastUs) / 1e6);
        const uint64_t allocations = heap.count();
        printf("%8d %8.2f %9ld %9lld %9lld %9lld %10lld %10lld %8zu %10lld %10.0f\n", elapsed, cpu, use.rssKb,
               static_cast<long long>(percentile(lateness, 0.5)), static_cast<long long>(percentile(lateness, 0.99)),
               static_cast<long long>(percentile(lateness, 1.0)),
               static_cast<long long>(percentile(threadLateness, 0.99)),
               static_cast<long long>(percentile(threadLateness, 1.0)), lateness.size(),
               static_cast<long long>(reading.roundTripUs),
               static_cast<double>(allocations - lastAllocations) / (static_cast<double>(us - lastUs) / 1e6));
        fflush(stdout);
        threadsAtEnd = ticksByThread(run.pid());
        lastAllocations = allocations;
        last = use;
        lastUs = us;
        lateness.clear();
        threadLateness.clear();
    }
    const double runSeconds = static_cast<double>(monotonicUs() - startUs) / 1e6;
    printf("CPU %% of one core by thread over the run:\n");
    for (const auto& [name, ticks] : threadsAtEnd) {
        const auto before = threadsAtStart.find(name);
        const long long used = ticks - (before == threadsAtStart.end() ? 0 : before->second);
        if (used > 0)
            printf("  %-16s %6.2f\n", name.c_str(),
                   100.0 * static_cast<double>(used) / static_cast<double>(ticksPerSecond) / runSeconds);
    }
    printf("resident kB by kind at the end:\n");
    for (const auto& [kind, kb] : residentByKind(run.pid())) printf("  %-18s %8ld\n", kind.c_str(), kb);
    cardLosses losses;
    if (asker.losses(losses))
        printf("card capture losses %llu/%llu, play underruns %llu/%llu (analog/digital)\n", losses.captureLosses[0],
               losses.captureLosses[1], losses.playUnderruns[0], losses.playUnderruns[1]);
    const int64_t stopUs = monotonicUs();
    run.signal(SIGTERM);
    const int status = run.exitStatus();
    const int64_t endedUs = monotonicUs();
    int64_t lastArrivalUs = stopUs;
    for (const exciterPacket& p : exciter->takePackets()) lastArrivalUs = std::max(lastArrivalUs, p.arrivalUs);
    printf("qmMn ended with status %d, %.1f s after SIGTERM; the exciter's last packet %.1f s after it\n", status,
           static_cast<double>(endedUs - stopUs) / 1e6, static_cast<double>(lastArrivalUs - stopUs) / 1e6);
    printf("error log lines by kind:\n");
    for (const auto& [kind, lines] : linesByKind(run.err())) printf("  %6d  %.150s\n", lines, kind.c_str());
    return status == 0 ? 0 : 1;
}
