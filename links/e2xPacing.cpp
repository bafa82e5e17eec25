// Pacing of the exciter's timing messages against the card's sample counter.
#include "links/e2xPacing.h"

#include <algorithm>
#include <cassert>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "hardware/audioStatusRecord.h"
#include "links/cardAudioSource.h"
#include "services/clock.h"
#include "services/errTrcLog.h"
#include "services/nameTables.h"
#include "services/timeStamp.h"

namespace {

constexpr uint32_t counterMask = 0xFFFFFF;
constexpr uint32_t audioMessageGrid = ~(e2xAudioMessageSamples - 1);
constexpr int32_t audioMessageSamples = static_cast<int32_t>(e2xAudioMessageSamples);
// About 22 us a sample; the sleep ends about 440 samples (9680 us) before the target.
constexpr int64_t usPerSample = 22;
constexpr int64_t sampleRate = static_cast<int64_t>(e2xSampleRate);

// The whole samples the nominal rate counts in a stretch of time.
uint32_t samplesIn(int64_t us) { return static_cast<uint32_t>(us * sampleRate / 1000000); }

// No event leads back to no numbering.
[[maybe_unused]] constexpr bool numberingMayGo(e2xNumbering from, e2xNumbering to) {
    return to != e2xNumbering::first || from == e2xNumbering::first;
}

// A counter is never unread again; a start makes it unproven; it stands still as what it
// was: seen running or not.
[[maybe_unused]] constexpr bool counterMayGo(e2xCounter from, e2xCounter to) {
    switch (to) {
    case e2xCounter::unread: return false;
    case e2xCounter::unproven: return true;
    case e2xCounter::running: return from != e2xCounter::unread;
    case e2xCounter::stillAfterRunning:
        return from == e2xCounter::running || from == e2xCounter::stillAfterRunning;
    case e2xCounter::stillNeverRunning:
        return from == e2xCounter::unproven || from == e2xCounter::stillNeverRunning;
    }
    return false;
}

}  // namespace

uint32_t e2xTimingTarget(uint16_t clSeq) { return (uint32_t{clSeq} * e2xBlockSamples + e2xTargetOffset) & counterMask; }

bool e2xPacer::readCounter() {
    if (card_ == nullptr) return false;
    cardAudioStatus status{};
    uint32_t count = 0;
    captureStartRecord start;
    if (card_->getAudioStatus(&status, &count, &start) != 0) return false;
    const int64_t nowUs = monotonicUs();
    count &= counterMask;
    const bool started = counterState_ != e2xCounter::unread && start.starts != counterStart_.starts;
    const uint32_t ranOn = ranOnTo(nowUs);
    const captureStartRecord before = counterStart_;
    enter(counterAfter(count, nowUs, started));
    counterStart_ = start;
    counter_ = count;
    readUs_ = nowUs;
    if (started) captureStarted(ranOn, before);
    return true;
}

e2xCounter e2xPacer::counterAfter(uint32_t count, int64_t nowUs, bool started) {
    if (counterState_ == e2xCounter::unread || started) {
        ranFrom_ = {count, nowUs};
        sameSinceUs_ = nowUs;
        return e2xCounter::unproven;
    }
    if (count == counter_) {
        if (nowUs - sameSinceUs_ <= e2xStillUs) return counterState_;
        if (counterState_ == e2xCounter::unproven) return e2xCounter::stillNeverRunning;
        if (counterState_ == e2xCounter::running) return e2xCounter::stillAfterRunning;
        return counterState_;
    }
    sameSinceUs_ = nowUs;
    // It moved after the last reading, so it was running then.
    const reading last{counter_, readUs_};
    const bool wasRunning = counterState_ == e2xCounter::running;
    ranFrom_ = last;
    if (wasRunning && nowUs - last.us > e2xStillUs) {
        // Across a gap it may have run, then stood still: where it lags the counter the
        // clock ran on from the last reading by more than the card's rate and an audio
        // message allow, it stood still meanwhile, and the clock's run-on says where it
        // would stand.
        const int64_t gapSamples = static_cast<int64_t>(samplesIn(nowUs - last.us));
        const int64_t allowed = audioMessageSamples + static_cast<int64_t>(static_cast<double>(gapSamples) * e2xRateTolerance);
        if (counterDiff24(ranOnTo(nowUs), count) > allowed) return e2xCounter::stillAfterRunning;
    }
    return e2xCounter::running;
}

uint32_t e2xPacer::ranOnTo(int64_t nowUs) const { return (ranFrom_.count + samplesIn(nowUs - ranFrom_.us)) & counterMask; }

void e2xPacer::captureStarted(uint32_t ranOn, const captureStartRecord& before) {
    // No numbering to carry: the next message begins one.
    if (numbering_ == e2xNumbering::first || numbering_ == e2xNumbering::newCore) return;
    // A restart before any message of the last one's new capture came: the messages still
    // to come are taken as made from that capture.
    if (numbering_ == e2xNumbering::acrossRestart) numberingStart_ = newNumberingStart_;
    const uint32_t kept = numberingStart_;
    // Blocks start on whole audio messages; the later boundary never brings a release
    // forward. A count beyond 24 bits wraps as the counter does.
    const uint32_t keptMove = (counter_ - ranOn + e2xAudioMessageSamples - 1) & audioMessageGrid;
    numberingStart_ = (kept + keptMove) & counterMask;
    if (counterStart_.starts == before.starts + 1) {
        // The old capture's audio was cut into messages up to where its counter stopped.
        const uint32_t stoppedAt = counterStart_.stoppedAt & counterMask & audioMessageGrid;
        oldStop_ = (stoppedAt + keptMove) & counterMask;
        newNumberingStart_ = (kept + (counterStart_.count & counterMask & audioMessageGrid) - stoppedAt) & counterMask;
    } else {
        // Started more than once since the last reading: where the capture before the last
        // start stopped lies on a counter never read, so the new capture's messages are
        // taken as carried across in time too; whatever ends after now was not made before.
        oldStop_ = counter_;
        newNumberingStart_ = numberingStart_;
    }
    enter(e2xNumbering::acrossRestart);
    if (!inHand_) return;
    followNewCapture(lastSeq_);
    target_ = targetOf(lastSeq_);
    targetMoved_ = true;
}

void e2xPacer::coreInitialised() {
    // The first core's block 0 began with the capture, whenever its INIT passed.
    if (numbering_ != e2xNumbering::first) enter(e2xNumbering::newCore);
}

void e2xPacer::fromCore(uint32_t generation) {
    if (generation == generation_) return;
    generation_ = generation;
    coreInitialised();
}

void e2xPacer::enter(e2xNumbering next) {
    assert(numberingMayGo(numbering_, next));
    numbering_ = next;
}

void e2xPacer::enter(e2xCounter next) {
    assert(counterMayGo(counterState_, next));
    counterState_ = next;
}

bool e2xPacer::sleepByCounterRate(uint32_t from, int64_t fromUs) {
    const int64_t elapsedUs = readUs_ - fromUs;
    if (elapsedUs <= 0) return true;
    const double rate = counterDiff24(counter_, from) * 1e6 / static_cast<double>(elapsedUs);
    if (rate < e2xSampleRate * (1 - e2xRateTolerance) || rate > e2xSampleRate * (1 + e2xRateTolerance)) return true;
    const int32_t ahead = counterDiff24(target_, counter_) - e2xSpinSamples;
    if (ahead <= 0) return true;
    const int64_t wakeUs = readUs_ + static_cast<int64_t>(ahead * 1e6 / rate);
    activeClock().sleepUntil(timespecOfUs(wakeUs));
    return readCounter();
}

e2xPaceResult e2xPacer::lostSync(const char* format, ...) {
    if (release_ != e2xRelease::unpaced) {
        char text[160];
        va_list args;
        va_start(args, format);
        vsnprintf(text, sizeof text, format, args);
        va_end(args);
        reportErrorIn("dataLinkManager", "serviceE2xConnection", __LINE__, "%s", text);
    }
    release_ = e2xRelease::unpaced;
    return e2xPaceResult::unpaced;
}

e2xPaceResult e2xPacer::released() {
    if (lastDiff_ >= -audioMessageSamples) {
        late_.expire(readUs_);
        release_ = e2xRelease::inTime;
    } else {
        releasedLate();
    }
    return e2xPaceResult::onTime;
}

void e2xPacer::sent() {
    if (release_ != e2xRelease::inTime) return;
    const uint32_t startsBefore = counterStart_.starts;
    if (!readCounter() || counterStart_.starts != startsBefore) return;
    const int32_t diff = counterDiff24(target_, standingStill() ? ranOnTo(readUs_) : counter_);
    if (diff >= -audioMessageSamples) return;
    lastDiff_ = diff;
    releasedLate();
}

void e2xPacer::releasedLate() {
    ++lateReleases_;
    if (late_.occurred(nullptr, readUs_)) {
        const int32_t cameLate = -lastDiff_ - static_cast<int32_t>(samplesIn(readUs_ - std::min(arrivedUs_, readUs_)));
        reportErrorIn("dataLinkManager", "serviceE2xConnection", __LINE__,
                      "timing message %u released %d samples after its target %06x: late, having reached the link %d "
                      "samples %s it\n",
                      unsigned{lastSeq_}, -lastDiff_, target_, std::abs(cameLate), cameLate > 0 ? "after" : "before");
    }
    release_ = e2xRelease::late;
}

uint32_t e2xPacer::targetOf(uint16_t clSeq) const { return (e2xTimingTarget(clSeq) + numberingStart_) & counterMask; }

void e2xPacer::followNumbering(uint16_t clSeq) {
    const uint16_t ahead = static_cast<uint16_t>(clSeq - lastSeq_);
    switch (numbering_) {
    case e2xNumbering::first:
        // The first core's block 0 began where the capture last started, on the grid the
        // audio messages are cut on.
        numberingStart_ = counterStart_.count & counterMask & audioMessageGrid;
        enter(e2xNumbering::following);
        break;
    case e2xNumbering::newCore:
        takeUpNumbering(clSeq);
        break;
    case e2xNumbering::following:
    case e2xNumbering::acrossRestart:
        // Timing messages lost from a numbering leave a gap no wider than the queue holds.
        if (ahead == 0 || ahead > e2xNumberingGap) cannotFollow(clSeq);
        break;
    }
    lastSeq_ = clSeq;
    inHand_ = true;
    followNewCapture(clSeq);
    target_ = targetOf(clSeq);
}

void e2xPacer::cannotFollow(uint16_t clSeq) {
    if (anomaly_.occurred(nullptr, readUs_)) {
        reportErrorIn("dataLinkManager", "serviceE2xConnection", __LINE__,
                      "timing message %u cannot follow %u: paced in its numbering\n", unsigned{clSeq},
                      unsigned{lastSeq_});
    }
}

void e2xPacer::takeUpNumbering(uint16_t clSeq) {
    // The message comes once its block's samples are in: its block started a block before
    // the counter, block 0 as many blocks before that as its number says, on the audio
    // messages' grid.
    const uint32_t firstBlock = (counter_ - (uint32_t{clSeq} + 1) * e2xBlockSamples) & counterMask;
    numberingStart_ = firstBlock & audioMessageGrid;
    enter(e2xNumbering::following);
}

void e2xPacer::followNewCapture(uint16_t clSeq) {
    if (numbering_ != e2xNumbering::acrossRestart) return;
    // Made before the capture stopped: its block ended where the old counter had got to,
    // and its release, kept, is still to come, or up to an audio message late, as the grid
    // of a carried numbering allows.
    const uint32_t blockEnd = (numberingStart_ + (uint32_t{clSeq} + 1) * e2xBlockSamples) & counterMask;
    if (counterDiff24(blockEnd, oldStop_) <= 0 && counterDiff24(targetOf(clSeq), counter_) > -audioMessageSamples)
        return;
    enter(e2xNumbering::following);
    numberingStart_ = newNumberingStart_;
    // Its audio stopped reaching the core before the counter stopped (the interrupts held
    // while the card ran on), or reached it late: its block began where the counter
    // started, on the grid the audio messages are cut on, and blocks the card delivered
    // late come due at once.
    const int32_t lead = counterDiff24(targetOf(clSeq), counter_);
    if (lead <= -audioMessageSamples || lead > e2xMaxLead) {
        const uint32_t firstBlock = counterStart_.count & counterMask & audioMessageGrid;
        numberingStart_ = (firstBlock - uint32_t{clSeq} * e2xBlockSamples) & counterMask;
    }
}

e2xPaceResult e2xPacer::paceTimingMessage(uint16_t clSeq, const std::function<bool()>& stopRequested) {
    pollReads_ = 0;
    const int64_t reachedUs = std::exchange(reachedUs_, 0);
    if (!readCounter()) return lostSync("no sample counter from the card: sending unpaced\n");
    arrivedUs_ = reachedUs != 0 ? reachedUs : readUs_;
    followNumbering(clSeq);
    for (;;) {
        targetMoved_ = false;
        counterAtTarget_ = counter_;
        if (const std::optional<e2xPaceResult> result = waitForTarget(stopRequested)) {
            inHand_ = false;
            return *result;
        }
    }
}

std::optional<e2xPaceResult> e2xPacer::waitForTarget(const std::function<bool()>& stopRequested) {
    if (standingStill()) return waitWhileStill(stopRequested);
    lastDiff_ = counterDiff24(target_, counter_);
    if (lastDiff_ > e2xMaxLead) {
        return lostSync("target %06x is %d samples ahead of the sample counter %06x: sending unpaced\n", target_,
                        lastDiff_, counter_);
    }
    if (lastDiff_ > e2xPollWindow) {
        const uint32_t before = counter_;
        const int64_t beforeUs = readUs_;
        for (int64_t remaining = lastDiff_ * usPerSample - e2xPollWindow * usPerSample; remaining > 0;) {
            const int64_t slice = std::min(remaining, e2xSleepSliceUs);
            activeClock().sleepUs(slice);
            remaining -= slice;
            if (stopRequested()) return e2xPaceResult::interrupted;
        }
        if (!readCounter()) return lostSync("no sample counter from the card: sending unpaced\n");
        if (targetMoved_ || standingStill()) return std::nullopt;
        if (!sleepByCounterRate(before, beforeUs)) return lostSync("no sample counter from the card: sending unpaced\n");
        if (targetMoved_ || standingStill()) return std::nullopt;
    }
    const int64_t pollStart = monotonicUs();
    while ((lastDiff_ = counterDiff24(target_, counter_)) > 0) {
        if (standingStill()) return std::nullopt;
        if (monotonicUs() - pollStart > e2xPollDeadlineUs) {
            if (stopRequested()) return e2xPaceResult::interrupted;
            return lostSync("sample counter %06x did not reach %06x in time: sending unpaced\n", counter_, target_);
        }
        if (!readCounter()) return lostSync("no sample counter from the card: sending unpaced\n");
        ++pollReads_;
        // A carried target beyond the poll window is waited for by sleeping first.
        if (targetMoved_) {
            targetMoved_ = false;
            if (counterDiff24(target_, counter_) > e2xPollWindow) return std::nullopt;
        }
    }
    return released();
}

std::optional<e2xPaceResult> e2xPacer::waitWhileStill(const std::function<bool()>& stopRequested) {
    if (counterState_ == e2xCounter::stillNeverRunning)
        return lostSync("sample counter stopped at %06x: sending unpaced\n", counter_);
    for (;;) {
        const int64_t nowUs = monotonicUs();
        lastDiff_ = counterDiff24(target_, ranOnTo(nowUs));
        if (lastDiff_ <= 0) break;
        if (lastDiff_ > e2xMaxLead) {
            return lostSync("target %06x is %d samples ahead of the stopped sample counter run on: sending unpaced\n",
                            target_, lastDiff_);
        }
        // The instant the counter run on reaches the target, rounded up to the microsecond.
        const int64_t dueUs =
            ranFrom_.us + (int64_t{counterDiff24(target_, ranFrom_.count)} * 1000000 + sampleRate - 1) / sampleRate;
        activeClock().sleepUntil(timespecOfUs(std::min(dueUs, nowUs + e2xSleepSliceUs)));
        if (stopRequested()) return e2xPaceResult::interrupted;
        if (!readCounter()) return lostSync("no sample counter from the card: sending unpaced\n");
        // Started again, or running again: the wait begins anew against the counter.
        if (!standingStill()) return std::nullopt;
    }
    return released();
}
