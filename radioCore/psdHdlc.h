// Framing of programme service data (PSD): HDLC-like frames of RFC 1662 with a protocol
// byte, port, sequence number, the payload and the FCS-16, byte-stuffed. A frame has no
// closing flag: the flag of the next frame ends it.
#pragma once

#include <cstdint>

constexpr uint8_t PSD_FLAG = 0x7E;
constexpr uint8_t PSD_ESCAPE = 0x7D;
constexpr uint8_t PSD_ESCAPE_XOR = 0x20;
constexpr int32_t PSD_PROTOCOL = 0x21;      // the MPS's frames
constexpr int32_t PSD_PROTOCOL_EXT = 0x26;  // frames with the extension fields
constexpr uint32_t PSD_EXT_DATA_BYTES = 34;
constexpr uint16_t PSD_FCS_INIT = 0xFFFF;
constexpr uint16_t PSD_FCS_GOOD = 0xF0B8;  // FCS over a frame's bytes with its FCS appended

// The description of one frame. The ext fields count only with PSD_PROTOCOL_EXT.
struct psdFrame_t {
    int32_t protocol;
    uint16_t port;
    uint16_t seq;
    uint8_t extByte;
    uint8_t extLen;
    uint8_t extData[PSD_EXT_DATA_BYTES];
    int32_t dataLen;
    const uint8_t* data;
};

// The longest frame of a dataLen payload: every byte after the protocol byte escaped.
constexpr uint32_t psdFrameMaxBytes(uint32_t dataLen) { return 2 + 2 * (2 + 2 + dataLen + 2); }

// Writes the frame to out (capacity bytes) and returns its length; 0 when it would not
// fit, the payload length is negative or extLen exceeds the ext data.
uint32_t psdHdlcFrame(const psdFrame_t& frame, uint8_t* out, uint32_t capacity);
// Writes length bytes escaped to dest; returns the bytes written.
uint32_t psdEscapeCopy(const uint8_t* src, uint32_t length, uint8_t* dest);
bool psdNeedsEscape(uint8_t byte);
// The length of length bytes once escaped.
uint32_t psdEscapedLength(const uint8_t* data, uint32_t length);
// RFC 1662 FCS-16 (reflected, polynomial 0x8408) over length more bytes.
uint16_t psdFcsUpdate(uint16_t fcs, const uint8_t* data, uint32_t length);
