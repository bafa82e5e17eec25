// Judging a running qmMn's real-time faults by the longest wait of the threads that serve
// them; see the header.
#include "realTimeVerdict.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "hardware/cardRegisters.h"
#include "hardware/sim/simCard.h"
#include "links/e2xPacing.h"
#include "osAbstraction/uniqueFd.h"

namespace {

// How many marks before the one a fault shows at its judgement reaches back: a fault
// shows once the card's counter or qmMn's report of it was read, which can come a second
// or two after it happened, and its cause lies before that.
constexpr size_t marksBack = 3;
constexpr int64_t marksBackUs = 3000000;
// The readings' period: a stretch is known to within it.
constexpr int64_t readingPeriodUs = 5000;
// Stretches that cannot have been this long are not kept: every hold is far longer.
constexpr double keptStretchMs = 5;
// Below the exporter's pacing thread, above ordinary work.
constexpr int readerRealTimePriority = 1;
// The readings kept to judge whose a stretch was: longer stretches are counted as qmMn's
// own beyond them.
constexpr int64_t readingsKeptUs = 5000000;

int64_t monotonicNowUs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t{now.tv_sec} * 1000000 + now.tv_nsec / 1000;
}

// A /proc file's text, read again from its start.
std::string reread(int fd) {
    char text[1024];
    const ssize_t got = pread(fd, text, sizeof text - 1, 0);
    return got > 0 ? std::string(text, static_cast<size_t>(got)) : std::string();
}

// Each processor's steal time from /proc/stat's "cpu<n>" lines, in ms.
std::vector<uint64_t> stolenMsByProcessor(int statFd) {
    std::vector<uint64_t> stolen;
    const long ticksPerSecond = sysconf(_SC_CLK_TCK);
    char text[65536];
    const ssize_t got = pread(statFd, text, sizeof text - 1, 0);
    if (got <= 0 || ticksPerSecond <= 0) return stolen;
    text[got] = '\0';
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        // "cpu3 ...", not the machine's sum on "cpu  ...".
        if (line.size() < 4 || line.compare(0, 3, "cpu") != 0 || !std::isdigit(static_cast<unsigned char>(line[3])))
            continue;
        unsigned cpu = 0;
        unsigned long long user, nice, system, idle, ioWait, irq, softIrq, steal;
        if (std::sscanf(line.c_str(), "cpu%u %llu %llu %llu %llu %llu %llu %llu %llu", &cpu, &user, &nice, &system,
                        &idle, &ioWait, &irq, &softIrq, &steal) != 9) {
            continue;
        }
        if (stolen.size() <= cpu) stolen.resize(cpu + 1);
        stolen[cpu] = steal * 1000 / static_cast<unsigned long long>(ticksPerSecond);
    }
    return stolen;
}

// A thread's schedstat ("ran waited slices") and stat ("tid (name) state ..."), whose
// processor, real-time priority and policy are the 37th to 39th fields after the name.
bool readThread(const std::string& schedstat, const std::string& stat, threadSched& thread) {
    unsigned long long ran = 0, waited = 0;
    if (std::sscanf(schedstat.c_str(), "%llu %llu", &ran, &waited) != 2) return false;
    const size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return false;
    std::istringstream fields(stat.substr(close + 1));
    std::vector<std::string> after;
    for (std::string field; fields >> field;) after.push_back(field);
    if (after.size() < 39) return false;
    thread.name = stat.substr(open + 1, close - open - 1);
    thread.ranNs = ran;
    thread.waitedNs = waited;
    thread.processor = std::atoi(after[36].c_str());
    const int policy = std::atoi(after[38].c_str());
    thread.realTimePriority = policy == SCHED_FIFO || policy == SCHED_RR ? std::atoi(after[37].c_str()) : 0;
    return true;
}

// Whether `other` can keep `thread` from running on a processor they share.
bool canTakeThePlaceOf(const threadSched& other, const threadSched& thread) {
    return thread.realTimePriority == 0 || other.realTimePriority >= thread.realTimePriority;
}

double msOf(int64_t ns) { return static_cast<double>(ns) / 1e6; }

// What qmMn's own threads that could take the thread's place ran between two readings on a
// processor it was on at either.
int64_t ownRanBeside(const waitSample& early, const waitSample& late, pid_t tid, const threadSched& thread) {
    std::set<int> processors;
    for (const auto* side : {&early.threads, &late.threads}) {
        const auto self = side->find(tid);
        if (self != side->end()) processors.insert(self->second.processor);
    }
    int64_t ownNs = 0;
    for (const auto& [otherTid, other] : late.threads) {
        const auto otherBefore = early.threads.find(otherTid);
        if (otherTid == tid || otherBefore == early.threads.end() || !canTakeThePlaceOf(other, thread)) continue;
        if (!processors.count(other.processor) && !processors.count(otherBefore->second.processor)) continue;
        ownNs += static_cast<int64_t>(other.ranNs - std::min(other.ranNs, otherBefore->second.ranNs));
    }
    return ownNs;
}

}  // namespace

stretchesSeen stretchesEnded(const std::deque<waitSample>& readings) {
    stretchesSeen seen;
    if (readings.size() < 2) return seen;
    const waitSample& last = readings.back();
    const waitSample& before = readings[readings.size() - 2];
    const int64_t betweenNs = (last.atUs - before.atUs) * 1000;
    for (const auto& [tid, now] : last.threads) {
        const auto then = before.threads.find(tid);
        if (then == before.threads.end() || now.waitedNs < then->second.waitedNs) continue;
        const int64_t grewNs = static_cast<int64_t>(now.waitedNs - then->second.waitedNs);
        // The waits that ended between the readings began no earlier than their sum before
        // the last: what could take the thread's place ran on its processors meanwhile. A
        // stretch longer than the readings kept is counted as qmMn's own beyond them.
        const int64_t fromUs = last.atUs - grewNs / 1000;
        int64_t ownNs = std::max<int64_t>(0, (readings.front().atUs - fromUs) * 1000);
        for (size_t i = readings.size() - 1; i > 0 && readings[i].atUs > fromUs; --i) {
            // No more than the waits' time there: the thread waits on one processor.
            const int64_t overlapNs = (readings[i].atUs - std::max(readings[i - 1].atUs, fromUs)) * 1000;
            ownNs += std::min(overlapNs, ownRanBeside(readings[i - 1], readings[i], tid, now));
        }
        // All but the first of the waits that ended between the readings lie between them,
        // beside the time the thread ran there.
        const int64_t ranNs = static_cast<int64_t>(now.ranNs - std::min(now.ranNs, then->second.ranNs));
        if (grewNs > 0 || ranNs > 0) {
            const int64_t ownPartNs = std::min(grewNs, ownNs);
            seen.periods.push_back({now.name, msOf(grewNs - ownPartNs), msOf(ownPartNs), msOf(ranNs)});
        }
        const int64_t othersNs = std::max<int64_t>(0, betweenNs - ranNs);
        if (grewNs <= othersNs) continue;
        const int64_t stretchNs = grewNs - othersNs;
        // Were the growth one wait, the machine's part of it would be all but what was qmMn's.
        const int64_t mostNs = std::max<int64_t>(0, grewNs - ownNs);
        ownNs = std::min(ownNs, stretchNs);
        seen.waited.push_back(
            {now.name, false, msOf(stretchNs - ownNs), msOf(ownNs), msOf(mostNs - (stretchNs - ownNs))});
    }
    const long ticksPerSecond = sysconf(_SC_CLK_TCK);
    const int64_t tickMs = ticksPerSecond > 0 ? 1000 / ticksPerSecond : 10;
    for (size_t cpu = 0; cpu < last.stolenMs.size() && cpu < before.stolenMs.size(); ++cpu) {
        // Steal is counted by the tick: one more may belong to a hold before the readings.
        const int64_t grewMs = static_cast<int64_t>(last.stolenMs[cpu] - std::min(last.stolenMs[cpu], before.stolenMs[cpu]));
        const int64_t heldMs = grewMs - betweenNs / 1000000 - tickMs;
        if (heldMs <= 0) continue;
        heldProcessor held{{"cpu" + std::to_string(cpu), true, static_cast<double>(heldMs), 0}, {}};
        for (const waitSample* side : {&before, &last}) {
            for (const auto& [tid, thread] : side->threads) {
                if (thread.processor == static_cast<int>(cpu)) held.threadsOn.push_back(thread.name);
            }
        }
        seen.held.push_back(std::move(held));
    }
    return seen;
}

struct waitRecorder::state {
    struct threadFiles {
        uniqueFd schedstat, stat;
    };
    struct kept {
        int64_t endedAfterUs, endedByUs;  // the readings it ended between
        longestWait waited;
        std::vector<std::string> threadsOn;  // for a processor held
    };
    pid_t pid = 0;
    std::atomic<bool> stopping{false};
    std::thread reader;
    mutable std::mutex lock;
    std::vector<kept> stretches;
    // Every thread's time in each reading period, kept small for a long run: the thread by
    // its name's place among the names seen.
    struct period {
        int64_t endedAfterUs, endedByUs;
        uint32_t thread;
        float ms, ownMs, ranMs;
    };
    std::vector<period> summed;
    std::vector<std::string> names;

    uint32_t nameIndex(const std::string& name) {
        const auto at = std::find(names.begin(), names.end(), name);
        if (at != names.end()) return static_cast<uint32_t>(at - names.begin());
        names.push_back(name);
        return static_cast<uint32_t>(names.size() - 1);
    }
    std::map<pid_t, threadFiles> files;
    uniqueFd procStat;
    std::deque<waitSample> readings;

    waitSample read() {
        waitSample sample;
        const std::string taskDir = "/proc/" + std::to_string(pid) + "/task";
        if (DIR* dir = opendir(taskDir.c_str())) {
            while (const dirent* entry = readdir(dir)) {
                const pid_t tid = static_cast<pid_t>(std::atol(entry->d_name));
                if (tid <= 0 || files.count(tid)) continue;
                const std::string base = taskDir + "/" + entry->d_name;
                threadFiles opened{uniqueFd(open((base + "/schedstat").c_str(), O_RDONLY | O_CLOEXEC)),
                                   uniqueFd(open((base + "/stat").c_str(), O_RDONLY | O_CLOEXEC))};
                if (opened.schedstat.valid() && opened.stat.valid()) files[tid] = std::move(opened);
            }
            closedir(dir);
        }
        sample.atUs = monotonicNowUs();
        for (auto it = files.begin(); it != files.end();) {
            threadSched thread;
            if (!readThread(reread(it->second.schedstat.get()), reread(it->second.stat.get()), thread)) {
                it = files.erase(it);
                continue;
            }
            sample.threads[it->first] = thread;
            ++it;
        }
        sample.stolenMs = stolenMsByProcessor(procStat.get());
        return sample;
    }

    void run() {
        // Read on time, the stretches are known to within the period: above the machine's
        // ordinary work, as the exporter's pacing is, where the system allows it.
        const sched_param realTime{readerRealTimePriority};
        if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &realTime) != 0)
            std::fprintf(stderr, "waits read without the real-time policy: stretches known less closely\n");
        for (int64_t nextUs = monotonicNowUs(); !stopping.load(); nextUs += readingPeriodUs) {
            readings.push_back(read());
            while (readings.size() > 2 && readings.back().atUs - readings.front().atUs > readingsKeptUs) {
                readings.pop_front();
            }
            stretchesSeen seen = stretchesEnded(readings);
            if (readings.size() >= 2) {
                const int64_t afterUs = readings[readings.size() - 2].atUs, byUs = readings.back().atUs;
                std::lock_guard<std::mutex> held(lock);
                for (longestWait& waited : seen.waited) {
                    if (waited.mostMs() + waited.ownMs >= keptStretchMs)
                        stretches.push_back({afterUs, byUs, std::move(waited), {}});
                }
                for (const periodTime& time : seen.periods) {
                    summed.push_back({afterUs, byUs, nameIndex(time.name), static_cast<float>(time.ms),
                                      static_cast<float>(time.ownMs), static_cast<float>(time.ranMs)});
                }
                for (heldProcessor& processor : seen.held) {
                    stretches.push_back({afterUs, byUs, std::move(processor.held), std::move(processor.threadsOn)});
                }
            }
            // A reader that fell behind starts its period again from now.
            nextUs = std::max(nextUs, monotonicNowUs());
            const timespec wake{static_cast<time_t>((nextUs + readingPeriodUs) / 1000000),
                                static_cast<long>((nextUs + readingPeriodUs) % 1000000 * 1000)};
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &wake, nullptr);
        }
    }
};

waitRecorder::waitRecorder() : state_(std::make_unique<state>()) {}

waitRecorder::~waitRecorder() { stop(); }

void waitRecorder::start(pid_t pid) {
    stop();
    state_ = std::make_unique<state>();
    state_->pid = pid;
    state_->procStat = uniqueFd(open("/proc/stat", O_RDONLY | O_CLOEXEC));
    state_->reader = std::thread([s = state_.get()] { s->run(); });
}

void waitRecorder::stop() {
    state_->stopping.store(true);
    if (state_->reader.joinable()) state_->reader.join();
}

longestWait waitRecorder::longestBetween(int64_t fromUs, int64_t toUs, const std::vector<std::string>& threads) const {
    const auto serving = [&](const std::string& name) {
        return std::find(threads.begin(), threads.end(), name) != threads.end();
    };
    longestWait longest{threads.empty() ? std::string() : threads.front(), false, 0, 0};
    std::lock_guard<std::mutex> held(state_->lock);
    for (const state::kept& k : state_->stretches) {
        if (k.endedByUs < fromUs || k.endedAfterUs >= toUs) continue;
        const bool theirs = k.waited.stolen ? std::any_of(k.threadsOn.begin(), k.threadsOn.end(), serving)
                                            : serving(k.waited.name);
        if (!theirs || k.waited.mostMs() < longest.mostMs()) continue;
        if (k.waited.mostMs() > longest.mostMs() || k.waited.ownMs > longest.ownMs) longest = k.waited;
    }
    return longest;
}

waitsInAll waitRecorder::mostInAllBetween(int64_t fromUs, int64_t toUs, int64_t spanUs,
                                          const std::vector<std::string>& threads) const {
    // The span looked in is said, however much of it the waits filled.
    const double spanMs = static_cast<double>(std::min(spanUs, toUs - fromUs)) / 1000.0;
    waitsInAll most{threads.empty() ? std::string() : threads.front(), 0, spanMs};
    std::lock_guard<std::mutex> held(state_->lock);
    for (const std::string& name : threads) {
        // The periods in order: a window of spanUs slides over them.
        const auto named = std::find(state_->names.begin(), state_->names.end(), name);
        const auto thread = static_cast<uint32_t>(named - state_->names.begin());
        std::vector<const state::period*> periods;
        for (const state::period& p : state_->summed) {
            if (p.thread == thread && p.ms > 0 && p.endedByUs > fromUs && p.endedAfterUs < toUs) periods.push_back(&p);
        }
        // Each span ends with a period; a wait that ended in the span counts only as far
        // back as the span's start.
        for (size_t first = 0, last = 0; last < periods.size(); ++last) {
            const int64_t endUs = periods[last]->endedByUs, startUs = std::max(fromUs, endUs - spanUs);
            while (periods[first]->endedByUs <= startUs) ++first;
            waitsInAll span{name, 0, spanMs, last - first + 1, 0};
            for (size_t i = first; i <= last; ++i) {
                const double ms = std::min(static_cast<double>(periods[i]->ms),
                                           static_cast<double>(periods[i]->endedByUs - startUs) / 1000.0);
                span.ms += ms;
                span.longestMs = std::max(span.longestMs, ms);
            }
            if (span.ms > most.ms) most = span;
        }
    }
    return most;
}

double waitRecorder::blockedMs(int64_t fromUs, int64_t toUs, const std::string& thread) const {
    std::lock_guard<std::mutex> held(state_->lock);
    const auto named = std::find(state_->names.begin(), state_->names.end(), thread);
    const auto index = static_cast<uint32_t>(named - state_->names.begin());
    // What it ran and waited in the periods that ended within the span; the rest it was
    // neither running nor ready.
    double busyMs = 0;
    for (const state::period& p : state_->summed) {
        if (p.thread == index && p.endedByUs > fromUs && p.endedByUs <= toUs) busyMs += p.ms + p.ownMs + p.ranMs;
    }
    return std::max(0.0, static_cast<double>(toUs - fromUs) / 1000.0 - busyMs);
}

roadWaits waitRecorder::waitedBetween(int64_t fromUs, int64_t toUs, int64_t spanUs,
                                      const std::vector<std::string>& threads) const {
    return {longestBetween(fromUs, toUs, threads), mostInAllBetween(fromUs, toUs, spanUs, threads)};
}

namespace qmMnRoad {

const std::vector<std::string>& captures() {
    static const std::vector<std::string> road = {"simCardClock", "simKitIrq", "qmMn.x"};
    return road;
}

const std::vector<std::string>& toTheLink() {
    static const std::vector<std::string> road = {"simCardClock", "simKitIrq", "qmMn.x", "eexCoreThread"};
    return road;
}

const std::string& link() {
    static const std::string thread = "dlmE2xThread";
    return thread;
}

const std::vector<std::string>& linkLockHolders() {
    static const std::vector<std::string> road = {"simCardClock", "simCardControl", "simKitIrq", "qmMn.x"};
    return road;
}

const std::vector<std::string>& onTheLink() {
    static const std::vector<std::string> road = {"dlmE2xThread", "simCardClock", "simCardControl", "simKitIrq",
                                                  "qmMn.x"};
    return road;
}

const std::vector<std::string>& whole() {
    static const std::vector<std::string> road = {"dlmE2xThread",  "simCardClock", "simCardControl",
                                                  "simKitIrq",     "qmMn.x",       "eexCoreThread"};
    return road;
}

}  // namespace qmMnRoad

double cardCaptureHoldMs() {
    const double blocks = cardRegister::sgEntriesPerHalf + simCardConfig{}.captureFifoBlocks;
    return blocks * cardAudio::samplesPerBlock * 1000.0 / cardAudio::sampleRate;
}

double lateReleaseHoldMs() { return e2xAudioMessageSamples * 1000.0 / e2xSampleRate; }

double timingLeadMs() { return e2xMadeLead * 1000.0 / e2xSampleRate; }

namespace {

bool starvedBy(const roadWaits& waited, double neededMs) {
    return waited.atOnce.mostMs() >= neededMs || waited.inAll.ms >= neededMs;
}

// The most of what the road waited, at once or in all, against what the fault needs.
double mostWaitedMs(const roadWaits& waited) { return std::max(waited.atOnce.mostMs(), waited.inAll.ms); }

}  // namespace

realTimeVerdict judgeRealTime(size_t count, const std::string& kind, const roadWaits& waited, double neededMs) {
    if (count == 0) return {};
    const longestWait& once = waited.atOnce;
    const waitsInAll& all = waited.inAll;
    std::ostringstream text;
    text.precision(0);
    text << std::fixed;
    const bool starved = starvedBy(waited, neededMs);
    text << (starved ? "machine starvation: " : "product fault: ") << count << " " << kind << " while ";
    if (starved && once.mostMs() >= neededMs && once.stolen) {
        text << "a hypervisor held " << once.name << " for " << once.ms << " ms";
    } else if (starved && once.mostMs() >= neededMs) {
        text << "qmMn's thread " << once.name << " waited " << once.ms;
        // Rounded as the text shows them: a bound that shows as the wait itself is left out.
        if (std::lround(once.mostMs()) != std::lround(once.ms)) text << " to " << once.mostMs();
        text << " ms at once to run behind work not qmMn's";
    } else if (starved) {
        text << (all.threads > 1 ? "qmMn's threads " : "qmMn's thread ") << all.name << " waited " << all.ms
             << " ms in all within " << all.spanMs
             << " ms, in short stretches (in " << all.readings << " readings, at most " << all.longestMs
             << " ms between two), to run behind work not qmMn's";
    } else {
        text << "no thread on their road waited as long to run behind work not qmMn's, nor was a processor one ran "
                "on held as long: ";
        if (once.stolen) {
            text << "a hypervisor held " << once.name << " no more than " << once.ms << " ms at once";
        } else {
            text << "qmMn's thread " << once.name << " waited no more than " << once.mostMs() << " ms at once";
            if (once.ownMs > 0) text << " (its own threads ran " << once.ownMs << " ms beside that wait)";
        }
        text << ", " << all.name << " no more than " << all.ms << " ms in all within " << all.spanMs << " ms";
    }
    text << " (" << neededMs << " ms makes them)";
    return {starved ? realTimeFault::machineStarvation : realTimeFault::productFault, text.str()};
}

roadWaits onTheLinkWaits(const roadWaits& link, const std::vector<roadWaits>& lockHolders, double linkBlockedMs) {
    roadWaits held;
    if (!lockHolders.empty()) held.atOnce = lockHolders.front().atOnce;
    held.inAll.spanMs = link.inAll.spanMs;
    held.inAll.threads = 0;
    for (const roadWaits& holder : lockHolders) {
        if (holder.atOnce.mostMs() > held.atOnce.mostMs()) held.atOnce = holder.atOnce;
        if (holder.inAll.ms <= 0) continue;
        held.inAll.name += (held.inAll.name.empty() ? "" : " and ") + holder.inAll.name;
        held.inAll.ms += holder.inAll.ms;
        held.inAll.readings += holder.inAll.readings;
        held.inAll.longestMs = std::max(held.inAll.longestMs, holder.inAll.longestMs);
        ++held.inAll.threads;
    }
    if (held.inAll.name.empty()) held.inAll = {link.inAll.name, 0, link.inAll.spanMs};
    held.atOnce.mayBeLongerMs = std::max(0.0, std::min(held.atOnce.mostMs(), linkBlockedMs) - held.atOnce.ms);
    held.atOnce.ms = std::min(held.atOnce.ms, linkBlockedMs);
    held.inAll.ms = std::min(held.inAll.ms, linkBlockedMs);
    return mostWaitedMs(held) > mostWaitedMs(link) ? held : link;
}

void realTimeTally::add(size_t count, const roadWaits& waited, double neededMs) {
    if (count == 0) return;
    side& s = starvedBy(waited, neededMs) ? starved_ : notStarved_;
    s.count += count;
    // The one that came nearest to what it needed stands for them.
    if (!s.any || mostWaitedMs(waited) / neededMs > mostWaitedMs(s.most) / s.neededMs) {
        s.most = waited;
        s.neededMs = neededMs;
    }
    s.any = true;
}

realTimeVerdict realTimeTally::verdict(const std::string& kind) const {
    // The faults no wait explains are said, with the most waited beside any of them.
    const side& s = notStarved_.any ? notStarved_ : starved_;
    return judgeRealTime(s.count, kind, s.most, s.neededMs);
}

void realTimeTimeline::mark(int64_t atUs, const std::vector<size_t>& counts) {
    marksUs_.push_back(atUs);
    counts_.push_back(counts);
}

void realTimeTimeline::finalCounts(const std::vector<size_t>& counts) {
    if (counts_.empty()) {
        mark(monotonicNowUs(), counts);
        return;
    }
    std::vector<size_t>& last = counts_.back();
    last.resize(std::max(last.size(), counts.size()));
    for (size_t k = 0; k < counts.size(); ++k) last[k] = std::max(last[k], counts[k]);
}

realTimeVerdict realTimeTimeline::verdict(size_t kind, const std::string& name, const waitsBetween& waits,
                                          double holdMs) const {
    realTimeTally tally;
    size_t before = 0;
    const auto spanUs = static_cast<int64_t>(2 * holdMs * 1000);
    for (size_t at = 0; at < counts_.size(); ++at) {
        const size_t now = std::max(before, kind < counts_[at].size() ? counts_[at][kind] : 0);
        const size_t rise = now - before;
        before = now;
        if (rise == 0) continue;
        // Before the first few marks: from qmMn's start. Marks that came close together (a
        // starved reader of the counts) reach back no less far than as many seconds.
        const int64_t fromUs = at >= marksBack ? std::min(marksUs_[at - marksBack], marksUs_[at] - marksBackUs) : 0;
        tally.add(rise, waits(fromUs, marksUs_[at], spanUs), holdMs);
    }
    return tally.verdict(name);
}

double neededWaitMs(double lateMs, double holdMs) { return std::max(lateMs - holdMs, std::min(lateMs, holdMs)); }

latenessPart lateReleasePart(int64_t releasedUs, double leftMs, double reachedMs, int64_t slopUs) {
    const auto us = [](double ms) { return static_cast<int64_t>(std::llround(ms * 1000)); };
    const double beforeMs = std::max(0.0, reachedMs);
    const double onMs = leftMs - beforeMs;
    latenessPart part;
    part.onTheLink = onMs >= beforeMs;
    part.lateMs = part.onTheLink ? onMs : beforeMs;
    // On the link from its target, or from its arrival where it came later; before it from
    // a lead before its block's end to its arrival.
    const int64_t arrivedUs = releasedUs - us(leftMs - reachedMs);
    part.fromUs = (part.onTheLink ? releasedUs - us(onMs) : releasedUs - us(leftMs + 2 * timingLeadMs())) - slopUs;
    part.toUs = (part.onTheLink ? releasedUs : arrivedUs) + slopUs;
    part.neededMs = neededWaitMs(part.lateMs, lateReleaseHoldMs());
    return part;
}
