// Whose fault a real-time fault of a running qmMn is (a lost capture, a late DMA recovery):
// the machine's, when around the fault one of qmMn's threads spent at least as long ready
// to run but not running (the scheduler's run delay, /proc/<pid>/task/<tid>/schedstat), or
// a hypervisor held one of the machine's processors that long (its steal time, /proc/stat),
// as the card lets it go unserved; else the product's. The card model runs on qmMn's own
// threads, so its lateness from starvation shows there too.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

// What the machine had made a process wait by one moment: each of its threads' run delay,
// by thread id, with the thread's name, and each processor's time stolen by a hypervisor.
struct threadRunDelay {
    std::string name;
    uint64_t waitedNs = 0;
};
struct waitSnapshot {
    std::map<pid_t, threadRunDelay> threads;
    std::vector<uint64_t> stolenMs;  // by processor
};
// The process's threads now (none once it has gone) and the machine's processors.
waitSnapshot waitsOf(pid_t pid);

// The longest wait between two snapshots: of a thread (one that came after the first
// counts from its start), or of a processor held by the hypervisor.
struct longestWait {
    std::string name;  // the thread's, or the processor's ("cpu 3")
    bool stolen = false;
    double ms = 0;
};
longestWait longestWaitBetween(const waitSnapshot& from, const waitSnapshot& to);

// How long the card goes on capturing unserved before it loses a block: the half of its
// scatter-gather entries the exporter keeps armed ahead, then its capture FIFO.
double cardCaptureHoldMs();
// How long a wait can make a timing message late enough to be logged: an audio message,
// the least lateness the exciter link reports.
double lateReleaseHoldMs();

enum class realTimeFault { none, machineStarvation, productFault };
struct realTimeVerdict {
    realTimeFault fault = realTimeFault::none;
    // "machine starvation: 2 capture losses while qmMn's thread simKitIrq waited 412 ms
    // ready to run (the card holds 209 ms unserved)"; empty where no fault came.
    std::string text;
};
// count faults of a kind (its name in the plural, "capture losses") seen while the longest
// wait around them was waited.
realTimeVerdict judgeRealTime(size_t count, const std::string& kind, const longestWait& waited, double holdMs);

// A running qmMn's waits, snapshot by snapshot (one a second, say), with the count of faults
// of each kind seen by each. A fault that first shows at a snapshot is judged by the waits
// from a few snapshots before it up to it: where a fault shows lags where it happened.
class realTimeTimeline {
public:
    // A snapshot with the counts so far, one a kind; one without threads (qmMn has gone)
    // keeps the threads of the one before.
    void mark(waitSnapshot now, const std::vector<size_t>& counts);
    // Counts seen after the last snapshot (the stop's), judged with it.
    void finalCounts(const std::vector<size_t>& counts);
    // Every rise of the kind's count judged: a product fault where any was one, else
    // machine starvation where any came, else none.
    realTimeVerdict verdict(size_t kind, const std::string& name, double holdMs) const;

private:
    std::vector<waitSnapshot> snapshots_;
    std::vector<std::vector<size_t>> counts_;
};
