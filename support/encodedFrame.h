// A stream's frame written by the encoder's frame writer, as the bytes the decoder is fed:
// from any coded stream, or from the element the quantisation rig has just coded.
#pragma once

#include "quantRig.h"

#include "encoder/bitstream/bitBuf.h"
#include "encoder/bitstream/coreFrameWriter.h"

#include <cstdint>
#include <vector>

struct encodedFrame {
    std::vector<uint8_t> bytes;
    int32_t bits = 0;
    int32_t writeResult = -1;
};

inline encodedFrame writeEncodedFrame(const coreFrameStream& stream, padPattern* pattern) {
    bitBufOwner buffer{bitBufCreate(64000 * 2)};
    int32_t spent = 0;
    encodedFrame out;
    out.writeResult = coreWriteFrame(buffer.get(), &spent, 0, stream, nullptr, pattern);
    bitBufFlushWord(buffer.get());
    out.bits = bitBufGetBitCount(buffer.get());
    out.bytes.resize(static_cast<size_t>((out.bits + 7) / 8));
    for (int32_t i = 0; i < out.bits / 8; ++i) out.bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(bitBufReadBits(buffer.get(), 8));
    if (out.bits % 8) out.bytes.back() = static_cast<uint8_t>(bitBufReadBits(buffer.get(), out.bits % 8) << (8 - out.bits % 8));
    return out;
}

// The rig's element after rig.code(), as the stream-1 frame of mode 0 (mono) or 2 (stereo).
inline encodedFrame writeRigFrame(quantRig& rig) {
    coreFrameStream stream{};
    stream.layout = rig.layout;
    stream.quant = rig.out.get();
    stream.psyElements = &rig.psy.coreElement;
    stream.psyChannels = rig.psy.coreOut.data();
    stream.reservoirChannels = rig.layout.codedChannels;
    stream.streamConfig = rig.layout.codedChannels == 2 ? 2 : 0;
    rig.out->fillBits = 0;
    return writeEncodedFrame(stream, rig.pattern.get());
}
