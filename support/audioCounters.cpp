// The audio sample counters of the tests.
#include "audioCounters.h"

#include "services/clock.h"

int32_t manualAudioCounter::getAudioStatus(cardAudioStatus*, uint32_t* sampleCounter) {
    if (sampleCounter != nullptr) *sampleCounter = count_.load();
    return result_.load();
}

void manualAudioCounter::advance(uint32_t samples) {
    uint32_t count = count_.load();
    while (!count_.compare_exchange_weak(count, (count + samples) & audioCounterMask)) {
    }
}

clockAudioCounter::clockAudioCounter(uint32_t startCount)
    : startCount_(startCount & audioCounterMask), startUs_(monotonicUs()) {}

int32_t clockAudioCounter::getAudioStatus(cardAudioStatus*, uint32_t* sampleCounter) {
    if (sampleCounter == nullptr) return 0;
    const int64_t samples = (monotonicUs() - startUs_) * audioSampleRate / 1000000;
    *sampleCounter = (startCount_ + static_cast<uint32_t>(samples & audioCounterMask)) & audioCounterMask;
    return 0;
}
