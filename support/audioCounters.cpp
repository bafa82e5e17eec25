// The audio sample counters of the tests.
#include "audioCounters.h"

#include <algorithm>

#include "services/clock.h"

// The sample count is stored even when result_ holds an error, so a caller must look at the return
// value before using it.
int32_t manualAudioCounter::getAudioStatus(cardAudioStatus*, uint32_t* sampleCounter, captureStartRecord* counterStart) {
    if (sampleCounter != nullptr) *sampleCounter = count_.load();
    if (counterStart != nullptr) *counterStart = {1, 0, 0};
    return result_.load();
}

void manualAudioCounter::advance(uint32_t samples) {
    uint32_t count = count_.load();
    // A plain atomic add could not wrap at 24 bits. When another thread changes the count first,
    // the failed exchange reloads it and the sum is made again: 0xFFFFFF plus 2 gives 1.
    while (!count_.compare_exchange_weak(count, (count + samples) & audioCounterMask)) {
    }
}

clockAudioCounter::clockAudioCounter(uint32_t startCount)
    : startCount_(startCount & audioCounterMask), startUs_(monotonicUs()), start_{1, 0, 0} {}

// Only the front of the queue is ever examined, so calls must come in rising order of atUs.
void clockAudioCounter::restartAt(int64_t atUs, uint32_t count, int64_t stoppedUs) {
    waiting_.push_back({atUs, count & audioCounterMask, stoppedUs});
}

uint32_t clockAudioCounter::countAt(int64_t us) const {
    const int64_t until = waiting_.empty() ? us : std::min(us, waiting_.front().stoppedUs);
    // Measured from startUs_ on each call, so the rounding down never adds up over many readings.
    const int64_t samples = (until - startUs_) * audioSampleRate / 1000000;
    return (startCount_ + static_cast<uint32_t>(samples & audioCounterMask)) & audioCounterMask;
}

// getAudioStatus goes first because it takes up the starts already due; the front left in waiting_
// is then one still to come.
cardCounterReading clockAudioCounter::reading() {
    cardAudioStatus status{};
    uint32_t count = 0;
    captureStartRecord start;
    getAudioStatus(&status, &count, &start);
    const int64_t nowUs = monotonicUs();
    // Standing still while the next start waits, once its capture stopped.
    const bool still = !waiting_.empty() && nowUs >= waiting_.front().stoppedUs;
    const uint64_t stillFor = still ? static_cast<uint64_t>((nowUs - waiting_.front().stoppedUs) * audioSampleRate / 1000000) : 0;
    return {count, start.starts, start.count, stillFor};
}

int32_t clockAudioCounter::getAudioStatus(cardAudioStatus*, uint32_t* sampleCounter, captureStartRecord* counterStart) {
    const int64_t nowUs = monotonicUs();
    while (!waiting_.empty() && nowUs >= waiting_.front().atUs) {
        const start next = waiting_.front();
        // Must come before the pop and the new start values, since countAt reads all of them.
        // Started at 0 s from count 0, stopped at 1 s and restarted at 2 s, it gives 44100, not
        // 88200.
        const uint32_t stoppedAt = countAt(next.atUs);
        waiting_.pop_front();
        startCount_ = next.count;
        startUs_ = next.atUs;
        start_ = {start_.starts + 1, startCount_, stoppedAt};
    }
    if (counterStart != nullptr) *counterStart = start_;
    if (sampleCounter != nullptr) *sampleCounter = countAt(nowUs);
    return 0;
}
