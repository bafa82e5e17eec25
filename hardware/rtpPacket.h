// The RTP audio packet both streams carry: a 12-byte header and 256 frames of
// left and right 16-bit big-endian samples (payload type 10).
#pragma once

#include <cstddef>
#include <cstdint>

namespace audioStreamingSpace {

constexpr size_t rtpHeaderSize = 12;
constexpr uint32_t rtpFramesPerPacket = 256;
constexpr size_t rtpPacketSize = rtpHeaderSize + rtpFramesPerPacket * 2 * 2;
static_assert(rtpPacketSize == 1036, "256 stereo frames of 16-bit samples after the header");

constexpr uint8_t rtpVersionByte = 0x80;  // version 2, no padding, no extension, no CSRC
constexpr uint8_t rtpPayloadType = 10;    // L16, two channels, 44.1 kHz
constexpr uint8_t rtpMarkerBit = 0x80;

}  // namespace audioStreamingSpace
