// Holds the exciter's timing messages until the card's 24-bit sample counter reaches the
// time each one names: a sleep to about 440 samples before the target, in slices that
// let a stop request end the wait; then, when the counter has kept the nominal rate
// over that sleep, a sleep to the instant that rate puts a few samples before the
// target; then a poll of the counter with a deadline. A target too far ahead is a loss of
// synchronisation, and so is a counter never seen running that stands still: the message
// then goes at once, so the queue behind it keeps draining. A counter seen running that
// stands still (the card's capture stopped) is run on by the clock at the nominal rate
// from its last reading known running, so that the messages made before keep their
// release instants; so is one that, read after a long gap, lags where the clock ran it on.
//
// The pacer is a state machine of three parts: its numbering, which says where block 0 of
// the targets lies, its release, which says how the last message went, and the counter as
// its readings found it. A new numbering begins only on an event that says so: the core's
// INIT passing through the link (its timing messages number from 0 again while the
// counter runs on; a message of another core generation than the last one's says so), or
// a capture that starts again (the counter starts again while the core's numbers go on).
// A number that cannot follow the last is an anomaly, logged once an episode, and is
// paced in the numbering as it stands. A message whose target the counter has passed is
// late: it goes at once, and the stream goes on against its own targets; so is one whose
// send, once the pacing released it, came more than an audio message after its target, as
// a reading of the counter after the send tells. Late messages are one episode in the error
// log until a quiet period passes without one. The episode's line says how late its message
// left and how late it had reached the link, so that a message the core made late is told
// from one the link held.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "hardware/audioStatusRecord.h"
#include "links/e2xNumbering.h"
#include "services/faultEpisode.h"


class cardAudioSource;

// A timing message's lead over the counter when it is made: its block's samples are in,
// its target 9.5 blocks on.
constexpr int32_t e2xMadeLead = static_cast<int32_t>(e2xTargetOffset - e2xBlockSamples);
constexpr int32_t e2xPollWindow = 440;       // samples polled for, about 10 ms
// Farther ahead than two pacing windows, a target cannot be the next block's.
constexpr int32_t e2xMaxLead = 2 * static_cast<int32_t>(e2xTargetOffset);
constexpr int64_t e2xSleepSliceUs = 100000;
constexpr int64_t e2xPollDeadlineUs = 100000;
// A counter that reads the same for this long, about the poll window's samples, stands
// still.
constexpr int64_t e2xStillUs = 10000;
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

// Where block 0 of the targets lies.
enum class e2xNumbering {
    first,          // no timing message yet: the first core's block 0 began where the capture last started
    newCore,        // the core was initialised again: the next timing message begins a numbering where
                    // the counter stands, a block after its block began
    following,      // the targets count from the numbering's block 0
    acrossRestart,  // the counter started again with the capture: the messages made before it stopped keep
                    // their release instants, carried across; the first made from the new capture is
                    // still to come, and takes up the new capture's numbering
};

// How the last timing message went.
enum class e2xRelease {
    inTime,   // no more than an audio message after its target
    late,     // more than an audio message after its target: counted in the late episode
    unpaced,  // synchronisation lost, sent without waiting: logged as it began
};

// The card's counter as the readings found it since its capture last started.
enum class e2xCounter {
    unread,             // never read
    unproven,           // read, not yet seen moving: taken as running until it stands still
    running,            // seen moving
    stillAfterRunning,  // stands still, or lagged the clock across a gap, after it was seen running: run on
                        // by the clock from its last reading known running
    stillNeverRunning,  // stands still, never seen running: nothing to pace by
};

class e2xPacer {
public:
    explicit e2xPacer(cardAudioSource* card) : card_(card) {}

    // Event: a timing message. Takes its number into the numbering and waits for its
    // target; stopRequested is asked after every sleep slice and at the poll's end.
    e2xPaceResult paceTimingMessage(uint16_t clSeq, const std::function<bool()>& stopRequested);
    // Event: the core's INIT passed through the link; the timing messages that follow are
    // the new core's.
    void coreInitialised();
    // Before a timing message is paced: the generation of the core that made it (the
    // openings of the core counted from 1, 0 for a message no core opening marked). One
    // other than the last message's is the core's INIT event.
    void fromCore(uint32_t generation);
    // Before a timing message is paced: when it reached the link (monotonic microseconds),
    // so that a late one's line tells how late it came as well as how late it left; a
    // message paced without one (0) reached the link as its pacing began.
    void reachedLink(int64_t atUs) { reachedUs_ = atUs; }
    // Event: the message the pacing released in time has been sent. Whatever held it
    // after the counter's last reading (a lock, a send that waited for room, a processor
    // taken away) made it late all the same: the counter read once more says how late it
    // went, and one sent more than an audio message after its target is a late release,
    // counted and logged as one the pacing found late. A reading that finds the capture
    // started again says nothing of it.
    void sent();

    e2xNumbering numbering() const { return numbering_; }
    e2xRelease release() const { return release_; }
    e2xCounter counterState() const { return counterState_; }
    // Timing messages released more than an audio message after their targets, in all and
    // in episodes ended by a quiet period.
    uint64_t lateReleases() const { return lateReleases_; }
    const faultEpisode& lateEpisode() const { return late_; }
    // Numbers that could not follow the last one's.
    const faultEpisode& numberAnomaly() const { return anomaly_; }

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
    struct reading {
        uint32_t count = 0;
        int64_t us = 0;  // monotonic time just after the read
    };

    // Event: a counter reading; false when the card gives none. A capture that started
    // since the last reading is the capture-start event.
    bool readCounter();
    // Event: the capture started again. While a numbering is followed, the one for the
    // messages made before the capture stopped moves by what the restart moved the old
    // counter run on, onto the next audio message boundary; the one for the messages made
    // from the new capture waits, moved by where the counter started less where the old
    // one stopped, or, after more than one start since the last reading, as the other one.
    // A message in hand is followed into the carried numbering. ranOn: where the old
    // counter run on stood at the reading; before: the starts as the reading before found
    // them.
    void captureStarted(uint32_t ranOn, const captureStartRecord& before);
    // The counter's condition after a reading of count at nowUs, the capture having started
    // since the last reading or not; keeps ranFrom_ and sameSinceUs_ with it.
    e2xCounter counterAfter(uint32_t count, int64_t nowUs, bool started);
    bool standingStill() const {
        return counterState_ == e2xCounter::stillAfterRunning || counterState_ == e2xCounter::stillNeverRunning;
    }
    // Where the old counter stands now had it run on at the nominal rate from its last
    // reading known running; a counter never seen running runs on from its first reading
    // at the value it stands at, never further than it could have got.
    uint32_t ranOnTo(int64_t nowUs) const;
    // Across a restart: the message of this number, once its block ends beyond where the
    // old counter stopped or its target lies more than an audio message behind the
    // counter, is the first made from the new capture and takes it up; when that leaves it
    // more than an audio message behind the counter or beyond the longest lead, its block
    // began where the counter started.
    void followNewCapture(uint16_t clSeq);
    // Waits for the target; nothing when the counter started again or stood still
    // meanwhile, so that the wait begins anew.
    std::optional<e2xPaceResult> waitForTarget(const std::function<bool()>& stopRequested);
    // While the counter stands still: a counter seen running is run on by the clock to the
    // target; one never seen running is a loss of synchronisation.
    std::optional<e2xPaceResult> waitWhileStill(const std::function<bool()>& stopRequested);
    // After the first sleep: sleeps to where the counter's rate since `from` (read at
    // fromUs) puts the target less the spin stretch, and reads the counter again.
    // False when the card then gives no counter.
    bool sleepByCounterRate(uint32_t from, int64_t fromUs);
    // Takes the message's number into the numbering and sets the target.
    void followNumbering(uint16_t clSeq);
    // Begins a numbering where the counter stands with the message of this number.
    void takeUpNumbering(uint16_t clSeq);
    // A number that cannot follow the last: logged once an episode; the numbering stays.
    void cannotFollow(uint16_t clSeq);
    // The counter value at which the message of this number is due in the numbering.
    uint32_t targetOf(uint16_t clSeq) const;
    // The message goes without waiting: a loss of synchronisation, logged as it begins.
    e2xPaceResult lostSync(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // The message goes at its target, or at once when the counter had passed it: late when
    // by more than an audio message.
    e2xPaceResult released();
    // A late release: counted, and logged as such an episode begins, with its lateness when
    // it reached the link: the counter at the release carried back to that instant at the
    // nominal rate.
    void releasedLate();
    void enter(e2xNumbering next);
    void enter(e2xCounter next);

    cardAudioSource* card_;
    e2xNumbering numbering_ = e2xNumbering::first;
    e2xRelease release_ = e2xRelease::inTime;
    e2xCounter counterState_ = e2xCounter::unread;
    uint64_t lateReleases_ = 0;
    faultEpisode late_{"timing messages released late", faultEpisode::quietPeriodSeconds};
    faultEpisode anomaly_{"timing message numbers that cannot follow", faultEpisode::quietPeriodSeconds};
    uint32_t generation_ = 0;  // of the core whose messages the numbering follows
    bool inHand_ = false;  // a message is being paced
    int64_t reachedUs_ = 0;  // when the next message reached the link, as said
    int64_t arrivedUs_ = 0;  // when the message in hand reached the link
    uint16_t lastSeq_ = 0;  // of the message in hand, or the last paced
    uint32_t numberingStart_ = 0;
    uint32_t oldStop_ = 0;            // across a restart: where the old capture's audio ended, in the numbering
    uint32_t newNumberingStart_ = 0;  // across a restart: the new capture's numbering
    bool targetMoved_ = false;  // a capture start moved the target of the message in hand: the wait begins anew
    uint32_t pollReads_ = 0;
    uint32_t target_ = 0;
    uint32_t counterAtTarget_ = 0;
    int32_t lastDiff_ = 0;
    // What the readings found of the counter.
    uint32_t counter_ = 0;
    int64_t readUs_ = 0;  // monotonic time of the last reading
    captureStartRecord counterStart_;  // the counter's starts as the last reading found them
    int64_t sameSinceUs_ = 0;          // the first reading of the count the last one found
    reading ranFrom_;                  // the last reading known running, else the first of its count
};
