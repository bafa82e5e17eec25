// The card's side of the scatter-gather protocol. Each engine has a low half (entries
// 0-15) and a high half (16-31). An arm bit written 1 latches that half as loaded; the
// card consumes the latch when it starts the half. It walks a half from entry 0 to the
// first entry without the valid bit, one 4104-byte block per entry; then it starts the
// other half if that one is latched (flag A tells which half it works on), else it
// reports the engine idle. Either way it raises the DMA interrupt. It never writes the
// tables: the host takes finished entries back and zeroes them.
#include <algorithm>
#include <cstring>

#include "hardware/sim/simCard.h"

using namespace cardRegister;

uint32_t simCard::dmaStatusValue() const {
    uint32_t value = dmaTimeoutCycles_;
    for (uint32_t n = 0; n < engines_.size(); ++n) {
        const engine& e = engines_[n];
        if (e.idle) value |= cardBit::engineIdle(n);
        if (e.flagA) value |= cardBit::engineFlagA(n);
        if (e.flagB) value |= cardBit::engineFlagB(n);
    }
    return value;
}

void simCard::dmaControlWritten(uint32_t value) {
    dmaControl_ = value;
    for (uint32_t n = 0; n < engines_.size(); ++n) {
        engine& e = engines_[n];
        if (value & cardBit::engineReset(n)) {
            const bool flagB = e.flagB;  // a host-written bit: reset leaves it
            e = engine{};
            e.flagB = flagB;
            continue;
        }
        if (value & cardBit::engineLowArmed(n)) e.lowLatch = true;
        if (value & cardBit::engineHighArmed(n)) e.highLatch = true;
        if (!e.reset) continue;
        // Out of reset: the low half first, or idle when nothing is loaded.
        e.reset = false;
        e.flagA = false;
        if (e.lowLatch) {
            startHalf(n, false);
        } else {
            e.idle = true;
            raise(cardBit::dma);
        }
    }
}

bool simCard::entryValid(uint32_t n, uint32_t index) const {
    const size_t word = (n * sgEntriesPerEngine + index) * 2;
    return (sg_[word] & sgValid) != 0 && (sg_[word] & sgCountMask) != 0 && sg_[word + 1] != 0;
}

void simCard::startHalf(uint32_t n, bool high) {
    engine& e = engines_[n];
    (high ? e.highLatch : e.lowLatch) = false;
    e.flagA = high;
    e.idle = false;
    e.entry = 0;
    e.working = true;
    if (!entryValid(n, high ? sgEntriesPerHalf : 0)) finishHalf(n);
}

void simCard::finishHalf(uint32_t n) {
    engine& e = engines_[n];
    e.working = false;
    ++counters_.engineHalves[n];
    const bool otherHigh = !e.flagA;
    if (otherHigh ? e.highLatch : e.lowLatch) {
        raise(cardBit::dma);
        startHalf(n, otherHigh);
    } else {
        e.idle = true;
        raise(cardBit::dma);
    }
}

void simCard::stepEntry(uint32_t n) {
    engine& e = engines_[n];
    ++e.entry;
    const uint32_t base = e.flagA ? sgEntriesPerHalf : 0;
    if (e.entry == sgEntriesPerHalf || !entryValid(n, base + e.entry)) finishHalf(n);
}

// Capture engines 0 (analog) and 2 (digital).
bool simCard::writeCaptureBlock(int s, const std::vector<uint32_t>& words) {
    const uint32_t n = s == simAnalog ? 0 : 2;
    engine& e = engines_[n];
    if (!e.working) return false;
    const size_t word = (n * sgEntriesPerEngine + (e.flagA ? sgEntriesPerHalf : 0) + e.entry) * 2;
    const uint32_t bytes = std::min(sg_[word] & sgCountMask, cardAudio::blockBytes);
    if (uint8_t* target = dmaTarget(sg_[word + 1], bytes, "capture write")) {
        std::memcpy(target, words.data(), bytes);
        ++streams_[static_cast<size_t>(s)].counters.blocksCaptured;
    }
    stepEntry(n);
    return true;
}

// Playback engines 1 (analog) and 3 (digital): one block per block period into the
// output's delay line, placed by its header.
void simCard::readPlaybackBlock(int s) {
    const uint32_t n = s == simAnalog ? 1 : 3;
    engine& e = engines_[n];
    if (!e.working) return;
    const size_t word = (n * sgEntriesPerEngine + (e.flagA ? sgEntriesPerHalf : 0) + e.entry) * 2;
    const uint32_t bytes = std::min(sg_[word] & sgCountMask, cardAudio::blockBytes);
    const uint8_t* source = dmaTarget(sg_[word + 1], bytes, "playback read");
    stream& st = streams_[static_cast<size_t>(s)];
    if (source) {
        ++st.counters.blocksPlayed;
        const uint32_t pairs = bytes / 8;
        // Read in place: a block period's copy would be a heap block per block played.
        const auto word = [source](uint32_t index) {
            uint32_t value = 0;
            std::memcpy(&value, source + 4 * size_t{index}, sizeof value);
            return value;
        };
        uint32_t header = pairs;
        for (uint32_t i = 0; i < pairs; ++i) {
            if ((word(2 * i) & 0xF) == cardAudio::headerLeftNibble &&
                (word(2 * i + 1) & 0xF) == cardAudio::headerRightNibble) {
                header = i;
                break;
            }
        }
        if (header == pairs) {
            ++st.counters.playHeaderErrors;
            audioEvent(s, cardBit::playHeaderError);
        } else {
            const uint32_t headerPosition = word(2 * header) >> 8;
            for (uint32_t i = 0; i < pairs; ++i) {
                if (i == header) continue;
                const uint32_t position =
                    (headerPosition + i - header - (i > header ? 1 : 0)) & cardAudio::counterMask;
                placeInDelayLine(st, position, static_cast<int32_t>(word(2 * i)) >> 8,
                                 static_cast<int32_t>(word(2 * i + 1)) >> 8);
            }
        }
    }
    stepEntry(n);
}
