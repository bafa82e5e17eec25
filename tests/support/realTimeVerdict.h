// Whose fault a real-time fault of a running qmMn is (a lost capture, a late timing
// release): the machine's, when around the fault a thread that serves it waited in one
// stretch at least as long as the fault needs, ready to run but kept from it by work that
// is not qmMn's, or a hypervisor held a processor that thread ran on that long; else the
// product's. A thread that sleeps or spins where it should serve is never runnable-and-
// waiting, and a wait behind qmMn's own threads is not the machine's: both stay the
// product's. The card model runs on qmMn's own threads, so its lateness from starvation
// shows in its threads' waits too.
//
// The kernel here keeps no longest wait per thread (no schedstats, no delay accounting),
// only each thread's run delay summed (/proc/<pid>/task/<tid>/schedstat), which grows when
// a wait ends. Read every few milliseconds, a growth larger than the time between two
// readings (less what the thread ran there) can only come from one wait at least that much
// longer: the waits that ended between them are disjoint, and all but the first lie wholly
// between them, beside the thread's running.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

// One stretch a thread waited, or a processor was held, as seen by the readings.
struct longestWait {
    std::string name;  // the thread's, or the processor's ("cpu3")
    bool stolen = false;
    double ms = 0;     // the machine's part: at least this long at once
    double ownMs = 0;  // of the stretch, what qmMn's own threads that could take its place ran beside it
    // How much longer the machine's part may have been: the readings cannot tell the stretch
    // from other waits that ended between the same two of them.
    double mayBeLongerMs = 0;
    double mostMs() const { return ms + mayBeLongerMs; }
};

// One thread as the kernel schedules it, and a reading of a process's threads and of the
// machine's processors.
struct threadSched {
    std::string name;
    uint64_t ranNs = 0;     // on a processor
    uint64_t waitedNs = 0;  // ready to run but not running, summed
    int processor = -1;     // where it ran or waits last
    int realTimePriority = 0;  // under SCHED_FIFO or SCHED_RR; 0 for the ordinary policies
};
struct waitSample {
    int64_t atUs = 0;  // monotonic
    std::map<pid_t, threadSched> threads;
    std::vector<uint64_t> stolenMs;  // by processor
};
// The stretches the last reading shows ended since the one before it, each thread's and
// each held processor's, judged against the readings before (the oldest first). A thread's
// stretch is its run delay's growth less the time between the two readings that it did not
// run; what qmMn's own threads ran meanwhile where they could take its place (any of its
// threads, or for a real-time thread those of its priority or higher, on a processor it
// was on) is counted as theirs. A stretch longer than the readings kept is counted as
// qmMn's own beyond them. A processor held is named with the threads that were on it.
struct heldProcessor {
    longestWait held;
    std::vector<std::string> threadsOn;
};
struct stretchesSeen {
    std::vector<longestWait> waited;
    std::vector<heldProcessor> held;
};
stretchesSeen stretchesEnded(const std::deque<waitSample>& readings);

// Reads a process's threads' waits every few milliseconds on a thread of its own, from
// start until stop (or its end), and keeps each stretch of a few milliseconds or more.
class waitRecorder {
public:
    waitRecorder();
    ~waitRecorder();
    waitRecorder(const waitRecorder&) = delete;
    waitRecorder& operator=(const waitRecorder&) = delete;

    void start(pid_t pid);
    void stop();
    // The longest stretch, of those that ended between the two instants (monotonic
    // microseconds), that one of the named threads waited for the machine, or that a
    // processor one of them was on was held by the hypervisor.
    longestWait longestBetween(int64_t fromUs, int64_t toUs, const std::vector<std::string>& threads) const;

private:
    struct state;
    std::unique_ptr<state> state_;
};

// How long the card goes on capturing unserved before it loses a block: the half of its
// scatter-gather entries the exporter keeps armed ahead, then its capture FIFO.
double cardCaptureHoldMs();
// How long a wait can make a timing message late enough to be logged: an audio message,
// the least lateness the exciter link reports.
double lateReleaseHoldMs();

enum class realTimeFault { none, machineStarvation, productFault };
struct realTimeVerdict {
    realTimeFault fault = realTimeFault::none;
    // "machine starvation: 2 late timing releases while qmMn's thread dlmE2xThread waited
    // 412 ms at once to run behind work not qmMn's (46 ms at once makes them)"; empty where no
    // fault came.
    std::string text;
};
// count faults of a kind (its name in the plural, "capture losses") seen while the longest
// stretch around them was waited: the machine's where that stretch may have lasted the hold,
// for the readings cannot show the fault to be the product's then.
realTimeVerdict judgeRealTime(size_t count, const std::string& kind, const longestWait& waited, double holdMs);

// A running qmMn's faults, counted at marks (one a second, say). A fault that first shows
// at a mark is judged by the longest wait from a few marks before it up to it: where a
// fault shows lags where it happened.
class realTimeTimeline {
public:
    // The longest wait between two instants of the threads that serve a kind of fault.
    using waitsBetween = std::function<longestWait(int64_t fromUs, int64_t toUs)>;
    // The counts so far at an instant (monotonic microseconds), one a kind.
    void mark(int64_t atUs, const std::vector<size_t>& counts);
    // Counts seen after the last mark (the stop's), judged with it.
    void finalCounts(const std::vector<size_t>& counts);
    // Every rise of the kind's count judged: a product fault where any was one (said with
    // the count of such faults), else machine starvation where any came, else none.
    realTimeVerdict verdict(size_t kind, const std::string& name, const waitsBetween& waits, double holdMs) const;

private:
    std::vector<int64_t> marksUs_;
    std::vector<std::vector<size_t>> counts_;
};
