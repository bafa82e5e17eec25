// Pacing of the exciter's timing messages against the card's sample counter.
#include "links/e2xPacing.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "hardware/audioStatusRecord.h"
#include "links/cardAudioSource.h"
#include "services/clock.h"
#include "services/errTrcLog.h"
#include "services/nameTables.h"
#include "services/timeStamp.h"

namespace {

constexpr uint32_t counterMask = 0xFFFFFF;
// About 22 us a sample; the sleep ends about 440 samples (9680 us) before the target.
constexpr int64_t usPerSample = 22;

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
    if (read_ && start.starts != counterStart_.starts) carryNumbering(count, nowUs);
    read_ = true;
    counterStart_ = start;
    counter_ = count;
    readUs_ = nowUs;
    return true;
}

void e2xPacer::carryNumbering(uint32_t count, int64_t nowUs) {
    // Where the counter would stand had it run on at the nominal rate; a count beyond 24
    // bits wraps as the counter does.
    const int64_t elapsed = (nowUs - readUs_) * static_cast<int64_t>(e2xSampleRate) / 1000000;
    const uint32_t ranOnTo = counter_ + static_cast<uint32_t>(elapsed);
    const uint32_t moved = numberingStart_ + count - ranOnTo;
    // Blocks start on whole audio messages; the later boundary never brings a release
    // forward.
    numberingStart_ = (moved + e2xAudioMessageSamples - 1) & ~(e2xAudioMessageSamples - 1) & counterMask;
    restarted_ = true;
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
    if (!syncLost_) {
        char text[160];
        va_list args;
        va_start(args, format);
        vsnprintf(text, sizeof text, format, args);
        va_end(args);
        reportErrorIn("dataLinkManager", "serviceE2xConnection", __LINE__, "%s", text);
    }
    syncLost_ = true;
    return e2xPaceResult::unpaced;
}

uint32_t e2xPacer::targetOf(uint16_t clSeq) const { return (e2xTimingTarget(clSeq) + numberingStart_) & counterMask; }

void e2xPacer::followNumbering(uint16_t clSeq) {
    const uint16_t ahead = static_cast<uint16_t>(clSeq - lastSeq_);
    if (numbered_ && (ahead == 0 || ahead > e2xNumberingGap)) takeUpNumbering(clSeq);
    numbered_ = true;
    lastSeq_ = clSeq;
    target_ = targetOf(clSeq);
}

void e2xPacer::takeUpNumbering(uint16_t clSeq) {
    // The message comes once its block's samples are in: its block started a block before
    // the counter, block 0 as many blocks before that as its number says, on the audio
    // messages' grid.
    const uint32_t firstBlock = (counter_ - (uint32_t{clSeq} + 1) * e2xBlockSamples) & counterMask;
    numberingStart_ = firstBlock & ~(e2xAudioMessageSamples - 1);
}

void e2xPacer::followCounterRestart() {
    if (!restarted_) return;
    restarted_ = false;
    // A release up to an audio message late is what the grid of a new numbering allows; a
    // later one means the capture stood still for longer than the lead, so that every
    // message made before it has gone: the one in hand is the first made from the new
    // capture, its block beginning where the counter started, on the grid the audio
    // messages are cut on. Blocks the card delivered late come due at once.
    const int32_t lead = counterDiff24(targetOf(lastSeq_), counter_);
    if (lead <= -static_cast<int32_t>(e2xAudioMessageSamples) || lead > e2xMaxLead) {
        const uint32_t firstBlock = counterStart_.count & counterMask & ~(e2xAudioMessageSamples - 1);
        numberingStart_ = (firstBlock - uint32_t{lastSeq_} * e2xBlockSamples) & counterMask;
    }
    target_ = targetOf(lastSeq_);
}

e2xPaceResult e2xPacer::paceTimingMessage(uint16_t clSeq, const std::function<bool()>& stopRequested) {
    pollReads_ = 0;
    if (!readCounter()) return lostSync("no sample counter from the card: sending unpaced\n");
    followNumbering(clSeq);
    for (;;) {
        followCounterRestart();
        counterAtTarget_ = counter_;
        if (const std::optional<e2xPaceResult> result = waitForTarget(stopRequested)) return *result;
    }
}

std::optional<e2xPaceResult> e2xPacer::waitForTarget(const std::function<bool()>& stopRequested) {
    if (counterStopped_ && counter_ == stoppedAt_) return e2xPaceResult::unpaced;
    counterStopped_ = false;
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
        if (restarted_) return std::nullopt;
        if (counter_ == before) {
            counterStopped_ = true;
            stoppedAt_ = counter_;
            return lostSync("sample counter stopped at %06x: sending unpaced\n", counter_);
        }
        if (!sleepByCounterRate(before, beforeUs)) return lostSync("no sample counter from the card: sending unpaced\n");
        if (restarted_) return std::nullopt;
    }
    const int64_t pollStart = monotonicUs();
    const uint32_t pollFrom = counter_;
    while ((lastDiff_ = counterDiff24(target_, counter_)) > 0) {
        if (monotonicUs() - pollStart > e2xPollDeadlineUs) {
            if (stopRequested()) return e2xPaceResult::interrupted;
            counterStopped_ = counter_ == pollFrom;
            stoppedAt_ = counter_;
            return lostSync("sample counter %06x did not reach %06x in time: sending unpaced\n", counter_, target_);
        }
        if (!readCounter()) return lostSync("no sample counter from the card: sending unpaced\n");
        ++pollReads_;
        // A carried target beyond the poll window is waited for by sleeping first.
        if (restarted_) {
            followCounterRestart();
            if (counterDiff24(target_, counter_) > e2xPollWindow) return std::nullopt;
        }
    }
    syncLost_ = false;
    return e2xPaceResult::onTime;
}
