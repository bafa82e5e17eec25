// The bit source of one stream: the bytes of a frame in a ring of 8192 bytes, read MSB first
// through 16-bit big-endian words, and a frame synchronisation for ADTS and LOAS streams.
#pragma once

#include "decoder/core/bitSource.h"
#include "decoder/interface/decoderFormat.h"

#include <cstdint>

class CBufferBitReader final : public CBitSource {
public:
    struct ENoMoreBits : CAacException {
        ENoMoreBits() : CAacException{4113, "No more bits in buffer"} {}
    };
    struct ENoValidFrame : CAacException {
        ENoValidFrame() : CAacException{4098, "No valid frame found in buffer"} {}
    };

    static constexpr int32_t RING_BYTES = 8192;
    static constexpr int32_t RING_BITS = RING_BYTES * 8;

    // Header kinds of findFrame and of syncKind.
    static constexpr int32_t SYNC_NONE = 0;
    static constexpr int32_t SYNC_ADTS = 3;
    static constexpr int32_t SYNC_LOAS = 5;

    CBufferBitReader();

    // Empties the ring; the bit-rate history stays.
    void reset();
    // Takes the last *remaining of the length bytes at bytes, as many as the ring has room
    // for; *remaining keeps the bytes that did not fit.
    void feed(const uint8_t* bytes, int32_t length, int32_t* remaining);

    void byteAlign() override;
    int32_t readToAlignment(int32_t position) override;
    int32_t bitsSinceAlign() const override { return alignCount; }
    int32_t bitsAvailable() const override { return bitsValid; }
    void unreadBits(int32_t count) override;
    // An over-read leaves bitsAvailable negative and is reported by the next read.
    uint32_t readBits(int32_t count) override;

    // Finds the next ADTS or LOAS frame and returns its kind, with the format's transport
    // fields filled; the read position is after an ADTS header or at a LOAS header.
    int32_t findFrame(DecoderFormat* format);

    // When set, an over-read throws "End of file reached" instead of going negative.
    void setEndOfStream(bool value) { endOfStream = value; }
    int32_t syncKindFound() const { return syncKind; }

private:
    [[noreturn]] void underflow() const;
    // Steps back to the start of the candidate header, then reports the underflow.
    [[noreturn]] void headerUnderflow(int32_t headerBits);
    uint8_t byteAhead(int32_t bytes) const;
    // Scans byte by byte for a sync word; true when one starts at the read position.
    bool scanForSync();
    bool acceptAdts(DecoderFormat* format);
    bool acceptLoas(DecoderFormat* format);

    int32_t syncKind = SYNC_NONE;
    int32_t bitsValid = 0;
    int32_t writeIndex = 0;
    int32_t alignCount = 0;
    int32_t readPosition = 0;
    int32_t blocksLeft = 0;
    bool endOfStream = false;
    uint8_t ring[RING_BYTES] = {};
    uint32_t rateHistory[16] = {};
    uint32_t rateCount = 0;
    int32_t previousFullness = 0;
    int32_t previousFrameLength = 0;
};
