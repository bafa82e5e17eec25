// The simulated card's audio: capture into blocks with their header pairs, levels, lock
// and silence, the audio status register, and the outputs behind the diversity delay
// and the relay.
#include <algorithm>
#include <cmath>

#include "hardware/sim/simCard.h"
#include "services/nameTables.h"

namespace {

constexpr double fullScale = 8388608.0;
constexpr int32_t silenceThreshold = 16;  // 24-bit magnitude below which a block is silent
constexpr uint32_t lineValid = 0x80000000u;
// Room for 1.5 s of delay at first; the register allows almost 24 s.
constexpr size_t firstLineSlots = size_t{1} << 16;

uint32_t q15(double power) {
    return static_cast<uint32_t>(std::min<long>(32767, std::lround(power * 32767.0)));
}

}  // namespace

void simCard::audioControlWritten(uint32_t value) {
    const uint32_t bits[2] = {cardBit::analogCapture, cardBit::digitalCapture};
    for (size_t s = 0; s < 2; ++s) {
        stream& st = streams_[s];
        const bool on = (value & bits[s]) != 0;
        if (on && !st.capturing) {
            // The counters restart with capture: block k of the stream starts at k * 512.
            st.captureCount = st.startOffset;
            st.startedAt = st.startOffset;
            st.outputCount = (st.startOffset - static_cast<uint32_t>(std::lround(st.currentDelay))) &
                             cardAudio::counterMask;
            st.filled = 0;
            st.fifo.clear();
            st.played = false;
            ++st.counters.captureStarts;
        }
        if (!on && st.capturing) st.stoppedSample = now_;
        st.capturing = on;
    }
    audioControl_ = value;
}

uint32_t simCard::audioStatusValue() const {
    return (streams_[0].levels | streams_[0].latched) |
           (streams_[1].levels | streams_[1].latched) << cardBit::digitalShift | audioEnables_;
}

void simCard::setLevelBit(int s, uint32_t bit, bool on) {
    stream& st = streams_[static_cast<size_t>(s)];
    if (((st.levels & bit) != 0) == on) return;
    st.levels = on ? st.levels | bit : st.levels & ~bit;
    const uint32_t shifted = bit << (s == simDigital ? cardBit::digitalShift : 0);
    if (audioEnables_ & shifted << 16) raise(cardBit::audioStatusChanged);
}

void simCard::audioEvent(int s, uint32_t bit) {
    stream& st = streams_[static_cast<size_t>(s)];
    st.latched |= bit;
    const uint32_t shifted = bit << (s == simDigital ? cardBit::digitalShift : 0);
    if (audioEnables_ & shifted << 16) raise(cardBit::audioStatusChanged);
}

void simCard::converterRatesFromSources() {
    for (size_t c = 0; c < 2; ++c) {
        const double rate = streams_[c].source.config().rateHz;
        const long code = std::lround(rate / cardAudio::sampleRate * 2048.0);
        converters_[c][0x32] = static_cast<uint8_t>(code >> 8);
        converters_[c][0x33] = static_cast<uint8_t>(code);
        streams_[c].levels = streams_[c].source.config().locked ? streams_[c].levels & ~cardBit::unlocked
                                                                 : streams_[c].levels | cardBit::unlocked;
    }
}

void simCard::captureSample(int s, int32_t left, int32_t right) {
    stream& st = streams_[static_cast<size_t>(s)];
    if (converters_[static_cast<size_t>(s)][3] & 0x40) left = right = 0;  // converter mute
    if (st.filled == 0) {
        st.blockStart = st.captureCount;
        st.sumSquares[0] = st.sumSquares[1] = 0.0;
        st.peakSquare[0] = st.peakSquare[1] = 0.0;
        st.largest = 0;
    }
    const uint32_t pair = s == simAnalog ? st.filled + 1 : st.filled;
    st.block[2 * pair] = static_cast<uint32_t>(left) << 8;
    st.block[2 * pair + 1] = static_cast<uint32_t>(right) << 8;
    const double l = left / fullScale;
    const double r = right / fullScale;
    st.sumSquares[0] += l * l;
    st.sumSquares[1] += r * r;
    st.peakSquare[0] = std::max(st.peakSquare[0], l * l);
    st.peakSquare[1] = std::max(st.peakSquare[1], r * r);
    st.largest = std::max({st.largest, std::abs(left), std::abs(right)});
    ++st.filled;
    st.captureCount = (st.captureCount + 1) & cardAudio::counterMask;
    if (st.filled == cardAudio::samplesPerBlock) finishCaptureBlock(s);
}

void simCard::finishCaptureBlock(int s) {
    stream& st = streams_[static_cast<size_t>(s)];
    st.filled = 0;
    const uint32_t headerIndex = s == simAnalog ? cardAudio::analogHeaderIndex : cardAudio::digitalHeaderIndex;
    // The header names the position of the sample after it.
    const uint32_t headerPosition = s == simAnalog ? st.blockStart : st.captureCount;
    st.block[2 * headerIndex] = headerPosition << 8 | cardAudio::headerLeftNibble;
    st.block[2 * headerIndex + 1] = cardAudio::headerRightNibble;
    if (st.headerFault == simHeaderFault::swapped) {
        st.block[2 * headerIndex] = headerPosition << 8 | cardAudio::headerRightNibble;
        st.block[2 * headerIndex + 1] = cardAudio::headerLeftNibble;
    } else if (st.headerFault == simHeaderFault::moved) {
        std::swap(st.block[2 * headerIndex], st.block[2 * st.headerMovedTo]);
        std::swap(st.block[2 * headerIndex + 1], st.block[2 * st.headerMovedTo + 1]);
    }
    st.headerFault = simHeaderFault::none;

    const double n = cardAudio::samplesPerBlock;
    st.level1 = q15(st.peakSquare[0]) << 16 | q15(st.sumSquares[0] / n);
    st.level2 = q15(st.peakSquare[1]) << 16 | q15(st.sumSquares[1] / n);
    setLevelBit(s, cardBit::silence, st.largest < silenceThreshold);

    // With nothing waiting the block goes straight to its entry; only a block the host
    // has left no entry for is copied aside.
    if (st.fifo.empty() && writeCaptureBlock(s, st.block)) return;
    st.fifo.push_back(st.block);
    while (!st.fifo.empty() && writeCaptureBlock(s, st.fifo.front())) st.fifo.pop_front();
    if (st.fifo.size() > config_.captureFifoBlocks) {
        st.fifo.pop_front();
        ++st.counters.captureLosses;
        audioEvent(s, cardBit::captureLoss);
    }
}

// The line must hold every sample from the next one out up to the newest one played, so
// it doubles whenever a played sample lies farther ahead than that, keeping each waiting
// sample at its position; a line for the register's largest delay would be 24 MB a stream.
void simCard::placeInDelayLine(stream& st, uint32_t position, int32_t left, int32_t right) {
    const int32_t ahead = counterDiff24(position, st.outputCount);
    size_t slots = std::max(st.line.size(), firstLineSlots);
    while (ahead >= 0 && static_cast<size_t>(ahead) >= slots && slots <= cardAudio::counterMask) slots *= 2;
    if (slots != st.line.size()) {
        std::vector<stream::slot> longer(slots);
        for (const stream::slot& waiting : st.line) {
            if (waiting.tag & lineValid) longer[(waiting.tag & cardAudio::counterMask) & (slots - 1)] = waiting;
        }
        st.line.swap(longer);
    }
    auto& slot = st.line[position & (st.line.size() - 1)];
    slot.tag = position | lineValid;
    slot.left = left;
    slot.right = right;
}

void simCard::outputSample(int s, int32_t inLeft, int32_t inRight) {
    stream& st = streams_[static_cast<size_t>(s)];
    const double target = st.diversity & 0xFFFFF;
    const uint32_t rate = st.diversity >> 20;
    if (rate == 0) {
        st.currentDelay = target;
    } else if (st.currentDelay != target) {
        // The delay moves by 1/rate samples per sample, so a change takes rate times its size.
        const double step = 1.0 / rate;
        st.currentDelay = st.currentDelay < target ? std::min(target, st.currentDelay + step)
                                                   : std::max(target, st.currentDelay - step);
    }
    const uint32_t delay = static_cast<uint32_t>(std::lround(st.currentDelay));
    st.outputCount = (st.captureCount - delay) & cardAudio::counterMask;

    simOutputPair out{(st.outputCount - 1) & cardAudio::counterMask, 0, 0};
    const bool relayBypass = (boardControl_ & cardBit::relayBypass) != 0 || bypassSwitch_;
    if (s == simAnalog && relayBypass) {
        out = {(st.captureCount - 1) & cardAudio::counterMask, inLeft, inRight};
    } else if (!st.line.empty() && st.line[out.position & (st.line.size() - 1)].tag == (out.position | lineValid)) {
        auto& slot = st.line[out.position & (st.line.size() - 1)];
        out.left = slot.left;
        out.right = slot.right;
        slot.tag = 0;
        st.lastPlayed = out;
        st.played = true;
    } else if (st.played && st.lastPlayed.position == out.position) {
        out = st.lastPlayed;
    } else {
        const uint32_t n = s == simAnalog ? 1 : 3;
        const bool playing = (dmaControl_ & cardBit::engineRun(n)) && !engines_[n].reset;
        if (playing && !st.underrunRaised) {
            st.underrunRaised = true;
            ++st.counters.playUnderruns;
            audioEvent(s, cardBit::playUnderrun);
        }
    }
    if (config_.recordPairs == 0) return;
    st.recorded.push_back(out);
    if (st.recorded.size() > config_.recordPairs) st.recorded.pop_front();
}
