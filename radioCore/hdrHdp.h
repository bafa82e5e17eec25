// The packet layer: the 12-byte CL header ahead of every core message, the AFL/TAL frame
// of the links with its CRC-16, and a CL packet inside such a frame. Packs header records
// into bytes and back, with optional sequence checking, and keeps a readable text of the
// last failure per handle. The layer traces nothing itself.
#pragma once

#include <cstddef>
#include <cstdint>

// Results.
constexpr uint32_t HDP_OK = 1;
constexpr uint32_t HDP_ERR_ARGUMENT = 0xBAD0000;  // handle, kind, argument, memory; CL too short
constexpr uint32_t HDP_ERR_SEQUENCE = 0xBAD0001;
constexpr uint32_t HDP_ERR_VERSION = 0xBAD0002;
constexpr uint32_t HDP_ERR_FRAME = 0xBAD0003;     // AFL frame short, sync or protocol byte
constexpr uint32_t HDP_ERR_RESERVED = 0xBAD0004;  // reserved RSR bits set
constexpr uint32_t HDP_ERR_CRC = 0xBAD0005;
constexpr uint32_t HDP_ERR_LENGTH = 0xBAD0006;    // AFL length disagrees with the bytes

// Kinds of handle.
enum hdpKind_t : uint32_t {
    HDP_KIND_CL = 0,      // CL header and body
    HDP_KIND_AFL = 1,     // AFL/TAL frame
    HDP_KIND_CL_AFL = 2,  // CL packet as the payload of an AFL/TAL frame
};

// Controls; the value is one byte.
enum hdpControl_t : uint32_t {
    HDP_CTRL_CL_SEQ_CHECK = 0,
    HDP_CTRL_AFL_SEQ_CHECK = 1,
    HDP_CTRL_CRC = 2,
};

constexpr uint32_t CL_HDR_SIZE = 12;
constexpr uint8_t CL_VERSION = 0x10;

// The unpacked CL header. On unpack bodyPtr points into the packet just behind the
// header; on pack it is the body to copy, or null.
struct clHdr_t {
    uint32_t msgId;
    uint32_t seqNum;  // 16-bit sequence number
    uint8_t rsr;      // bit 0 only
    uint32_t bodyLen;
    const uint8_t* bodyPtr;
};

// An AFL/TAL frame (kind 1); the payload pointer works as bodyPtr does.
struct aflHdr_t {
    uint8_t src;
    uint8_t dst;
    uint16_t seqNum;
    uint32_t payloadLen;
    const uint8_t* payloadPtr;
};

// A CL packet inside an AFL/TAL frame (kind 2).
struct clAflHdr_t {
    clHdr_t cl;
    uint8_t src;
    uint8_t dst;
    uint16_t aflSeqNum;
};

struct hdpHandle_t {
    uint32_t kind;
    char errorText[1024];
    uint8_t clSeqCheck;
    uint16_t clSeq;
    uint8_t aflSeqCheck;
    uint16_t aflSeq;
    uint8_t crcFlag;
};

// Creates a handle into *holder (checks on, counters 0, CRC on). 1, or HDP_ERR_ARGUMENT
// for a null holder, another kind or no memory (the holder is then null).
uint32_t hdr_hdp_open(uint32_t kind, hdpHandle_t** holder);
// Opens a CL handle with sequence checking off, as every core module uses it.
uint32_t hdr_hdp_openCl(hdpHandle_t** holder);
// The same two in a handle the caller owns (on the stack or in its state), without
// touching the heap: the core's per-block path uses them. HDP_ERR_ARGUMENT for a null
// handle or another kind.
uint32_t hdr_hdp_init(uint32_t kind, hdpHandle_t* handle);
uint32_t hdr_hdp_initCl(hdpHandle_t* handle);
// Releases the handle and clears the holder. 1.
uint32_t hdr_hdp_close(hdpHandle_t** holder);

uint32_t hdr_hdp_control(hdpHandle_t* handle, uint32_t control, const uint8_t* value);

// Pack: writes the header (and the body or payload when its pointer is set) to out and
// its whole length to *outLen. The caller provides the room. Each record type needs a
// handle of its kind.
uint32_t hdr_hdp_pack(hdpHandle_t* handle, clHdr_t* record, uint8_t* out, uint32_t* outLen);
uint32_t hdr_hdp_pack(hdpHandle_t* handle, aflHdr_t* record, uint8_t* out, uint32_t* outLen);
uint32_t hdr_hdp_pack(hdpHandle_t* handle, clAflHdr_t* record, uint8_t* out, uint32_t* outLen);

// Unpack: reads length bytes and never beyond them; a header whose length field reaches
// past them is refused.
uint32_t hdr_hdp_unpack(hdpHandle_t* handle, const uint8_t* data, uint32_t length, clHdr_t* record);
uint32_t hdr_hdp_unpack(hdpHandle_t* handle, const uint8_t* data, uint32_t length, aflHdr_t* record);
uint32_t hdr_hdp_unpack(hdpHandle_t* handle, const uint8_t* data, uint32_t length,
                        clAflHdr_t* record);

// The text of the handle's last failure; null for a null handle or an unknown kind.
const char* hdr_hdp_errorText(const hdpHandle_t* handle);
// Room to reserve for a packed header: 12 (CL), 32 (AFL), 44 (CL in AFL); 0 for none.
uint32_t hdr_hdp_headerSize(const hdpHandle_t* handle);

// Moves the first frame start in buffer[0..*length) to the front and sets *frameLength
// to that frame's size (1); without one keeps the last bytes that could still begin a
// frame (HDP_ERR_ARGUMENT). AFL kinds only.
uint32_t hdr_hdp_resync(hdpHandle_t* handle, uint8_t* buffer, uint32_t* length,
                        uint32_t* frameLength);

// "1.5" and "Jul 21 2008-16:10:14", cut to the sizes given. 1.
uint32_t hdr_hdp_version(char* version, size_t versionSize, char* date, size_t dateSize);

// Owns a handle for one scope.
class hdpScopedHandle {
public:
    hdpScopedHandle() = default;
    ~hdpScopedHandle() { hdr_hdp_close(&handle); }
    hdpScopedHandle(const hdpScopedHandle&) = delete;
    hdpScopedHandle& operator=(const hdpScopedHandle&) = delete;

    hdpHandle_t* handle = nullptr;
};
