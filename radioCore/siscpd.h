// Station information PDU encoder: one 80-bit PDU per block with one or two messages, and
// the state that carries long texts, the service list, the parameters, the location and
// the alert across blocks in rotating cycles of frames.
#pragma once

#include <cstddef>
#include <cstdint>

#include "radioCore/sisRecords.h"

constexpr uint32_t SIS_PDU_BITS = 80;
constexpr uint32_t SIS_PDU_BYTES = 10;
constexpr uint32_t SIS_PDU_PAYLOAD_END = 64;  // messages end by this bit
constexpr uint32_t SIS_FRAME_BITS = 58;       // one frame of a multi-frame message
constexpr uint32_t SIS_LONG_NAME_FRAME_CHARS = 7;

constexpr uint32_t SIS_TEXT_FRAMES = 16;     // universal name and slogan
constexpr uint32_t SIS_MESSAGE_FRAMES = 32;  // station message
constexpr uint32_t SIS_ALERT_FRAMES = 64;
constexpr uint32_t SIS_ALERT_FRAME_BYTES = 8;  // 58 bits, most significant first

// Frames of a universal name or slogan, built when the text changes.
struct siscpdTextFrames_t {
    char text[SIS_SLOGAN_MAX + 1];
    int32_t encode;
    int32_t currentFrame;
    int32_t numFrames;
    uint64_t frame[SIS_TEXT_FRAMES];  // 58 bits each, in the low bits
    uint8_t refused;  // an encode the air cannot take was met: said once, until a text goes out
};

enum siscpdTextKind_t : int32_t { SISCPD_UNV_NAME = 0, SISCPD_SLOGAN = 1 };

// The encoder state: cleared at creation but for the service list's cycle start.
struct siscpdState_t {
    uint8_t bits[SIS_PDU_BITS];  // one bit a byte
    int32_t position;

    // long name
    char longText[SIS_LONG_NAME_MAX + 1];
    int32_t longLength;
    int32_t longCharPos;
    int32_t longLastFrame;
    int32_t longCurrentFrame;
    int32_t longSeq;  // 3 bits: a new text
    uint8_t longTaken;

    siscpdTextFrames_t text[2];  // by siscpdTextKind_t
    uint8_t cachedAppendFlag;

    // station message
    int32_t msgSeq;  // 2 bits
    char msgText[SIS_STATION_MSG_MAX + 1];
    uint8_t msgPriority;
    int32_t msgEncode;
    int32_t msgCurrentFrame;
    int32_t msgNumFrames;
    uint64_t msgFrame[SIS_MESSAGE_FRAMES];
    uint8_t msgRefused;  // as a text's refused

    // service list
    serviceInfo_t service;
    sisEasService_t easService;
    uint8_t cycleStart;
    uint8_t alertEntryNext;
    int32_t audioIndex;
    int32_t dataIndex;

    int32_t paramIndex;    // 0 to 11
    int32_t locationHalf;  // 0 latitude next, 1 longitude

    // alert
    int32_t alertFrame;
    int32_t alertActive;
    int32_t alertPending;
    uint8_t alertPendingFlag;
    uint8_t activeFrames[SIS_ALERT_FRAMES][SIS_ALERT_FRAME_BYTES];
    uint8_t pendingFrames[SIS_ALERT_FRAMES][SIS_ALERT_FRAME_BYTES];
};

// 1, or 2 when the state exists already or no pool buffer is free.
int siscpd_init(siscpdRecord_t* record);
// Releases the state and clears the pointer. 1.
int siscpd_destroy(siscpdRecord_t* record);
// Builds the PDU of the record's payload list into out: 1, or 2 with out untouched. The
// time-locked bit is set; the ALFN bits and the CRC stay 0 for the scheduler.
int siscpd_create(const siscpdRecord_t& record, uint8_t out[SIS_PDU_BYTES]);

// The alert operations of the commands: n frames (1 to 64) wait for the start of the next
// alert cycle; a cancel forgets the frames in force and those waiting.
void siscpd_setPendingAlert(siscpdState_t* state, const uint8_t* frames, uint32_t n);
void siscpd_cancelAlert(siscpdState_t* state);

// The text code of the universal name, slogan and station message characters, which are
// ISO-8859-1: a control (1 to 31, 127 to 159) goes as a blank, every other character as its
// own value, in 8 bits or, with encode 4, as the same value in 16.
uint32_t siscpd_textCode(uint8_t c);
// The station message's checksum over the codes the frames carry: the unsigned sum of
// their bytes (one a code in 8 bits, two in 16), folded to 7 bits.
uint32_t siscpd_messageChecksum(const uint16_t* codes, size_t count);
