// Holds the exciter's timing messages until the card's 24-bit sample counter reaches the
// time each one names: a sleep to about 440 samples before the target, in slices that
// let a stop request end the wait; then, when the counter has kept the nominal rate
// over that sleep, a sleep to the instant that rate puts a few samples before the
// target; then a poll of the counter with a deadline. A target
// too far ahead, or a counter that stands still, is a loss of synchronisation: the
// message then goes at once, so the queue behind it keeps draining. A core initialised
// again numbers its timing messages from 0 while the counter runs on: the pacer takes
// such a new numbering up where the counter stands when its first message comes. The
// counter starts again with every start of the card's capture while the core's numbers go
// on: the numbering is carried across in time, so that the messages already made keep
// their release instants, unless that leaves the message in hand outside the pacing
// window (a capture that stood still longer than the lead): that message is then the
// first made from the new capture, and its block began where the counter started.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "hardware/audioStatusRecord.h"


class cardAudioSource;

constexpr uint32_t e2xBlockSamples = 4096;
constexpr uint32_t e2xTargetOffset = 43008;  // 10.5 blocks
// A block starts with an audio message of the core's input, and the card counts those in
// whole messages from the capture's start.
constexpr uint32_t e2xAudioMessageSamples = 2048;
// Timing messages lost from a numbering (a full queue, an empty packet pool) leave a gap
// of at most the blocks the exciter's queue holds (256 packets, two a block); a number
// further on, or one not after the last, begins a new numbering.
constexpr uint16_t e2xNumberingGap = 128;
constexpr int32_t e2xPollWindow = 440;       // samples polled for, about 10 ms
// Farther ahead than two pacing windows, a target cannot be the next block's.
constexpr int32_t e2xMaxLead = 2 * static_cast<int32_t>(e2xTargetOffset);
constexpr int64_t e2xSleepSliceUs = 100000;
constexpr int64_t e2xPollDeadlineUs = 100000;
// The stretch left to the poll after the rate-timed sleep: a timer wake-up of a thread under
// the real-time policy comes up to about 400 us late on a virtual machine whose processor
// was idle (p99; 130 us at the median), so the poll starts that much earlier. It costs
// about 0.55 ms of processor a block, 0.6 % of one core.
constexpr int32_t e2xSpinSamples = 24;
constexpr double e2xSampleRate = 44100.0;
// The real-time priority of the thread that paces: below the kernel's threaded
// interrupts (50), as the thread sleeps nearly all the time and spins only a few samples.
constexpr int e2xRealTimePriority = 20;
// A counter whose rate over the first sleep is further than this from the nominal one
// (a card without its clock, a simulation) is polled for the whole window.
constexpr double e2xRateTolerance = 0.01;

// The counter value at which the timing message with this CL sequence number is due, in
// the numbering whose block 0 started at count 0.
uint32_t e2xTimingTarget(uint16_t clSeq);

enum class e2xPaceResult {
    onTime,       // released once the counter reached the target
    unpaced,      // synchronisation lost: released without waiting
    interrupted,  // a stop request ended the wait: not to be sent
};

class e2xPacer {
public:
    explicit e2xPacer(cardAudioSource* card) : card_(card) {}

    // Waits for the target of the timing message; stopRequested is asked after every
    // sleep slice and at the poll's end.
    e2xPaceResult paceTimingMessage(uint16_t clSeq, const std::function<bool()>& stopRequested);

    // For the trace of every sixteenth block: the counter reads of the poll, the target,
    // the counter when the target was set, and the last difference.
    uint32_t pollReads() const { return pollReads_; }
    uint32_t target() const { return target_; }
    uint32_t counterAtTarget() const { return counterAtTarget_; }
    int32_t lastDiff() const { return lastDiff_; }
    // The counter's last reading (0 when the card gave none).
    uint32_t counter() const { return counter_; }
    // Where block 0 of the numbering being paced started: 0 for the first numbering.
    uint32_t numberingStart() const { return numberingStart_; }

private:
    // Reads the counter and the time of the reading; false when the card gives none. A
    // counter that started again since the last reading carries the numbering across.
    bool readCounter();
    // Moves the numbering's start by what the counter's restart moved it, less the samples
    // the time since the last reading accounts for, onto the next audio message boundary.
    void carryNumbering(uint32_t count, int64_t nowUs);
    // After a reading that found the counter started again: the target of the message in
    // hand (the last numbered) in the carried numbering, or, when that lies more than an
    // audio message behind the counter or beyond the longest lead, in a numbering whose
    // block for the message began where the counter started.
    void followCounterRestart();
    // Waits for the target; nothing when the counter started again meanwhile, so that the
    // wait begins anew towards the carried target.
    std::optional<e2xPaceResult> waitForTarget(const std::function<bool()>& stopRequested);
    // After the first sleep: sleeps to where the counter's rate since `from` (read at
    // fromUs) puts the target less the spin stretch, and reads the counter again.
    // False when the card then gives no counter.
    bool sleepByCounterRate(uint32_t from, int64_t fromUs);
    // Takes the message's number into the numbering, a new one starting where the counter
    // stands, and sets the target.
    void followNumbering(uint16_t clSeq);
    // Begins a numbering where the counter stands with the message of this number.
    void takeUpNumbering(uint16_t clSeq);
    // The counter value at which the message of this number is due in the numbering.
    uint32_t targetOf(uint16_t clSeq) const;
    // Reports a loss of synchronisation once until a message is paced again.
    e2xPaceResult lostSync(const char* format, ...) __attribute__((format(printf, 2, 3)));

    cardAudioSource* card_;
    uint32_t pollReads_ = 0;
    uint32_t target_ = 0;
    uint32_t counterAtTarget_ = 0;
    int32_t lastDiff_ = 0;
    uint32_t counter_ = 0;
    int64_t readUs_ = 0;  // monotonic time of the last reading
    bool read_ = false;            // the counter has been read
    captureStartRecord counterStart_;  // the counter's starts as the last reading found them
    bool restarted_ = false;       // a reading found the counter started again, not yet followed
    bool counterStopped_ = false;  // the counter stood still through a whole wait
    uint32_t stoppedAt_ = 0;
    bool syncLost_ = false;
    bool numbered_ = false;  // a timing message has been numbered
    uint16_t lastSeq_ = 0;
    uint32_t numberingStart_ = 0;
};
