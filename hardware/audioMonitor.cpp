// The digital playback by monitor source: each finished digital block is played as it
// came, silenced, replaced by the analog copies, or overwritten with a test tone, a test
// pulse or the received RTP stream.
#include <cmath>
#include <cstdio>

#include "config/videvi_config.h"
#include "hardware/audioControl.h"
#include "hardware/audioControlItems.h"
#include "osAbstraction/hexDump.h"

namespace {

// A digital block arrives here once the digital stream has read its last pair, so its contents can
// be overwritten in place without changing what the core receives. The block then leaves for the
// playback list or the free list. Tone phase, pulse counter and the RTP sink's read position carry
// on from block to block, which keeps the replaced sound continuous.
constexpr double twoPi = 6.28318530718;
constexpr float quietestTone = -90.0f;  // dBFS; also what an out-of-range volume gives
constexpr int pulsePeriod = 220500;     // 5 s
constexpr int pulseLast = 22050;        // the tone sounds for counter values 0..22050
constexpr int rtpPairs = 512;           // the pair at 512 keeps what the card wrote
constexpr int dumpBytes = 256;

// A tone value as a sample word: saturated to 32 bits, truncated toward zero, the eight
// unused low bits cleared.
uint32_t toneWord(double value) {
    int32_t sample;
    // At 0 dBFS the scale is exactly 2147483648, one more than INT32_MAX, so a sine peak can reach
    // it, and converting an out-of-range double to int32_t is undefined.
    if (value >= 2147483648.0) {
        sample = INT32_MAX;
    } else if (value < -2147483648.0) {
        sample = INT32_MIN;
    } else {
        sample = static_cast<int32_t>(value);
    }
    // For example 1000.7 truncates to 1000 (0x3E8), and the mask leaves 0x300, which is 768.
    return static_cast<uint32_t>(sample) & ~0xFFu;
}

}  // namespace

void audioControl::disposeDigitalBlock(audioBlock* block, uint32_t headerIndex) {
    switch (monitorSource_) {
    case monitorOff:
        for (uint32_t p = 0; p < cardAudio::pairsPerBlock; ++p) {
            uint32_t* pair = block->words + 2 * p;
            if (isHeaderPair(pair[0], pair[1])) continue;
            pair[0] = pair[1] = 0;
        }
        break;
    case monitorLiveAnalog:
    case monitorDelayedAnalog:
        // distributeAnalogCaptures queues analog copies on the digital playback for these two
        // sources, so queuing this block too would mix both streams there.
        lists_[freeBlocks].pushBack(block);
        return;
    case monitorTone:
    case monitorPulse:
        writeTone(block, headerIndex);
        break;
    case monitorRtp:
        writeRtpAudio(block);
        break;
    // The monitorDigital source ends here as well as unknown values: the block is played as
    // captured.
    default:
        break;
    }
    lists_[digitalPlaybackBlocks].pushBack(block);
}

void audioControl::writeTone(audioBlock* block, uint32_t headerIndex) {
    float volume = floatItem(audioControlItems::monitorVolume);
    const int32_t frequency = intItem(audioControlItems::toneFrequency);
    const int32_t channels = intItem(audioControlItems::toneChannels);
    // An out-of-range volume is not clamped to the nearer limit: +3 gives -90 dBFS, not 0.
    if (volume > 0.0f || volume < quietestTone) volume = quietestTone;
    // -20 dBFS gives a factor of 0.1, so a peak of about 214748365.
    const double scale = std::pow(10.0, volume / 20.0) * 2147483648.0;
    QM_TRACE(trace_, 5, "volScalar = %f\n", scale);
    const double step = frequency / 44100.0;
    const bool onLeft = channels == 0 || channels == 2;
    const bool onRight = channels == 0 || channels == 1;
    for (uint32_t p = 0; p < cardAudio::pairsPerBlock; ++p) {
        // When no header was seen, headerIndex is 9999, beyond the last pair, and the whole block
        // is overwritten. A skipped header does not advance the phase.
        if (p == headerIndex) continue;
        uint32_t word = toneWord(std::sin(twoPi * tonePhase_) * scale);
        tonePhase_ += step;
        // The phase keeps running while the pulse is silent; only the word is zeroed.
        if (monitorSource_ == monitorPulse && pulseCounter_ > pulseLast) word = 0;
        pulseCounter_ = (pulseCounter_ + 1) % pulsePeriod;
        block->words[2 * p] = onLeft ? word : 0;
        block->words[2 * p + 1] = onRight ? word : 0;
    }
}

// Each channel works through the sink's areas on its own and acknowledges an area only when it is
// used up. If the sink gives 200 samples and then 400, pairs 0 to 199 use the first area, pairs
// 200 to 511 take 312 of the second, and the final read acknowledges 312, leaving 88 for the next
// block.
void audioControl::writeRtpAudio(audioBlock* block) {
    const int16_t* area[2] = {nullptr, nullptr};
    int32_t taken[2] = {0, 0};
    int32_t remaining[2] = {0, 0};
    for (int p = 0; p < rtpPairs; ++p) {
        for (int c = 0; c < 2; ++c) {
            if (remaining[c] < 1) {
                if (taken[c] > 0) {
                    if (c == 0) QM_TRACE(trace_, 3, "L(%5d): ack %d/%d samples\n", p, taken[c], taken[c]);
                    const int32_t read = rtpSink_->readAudioSamples(c, static_cast<uint32_t>(taken[c]));
                    if (read < taken[c])
                        std::printf(c == 0 ? "ERROR: not all samples are read left (%d/%d)\n"
                                           : "ERROR: not all samples are read right (%d/%d)\n",
                                    read, taken[c]);
                }
                const int32_t got = rtpSink_->getReadBlock(c, &area[c]);
                // An empty sink leaves both counts at 0, so this pair is silent and the next one
                // asks again; sound can resume in the middle of a block.
                taken[c] = remaining[c] = got > 0 ? got : 0;
                if (c == 0) QM_TRACE(trace_, 3, "L(%5d): new %d samples\n", p, taken[c]);
            }
            uint32_t word = 0;
            if (remaining[c] >= 1) {
                word = static_cast<uint32_t>(static_cast<uint16_t>(area[c][taken[c] - remaining[c]])) << 16;
                --remaining[c];
            } else {
                QM_TRACE(trace_, 4,
                         c == 0 ? "RTP buffer underflow (left %d/%d)\n" : "RTP buffer underflow (right %d/%d)\n",
                         remaining[c], taken[c]);
            }
            block->words[2 * p + c] = word;
        }
    }
    QM_TRACE(trace_, 3, "L(%5d): Final read of %d-%d=%d samples\n", rtpPairs, taken[0], remaining[0],
             taken[0] - remaining[0]);
    for (int c = 0; c < 2; ++c) {
        if (taken[c] - remaining[c] > 0) rtpSink_->readAudioSamples(c, static_cast<uint32_t>(taken[c] - remaining[c]));
    }
    if (traceOn(trace_, 3)) osaHexDump(block->words, dumpBytes);
}
