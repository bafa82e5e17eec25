// Speed of the card model: simulated audio seconds per CPU second with time moved by
// hand (both inputs captured, the analog one looped back through the delay line by the
// scripted host), and the share of a core that real-time mode costs.
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "simCardRig.h"

namespace {

// Counts the CPU time of all threads of the process, so work done on a thread other than the
// caller's is included.
double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The monotonic clock is not moved by changes to the system time, so differences between two
// readings are usable as durations.
double wallSeconds() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

simCardConfig benchConfig() {
    simCardConfig config;
    config.sources[simAnalog].kind = simSourceKind::tone;
    config.sources[simDigital].kind = simSourceKind::positionRamp;
    return config;
}

// Blocks circulate between the free lists and the hosts: host 0 fills analog blocks, their content
// is copied into playback blocks for host 1, and host 2 fills digital blocks whose content is not
// read. A block belongs to one list or host at a time, so the 80 allocated here last for the whole
// run.
void manualMode(int audioSeconds) {
    simCardRig rig(benchConfig());
    std::deque<uint32_t> analogFree;
    std::deque<uint32_t> digitalFree;
    std::deque<uint32_t> playFree;
    for (int i = 0; i < 16; ++i) analogFree.push_back(rig.newBlock());
    for (int i = 0; i < 16; ++i) digitalFree.push_back(rig.newBlock());
    for (int i = 0; i < 48; ++i) playFree.push_back(rig.newBlock());
    rig.card.write32(cardRegister::analogDiversity, 0x01105622);
    rig.startCapture(cardBit::analogCapture | cardBit::digitalCapture);
    // Each step stands for 512 samples; 600 s gives 26460000 / 512, truncated to 51679 steps.
    const int steps = audioSeconds * 44100 / 512;
    const double start = cpuSeconds();
    for (int step = 0; step < steps; ++step) {
        rig.step();
        scriptedDmaHost& analog = *rig.hosts[0];
        // When no playback block is free, the remaining captured blocks stay in the completed
        // queue and wait for a later step.
        while (!analog.completed.empty() && !playFree.empty()) {
            const uint32_t from = analog.completed.front().physical;
            std::memcpy(rig.memory(playFree.front()), rig.memory(from), cardAudio::blockBytes);
            // On refusal nothing has been popped yet, so both blocks keep their places and the
            // copy is made again in the next step.
            if (!rig.hosts[1]->queue({playFree.front(), cardAudio::blockBytes, 0})) break;
            playFree.pop_front();
            analog.completed.pop_front();
            analogFree.push_back(from);
        }
        for (scriptedDmaHost* host : {rig.hosts[1].get(), rig.hosts[2].get()}) {
            while (!host->completed.empty()) {
                (host == rig.hosts[1].get() ? playFree : digitalFree).push_back(host->completed.front().physical);
                host->completed.pop_front();
            }
        }
        // Feeding comes last, so blocks released earlier in this step can be captured into again
        // at once.
        rig.feedCapture(0, analogFree);
        rig.feedCapture(2, digitalFree);
    }
    const double cpu = cpuSeconds() - start;
    const simCardCounters c = rig.card.counters();
    std::printf("manual mode: %d s of audio in %.3f s of CPU: %.0f audio seconds per CPU second "
                "(goal at least 60); blocks captured %llu + %llu, played %llu\n",
                audioSeconds, cpu, audioSeconds / cpu,
                static_cast<unsigned long long>(c.streams[simAnalog].blocksCaptured),
                static_cast<unsigned long long>(c.streams[simDigital].blocksCaptured),
                static_cast<unsigned long long>(c.streams[simAnalog].blocksPlayed));
}

// The calling thread sleeps meanwhile and uses almost no CPU, so the process time measured is
// essentially the card's.
void realTimeMode(int seconds) {
    simCard card(benchConfig());
    // Capture is enabled before time starts to run, so both inputs are active for the whole
    // interval.
    card.write32(cardRegister::audioControl, cardBit::analogCapture | cardBit::digitalCapture);
    const double cpuStart = cpuSeconds();
    const double wallStart = wallSeconds();
    card.startRealTime();
    sleep(static_cast<unsigned>(seconds));
    card.stopRealTime();
    const double cpu = cpuSeconds() - cpuStart;
    const double wall = wallSeconds() - wallStart;
    // The share is CPU time over the measured wall time, not the requested seconds: 0.06 s over
    // 3.0 s would print as 2.0 %.
    std::printf("real-time mode: %.1f %% of a core over %.1f s, both inputs captured (goal under 5 %%); "
                "%lld card samples\n",
                100.0 * cpu / wall, wall, static_cast<long long>(card.counters().samples));
}

}  // namespace

int main() {
    manualMode(600);
    realTimeMode(3);
    return 0;
}
