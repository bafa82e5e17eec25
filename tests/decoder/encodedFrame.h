// A stream's frame written by the encoder's frame writer, as the bytes the decoder is fed.
#pragma once

#include "encoder/bitBuf.h"
#include "encoder/coreFrameWriter.h"

#include <cstdint>
#include <vector>

struct encodedFrame {
    std::vector<uint8_t> bytes;
    int32_t bits = 0;
    // Stays -1 until the writer has run, so an unwritten frame cannot pass for a success, which is
    // 0.
    int32_t writeResult = -1;
};

inline encodedFrame writeEncodedFrame(const coreFrameStream& stream, padPattern* pattern) {
    bitBufOwner buffer{bitBufCreate(64000 * 2)};
    int32_t spent = 0;
    encodedFrame out;
    out.writeResult = coreWriteFrame(buffer.get(), &spent, 0, stream, nullptr, pattern);
    // The flush comes before the count and the reading back, so that the last bits written are
    // included.
    bitBufFlushWord(buffer.get());
    out.bits = bitBufGetBitCount(buffer.get());
    out.bytes.resize(static_cast<size_t>((out.bits + 7) / 8));
    for (int32_t i = 0; i < out.bits / 8; ++i) out.bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(bitBufReadBits(buffer.get(), 8));
    // Left-aligns the tail: with 13 bits, the last 5 move up by 3.
    if (out.bits % 8) out.bytes.back() = static_cast<uint8_t>(bitBufReadBits(buffer.get(), out.bits % 8) << (8 - out.bits % 8));
    return out;
}
