// The LATM AudioMuxElement and the LOAS sync layer.
#include "encoder/bitstream/latmWriter.h"

#include "codecTables/aacBands.h"
#include "encoder/base/sbrStageAlloc.h"

#include <utility>

namespace {

// Wraps coded frames into LATM mux elements, with a LOAS sync header in front when asked. Frames
// are assembled in the writer's own mux buffer: the sync length and the buffer fullness depend on
// the finished size, so both are written as marks and patched before the bytes are read out. The
// frame counters decide when the stream configuration is repeated, and they move on only after a
// frame succeeds. The configuration can also be fetched separately through a second buffer, which
// leaves the counters and the mux buffer untouched.
constexpr int32_t LOAS_SYNC_WORD = 0x2B7;
constexpr int32_t LOAS_LENGTH_MARK = 768;
constexpr int32_t FULLNESS_MARK = 769;
// PayloadLengthInfo: one 0xFF byte per full 255 bytes.
constexpr uint32_t LENGTH_STEP_BITS = 2040;

bool configDue(const latmWriter& writer) {
    // With period 0 the configuration is sent just once, with the first frame; otherwise it
    // returns whenever the frame counter wraps to 0.
    if (writer.configPeriod == 0) return writer.frameCounter == 0;
    return writer.subFrameCounter == 0 && writer.frameCounter % writer.configPeriod == 0;
}

// AudioSpecificConfig (object type, rate index, channel configuration) and
// GASpecificConfig; false when the channel count has no configuration.
bool writeAudioSpecificConfig(const latmWriter& writer, bitBuf* buffer) {
    int32_t channels = writer.channels;
    if (channels < 0 || channels == 7 || channels > 8) return false;
    // Eight channels are signalled by configuration 7, which is why a count of 7 is refused above.
    if (channels == 8) channels = 7;
    int32_t rateIndex = aacRateIndexAtOrBelow(writer.sampleRate);
    if (rateIndex < 0) rateIndex = 0;
    bitBufWriteBits(buffer, static_cast<uint32_t>(writer.audioObjectType) & 0x1Fu, 5);
    bitBufWriteBits(buffer, static_cast<uint32_t>(rateIndex), 4);
    bitBufWriteBits(buffer, static_cast<uint32_t>(channels), 4);
    // frameLengthFlag 0, dependsOnCoreCoder 0, extensionFlag 1, extensionFlag3 0.
    bitBufWriteBits(buffer, 0x2u, 4);
    return true;
}

// StreamMuxConfig with its fullness as a placeholder under markKey (0: written as 0).
bool writeStreamMuxConfig(const latmWriter& writer, bitBuf* buffer, int32_t markKey) {
    bitBufWriteBits(buffer, 0, 1);  // audioMuxVersion
    bitBufWriteBits(buffer, 1, 1);  // allStreamsSameTimeFraming
    bitBufWriteBits(buffer, static_cast<uint32_t>(writer.numSubFrames - 1), 6);
    bitBufWriteBits(buffer, static_cast<uint32_t>(writer.numProgram - 1), 4);
    bitBufWriteBits(buffer, static_cast<uint32_t>(writer.numLayer - 1), 3);
    if (!writeAudioSpecificConfig(writer, buffer)) return false;
    bitBufWriteBits(buffer, static_cast<uint32_t>(writer.frameLengthType), 3);
    if (markKey != 0)
        bitBufWriteMark(buffer, markKey, 0, 8);
    else
        bitBufWriteBits(buffer, 0, 8);  // latmBufferFullness
    bitBufWriteBits(buffer, 0, 1);      // otherDataPresent
    bitBufWriteBits(buffer, 0, 1);      // crcCheckPresent
    return true;
}

void readOut(bitBuf* buffer, uint8_t* output, int32_t bytes) {
    // The last bits may still sit in the write word, where reading from the ring would miss them.
    bitBufFlushWord(buffer);
    bitBufReadBytes(buffer, output, bytes);
}

}  // namespace

const errorDescriptor* latmWriterCreate(std::unique_ptr<latmWriter>* out, int32_t, int32_t configOutOfBand,
                                        int32_t configPeriod, int32_t mode, int32_t loas) {
    // Cleared first, so that a failed creation leaves the caller with an empty pointer.
    out->reset();
    if (mode != 1) return &genericError;
    std::unique_ptr<latmWriter> writer = zeroedRecord<latmWriter>();
    if (!writer) return &genericError;
    writer->muxBuf = bitBufCreate(LATM_MUX_BUF_BITS);
    writer->configBuf = bitBufCreate(LATM_CONFIG_BUF_BITS);
    if (!writer->muxBuf || !writer->configBuf) return &genericError;
    writer->configPeriod = configPeriod;
    writer->numSubFrames = 1;
    writer->numProgram = 1;
    writer->numLayer = 1;
    writer->loas = loas;
    writer->configOutOfBand = configOutOfBand;
    writer->frameLength = 1024;
    writer->audioObjectType = 2;
    *out = std::move(writer);
    return nullptr;
}

int32_t latmHeaderBits(const latmWriter* writer) {
    int32_t bits = (writer->loas && writer->subFrameCounter == 0) ? 24 : 0;
    // These 46 bits match what the frame writer emits: 1 flag bit and 45 bits of configuration.
    // With the 24 sync bits that makes 70, rounded up to 72; without a due configuration, 25
    // becomes 32.
    if (!writer->configOutOfBand) bits += configDue(*writer) ? 2 + 31 + 13 : 1;
    return (bits + 7) / 8 * 8;
}

int32_t latmLengthBits(const latmWriter*, uint32_t payloadBits) {
    if (payloadBits == 0) return 0;
    return static_cast<int32_t>(8 * (payloadBits / LENGTH_STEP_BITS + 1));
}

const errorDescriptor* latmWriteFrame(latmWriter* writer, bitBuf* payload, uint32_t reservoirFillBits,
                                      uint8_t* output, uint32_t* bytes, int32_t channels) {
    bitBuf* mux = writer->muxBuf.get();
    bitBufReset(mux);
    if (writer->loas && writer->subFrameCounter == 0) {
        bitBufWriteBits(mux, LOAS_SYNC_WORD, 11);
        bitBufWriteMark(mux, LOAS_LENGTH_MARK, 0, 13);
        writer->muxLength = 0;
    }
    // Taken after the sync header, because the length field does not count its 3 bytes.
    const int32_t start = bitBufGetBitCount(mux);
    const bool due = configDue(*writer);
    bool configWritten = false;
    if (!writer->configOutOfBand) {
        bitBufWriteBits(mux, due ? 0u : 1u, 1);
        if (due) {
            if (!writeStreamMuxConfig(*writer, mux, FULLNESS_MARK)) return &genericError;
            configWritten = true;
        }
    }
    const int32_t payloadBits = bitBufGetBitCount(payload);
    writer->payloadBits = payloadBits;
    // The length is sent in bytes, so a payload that does not end on a byte boundary is refused
    // before being copied.
    if (payloadBits % 8 != 0) return &genericError;
    uint32_t left = static_cast<uint32_t>(payloadBits);
    // A byte below 255 ends the length: 300 payload bytes are written as 255, 45 and 255 bytes as
    // 255, 0.
    for (; left >= LENGTH_STEP_BITS; left -= LENGTH_STEP_BITS) bitBufWriteBits(mux, 0xFF, 8);
    bitBufWriteBits(mux, (left + 7) / 8, 8);
    bitBufFlushWord(payload);
    bitBufCopyBits(mux, payload, payloadBits);
    bitBufByteAlign(mux);
    const int32_t total = bitBufGetBitCount(mux) / 8;
    if (configWritten) {
        // Fullness is given in units of 32 bits per channel, and the guard avoids dividing by
        // zero. With 6000 reservoir bits, 350 bytes in total and 2 channels, it is (6000 - 2800) /
        // 64 = 50.
        const uint32_t divisor = 32u * static_cast<uint32_t>(channels > 0 ? channels : 1);
        bitBufPatchMark(mux, FULLNESS_MARK, (reservoirFillBits - 8u * static_cast<uint32_t>(total)) / divisor);
    }
    writer->muxLength = (bitBufGetBitCount(mux) - start) / 8;
    if (writer->loas && writer->subFrameCounter == 0)
        bitBufPatchMark(mux, LOAS_LENGTH_MARK, static_cast<uint32_t>(writer->muxLength));
    readOut(mux, output, total);
    *bytes = static_cast<uint32_t>(total);
    // Without a period only the first frame is due; the counter stops at 1 there.
    if (writer->configPeriod == 0)
        writer->frameCounter = 1;
    else if (++writer->frameCounter >= writer->configPeriod)
        writer->frameCounter = 0;
    // The writer is created with one subframe, so this returns to 0 after each frame and each one
    // gets its own sync header.
    if (++writer->subFrameCounter >= writer->numSubFrames) writer->subFrameCounter = 0;
    return nullptr;
}

const errorDescriptor* latmGetConfig(latmWriter* writer, uint8_t* output, int32_t* bits, int32_t ascOnly) {
    if (writer == nullptr || output == nullptr) return &genericError;
    bitBuf* config = writer->configBuf.get();
    bitBufReset(config);
    const bool written =
        ascOnly ? writeAudioSpecificConfig(*writer, config) : writeStreamMuxConfig(*writer, config, 0);
    if (!written) return &genericError;
    *bits = bitBufGetBitCount(config);
    // The bit count is stored before this padding, so it tells the exact length: 17 bits for the
    // audio configuration alone, delivered in 3 bytes.
    bitBufByteAlign(config);
    readOut(config, output, bitBufGetBitCount(config) / 8);
    return nullptr;
}
