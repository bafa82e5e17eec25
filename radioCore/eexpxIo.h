// The core's message interface: the IO structure that crosses eexpx_process, its message
// records, the output-to words and the ids of the messages the entry and the router know.
#pragma once

#include <cstddef>
#include <cstdint>

#include "osAbstraction/byteOrder.h"

// IO structure, host order; numMsg records EEXPX_MSG_t follow, bLen bytes in all with
// each record's padding. Callers hand the core 4-byte aligned structures.
struct EEXPX_IO_t {
    uint32_t numMsg;
    uint32_t bLen;
    uint32_t handle;  // 0 no instance, 1 the core instance
};
static_assert(sizeof(EEXPX_IO_t) == 12, "IO header layout");
static_assert(offsetof(EEXPX_IO_t, bLen) == 4 && offsetof(EEXPX_IO_t, handle) == 8,
              "IO header layout");

// Message record, host order; msgLen bytes of CL header (big-endian) and body follow. The
// next record starts at the record's padded size, a multiple of 4.
struct EEXPX_MSG_t {
    uint32_t outputTo;  // destination on output, source on input
    uint32_t msgLen;    // 12 + body length
};
static_assert(sizeof(EEXPX_MSG_t) == 8, "message record layout");

constexpr uint32_t EEXPX_IO_HDR_SIZE = sizeof(EEXPX_IO_t);
constexpr uint32_t EEXPX_MSG_HDR_SIZE = sizeof(EEXPX_MSG_t);
constexpr uint32_t EEXPX_MAX_MSGS = 5;
constexpr uint32_t EEXPX_MAX_IO_BYTES = 100000;  // bLen, msgLen and the output's bound

// Output-to words.
enum : uint32_t {
    EEXPX_TO_IMPORTER_DATA = 0,
    EEXPX_TO_IMPORTER_ADMIN = 1,
    EEXPX_TO_EXCITER = 2,  // on input: the PSD port and the audio
    EEXPX_TO_EXPORTER = 3,
    EEXPX_TO_MONITOR_AUDIO = 4,
    EEXPX_TO_EAS = 6,
    EEXPX_TO_RCC = 7,
};

// Message ids: group byte (1 core, 2 SMX, 3 SIS, 4 MPS), type byte (1 data and events,
// 2 commands and their responses), then a 16-bit number.
inline uint32_t msgGroup(uint32_t id) { return id >> 24; }
inline uint32_t msgType(uint32_t id) { return (id >> 16) & 0xFFu; }
constexpr uint32_t MSG_TYPE_DATA = 1;
constexpr uint32_t MSG_TYPE_CMD = 2;

enum : uint32_t {
    EEXPX_CORE_MSG_STROBE = 0x01010001,
    EEXPX_CORE_MSG_INIT = 0x01010002,
    EEXPX_CORE_MSG_ERROR_ID = 0x01010003,
    EEXPX_CORE_MSG_ESTATE_UPDATE = 0x01010004,
    EEXPX_CORE_MSG_CLOSE = 0x01010005,
    EEXPX_SMX_MSG_CHAN_DATA_RSP_ID = 0x02010002,
    EEXPX_MPS_MSG_ID3_PSD_ID = 0x04010001,
    EEXPX_MPS_MSG_XML_PSD_ID = 0x04010002,
    EEXPX_MPS_MSG_DEF_PSD_ID = 0x04010003,
    EEXPX_MPS_MSG_AUDIO_ANLG_PCM_ID = 0x04010004,
    EEXPX_MPS_MSG_AUDIO_DIG_PCM_ID = 0x04010005,
    EEXPX_MPS_MSG_AUDIO_BOTH_PCM_ID = 0x04010006,
    EEXPX_MPS_MSG_AUDIO_ANLG_RUQ_ID = 0x04010007,
    EEXPX_MPS_MSG_AUDIO_DIG_RUQ_ID = 0x04010008,
    EEXPX_MPS_MSG_AUDIO_BOTH_RUQ_ID = 0x04010009,
    EEXPX_MPS_MSG_AUDIO_ANLG_RUQC_ID = 0x0401000A,
    EEXPX_MPS_MSG_AUDIO_DIG_RUQC_ID = 0x0401000B,
    EEXPX_MPS_MSG_AUDIO_BOTH_RUQC_ID = 0x0401000C,
};

inline uint8_t* eexpxMessages(EEXPX_IO_t* io) { return reinterpret_cast<uint8_t*>(io) + EEXPX_IO_HDR_SIZE; }
inline const uint8_t* eexpxMessages(const EEXPX_IO_t* io) {
    return reinterpret_cast<const uint8_t*>(io) + EEXPX_IO_HDR_SIZE;
}

// Bytes a record of msgLen takes in the structure, its padding included.
inline uint64_t eexpxPaddedSize(uint32_t msgLen) {
    return (uint64_t{msgLen} + EEXPX_MSG_HDR_SIZE + 3) & ~uint64_t{3};
}

// One record of an IO structure; offsets count from the first record.
struct eexpxRecord_t {
    uint32_t outputTo;
    uint32_t msgLen;
    const uint8_t* record;  // the outputTo word
    const uint8_t* packet;  // CL header and body, msgLen bytes
    uint64_t end;           // behind the packet
    uint64_t paddedEnd;     // where the next record starts
};

// Reads the two words of the record at offset; false when they do not lie within bLen.
// Whether the packet does is the caller's check (end, paddedEnd).
inline bool eexpxi_readRecord(const EEXPX_IO_t* io, uint64_t offset, eexpxRecord_t* rec) {
    if (offset + EEXPX_MSG_HDR_SIZE > io->bLen) return false;
    const uint8_t* at = eexpxMessages(io) + offset;
    rec->outputTo = loadHost32(at);
    rec->msgLen = loadHost32(at + 4);
    rec->record = at;
    rec->packet = at + EEXPX_MSG_HDR_SIZE;
    rec->end = offset + EEXPX_MSG_HDR_SIZE + rec->msgLen;
    rec->paddedEnd = offset + eexpxPaddedSize(rec->msgLen);
    return true;
}
