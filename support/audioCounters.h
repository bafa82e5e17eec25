// Stand-ins for the card's audio sample counter behind the data link manager's audio
// seam: one the test moves by hand, one that runs with the injected clock, stands still
// and starts again when told, as the card's counter does when its capture stops and with
// every start of its capture.
#pragma once

#include <atomic>
#include <climits>
#include <cstdint>
#include <deque>

#include "cardCounter.h"
#include "hardware/audioStatusRecord.h"
#include "links/cardAudioSource.h"

constexpr uint32_t audioCounterMask = 0xFFFFFF;  // the counter's 24 bits
constexpr int64_t audioSampleRate = 44100;

// A counter set and advanced by the test, of a capture started once; the audio status
// record is left as it is.
class manualAudioCounter final : public cardAudioSource {
public:
    int32_t getAudioStatus(cardAudioStatus* status, uint32_t* sampleCounter, captureStartRecord* counterStart) override;
    bool isBypassActive() override { return bypass_.load(); }

    void setCount(uint32_t count) { count_.store(count & audioCounterMask); }
    void advance(uint32_t samples);
    void setBypass(bool active) { bypass_.store(active); }
    // What getAudioStatus returns (0, or a card error).
    void setResult(int32_t result) { result_.store(result); }

private:
    std::atomic<uint32_t> count_{0};
    std::atomic<bool> bypass_{false};
    std::atomic<int32_t> result_{0};
};

// A counter that advances 44100 samples per second of the active clock from the moment
// it is made, starting at startCount, and wraps at 24 bits: of a capture that started at
// count 0 and has run to startCount.
class clockAudioCounter final : public cardAudioSource {
public:
    explicit clockAudioCounter(uint32_t startCount = 0);
    int32_t getAudioStatus(cardAudioStatus* status, uint32_t* sampleCounter, captureStartRecord* counterStart) override;
    bool isBypassActive() override { return false; }
    // The capture starts again at the clock's atUs, the count then starting at count; the
    // capture before it stopped at stoppedUs (its count standing still from then), else at
    // atUs. Starts wait in order: a reading at or after a start's time counts from it.
    void restartAt(int64_t atUs, uint32_t count, int64_t stoppedUs = INT64_MAX);
    // The counter now, as the card model's control socket tells it.
    cardCounterReading reading();

private:
    struct start {
        int64_t atUs;
        uint32_t count;
        int64_t stoppedUs;  // of the capture before it
    };
    // The count of the capture running, standing still from where the next start says.
    uint32_t countAt(int64_t us) const;

    uint32_t startCount_;
    int64_t startUs_;
    captureStartRecord start_;
    std::deque<start> waiting_;
};
