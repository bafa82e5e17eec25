// The audio control's pass of the main loop: the audio settings reach the card and the
// block engine, the engine runs at most every 10 ms, and the input levels (channel 0)
// and the audio status with the diversity delay, fault 22 and the blend decision
// (channel 1) are published; a block-pool health line comes when something is wrong.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "config/videvi_config.h"
#include "hardware/audioControl.h"
#include "hardware/audioControlItems.h"
#include "hardware/audioFaultReporter.h"
#include "hardware/exporterPciInterface.h"
#include "services/errTrcLog.h"
#include "services/qmSharedMem.h"

namespace items = audioControlItems;

namespace {

// The three periods are compared with <=, so a step runs only when strictly more than its period
// has passed since its last run.
constexpr int64_t routingPeriodUs = 10000;
constexpr int64_t levelsPeriodUs = 100000;
constexpr int64_t statusPeriodUs = 500000;
constexpr float registerBaseSeconds = 0.5f;  // the card's own delay below every setting
// Three times the delay is held against this in applyDiversity, so the monitor delay starts to
// fold back above 13.5 s.
constexpr float longestDelayedMonitor = 40.5f;
constexpr float rampTolerance = 0.0005f;     // seconds
constexpr float rampOutOfReach = 30.0f;      // seconds: no judgement beyond this
constexpr int64_t slowRoutingUs = 150000;
constexpr int healthyFreeBlocks = 100;
// A capture delivers a block every 512 samples (11.6 ms), handed over a half table at a
// time: a second without one is no late interrupt but a capture standing still. A process
// held up that long (its interrupt thread too) may route before the card's interrupt of
// the meantime is served, so the second must also hold this many routing runs.
constexpr int64_t captureStillUs = 1000000;
// Runs are more than 10 ms apart, so twenty of them take at least 200 ms. In a loop that keeps
// pace the full second decides; after a long hold-up of the process this count does.
constexpr int captureStillRuns = 20;
constexpr int64_t captureQuietUs = int64_t{faultEpisode::quietPeriodSeconds} * 1000000;

// Levels record of channel 0.
constexpr int levelsSecondsAt = 0;
constexpr int levelsMicrosecondsAt = 4;
// Each input takes four floats, 16 bytes: analog fills 8 to 23 and digital 24 to 39.
constexpr int levelsAnalogAt = 8;
constexpr int levelsDigitalAt = 24;
// Audio status record of channel 1.
constexpr int statusTextBytes = 101;
// The text fills bytes 0 to 100 and this flag is one byte. Bytes 102 and 103 stay zero, so that
// the floats start at a multiple of four.
constexpr int statusRampingAt = 101;
constexpr int statusTargetAt = 104;
constexpr int statusCurrentAt = 108;
constexpr int statusRemainingAt = 112;
constexpr int statusRecordBytes = 116;

// Copying the bytes puts the value into the record in host byte order without needing an aligned
// address.
void putFloat(uint8_t* record, int offset, float value) { std::memcpy(record + offset, &value, sizeof value); }
void putWord(uint8_t* record, int offset, uint32_t value) { std::memcpy(record + offset, &value, sizeof value); }

// A float setting counts as changed when either value is not a number.
bool floatChanged(float now, float before) { return std::isnan(now) || std::isnan(before) || now != before; }

}  // namespace

// An item the registry cannot supply reads as 0, so a missing enable counts as off and a missing
// mute as 0.
int32_t audioControl::intItem(int32_t id) const { return config_->registry().intValueOr(id, 0); }

float audioControl::floatItem(int32_t id) const { return config_->registry().floatValueOr(id, 0.0f); }

int audioControl::service() {
    // An audio control the program left disabled (never initialised) has nothing to do.
    if (!card_) return 0;
    // One time stamp serves the whole pass, so the periods and the published times agree. The
    // settings come first because routing and status work with what they leave behind.
    const timeStamp now = timeStampNow();
    applySettings(now);
    routeIfDue(now);
    publishLevels(now);
    publishStatus(now);
    return 0;
}

void audioControl::applySettings(const timeStamp& now) {
    monitorSource_ = intItem(items::monitorSource);
    invertAnalog_ = intItem(items::invertAnalog) != 0;
    invertDigital_ = intItem(items::invertDigital) != 0;
    const int32_t carrier = intItem(items::carrierConfig);
    // This pass only sets the mode. Any other carrier value leaves amMode_ as it was.
    if (carrier == 4 || carrier == 5) amMode_ = true;

    const int32_t port = intItem(items::rtpTxPort);
    ip_addr_s address{};
    config_->getIpValue(items::rtpTxAddress, &address);
    // The destination is set again only when port or address differs from the one applied last, so
    // an unchanged setting does not touch the RTP source on every pass.
    if (port != appliedPort_ || std::memcmp(address.addr, appliedAddress_, sizeof appliedAddress_) != 0) {
        appliedPort_ = port;
        std::memcpy(appliedAddress_, address.addr, sizeof appliedAddress_);
        // The longest dotted address has 15 characters, which leaves one byte for the terminator.
        char text[16];
        std::snprintf(text, sizeof text, "%u.%u.%u.%u", address.addr[0], address.addr[1], address.addr[2],
                      address.addr[3]);
        rtpSource_->setDestination(text, static_cast<uint16_t>(port));
    }

    const int32_t volume = intItem(items::volumeAdjust);
    // A volume outside -8 to 7 is ignored and the one set before stays in force.
    if (volume >= -8 && volume <= 7) digitalMsg_.setVolume(volume);

    const int32_t analogMute = intItem(items::muteAnalog);
    const int32_t digitalMute = intItem(items::muteDigital);
    // On the first pass both mutes are written whatever their value, since nothing has been
    // applied yet. Recording them here keeps the comparisons below from writing them a second
    // time.
    if (firstPass_) {
        // Routing time and capture silence are counted from here, so the time before the first
        // pass is never taken for a slow run or a capture standing still.
        routingEnd_ = now;
        for (captureWatch& w : watch_) {
            w.lastDelivery = now;
            w.emptyRuns = 0;
        }
        card_->configureCapture(1, 4, 1, 4);
        card_->setAnalogMute(static_cast<uint8_t>(analogMute));
        card_->setDigitalMute(static_cast<uint8_t>(digitalMute));
        appliedAnalogMute_ = analogMute;
        appliedDigitalMute_ = digitalMute;
        card_->setAudioGain(-30.0f, 10.0f);
        firstPass_ = false;
    }
    if (analogMute != appliedAnalogMute_) {
        card_->setAnalogMute(static_cast<uint8_t>(analogMute));
        appliedAnalogMute_ = analogMute;
    }
    if (digitalMute != appliedDigitalMute_) {
        card_->setDigitalMute(static_cast<uint8_t>(digitalMute));
        appliedDigitalMute_ = digitalMute;
    }
    const int32_t headphone = intItem(items::headphoneVolume);
    if (headphone != appliedHeadphone_) {
        card_->setLevelThreshold(headphone);
        appliedHeadphone_ = headphone;
    }
    applyDiversity();
}

void audioControl::applyDiversity() {
    const float required = floatItem(items::diversityDelay);
    const int32_t enable = intItem(items::diversityEnable);
    const int32_t rate = intItem(items::diversityRate);
    // The monitor source belongs to this test because it decides the digital delay below. A delay
    // that is not a number counts as changed each time, so it is applied again on every pass.
    if (!floatChanged(required, appliedDelay_) && enable == appliedEnable_ && rate == appliedRate_ &&
        monitorSource_ == appliedMonitor_) {
        return;
    }
    appliedDelay_ = required;
    appliedEnable_ = enable;
    appliedRate_ = rate;
    appliedMonitor_ = monitorSource_;

    const float delay = enable ? required : 0.0f;
    // The card gets the delay plus its base, the block engine the bare delay in samples: 2.5 s
    // becomes 3.0 s for the card and 110250 samples at 44100 Hz for analog_.
    card_->setDiversityDelay(0, delay + registerBaseSeconds, static_cast<float>(rate));
    const double samples = std::trunc(static_cast<double>(delay) * cardAudio::sampleRate);
    // The comparison is false for a negative delay and for one that is not a number, so both
    // become 0 before the conversion to an unsigned count.
    analog_.delay = samples > 0.0 ? static_cast<uint32_t>(samples) : 0u;
    float digitalDelay = registerBaseSeconds;
    if (monitorSource_ == monitorDelayedAnalog) {
        // The digital path cannot hold the longest delays: beyond a third of its reach the
        // monitor delay folds back.
        float d = delay;
        // At 13.5 s both forms give 13.5, so the delay turns back without a jump. A delay of 15 s
        // gives 40.5 - 30 = 10.5 s, and the card is set to 11.0 s.
        if (3.0f * d > longestDelayedMonitor) d = longestDelayedMonitor - 2.0f * d;
        digitalDelay = d + registerBaseSeconds;
    }
    card_->setDiversityDelay(1, digitalDelay, 1.0f);
}

void audioControl::routeIfDue(const timeStamp& now) {
    if (usBetween(now, lastRouting_) <= routingPeriodUs) return;
    lastRouting_ = now;
    QM_TRACE(trace_, 2, "audioRouting @ %u.%06u\n", static_cast<unsigned>(now.sec), static_cast<unsigned>(now.usec));
    // The capture engines are cycled before audioRouting and the playback engines after it, so a
    // run can route the blocks just captured and hand its output on at once. The free list takes
    // part in all four calls, as the source for capture and the return for playback.
    const int delivered[2] = {cycleDmaEngine(analogCaptureEngine, freeBlocks, analogCaptureBlocks, true),
                              cycleDmaEngine(digitalCaptureEngine, freeBlocks, digitalCaptureBlocks, true)};
    watchCaptures(now, delivered);
    audioRouting();
    cycleDmaEngine(analogPlaybackEngine, analogPlaybackBlocks, freeBlocks, false);
    cycleDmaEngine(digitalPlaybackEngine, digitalPlaybackBlocks, freeBlocks, false);
    const timeStamp end = timeStampNow();
    // The interval runs from the end of one run to the end of the next, so it also holds the time
    // the main loop spent elsewhere. A stall outside routing therefore shows up here too.
    const int64_t interval = usBetween(end, routingEnd_);
    if (interval > longestRoutingUs_) longestRoutingUs_ = interval;
    routingEnd_ = end;
}

void audioControl::watchCaptures(const timeStamp& now, const int delivered[2]) {
    const bool switchedOn[2] = {card_->isAnalogCaptureOn() != 0, card_->isDigitalCaptureOn() != 0};
    bool stopped[2] = {};
    for (int s = 0; s < 2; ++s) {
        captureWatch& w = watch_[s];
        // Switching a capture off restarts its count but leaves still set; only a delivered block
        // takes the mark away.
        if (delivered[s] > 0 || !switchedOn[s]) {
            // A capture switched off delivers nothing and is not waited for.
            w.lastDelivery = now;
            w.emptyRuns = 0;
            if (delivered[s] > 0 && w.still) {
                w.still = false;
                card_->markCaptureStill(s, false);
            }
        } else if (++w.emptyRuns >= captureStillRuns && !w.still && usBetween(now, w.lastDelivery) > captureStillUs) {
            w.still = stopped[s] = true;
            card_->markCaptureStill(s, true);
        }
    }
    if (watch_[0].still || watch_[1].still) lastStill_ = now;
    // Every capture has delivered up to here.
    const timeStamp& deliveredUntil =
        usBetween(watch_[0].lastDelivery, watch_[1].lastDelivery) < 0 ? watch_[0].lastDelivery : watch_[1].lastDelivery;
    if (stopped[0] || stopped[1]) {
        const char* which = stopped[0] && stopped[1] ? "analog and digital" : stopped[0] ? "analog" : "digital";
        char detail[96];
        std::snprintf(detail, sizeof detail, "%s stood still for %d s: restarting the captures", which,
                      static_cast<int>(captureStillUs / 1000000));
        standingStill_.occurred(detail);
        // Both captures are restarted together even when only one stood still.
        restartCaptures();
    } else if (standingStill_.active() && usBetween(deliveredUntil, lastStill_) >= captureQuietUs) {
        standingStill_.cleared("flowing again");
    }
}

void audioControl::publishLevels(const timeStamp& now) {
    if (usBetween(now, lastLevels_) <= levelsPeriodUs) return;
    // The time is noted before a slot is asked for, so a failed attempt waits for the next period
    // instead of being repeated on every pass.
    lastLevels_ = now;
    uint8_t* slot = nullptr;
    if (!shared_ || shared_->shmNextWriteSlot(0, &slot) != 0 || !slot) return;
    const int at[2] = {levelsAnalogAt, levelsDigitalAt};
    for (int input = 0; input < 2; ++input) {
        float leftLower = 0.0f, rightLower = 0.0f, leftUpper = 0.0f, rightUpper = 0.0f;
        // The card reports the lower pair first, while the record holds the upper pair first; keep
        // the two orders apart when changing either.
        card_->getAudioLevels(input, &leftLower, &rightLower, &leftUpper, &rightUpper);
        putFloat(slot, at[input], leftUpper);
        putFloat(slot, at[input] + 4, rightUpper);
        putFloat(slot, at[input] + 8, leftLower);
        putFloat(slot, at[input] + 12, rightLower);
    }
    putWord(slot, levelsSecondsAt, static_cast<uint32_t>(now.sec));
    putWord(slot, levelsMicrosecondsAt, static_cast<uint32_t>(now.usec));
    // The commit comes last, after levels and time are both in the slot.
    shared_->shmCommitWrite(0);
}

void audioControl::publishStatus(const timeStamp& now) {
    if (usBetween(now, lastStatus_) <= statusPeriodUs) return;
    lastStatus_ = now;
    uint8_t* slot = nullptr;
    if (!shared_ || shared_->shmNextWriteSlot(1, &slot) != 0 || !slot) return;
    // Clearing the record zeroes the rest of the text field and the unused bytes, so nothing of an
    // earlier record remains.
    std::memset(slot, 0, statusRecordBytes);
    card_->getAudioStatus(&status_);
    card_->formatAudioStatus(status_, reinterpret_cast<char*>(slot), statusTextBytes);
    if (faults_) faults_->updateHwStatus(status_);
    // The counters are cleared only after status_ was read, so each status holds what happened
    // since the one before. Without a free slot the method has returned earlier and they go on
    // counting.
    card_->clearAudioCounters();

    const int32_t enable = intItem(items::diversityEnable);
    const float target = enable ? floatItem(items::diversityDelay) : 0.0f;
    float offset = 0.0f;
    card_->getCaptureOffset(0, &offset);
    // The card's offset includes the base, so 5.5 s means a current delay of 5.0 s. Anything below
    // the base counts as 0.
    const float current = offset - registerBaseSeconds < 0.0f ? 0.0f : offset - registerBaseSeconds;
    const float diff = std::fabs(target - current);
    uint8_t ramping = 0;
    // From 30 s on, or when the difference is not a number, ramping stays 0 and the fault flag
    // keeps its last state.
    if (diff < rampOutOfReach) {
        ramping = diff > rampTolerance ? 1 : 0;
        if (faults_) faults_->setFaultFlag(items::faultDiversityRamping, ramping);
    }
    slot[statusRampingAt] = ramping;
    putFloat(slot, statusTargetAt, target);
    putFloat(slot, statusCurrentAt, current);
    // The rate multiplies the distance still to go: rate 20 with 0.5 s left gives 10.
    putFloat(slot, statusRemainingAt, static_cast<float>(intItem(items::diversityRate)) * diff);

    uint32_t blend = 1;
    switch (intItem(items::blendControl)) {
    case 0:
    case 1:
        blend = 1;
        break;
    case 2:
        blend = 2;
        break;
    default: {
        // For any other control value the blend is 2 only while diversity is enabled and not
        // ramping. The earlier value is read back so that a trace appears only when the decision
        // changes.
        blend = ramping || !enable ? 1 : 2;
        const uint32_t before = digitalMsg_.blend();
        if (before == 2 && blend == 1) QM_TRACE(trace_, 0, "Disabling blend control");
        if (before == 1 && blend == 2) QM_TRACE(trace_, 0, "Enabling blend control");
        break;
    }
    }
    digitalMsg_.setBlend(blend);
    analogMsg_.setBlend(blend);
    shared_->shmCommitWrite(1);
    checkHealth();
}

void audioControl::checkHealth() {
    healthCounter_ = healthCounter_ <= 20 ? (healthCounter_ + 1) % 5 : (healthCounter_ + 1) % 120;
    // A count of 20 or less stays in the cycle 0 to 4, so the check runs on every fifth status,
    // about every 2.5 s.
    if (healthCounter_ != 4) return;
    const uint32_t header = digital_.headerIndex;
    // A digital header is expected at index 512, after the block's samples. Not having seen one
    // yet is no reason for a report.
    if ((header != cardAudio::digitalHeaderIndex && header != noHeaderSeen) || longestRoutingUs_ > slowRoutingUs ||
        lists_[freeBlocks].size() < healthyFreeBlocks) {
        // One line, so that the error log keeps it as one entry.
        reportError(log_, 3, 0, "qmAudioControl", "service", __LINE__,
                    "Free Audio Blocks: F %d AP %d AD %d AC %d DP %d DC %d / L: %d MD: %d\n",
                    lists_[freeBlocks].size(), lists_[analogPlaybackBlocks].size(),
                    lists_[analogDiversityBlocks].size(), lists_[analogCaptureBlocks].size(),
                    lists_[digitalPlaybackBlocks].size(), lists_[digitalCaptureBlocks].size(),
                    static_cast<int>(header), static_cast<int>(longestRoutingUs_));
    }
    // Each check starts a new measurement, so one slow run is reported once and not with every
    // later check.
    longestRoutingUs_ = 0;
}
