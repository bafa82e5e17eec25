// The core's PCM input messages, field by field.
#include "hardware/pcmMessage.h"

#include <algorithm>

#include "osAbstraction/byteOrder.h"

namespace {

constexpr uint32_t clHeaderBytes = 12;
constexpr uint32_t audioHeaderBytes = 32;
constexpr uint8_t clVersion = 0x10;

// Byte offsets within the record.
constexpr uint32_t lengthAt = 4;
constexpr uint32_t clAt = 8;
constexpr uint32_t sequenceAt = clAt + 2;
constexpr uint32_t idAt = clAt + 4;
constexpr uint32_t bodyLengthAt = clAt + 8;
constexpr uint32_t sampleCountAt = clAt + clHeaderBytes;
constexpr uint32_t blendAt = sampleCountAt + 4;
constexpr uint32_t volumeAt = sampleCountAt + 8;
constexpr uint32_t monoAt = sampleCountAt + 12;
static_assert(pcmMessage::samplesOffset == sampleCountAt + audioHeaderBytes, "samples follow the audio header");

}  // namespace

// The buffer is rounded up to whole 32-bit words: 3 mono samples need 52 + 6 = 58 bytes and get 15
// words (60 bytes), while recordBytes() still reports 58.
pcmMessage::pcmMessage(uint32_t messageId, uint32_t sampleCount, uint32_t sampleBytes)
    : messageId_(messageId),
      sampleCount_(sampleCount),
      sampleBytes_(sampleBytes),
      words_((samplesOffset + sampleCount * sampleBytes + 3) / 4) {
    reset();
}

// The zero fill must come first: it clears the sequence, the volume, the samples and the header
// bytes that have no setter, and the stores after it fill in the rest.
void pcmMessage::reset() {
    std::fill(words_.begin(), words_.end(), 0u);
    // Each length leaves out what precedes its own part. With 256 stereo words the body is 32 +
    // 1024 = 1056 bytes, the length word holds 1068, and recordBytes() gives 1076 because it adds
    // the two record words.
    const uint32_t body = audioHeaderBytes + sampleCount_ * sampleBytes_;
    storeHost32(at(0), routeWord);
    storeHost32(at(lengthAt), clHeaderBytes + body);
    *at(clAt) = clVersion;
    storeBe32(at(idAt), messageId_);
    storeBe32(at(bodyLengthAt), body);
    storeHost32(at(sampleCountAt), sampleCount_);
    setBlend(2);
    storeHost32(at(monoAt), sampleBytes_ == 2 ? 1u : 0u);
}

void pcmMessage::setSequence(uint16_t sequence) { storeBe16(at(sequenceAt), sequence); }
uint32_t pcmMessage::blend() const { return loadHost32(at(blendAt)); }
void pcmMessage::setBlend(uint32_t blend) { storeHost32(at(blendAt), blend); }
int32_t pcmMessage::volume() const { return static_cast<int32_t>(loadHost32(at(volumeAt))); }
void pcmMessage::setVolume(int32_t dB) { storeHost32(at(volumeAt), static_cast<uint32_t>(dB)); }

// The caller keeps slot below sampleCount(); the offset is not checked against the buffer.
void pcmMessage::setWord(uint32_t slot, uint32_t word) { storeHost32(at(samplesOffset + 4 * slot), word); }

// Slots lie two bytes apart, so two neighbouring samples share one 32-bit word. Copying just two
// bytes leaves the neighbour intact and keeps the sample in host order.
void pcmMessage::setMono(uint32_t slot, int16_t sample) {
    const auto bits = static_cast<uint16_t>(sample);
    std::copy_n(reinterpret_cast<const uint8_t*>(&bits), 2, at(samplesOffset + 2 * slot));
}
