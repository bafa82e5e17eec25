// qmMn (the product program) streaming in real time to the test exciter on loopback, on the
// simulated card, watched from outside. Given several programs (this tree's qmMn.x, another
// build, a faulty copy), it runs each in turn in every round, for the same time, from a fresh
// run directory, on the processors it was itself given (`taskset` before scripts/sandbox
// holds them all there), so that their figures stand side by side.
// Once every report interval, a row for the running program: its CPU share of one core; the
// busy share of those processors, by everything on them (qmMn, this benchmark, neighbours);
// its resident memory; the release lateness of the timing messages as the exciter sees them,
// in samples of the card's digital capture counter (the counter at the arrival less the
// message's release target; p50, p99 and maximum of the interval's releases, the p99 of a
// hundred or fewer being their maximum): at the kernel's receive stamp of each datagram, and
// again (p99, maximum, "thread") as the exciter's receiving thread takes it, its own wake-up
// included; the releases ("blocks"). The counter at each arrival comes from the card model's
// count, asked once a second over its control socket and carried forward at 44100 samples a
// second from the reading with the shortest round trip; half that round trip bounds the
// error of every lateness (printed as "ask us"). Once qmMn stops or restarts the capture (a
// run starved for seconds), the counter no longer places the blocks, and the run's later
// releases are not counted (its end says from when). And its heap allocations a second,
// counted by a preloaded library.
// At the end, for each program over all its runs: the lateness of every release, its CPU by
// thread name, the card model's capture losses and play underruns, how each run ended, its
// resident memory by kind at the end of its last run and its error log's lines by kind
// (numbers folded); last, one line a program, side by side, with its runs whose capture
// stopped or started again ("restarts").
// Run inside the sandbox:
//   [taskset -c 2,3] scripts/sandbox build/release/bench/exporterRun_bench [-s seconds]
//       [-i report interval] [-r rounds] [-M service mode] [program ...]
// Defaults: 60 s a run, a row every 10 s, one round, mode 1, the qmMn.x of this tree (-s 3600
// -i 300 for the hour); the mode as PrmryCarrierCfg takes it: 1 FM MP1-MP3, 2 MP5, 3 MP6,
// 4 AM MA1, 5 AM MA3. Copies of qmMn with a fault of its own are built beside it
// (bench/qmMn_linkThreadSleeps, bench/qmMn_mainThreadSleeps) to run against the clean build.
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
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
    uint64_t captureStarts = 0;  // the counter starts again with each
    bool counting = false;       // false while the capture is off and the counter stands still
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
        cardCounterReading read;
        if (!cardDigitalCounter(connection_.get(), read, replyTimeoutMs)) {
            connection_.reset();
            return r;
        }
        const int64_t after = monotonicUs();
        r.ok = true;
        r.atUs = (before + after) / 2;
        r.count = read.counter;
        r.roundTripUs = after - before;
        r.captureStarts = read.captureStarts;
        r.counting = read.stillFor == 0;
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

// The processors this benchmark may run on, which every qmMn it starts inherits.
std::vector<int> allowedProcessors() {
    std::vector<int> processors;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return processors;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &set)) processors.push_back(cpu);
    return processors;
}

// Busy and all clock ticks of the processors so far, whatever ran on them.
struct processorTicks {
    long long busy = 0;
    long long all = 0;
};

processorTicks ticksOf(const std::vector<int>& processors) {
    processorTicks sum;
    std::istringstream stat(fileText("/proc/stat"));
    std::string line;
    while (std::getline(stat, line)) {
        int cpu = -1;
        long long user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0, steal = 0;
        if (sscanf(line.c_str(), "cpu%d %lld %lld %lld %lld %lld %lld %lld %lld", &cpu, &user, &nice, &system, &idle,
                   &iowait, &irq, &softirq, &steal) != 9 ||
            std::find(processors.begin(), processors.end(), cpu) == processors.end())
            continue;
        const long long all = user + nice + system + idle + iowait + irq + softirq + steal;
        sum.all += all;
        sum.busy += all - idle - iowait;
    }
    return sum;
}

double busyPercent(const processorTicks& from, const processorTicks& to) {
    const long long all = to.all - from.all;
    return all > 0 ? 100.0 * static_cast<double>(to.busy - from.busy) / static_cast<double>(all) : 0.0;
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

// A log line with each of its numbers folded to one '#': a run of decimal digits, and the
// whole of a word written in hexadecimal ("0x00a1f000", a counter "04b800"), so that lines
// that differ only in their figures (a process id among them) are one kind.
std::string kindOf(const std::string& line) {
    const auto alnum = [](char c) { return isalnum(static_cast<unsigned char>(c)) != 0; };
    std::string kind;
    for (size_t word = 0; word < line.size();) {
        if (!alnum(line[word])) {
            kind += line[word++];
            continue;
        }
        size_t end = word;
        while (end < line.size() && alnum(line[end])) ++end;
        const bool prefixed = end - word > 2 && line.compare(word, 2, "0x") == 0;
        bool hexadecimal = true, decimal = prefixed;
        for (size_t i = prefixed ? word + 2 : word; i < end; ++i) {
            const auto c = static_cast<unsigned char>(line[i]);
            hexadecimal = hexadecimal && isxdigit(c);
            decimal = decimal || isdigit(c);
        }
        if (hexadecimal && decimal) {
            kind += '#';
        } else {
            bool inNumber = false;
            for (size_t i = word; i < end; ++i) {
                const bool digit = isdigit(static_cast<unsigned char>(line[i])) != 0;
                if (!digit) kind += line[i];
                else if (!inNumber) kind += '#';
                inNumber = digit;
            }
        }
        word = end;
    }
    return kind;
}

// Adds the error log's lines, counted by kind.
void countLinesByKind(const std::string& log, std::map<std::string, int>& kinds) {
    size_t start = 0;
    while (start < log.size()) {
        size_t end = log.find('\n', start);
        if (end == std::string::npos) end = log.size();
        if (end > start) ++kinds[kindOf(log.substr(start, end - start))];
        start = end + 1;
    }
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

long long percentile(std::vector<int64_t> values, double p) {
    if (values.empty()) return 0;
    const size_t k = std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size())));
    std::nth_element(values.begin(), values.begin() + static_cast<long>(k), values.end());
    return static_cast<long long>(values[k]);
}

struct benchOptions {
    int seconds = 60;   // of each run
    int interval = 10;  // seconds between rows
    int rounds = 1;
    int mode = 1;  // PrmryCarrierCfg
    std::vector<std::string> programs;
};

// A whole number from low to high, or false.
bool wholeNumber(const char* text, int low, int high, int& value) {
    char* end = nullptr;
    const long n = strtol(text, &end, 10);
    if (end == text || *end != '\0' || n < low || n > high) return false;
    value = static_cast<int>(n);
    return true;
}

bool parseOptions(int argc, char** argv, benchOptions& options) {
    for (int option; (option = getopt(argc, argv, "s:i:r:M:")) != -1;) {
        const bool ok = option == 's'   ? wholeNumber(optarg, 1, 1000000, options.seconds)
                        : option == 'i' ? wholeNumber(optarg, 1, 1000000, options.interval)
                        : option == 'r' ? wholeNumber(optarg, 1, 1000, options.rounds)
                        : option == 'M' ? wholeNumber(optarg, 1, 5, options.mode)
                                        : false;
        if (!ok) return false;
    }
    for (int i = optind; i < argc; ++i) {
        if (access(argv[i], X_OK) != 0) {
            fprintf(stderr, "%s: not a program that can be run\n", argv[i]);
            return false;
        }
        options.programs.push_back(argv[i]);
    }
    if (options.programs.empty()) options.programs.push_back(QM_PRODUCT_QMMN);
    return true;
}

// What one program showed over all its runs.
struct programFigures {
    std::string path;
    int runs = 0;
    double seconds = 0;  // its runs' report intervals, summed
    std::vector<int64_t> lateness, threadLateness;
    std::map<std::string, long long> threadTicks;
    processorTicks processorsFrom, processorsTo;  // summed over its runs
    cardLosses losses;
    int runsWithoutLosses = 0;  // runs whose card model did not tell its losses
    int restartedRuns = 0;      // runs whose capture stopped or started again
    std::vector<std::string> ends;
    std::map<std::string, long> residentAtLastEnd;
    std::map<std::string, int> logLines;
    bool allEndedClean = true;
};

void add(processorTicks& sum, const processorTicks& more) {
    sum.busy += more.busy;
    sum.all += more.all;
}

// One run of the program: its rows as it streams, then what it left at the end.
void runOnce(const benchOptions& options, int round, size_t number, const std::vector<int>& processors,
             programFigures& figures) {
    ++figures.runs;
    auto exciter = testExciter::udp("127.0.0.1", 9000);
    if (!exciter) {
        figures.ends.push_back("the test exciter could not take port 9000");
        figures.allEndedClean = false;
        return;
    }
    exporterRun run("control.socket = cardsim.sock\n", figures.path);
    std::ofstream(runDir + "/qmPrimeConfig.cfg", std::ios::app) << "PrmryCarrierCfg: " << options.mode << "\n";
    heapCounter heap;
    setenv("QM_HEAP_COUNT_FILE", heapCounter::path().c_str(), 1);
    setenv("LD_PRELOAD", QM_HEAP_COUNT_LIB, 1);
    run.start({"-fg"});
    unsetenv("LD_PRELOAD");
    if (!run.inLoop()) {
        figures.ends.push_back("did not start: " + run.err());
        figures.allEndedClean = false;
        return;
    }
    const long ticksPerSecond = sysconf(_SC_CLK_TCK);
    processUse last = useOf(run.pid());
    const std::map<std::string, long long> threadsAtStart = ticksByThread(run.pid());
    std::map<std::string, long long> threadsAtEnd = threadsAtStart;
    const processorTicks processorsAtStart = ticksOf(processors);
    processorTicks processorsLast = processorsAtStart;
    const int64_t startUs = monotonicUs();
    const auto started = std::chrono::steady_clock::now();
    uint64_t lastAllocations = heap.count();
    int64_t lastUs = startUs;
    std::vector<int64_t> lateness, threadLateness;
    counterReading reading;
    counterAsker asker;
    int restartedAt = 0;  // the second the capture was first seen stopped or started again
    for (int elapsed = 1; elapsed <= options.seconds && run.running(); ++elapsed) {
        std::this_thread::sleep_until(started + std::chrono::seconds(elapsed));
        // The model's counter follows the monotonic clock while the capture runs, so the
        // reading with the shortest round trip so far serves until qmMn stops or restarts
        // the capture; from then on, the counter no longer says where the blocks stand, and
        // the releases since the last reading and after are not counted.
        const counterReading fresh = asker.ask();
        if (fresh.ok && reading.ok && restartedAt == 0 &&
            (fresh.captureStarts != reading.captureStarts || !fresh.counting))
            restartedAt = elapsed;
        if (fresh.ok && fresh.counting && restartedAt == 0 && (!reading.ok || fresh.roundTripUs < reading.roundTripUs))
            reading = fresh;
        for (const exciterPacket& p : exciter->takePackets()) {
            if (p.clMsg != timingMsg || !reading.ok || restartedAt != 0) continue;
            lateness.push_back(latenessAt(reading, p.kernelArrivalUs != 0 ? p.kernelArrivalUs : p.arrivalUs, p.clSeq));
            threadLateness.push_back(latenessAt(reading, p.arrivalUs, p.clSeq));
        }
        if (elapsed % options.interval != 0) continue;
        const processUse use = useOf(run.pid());
        const processorTicks processorsNow = ticksOf(processors);
        const int64_t us = monotonicUs();
        const double intervalSeconds = static_cast<double>(us - lastUs) / 1e6;
        const double cpu =
            100.0 * static_cast<double>(use.ticks - last.ticks) / static_cast<double>(ticksPerSecond) / intervalSeconds;
        const uint64_t allocations = heap.count();
        printf("%5d %4zu %7d %6.2f %7.1f %8ld %8lld %8lld %8lld %10lld %10lld %6zu %6lld %8.0f\n", round, number,
               elapsed, cpu, busyPercent(processorsLast, processorsNow), use.rssKb, percentile(lateness, 0.5),
               percentile(lateness, 0.99), percentile(lateness, 1.0), percentile(threadLateness, 0.99),
               percentile(threadLateness, 1.0), lateness.size(), static_cast<long long>(reading.roundTripUs),
               static_cast<double>(allocations - lastAllocations) / intervalSeconds);
        fflush(stdout);
        threadsAtEnd = ticksByThread(run.pid());
        figures.seconds += intervalSeconds;
        figures.lateness.insert(figures.lateness.end(), lateness.begin(), lateness.end());
        figures.threadLateness.insert(figures.threadLateness.end(), threadLateness.begin(), threadLateness.end());
        lastAllocations = allocations;
        last = use;
        lastUs = us;
        processorsLast = processorsNow;
        lateness.clear();
        threadLateness.clear();
    }
    for (const auto& [name, ticks] : threadsAtEnd) {
        const auto before = threadsAtStart.find(name);
        figures.threadTicks[name] += ticks - (before == threadsAtStart.end() ? 0 : before->second);
    }
    add(figures.processorsFrom, processorsAtStart);
    add(figures.processorsTo, processorsLast);
    if (run.running()) figures.residentAtLastEnd = residentByKind(run.pid());
    cardLosses losses;
    if (asker.losses(losses)) {
        for (int input = 0; input < 2; ++input) {
            figures.losses.captureLosses[input] += losses.captureLosses[input];
            figures.losses.playUnderruns[input] += losses.playUnderruns[input];
        }
    } else {
        ++figures.runsWithoutLosses;
    }
    const int64_t stopUs = monotonicUs();
    run.signal(SIGTERM);
    const int status = run.exitStatus();
    const int64_t endedUs = monotonicUs();
    int64_t lastArrivalUs = stopUs;
    for (const exciterPacket& p : exciter->takePackets()) lastArrivalUs = std::max(lastArrivalUs, p.arrivalUs);
    char end[240];
    snprintf(end, sizeof end, "round %d: status %d, %.1f s after SIGTERM; the exciter's last packet %.1f s after it",
             round, status, static_cast<double>(endedUs - stopUs) / 1e6,
             static_cast<double>(lastArrivalUs - stopUs) / 1e6);
    figures.ends.push_back(end);
    if (restartedAt != 0) {
        ++figures.restartedRuns;
        figures.ends.back() += "; the capture stopped or started again by " + std::to_string(restartedAt) +
                               " s: later releases not counted";
    }
    figures.allEndedClean = figures.allEndedClean && status == 0;
    countLinesByKind(run.err(), figures.logLines);
}

std::string processorList(const std::vector<int>& processors) {
    std::string list;
    for (int cpu : processors) list += (list.empty() ? "" : ",") + std::to_string(cpu);
    return list;
}

void printProgram(size_t number, const programFigures& f) {
    const long ticksPerSecond = sysconf(_SC_CLK_TCK);
    printf("\nprogram %zu (%s), %d runs, %.0f s:\n", number, f.path.c_str(), f.runs, f.seconds);
    printf("  %zu releases: late p50 %lld, p99 %lld, max %lld; thread p99 %lld, max %lld (samples)\n",
           f.lateness.size(), percentile(f.lateness, 0.5), percentile(f.lateness, 0.99), percentile(f.lateness, 1.0),
           percentile(f.threadLateness, 0.99), percentile(f.threadLateness, 1.0));
    printf("  card capture losses %llu/%llu, play underruns %llu/%llu (analog/digital)", f.losses.captureLosses[0],
           f.losses.captureLosses[1], f.losses.playUnderruns[0], f.losses.playUnderruns[1]);
    if (f.runsWithoutLosses > 0) printf("; the card model did not tell them in %d runs", f.runsWithoutLosses);
    printf("\n");
    for (const std::string& end : f.ends) printf("  %s\n", end.c_str());
    printf("  CPU %% of one core by thread:\n");
    for (const auto& [name, ticks] : f.threadTicks)
        if (ticks > 0 && f.seconds > 0)
            printf("    %-16s %6.2f\n", name.c_str(),
                   100.0 * static_cast<double>(ticks) / static_cast<double>(ticksPerSecond) / f.seconds);
    printf("  resident kB by kind at the end of its last run:\n");
    for (const auto& [kind, kb] : f.residentAtLastEnd) printf("    %-18s %8ld\n", kind.c_str(), kb);
    printf("  error log lines by kind:\n");
    for (const auto& [kind, lines] : f.logLines) printf("    %6d  %.200s\n", lines, kind.c_str());
}

void printSideBySide(const std::vector<programFigures>& all) {
    const long ticksPerSecond = sysconf(_SC_CLK_TCK);
    printf("\nside by side, every run of each program:\n");
    printf("%4s %5s %7s %7s %6s %8s %8s %8s %8s %10s %10s %15s %8s\n", "prog", "runs", "seconds", "procs %", "cpu %",
           "releases", "late p50", "late p99", "late max", "thread p99", "thread max", "capture losses", "restarts");
    for (size_t i = 0; i < all.size(); ++i) {
        const programFigures& f = all[i];
        long long ticks = 0;
        for (const auto& thread : f.threadTicks) ticks += thread.second;
        const double cpu =
            f.seconds > 0 ? 100.0 * static_cast<double>(ticks) / static_cast<double>(ticksPerSecond) / f.seconds : 0.0;
        const std::string losses =
            std::to_string(f.losses.captureLosses[0]) + "/" + std::to_string(f.losses.captureLosses[1]);
        printf("%4zu %5d %7.0f %7.1f %6.2f %8zu %8lld %8lld %8lld %10lld %10lld %15s %8d\n", i + 1, f.runs, f.seconds,
               busyPercent(f.processorsFrom, f.processorsTo), cpu, f.lateness.size(), percentile(f.lateness, 0.5),
               percentile(f.lateness, 0.99), percentile(f.lateness, 1.0), percentile(f.threadLateness, 0.99),
               percentile(f.threadLateness, 1.0), losses.c_str(), f.restartedRuns);
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchOptions options;
    if (!parseOptions(argc, argv, options)) {
        fprintf(stderr,
                "usage: %s [-s seconds a run] [-i report interval] [-r rounds] [-M service mode 1-5] [program ...]\n",
                argv[0]);
        return 2;
    }
    if (!getenv("QM_SANDBOX_INNER")) {
        fprintf(stderr, "This benchmark runs qmMn under /mnt/run: run it through scripts/sandbox.\n");
        return 1;
    }
    const std::vector<int> processors = allowedProcessors();
    printf("%d round(s) of %d s a program, service mode %d, on processors %s\n", options.rounds, options.seconds,
           options.mode, processorList(processors).c_str());
    std::vector<programFigures> figures(options.programs.size());
    for (size_t i = 0; i < figures.size(); ++i) {
        figures[i].path = options.programs[i];
        printf("program %zu: %s\n", i + 1, figures[i].path.c_str());
    }
    printf("%5s %4s %7s %6s %7s %8s %8s %8s %8s %10s %10s %6s %6s %8s\n", "round", "prog", "seconds", "cpu %",
           "procs %", "rss kB", "late p50", "late p99", "late max", "thread p99", "thread max", "blocks", "ask us",
           "allocs/s");
    for (int round = 1; round <= options.rounds; ++round)
        for (size_t i = 0; i < figures.size(); ++i) runOnce(options, round, i + 1, processors, figures[i]);
    bool clean = true;
    for (size_t i = 0; i < figures.size(); ++i) {
        printProgram(i + 1, figures[i]);
        clean = clean && figures[i].allEndedClean;
    }
    printSideBySide(figures);
    return clean ? 0 : 1;
}
