// The audio sample counters of the tests.
#include "audioCounters.h"

#include "services/clock.h"

int32_t manualAudioCounter::getAudioStatus(cardAudioStatus*, uint32_t* sampleCounter, captureStartRecord* counterStart) {
    if (sampleCounter != nullptr) *sampleCounter = count_.load();
    if (counterStart != nullptr) *counterStart = {1, 0};
    return result_.load();
}

void manualAudioCounter::advance(uint32_t samples) {
    uint32_t count = count_.load();
    while (!count_.compare_exchange_weak(count, (count + samples) & audioCounterMask)) {
    }
}

clockAudioCounter::clockAudioCounter(uint32_t startCount)
    : startCount_(startCount & audioCounterMask), startUs_(monotonicUs()), start_{1, startCount_} {}

void clockAudioCounter::restartAt(int64_t atUs, uint32_t count) {
    restartWaits_ = true;
    restartUs_ = atUs;
    restartCount_ = count & audioCounterMask;
}

int32_t clockAudioCounter::getAudioStatus(cardAudioStatus*, uint32_t* sampleCounter, captureStartRecord* counterStart) {
    const int64_t nowUs = monotonicUs();
    if (restartWaits_ && nowUs >= restartUs_) {
        restartWaits_ = false;
        startCount_ = restartCount_;
        startUs_ = restartUs_;
        start_ = {start_.starts + 1, startCount_};
    }
    if (counterStart != nullptr) *counterStart = start_;
    if (sampleCounter == nullptr) return 0;
    const int64_t samples = (nowUs - startUs_) * audioSampleRate / 1000000;
    *sampleCounter = (startCount_ + static_cast<uint32_t>(samples & audioCounterMask)) & audioCounterMask;
    return 0;
}
