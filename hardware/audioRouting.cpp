// The block engine: one routing pass cuts the captured digital and analog streams into the
// core's PCM messages, aligned on the card's 24-bit positions, distributes the analog
// captures to the diversity delay and the playback, feeds the RTP transmitter, and lets
// the analog stream pace the release of the digital messages.
#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "radioCore/coreInputPort.h"
#include "hardware/audioControl.h"
#include "services/clock.h"
#include "services/errTrcLog.h"
#include "services/nameTables.h"

namespace {

// A routing pass repeats four steps: fill the digital message, distribute the analog captures,
// fill the analog message, release what is due. Each stream keeps its block, positions and slot
// between passes, so a half-filled message simply continues when more blocks arrive. A full
// message stops its stream until releaseMessages lets it go, and that decision compares the output
// positions of both streams. Captured digital blocks leave through disposeDigitalBlock; analog
// ones go to playback while a copy feeds the analog stream.
constexpr const char* sourceName = "qmAudioControl";
constexpr int lowBlocks = 150;      // below this, the error log says so once
constexpr int fewBlocks = 4;        // at or below this, each distribution warns and waits
constexpr int maxIterations = 3;    // of the four steps per pass
constexpr int64_t fewBlocksWaitUs = 1000;
constexpr int64_t lastWordsWaitUs = 10000;

uint32_t advance24(uint32_t position) { return (position + 1) & cardAudio::counterMask; }

// The 16-bit sample a consumer takes from a sample word.
int16_t upperHalf(uint32_t word) { return static_cast<int16_t>(word >> 16); }

}  // namespace

void audioControl::audioRouting() {
    const int freeCount = lists_[freeBlocks].size();
    if (freeCount < lowBlocks) {
        char detail[32];
        std::snprintf(detail, sizeof detail, "only %d free", freeCount);
        lowOnBlocks_.occurred(detail);
    } else {
        lowOnBlocks_.expire();
    }
    QM_TRACE(trace_, 6, "Low on audio blocks (%d)\n", freeCount);

    for (int iteration = 0; iteration < maxIterations; ++iteration) {
        while (!digital_.full && (digital_.block || !lists_[digitalCaptureBlocks].empty())) digitalStreamStep();
        // Has to precede the analog step, which reads the list filled here.
        distributeAnalogCaptures();
        while (!analog_.full && (analog_.block || !lists_[analogDiversityBlocks].empty())) analogStreamStep();
        // With nothing released, each stream is still either full or out of blocks, so another
        // round would change nothing.
        if (!releaseMessages()) break;
    }
}

// One step fills at most one slot: it pads with silence, stores a sample, drops a sample or takes
// in a header. The caller makes sure that a block is held or waiting, so the pop below does not
// come back empty.
void audioControl::digitalStreamStep() {
    digitalStream& s = digital_;
    // Every step on an empty message takes a number, so a message that starts on a
    // header or a dropped sample skips one.
    if (s.slot == 0) digitalMsg_.setSequence(s.sequence++);
    const uint32_t target = (s.outputPosition - s.outputOffset) & cardAudio::counterMask;
    // With output at 1000 and no offset, an input position of 1003 gives three steps of silence
    // before its sample is stored, while 998 has two samples dropped. Padding leaves the input
    // pair unread.
    const int32_t d = counterDiff24(s.inputPosition, target);
    if (d >= 1) {
        QM_TRACE(trace_, 2, "Adding digital diversity delay (%d, %u, %u, %u, %u)\n", d, target, s.outputPosition,
                 s.inputPosition, s.outputOffset);
        digitalMsg_.setWord(s.slot++, 0);
        s.outputPosition = advance24(s.outputPosition);
    } else {
        if (!s.block) {
            s.block = lists_[digitalCaptureBlocks].popFront();
            s.index = 0;
            s.headerIndex = noHeaderSeen;
        }
        uint32_t* pair = s.block->words + 2 * s.index;
        const bool header = isHeaderPair(pair[0], pair[1]);
        if (header) s.headerIndex = s.index;
        // Inverted in the block itself, so the core's message and a playback of the captured block
        // both carry it. A header is left alone because its word holds a position.
        if (invertDigital_ && !header) {
            pair[0] = invertedSampleWord(pair[0]);
            pair[1] = invertedSampleWord(pair[1]);
        }
        // Copied out before the block can be handed on below: for its last pair,
        // disposeDigitalBlock may already have overwritten the words by the time they are used.
        const uint32_t left = pair[0];
        const uint32_t right = pair[1];
        const bool swapped = isSwappedHeaderPair(left, right);
        if (++s.index > cardAudio::pairsPerBlock - 1) {
            s.index = 0;
            audioBlock* finished = s.block;
            s.block = nullptr;
            disposeDigitalBlock(finished, s.headerIndex);
        }
        if (header || swapped) {
            if (swapped) {
                reportErrorIn(sourceName, "audioRouting", __LINE__, "D: Swapped audio block header @%5d of %08x %08x\n",
                              static_cast<int>(s.index), left, right);
            } else if (s.index == 0) {
                // The index has already moved on, so 0 means that the header stood in the last
                // pair of its block; anywhere else it is traced as invalid.
                QM_TRACE(trace_, 4, "D: Found audio block header @%5d of %08x %08x\n", static_cast<int>(s.index), left,
                         right);
            } else {
                QM_TRACE(trace_, 0, "D: Invalid audio block header @%5d of %08x %08x\n", static_cast<int>(s.index), left,
                         right);
            }
            // Takes effect with the next step, since d was computed from the old position. A
            // header fills no slot.
            s.inputPosition = headerPosition(left);
        } else {
            if (d == 0) {
                // The upper halves of both channels share one word: left 0x12345600 and right
                // 0xABCDEF00 give 0x1234ABCD.
                digitalMsg_.setWord(s.slot++, (left & 0xFFFF0000u) | (right >> 16));
                s.outputPosition = advance24(s.outputPosition);
            }
            s.inputPosition = advance24(s.inputPosition);
        }
    }
    if (s.slot == digitalSamples) {
        s.slot = 0;
        s.full = true;
    }
}

// Runs before each captured block is distributed and ends the process at zero free blocks, so the
// pop that follows it finds one. The count is taken once: the short wait does not refresh it, and
// with three blocks free the pass warns, waits and goes on.
void audioControl::checkFreeForDistribution() {
    const int freeCount = lists_[freeBlocks].size();
    if (freeCount <= fewBlocks) {
        reportError(log_, 3, 0, sourceName, "audioRouting", __LINE__, "%s (%d)", "Only a few audio blocks left",
                    freeCount);
        activeClock().sleepUs(fewBlocksWaitUs);
    }
    if (freeCount == 0) {
        reportError(log_, 3, 0, sourceName, "audioRouting", __LINE__, "%s (%d)", "No more free audio blocks",
                    freeCount);
        reportErrorIn(sourceName, "audioRouting", __LINE__, "out of memory\n");
        activeClock().sleepUs(lastWordsWaitUs);
        std::exit(-1);
    }
}

// Header pairs are skipped because negating them would destroy the position they carry.
void audioControl::invertBlock(audioBlock* block) {
    for (uint32_t p = 0; p < cardAudio::pairsPerBlock; ++p) {
        uint32_t* pair = block->words + 2 * p;
        if (isHeaderPair(pair[0], pair[1])) continue;
        pair[0] = invertedSampleWord(pair[0]);
        pair[1] = invertedSampleWord(pair[1]);
    }
}

void audioControl::distributeAnalogCaptures() {
    audioBlockList& captured = lists_[analogCaptureBlocks];
    audioBlockList& freeList = lists_[freeBlocks];
    while (!captured.empty()) {
        checkFreeForDistribution();
        audioBlock* copy = freeList.popFront();
        audioBlock* block = captured.popFront();
        // Must come before the copies, so that the core, the monitor and the analog playback all
        // get the same polarity.
        if (invertAnalog_) invertBlock(block);
        std::memcpy(copy->words, block->words, cardAudio::blockBytes);
        lists_[analogDiversityBlocks].pushBack(copy);
        // The monitor copy is optional: if the diversity copy took the last free block, it is left
        // out and the pass goes on.
        if ((monitorSource_ == monitorLiveAnalog || monitorSource_ == monitorDelayedAnalog) && !freeList.empty()) {
            audioBlock* monitorCopy = freeList.popFront();
            std::memcpy(monitorCopy->words, block->words, cardAudio::blockBytes);
            lists_[digitalPlaybackBlocks].pushBack(monitorCopy);
        }
        lists_[analogPlaybackBlocks].pushBack(block);
    }
}

// Unlike the digital step, this one reads the pair before comparing positions, so a header's new
// position already counts in the same step. That step may still pad with silence, but it stores no
// sample.
void audioControl::analogStreamStep() {
    analogStream& s = analog_;
    if (s.slot == 0) analogMsg_.setSequence(s.sequence++);
    if (!s.block && !lists_[analogDiversityBlocks].empty()) {
        s.block = lists_[analogDiversityBlocks].popFront();
        s.index = 0;
    }
    bool sample = false;
    uint32_t left = 0;
    uint32_t right = 0;
    if (s.block) {
        const uint32_t* pair = s.block->words + 2 * s.index;
        left = pair[0];
        right = pair[1];
        const bool header = isHeaderPair(left, right);
        const bool swapped = isSwappedHeaderPair(left, right);
        if (header || swapped) {
            if (swapped) {
                reportErrorIn(sourceName, "audioRouting", __LINE__, "A: Swapped audio block header @%5d of %08x %08x\n",
                              static_cast<int>(s.index), left, right);
            } else if (s.index == 0) {
                QM_TRACE(trace_, 4, "A: Found audio block header @%5d of %08x %08x\n", static_cast<int>(s.index), left,
                         right);
            } else {
                QM_TRACE(trace_, 0, "A: Invalid audio block header @%5d of %08x %08x\n", static_cast<int>(s.index), left,
                         right);
            }
            s.inputPosition = headerPosition(left);
            finishAnalogPair();
        } else {
            sample = true;
        }
    }
    // The delay shifts a sample to a later output position: output 50000 with a delay of 44100
    // wants input 5900. Raising the delay by 10 makes the target 5890, so ten zeros are inserted;
    // lowering it makes d negative and samples are dropped until the positions meet. The mask
    // handles the wrap: output 100 with a delay of 300 gives 16777016.
    const uint32_t target = (s.outputPosition - s.delay) & cardAudio::counterMask;
    const int32_t d = counterDiff24(s.inputPosition, target);
    if (d >= 1) {
        QM_TRACE(trace_, 0, "Adding analog diversity delay (%d, %u, %u, %u, %u, sz: %u)\n", d, target,
                 s.outputPosition, s.inputPosition, s.delay,
                 static_cast<uint32_t>(lists_[digitalCaptureBlocks].size()));
        // A sample read above is not used up here; its index stays, and the next step reads the
        // same pair again.
        analogMsg_.setMono(s.slot++, 0);
        s.outputPosition = advance24(s.outputPosition);
    } else if (sample) {
        // Needed for dropped samples as well as stored ones. The block may be back in the free
        // list after this, so only the copied left and right are used from here on.
        finishAnalogPair();
        if (d == 0) {
            const int16_t l = upperHalf(left);
            const int16_t r = upperHalf(right);
            // Halving before adding keeps the sum within 16 bits: two samples of 32767 give 32766.
            // The RTP feed below gets the channels unmixed, and no padding zeros.
            analogMsg_.setMono(s.slot++, static_cast<int16_t>(l / 2 + r / 2));
            s.outputPosition = advance24(s.outputPosition);
            feedRtp(0, l);
            feedRtp(1, r);
        }
        s.inputPosition = advance24(s.inputPosition);
    }
    if (s.slot == analogSamples) {
        s.slot = 0;
        s.full = true;
    }
}

void audioControl::finishAnalogPair() {
    analogStream& s = analog_;
    if (++s.index > cardAudio::pairsPerBlock - 1) {
        lists_[freeBlocks].pushBack(s.block);
        s.block = nullptr;
        s.index = 0;
    }
}

// The write area is kept between calls and handed over once it holds 513 samples or is full, so an
// area of 200 is committed at 200. Clearing it makes the next sample ask for a new one. While the
// transmitter offers no area, samples are dropped.
void audioControl::feedRtp(int channel, int16_t value) {
    rtpWriteArea& area = rtpAreas_[channel];
    if (!area.samples) {
        int16_t* samples = nullptr;
        const int32_t length = rtpSource_->getWriteBlock(channel, &samples);
        if (length > 0 && samples) area = rtpWriteArea{samples, length, 0};
    }
    if (!area.samples) {
        QM_TRACE(trace_, 0, channel == 0 ? "Data loss on RTP transmitter (L)" : "Data loss on RTP transmitter (R)");
        return;
    }
    area.samples[area.written++] = static_cast<int16_t>(htons(static_cast<uint16_t>(value)));
    if (area.written > rtpCommitSamples || area.written >= area.length) {
        rtpSource_->writeAudioSamples(channel, static_cast<uint32_t>(area.written));
        area = rtpWriteArea{};
    }
}

// A full message goes only if its stream is not ahead of the other. From equal starts, digital
// fills to 2048 and analog to 1024: the lead is -1024 and only analog is released. At analog 2048
// the lead is 0 and both go. Two full messages cannot block each other, since any lead satisfies
// at least one condition.
bool audioControl::releaseMessages() {
    bool released = false;
    const int32_t lead = counterDiff24(analog_.outputPosition, digital_.outputPosition);
    if (analog_.full && lead < 1) {
        // Outside AM mode the analog message is discarded, but its position still paces the
        // digital release.
        if (amMode_) core_->putInputMsg(analogMsg_.record(), true);
        analog_.full = false;
        analog_.slot = 0;
        released = true;
    }
    // A message the core's queue has no room for is lost; the queue says so itself.
    if (digital_.full && lead >= 0) {
        core_->putInputMsg(digitalMsg_.record(), true);
        digital_.full = false;
        digital_.slot = 0;
        released = true;
    }
    return released;
}
