// Reads the card model's counter for each timing message as it arrives and compares it
// with the message's release target.
#include "timingRelease.h"

#include <algorithm>

#include "cardCounter.h"
#include "links/e2xNumbering.h"
#include "services/nameTables.h"

namespace {

// The model answers at once; a loaded machine may keep this process from hearing it.
constexpr int replyTimeoutMs = 10000;
constexpr uint32_t counterMask = 0xFFFFFF;
constexpr uint32_t audioMessageSamples = e2xAudioMessageSamples;  // the blocks start on whole audio messages
constexpr uint16_t numberingGap = e2xNumberingGap;                 // the blocks the exporter's exciter queue holds
// The arrivals after a numbering begins from which the earliest says where its block 0
// started: one reading can come late by more than an audio message on a loaded machine.
constexpr int settlingArrivals = 8;
// Late is more than an audio message after the target, as the exporter counts it, beyond
// what whole samples of whole microseconds can add: the counter's reading and its carrying
// back are each rounded down.
constexpr int32_t lateBeyond = static_cast<int32_t>(audioMessageSamples) + 2;

// Asked on a connection of its own, so that the run command's own questions to the model
// get their turn between timing messages.
bool readDigitalCounter(const std::string& path, cardCounterReading& reading) {
    const uniqueFd connection = cardControlConnect(path);
    return connection.valid() && cardDigitalCounter(connection.get(), reading, replyTimeoutMs);
}

// Where the counter stands, or would stand had it run on since its capture stopped.
uint32_t positionOf(const cardCounterReading& read) {
    return (read.counter + static_cast<uint32_t>(read.stillFor)) & counterMask;
}

}  // namespace

void timingReleaseCheck::arrived(const exciterPacket& packet) {
    if (!packet.wellFormed || packet.clMsg != exciterTimingMsg) return;
    cardCounterReading now;
    const bool read = readDigitalCounter(socket_, now);
    const int32_t sinceArrival = cardSamplesSince(packet.kernelArrivalUs != 0 ? packet.kernelArrivalUs : packet.arrivalUs);
    arrivedWith(packet.clSeq, read, now, sinceArrival);
}

void timingReleaseCheck::arrivedWith(uint16_t clSeq, bool read, const cardCounterReading& now, int32_t sinceArrival) {
    std::lock_guard<std::mutex> held(mutex_);
    // Two numbered 0 in a row leave the first without a name: it is not checked.
    if (numberedZeroWaits_ && clSeq != 0) {
        const uint16_t named = static_cast<uint16_t>(clSeq - 1);
        count(named, positionOf(numberedZeroRead_), dueOf(named, numberedZeroRead_, numberedZeroSinceArrival_),
              numberedZeroSinceArrival_);
    }
    numberedZeroWaits_ = false;
    if (!read) {
        ++counts_.unread;
        return;
    }
    if (clSeq == 0) {
        numberedZeroWaits_ = true;
        numberedZeroRead_ = now;
        numberedZeroSinceArrival_ = sinceArrival;
        return;
    }
    count(clSeq, positionOf(now), dueOf(clSeq, now, sinceArrival), sinceArrival);
}

timingReleaseCheck::due timingReleaseCheck::dueOf(uint16_t clSeq, const cardCounterReading& read, int32_t sinceArrival) {
    const uint16_t ahead = static_cast<uint16_t>(clSeq - lastSeq_);
    // Where the counter stood when the message arrived, no later than it was: a reading this
    // process made late (a starved exciter reads what came meanwhile all at once) would put
    // block 0 later than the messages it then judges.
    const uint32_t position = (positionOf(read) - static_cast<uint32_t>(sinceArrival)) & counterMask;
    const bool restarted = numbered_ && read.captureStarts != lastStarts_;
    // What the stream and the card say: a number that cannot follow the last, or a capture
    // that started again. However late a message comes, it is of the numbering it follows.
    const bool begins = numbered_ ? ahead == 0 || ahead > numberingGap || restarted : fromFirstMessage_;
    // Where block 0 started, had this message been released the moment it arrived; and,
    // as it went before the counter was read, where it started at the latest: had the
    // message gone at that reading.
    const uint32_t releasedFrom = (position - timingReleaseTarget(clSeq)) & counterMask & ~(audioMessageSamples - 1);
    const uint32_t readFrom = (positionOf(read) - timingReleaseTarget(clSeq)) & counterMask & ~(audioMessageSamples - 1);
    if (begins || counterDiff24(readFrom, latestStart_) < 0) latestStart_ = readFrom;
    if (begins) {
        startKnown_ = false;
        numberingStart_ = releasedFrom;
        settling_ = settlingArrivals;
        const uint32_t fromStart = ((read.startedAt & ~(audioMessageSamples - 1)) - uint32_t{clSeq} * 4096u) & counterMask;
        if (restarted && counterDiff24(position, (fromStart + timingReleaseTarget(clSeq)) & counterMask) >= 0)
            numberingStart_ = fromStart;
    } else if (settling_ > 0) {
        --settling_;
        if (counterDiff24(releasedFrom, numberingStart_) < 0) numberingStart_ = releasedFrom;
    }
    numbered_ = true;
    lastSeq_ = clSeq;
    lastStarts_ = read.captureStarts;
    return {(timingReleaseTarget(clSeq) + numberingStart_) & counterMask,
            (timingReleaseTarget(clSeq) + (startKnown_ ? numberingStart_ : latestStart_)) & counterMask};
}

void timingReleaseCheck::count(uint16_t clSeq, uint32_t counter, const due& target, int32_t sinceArrival) {
    const int32_t late = counterDiff24(counter, target.noLater);
    // The card read its counter before the reply came: carried back from the reply, the
    // counter at the arrival comes out no later than it was.
    const int32_t lateAtArrival = late - sinceArrival;
    if (counts_.checked == 0 || late < counts_.minLateness) counts_.minLateness = late;
    if (counts_.checked == 0 || lateAtArrival > counts_.maxLateness) counts_.maxLateness = lateAtArrival;
    ++counts_.checked;
    if (late < 0) ++counts_.early;
    // Late by no more than it was: against a target no earlier than its own.
    const int32_t surelyLate = counterDiff24(counter, target.noEarlier) - sinceArrival;
    const bool arrivedLate = surelyLate > lateBeyond;
    if (arrivedLate) {
        ++counts_.late;
        if (!counts_.lastStretchGoesOn) counts_.lateStretches.push_back({clSeq, clSeq, 0, surelyLate});
        lateStretch& stretch = counts_.lateStretches.back();
        stretch.last = clSeq;
        ++stretch.messages;
        stretch.mostLate = std::max(stretch.mostLate, surelyLate);
    }
    counts_.lastStretchGoesOn = arrivedLate;
}

timingReleaseCheck::summary timingReleaseCheck::counts() {
    std::lock_guard<std::mutex> held(mutex_);
    return counts_;
}
