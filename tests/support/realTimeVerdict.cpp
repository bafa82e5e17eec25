// Judging a running qmMn's real-time faults by what the machine made it wait; see the header.
#include "realTimeVerdict.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "hardware/cardRegisters.h"
#include "hardware/sim/simCard.h"
#include "links/e2xPacing.h"

namespace {

// How many snapshots before the one a fault shows at its judgement reaches back: a fault
// shows once the card's counter or qmMn's report of it was read, which can come a second
// or two after it happened, and its cause lies before that.
constexpr size_t snapshotsBack = 3;

std::string firstLineOf(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

// Each processor's steal time from /proc/stat's "cpu<n>" lines, in ms.
std::vector<uint64_t> stolenMsByProcessor() {
    std::vector<uint64_t> stolen;
    const long ticksPerSecond = sysconf(_SC_CLK_TCK);
    std::ifstream stat("/proc/stat");
    for (std::string line; std::getline(stat, line);) {
        unsigned cpu = 0;
        unsigned long long user, nice, system, idle, ioWait, irq, softIrq, steal;
        if (std::sscanf(line.c_str(), "cpu%u %llu %llu %llu %llu %llu %llu %llu %llu", &cpu, &user, &nice, &system,
                        &idle, &ioWait, &irq, &softIrq, &steal) != 9 ||
            ticksPerSecond <= 0) {
            continue;
        }
        if (stolen.size() <= cpu) stolen.resize(cpu + 1);
        stolen[cpu] = steal * 1000 / static_cast<unsigned long long>(ticksPerSecond);
    }
    return stolen;
}

}  // namespace

waitSnapshot waitsOf(pid_t pid) {
    namespace fs = std::filesystem;
    waitSnapshot snapshot;
    std::error_code error;
    for (const fs::directory_entry& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        // schedstat: time on the CPU, time waited ready to run (both in ns), time slices.
        unsigned long long ranNs = 0, waitedNs = 0;
        if (std::sscanf(firstLineOf(task.path() / "schedstat").c_str(), "%llu %llu", &ranNs, &waitedNs) != 2) continue;
        const pid_t tid = static_cast<pid_t>(std::atol(task.path().filename().c_str()));
        snapshot.threads[tid] = {firstLineOf(task.path() / "comm"), waitedNs};
    }
    snapshot.stolenMs = stolenMsByProcessor();
    return snapshot;
}

longestWait longestWaitBetween(const waitSnapshot& from, const waitSnapshot& to) {
    longestWait longest;
    for (const auto& [tid, now] : to.threads) {
        const auto before = from.threads.find(tid);
        const uint64_t since = before == from.threads.end() ? 0 : before->second.waitedNs;
        const double ms = static_cast<double>(now.waitedNs - std::min(now.waitedNs, since)) / 1e6;
        if (ms > longest.ms || longest.name.empty()) longest = {now.name, false, ms};
    }
    for (size_t cpu = 0; cpu < to.stolenMs.size(); ++cpu) {
        const uint64_t since = cpu < from.stolenMs.size() ? from.stolenMs[cpu] : to.stolenMs[cpu];
        const double ms = static_cast<double>(to.stolenMs[cpu] - std::min(to.stolenMs[cpu], since));
        if (ms > longest.ms) longest = {"cpu" + std::to_string(cpu), true, ms};
    }
    return longest;
}

double cardCaptureHoldMs() {
    const double blocks = cardRegister::sgEntriesPerHalf + simCardConfig{}.captureFifoBlocks;
    return blocks * cardAudio::samplesPerBlock * 1000.0 / cardAudio::sampleRate;
}

double lateReleaseHoldMs() { return e2xAudioMessageSamples * 1000.0 / e2xSampleRate; }

realTimeVerdict judgeRealTime(size_t count, const std::string& kind, const longestWait& waited, double holdMs) {
    if (count == 0) return {};
    std::ostringstream text;
    text.precision(0);
    text << std::fixed;
    const bool starved = waited.ms >= holdMs;
    if (!starved) {
        text << "product fault: " << count << " " << kind << " while no thread of qmMn waited more than " << waited.ms
             << " ms ready to run, nor a hypervisor held a processor longer";
    } else if (waited.stolen) {
        text << "machine starvation: " << count << " " << kind << " while a hypervisor held " << waited.name << " for "
             << waited.ms << " ms";
    } else {
        text << "machine starvation: " << count << " " << kind << " while qmMn's thread " << waited.name << " waited "
             << waited.ms << " ms ready to run";
    }
    text << " (the card holds " << holdMs << " ms unserved)";
    return {starved ? realTimeFault::machineStarvation : realTimeFault::productFault, text.str()};
}

void realTimeTimeline::mark(waitSnapshot now, const std::vector<size_t>& counts) {
    if (now.threads.empty() && !snapshots_.empty()) now.threads = snapshots_.back().threads;
    snapshots_.push_back(std::move(now));
    counts_.push_back(counts);
}

void realTimeTimeline::finalCounts(const std::vector<size_t>& counts) {
    if (counts_.empty()) {
        mark({}, counts);
        return;
    }
    std::vector<size_t>& last = counts_.back();
    last.resize(std::max(last.size(), counts.size()));
    for (size_t k = 0; k < counts.size(); ++k) last[k] = std::max(last[k], counts[k]);
}

realTimeVerdict realTimeTimeline::verdict(size_t kind, const std::string& name, double holdMs) const {
    // Before the first few snapshots: qmMn's threads from their start, the processors from
    // the first snapshot.
    waitSnapshot sinceStart;
    if (!snapshots_.empty()) sinceStart.stolenMs = snapshots_.front().stolenMs;
    size_t total = 0, before = 0;
    longestWait longestStarved;
    for (size_t at = 0; at < counts_.size(); ++at) {
        const size_t now = std::max(before, kind < counts_[at].size() ? counts_[at][kind] : 0);
        const size_t rise = now - before;
        before = now;
        if (rise == 0) continue;
        total += rise;
        const waitSnapshot& from = at >= snapshotsBack ? snapshots_[at - snapshotsBack] : sinceStart;
        const longestWait waited = longestWaitBetween(from, snapshots_[at]);
        if (waited.ms < holdMs) return judgeRealTime(rise, name, waited, holdMs);
        if (waited.ms > longestStarved.ms) longestStarved = waited;
    }
    return judgeRealTime(total, name, longestStarved, holdMs);
}
