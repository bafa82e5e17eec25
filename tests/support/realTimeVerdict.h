// Whose fault a real-time fault of a running qmMn is (a lost capture, a late timing
// release): the machine's, when a thread on the fault's road was kept from running by work
// that is not qmMn's, around the fault, as long as the fault needs, or a hypervisor held a
// processor that thread ran on that long; else the product's. A thread that sleeps or
// spins where it should serve is never runnable-and-waiting, and a wait behind qmMn's own
// threads is not the machine's: both stay the product's.
//
// The road is every thread the fault waits on: for a capture, the card model's clock (which
// fills the capture FIFO and raises the interrupts), the interrupt thread (which re-arms
// the DMA entries) and the main thread (which queues the buffers they take); for a timing
// message before the link, those and the core's thread, which makes it; on the link, the
// link's thread and the threads whose locks its reading of the card's counter takes (the
// device's: the main and interrupt threads; the card model's: its clock and control
// threads), whose waits hold the link up, one lock after another, only while it is blocked,
// neither running nor ready (a link thread that spins where it should pace is held up by
// no one). The
// exporter's late line says how late the message reached the link as well as
// how late it left, so a release is judged by the part of its road where most of its
// lateness arose, in the span it arose in: on the link, from its target (or its arrival,
// when it came after it) to its release; before it, from its block's end to its arrival,
// and a lead before that for a backlog its road had then, which can be no older, or an
// earlier message would have been late first.
//
// Many short waits count as one as long as their sum, one thread's, within the span: a
// thread that waits to run has work, and every wait puts that work off by its length, so a
// thread kept waiting in stretches of a few milliseconds that add up to the hold is as late
// as one kept waiting the hold at once. Where the span is not known (a fault seen only in
// a count read once a second), the sum is taken within any span twice the hold: a thread
// that waited there at least as long as it ran and slept had work throughout it. Waits of
// several threads are not added together (but for the link's lock holders, above): a
// message is in one place at a time, so the thread that held it is the one whose waits
// made it late; and qmMn's threads each need a few per cent of a processor, so that only
// the machine keeps one waiting half its time.
// A part of a release's lateness is the machine's when such waits reach the hold (an audio
// message, the least lateness the link reports; less for a part shorter than that) and
// its lateness beyond the hold: had the machine not kept that thread waiting, the message
// would have gone in time.
//
// The kernel here keeps no longest wait per thread (no schedstats, no delay accounting),
// only each thread's run delay summed (/proc/<pid>/task/<tid>/schedstat), which grows when
// a wait ends. Read every few milliseconds, a growth larger than the time between two
// readings (less what the thread ran there) can only come from one wait at least that much
// longer: the waits that ended between them are disjoint, and all but the first lie wholly
// between them, beside the thread's running; and the growth itself is every wait that
// ended there, however short.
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

// What one thread waited for the machine in all within a span: however short each wait.
struct waitsInAll {
    std::string name;
    double ms = 0;          // summed
    double spanMs = 0;      // the span they lie in
    size_t readings = 0;    // the reading periods it waited in
    double longestMs = 0;   // the longest in one period
    size_t threads = 1;     // more where one held the link up after another
};

// What the threads on a road waited for the machine between two instants: the longest
// stretch at once (or a processor one of them ran on, held by the hypervisor), and the
// most one of them waited in all within a span.
struct roadWaits {
    longestWait atOnce;
    waitsInAll inAll;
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
// qmMn's own beyond them. A processor held is named with the threads that were on it. A
// thread's time between the two readings is its run delay's growth there, however short
// its waits (the machine's part, and what qmMn's own threads ran in its place), and what
// it ran.
struct periodTime {
    std::string name;
    double ms = 0;     // waited for the machine
    double ownMs = 0;  // waited behind qmMn's own threads
    double ranMs = 0;
};
struct heldProcessor {
    longestWait held;
    std::vector<std::string> threadsOn;
};
struct stretchesSeen {
    std::vector<longestWait> waited;
    std::vector<heldProcessor> held;
    // Each thread's time between the last two readings.
    std::vector<periodTime> periods;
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
    // What the named threads waited for the machine in the waits that ended between two
    // instants (monotonic microseconds): the longest stretch at once of one of them, or of
    // a processor one of them was on held by the hypervisor; and the most one of them
    // waited in all, however short each wait, within some span of spanUs there.
    roadWaits waitedBetween(int64_t fromUs, int64_t toUs, int64_t spanUs, const std::vector<std::string>& threads) const;
    // How long the thread neither ran nor waited to run between two instants: blocked on
    // a lock, or asleep.
    double blockedMs(int64_t fromUs, int64_t toUs, const std::string& thread) const;

private:
    longestWait longestBetween(int64_t fromUs, int64_t toUs, const std::vector<std::string>& threads) const;
    waitsInAll mostInAllBetween(int64_t fromUs, int64_t toUs, int64_t spanUs, const std::vector<std::string>& threads) const;

    struct state;
    std::unique_ptr<state> state_;
};

// The threads on the roads of a running qmMn's real-time faults, by the names a reader of
// /proc finds them under (see above).
namespace qmMnRoad {
const std::vector<std::string>& captures();
const std::vector<std::string>& toTheLink();
// The link's thread, and the threads whose locks its reading of the card's counter takes.
const std::string& link();
const std::vector<std::string>& linkLockHolders();
const std::vector<std::string>& onTheLink();
// Every thread of them: what the exciter decodes comes down both roads.
const std::vector<std::string>& whole();
}  // namespace qmMnRoad

// How long the card goes on capturing unserved before it loses a block: the half of its
// scatter-gather entries the exporter keeps armed ahead, then its capture FIFO.
double cardCaptureHoldMs();
// How long a wait can make a timing message late enough to be logged: an audio message,
// the least lateness the exciter link reports.
double lateReleaseHoldMs();
// How far ahead of its target a timing message is made: its block's samples are in.
double timingLeadMs();

enum class realTimeFault { none, machineStarvation, productFault };
struct realTimeVerdict {
    realTimeFault fault = realTimeFault::none;
    // "machine starvation: 2 late timing releases while qmMn's thread dlmE2xThread waited
    // 412 ms at once to run behind work not qmMn's (46 ms makes them)"; empty where no fault
    // came.
    std::string text;
};
// count faults of a kind (its name in the plural, "capture losses") judged by what their
// road waited: the machine's where the longest stretch may have lasted what they need, or
// one thread's waits in all reached it, for the readings cannot show them to be the
// product's then.
realTimeVerdict judgeRealTime(size_t count, const std::string& kind, const roadWaits& waited, double neededMs);

// Judged faults summed up: a product fault where any was one (said with the count of such
// faults and the most waited beside any of them), else machine starvation where any came,
// else none.
class realTimeTally {
public:
    void add(size_t count, const roadWaits& waited, double neededMs);
    realTimeVerdict verdict(const std::string& kind) const;

private:
    struct side {
        size_t count = 0;
        roadWaits most;
        double neededMs = 0;
        bool any = false;
    };
    side starved_, notStarved_;
};

// A running qmMn's faults, counted at marks (one a second, say). A fault that first shows
// at a mark is judged by the waits from a few marks before it up to it: where a fault
// shows lags where it happened. The waits in all are taken within any span of twice the
// hold there.
class realTimeTimeline {
public:
    // What a kind's road waited between two instants, its waits in all within spans of spanUs.
    using waitsBetween = std::function<roadWaits(int64_t fromUs, int64_t toUs, int64_t spanUs)>;
    // The counts so far at an instant (monotonic microseconds), one a kind.
    void mark(int64_t atUs, const std::vector<size_t>& counts);
    // Counts seen after the last mark (the stop's), judged with it.
    void finalCounts(const std::vector<size_t>& counts);
    // Every rise of the kind's count judged.
    realTimeVerdict verdict(size_t kind, const std::string& name, const waitsBetween& waits, double holdMs) const;

private:
    std::vector<int64_t> marksUs_;
    std::vector<std::vector<size_t>> counts_;
};

// What explains a release held on the link: the link thread's own waits, or the waits of
// the threads whose locks it takes, each one's in the span, added (the link waits on one
// lock after another), for no longer than the link thread was blocked (one that ran or
// waited to run meanwhile was not held up by a lock).
roadWaits onTheLinkWaits(const roadWaits& link, const std::vector<roadWaits>& lockHolders, double linkBlockedMs);

// What waits explain a fault lateMs late where an audio message's hold or the like makes
// one: as long as its lateness beyond the hold, and no less than the hold, or than the
// lateness where that is shorter.
double neededWaitMs(double lateMs, double holdMs);

// Where a late timing release's lateness arose, as its line tells it: the larger part, on
// the link (from its target, or its arrival when it came after it, to its release) or
// before it (from its block's end, its target less the lead, to its arrival; and a lead
// before that, for a backlog its road had then, which can be no older, or an earlier
// message would have been late first), with the span it arose in and the waits that
// would explain it.
struct latenessPart {
    bool onTheLink = false;
    int64_t fromUs = 0, toUs = 0;
    double lateMs = 0;
    double neededMs = 0;
};
// releasedUs: when its line was written; leftMs: how late it left; reachedMs: how late it
// reached the link (negative: before its target). slopUs widens the span both ways by how
// far the line's instant may lie from the release's.
latenessPart lateReleasePart(int64_t releasedUs, double leftMs, double reachedMs, int64_t slopUs);
