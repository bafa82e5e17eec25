// Whether each timing message reached the exciter no earlier than the card's sample
// counter allowed its release: the card model's digital capture counter, read over its
// control socket just after the arrival, against the target that the message's sequence
// number names. The reading follows the arrival, so it can only show a release later than
// it was; an early release shows unless it was earlier by less than the reading's delay.
// The least lateness is the reading's, no less than it was; the most is the counter carried
// back from the reading's reply to the message's arrival (the kernel's receive stamp) at the
// card's rate, no more than it was, so that the time a reading waits behind this thread's
// other work (the readings before it, a starved process) is not taken for the exporter's.
// A timing message numbered 0 may not carry its block's number: on reverse UDP the first one
// after each opening of the link goes out renumbered 0, so its target is named by the next
// timing message's number less one (the same target for a number that wrapped to 0).
// While the capture is off its counter stands still: a message released then is checked
// against where the counter would stand had it run on since the capture stopped (the model
// says how long it has stood), as the exporter's pacing bridges such a stop by its clock.
// A number that cannot follow the last one's (the core initialised again numbers from 0
// while the counter runs on; more lost than the exporter's queue holds) begins a new
// numbering: its first releases, on the grid of the audio messages, say where its block 0
// started (the earliest of its first few, each by the counter carried back from its reading
// to its arrival, so that a reading this process made late does not put it later), and the
// messages after them are checked against that. A message
// that comes late is one of the numbering it follows, however late: the check asks only
// that none goes before its target. (A core initialised again whose 0 follows the last
// core's number near the wrap announces nothing in its stream, so its messages are judged
// in the numbering they follow, where they can only be late.) So does the first message read after the
// counter started again with the card model's capture (the model counts its starts), as
// the exporter then carries its numbering across the restart, unless the message came too
// late for it: a message released no earlier than its block would be due had it begun
// where the counter started is the first made from the new capture, and begins the
// numbering there, as the exporter's pacing begins it.
// A message that arrived more than an audio message after its target, by the counter carried
// back to its arrival, was released late by as much at least: the exporter, which judges the
// releases it paces by a reading of the counter after each send, must have counted it late. For
// that the target is placed no earlier than it is: from the counter's start exactly, else by
// the earliest block 0 the readings of the numbering's messages (not carried back) allow, for
// none came before its target. Such messages are kept in stretches of consecutive ones (a
// message in time ends a stretch; one the card did not answer for neither ends nor joins one).
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "cardCounter.h"
#include "testExciter.h"

class timingReleaseCheck {
public:
    // From the counter's start: the first message checked is of the first numbering, whose
    // block 0 started at count 0, as for a check from the exporter's start; otherwise the
    // first message checked begins a numbering.
    enum class checkedFrom { counterStart, firstMessage };
    explicit timingReleaseCheck(std::string controlSocket, checkedFrom from = checkedFrom::counterStart)
        : socket_(std::move(controlSocket)),
          fromFirstMessage_(from == checkedFrom::firstMessage),
          startKnown_(from == checkedFrom::counterStart) {}
    // On the receiving thread, as each packet arrives; other packets than timing messages
    // are passed over.
    void arrived(const exciterPacket& packet);
    // The same for a timing message numbered clSeq that arrived sinceArrival samples
    // before the card's counter was read as now (read false: the card did not answer), on
    // a road of its own, such as a model of the card and the link.
    void arrivedWith(uint16_t clSeq, bool read, const cardCounterReading& now, int32_t sinceArrival);

    // Messages that arrived late, one after another.
    struct lateStretch {
        uint16_t first = 0, last = 0;  // CL SEQ
        uint64_t messages = 0;
        int32_t mostLate = 0;  // samples after its target, at least, of the latest of them
    };
    struct summary {
        uint64_t checked = 0;
        uint64_t early = 0;   // the counter read after the arrival had not reached the target
        uint64_t unread = 0;  // the card model did not answer
        // Counter minus target, in samples: some message was no later than the least, and
        // some no earlier than the most.
        int32_t minLateness = 0, maxLateness = 0;
        uint64_t late = 0;  // arrived more than an audio message after their targets
        std::vector<lateStretch> lateStretches;
        bool lastStretchGoesOn = false;  // no message in time since its last
    };
    summary counts();

private:
    // A message's target as the check can place it: no later than it is, for a release
    // before it to show; no earlier, for a late one.
    struct due {
        uint32_t noLater, noEarlier;
    };
    // The target of the message numbered clSeq, which arrived sinceArrival samples before
    // the counter read so.
    due dueOf(uint16_t clSeq, const cardCounterReading& read, int32_t sinceArrival);
    void count(uint16_t clSeq, uint32_t counter, const due& target, int32_t sinceArrival);

    const std::string socket_;
    const bool fromFirstMessage_;
    std::mutex mutex_;
    summary counts_;
    bool numberedZeroWaits_ = false;  // the reading at the last arrival, numbered 0
    cardCounterReading numberedZeroRead_;
    int32_t numberedZeroSinceArrival_ = 0;
    bool numbered_ = false;  // a message has been checked
    uint16_t lastSeq_ = 0;
    uint64_t lastStarts_ = 0;
    uint32_t numberingStart_ = 0;  // where block 0 of the numbering started, or earlier
    uint32_t latestStart_ = 0;     // where it started, or later
    bool startKnown_;              // checked from the counter's start: block 0 at count 0
    int settling_ = 0;             // arrivals left that may still move it earlier
};
