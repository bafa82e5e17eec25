// A PCM input message of the core, built in place as the audio control fills it: the
// route and length words, the CL header (big-endian), the 32-byte audio header (host
// order) and the samples, ready for the core's input queue as it stands.
#pragma once

#include <cstdint>
#include <vector>

#include "radioCore/eexpxIo.h"

class pcmMessage {
public:
    static constexpr uint32_t routeWord = EEXPX_TO_EXCITER;  // the audio's source word
    static constexpr uint32_t samplesOffset = 8 + 12 + 32;   // record words, CL and audio headers

    // sampleBytes 4: stereo words (mono flag 0); 2: 16-bit mono samples (mono flag 1).
    pcmMessage(uint32_t messageId, uint32_t sampleCount, uint32_t sampleBytes);

    // The fixed fields, sequence 0, blend control 2, volume 0, samples zero.
    void reset();

    const EEXPX_MSG_t* record() const { return reinterpret_cast<const EEXPX_MSG_t*>(words_.data()); }
    const uint8_t* bytes() const { return reinterpret_cast<const uint8_t*>(words_.data()); }
    uint32_t recordBytes() const { return samplesOffset + sampleCount_ * sampleBytes_; }
    uint32_t sampleCount() const { return sampleCount_; }

    void setSequence(uint16_t sequence);
    uint32_t blend() const;
    void setBlend(uint32_t blend);
    int32_t volume() const;
    void setVolume(int32_t dB);

    // Stereo message: left sample in bits 16-31, right in bits 0-15.
    void setWord(uint32_t slot, uint32_t word);
    // Mono message.
    void setMono(uint32_t slot, int16_t sample);

private:
    uint8_t* at(uint32_t offset) { return reinterpret_cast<uint8_t*>(words_.data()) + offset; }
    const uint8_t* at(uint32_t offset) const { return reinterpret_cast<const uint8_t*>(words_.data()) + offset; }

    uint32_t messageId_;
    uint32_t sampleCount_;
    uint32_t sampleBytes_;
    std::vector<uint32_t> words_;  // 4-byte aligned for the queue
};
