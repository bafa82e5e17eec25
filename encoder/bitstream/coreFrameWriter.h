// The encoded frame of one stream: transport header when asked, one channel element per
// element of the layout with the SBR payload behind it, fill elements, an optional data
// stream element and the alignment bits, written exactly as the noiseless coding counted.
#pragma once

#include "encoder/bitstream/adtsCrc.h"
#include "encoder/bitstream/bitBuf.h"
#include "encoder/bitstream/padPattern.h"
#include "encoder/psy/psyResult.h"
#include "encoder/quant/quantOut.h"
#include "encoder/interface/ruqcEncLayout.h"

#include <cstdint>

// Stream configuration of a 44100 Hz core: the stream-1 element has no configuration field.
constexpr int32_t STREAM_CONFIG_NONE = 8;
// Extension type in front of an element's SBR payload.
constexpr uint32_t EXTENSION_SBR_DATA = 13;

// The SBR payload that follows an element in this stream, as the frame driver takes it
// from the element's payload record and framing record.
struct frameSbrPayload {
    bitBuf* payload;  // its bits are read from the start of this buffer
    int32_t bits;     // stream 1: header + core-stream data bits; stream 2: enhanced-stream data bits
    int32_t padBits;  // zero bits after the payload
};

// What a stream's frame is written from.
struct coreFrameStream {
    ruqcEncLayout layout;
    quantOut* quant;
    const psyElementResult* psyElements;  // per element of the layout
    const psyChannelResult* psyChannels;  // per channel of the stream
    int32_t adts;     // the stream carries ADTS headers
    int32_t adtsCrc;  // ... with the check word
    int32_t reservoirChannels;
    const frameSbrPayload* sbr;  // per element; null, or an entry with no payload: nothing
    const uint8_t* ancillary;    // data stream element bytes, or null
    uint32_t ancillaryBytes;
    int32_t streamIndex;     // 0 core stream, 1 enhanced stream
    int32_t coreBandLimit;   // stream 1's maxSfb: where stream 2's mid/side mask starts
    int32_t monoToStereo;    // stream 1 mono, stream 2 stereo
    int32_t streamConfig;    // 0..7, or STREAM_CONFIG_NONE
};

// Writes the frame into buffer and adds the bits in the buffer to *spentBits. 0, or 1 when
// a channel's section, scalefactor or spectral data comes out at another bit count than
// its section data holds, a scalefactor difference lies outside -60..60, or a channel's
// section data does not have the element's window sequence and band limit. What was
// written stays.
int32_t coreWriteFrame(bitBuf* buffer, int32_t* spentBits, uint32_t reservoirFill, const coreFrameStream& stream,
                       adtsCrcRegions* regions, padPattern* pattern);

// Fill elements of zero bytes for fillBits bits; a remainder of 1..6 bits is not written.
void writeFillElements(int32_t fillBits, bitBuf* buffer);

// A data stream element with the bytes (at most 510, the most its count fields can
// carry); nothing for null data or length 0.
void writeDataElement(const uint8_t* data, uint32_t length, bitBuf* buffer);
