// Station information per block: the PIDS indication of the multiplexer is answered with
// the block's PDU, built from the schedule in force, with the leap-second announcement
// kept up to date, two bits of the ALFN and the CRC.
#pragma once

#include <cstdint>

#include "radioCore/siscpd.h"
#include "radioCore/smxChanMsgs.h"

struct eexpxState_t;

// The response to a PIDS indication: a channel response header, then the PDU.
constexpr uint32_t SIS_PIDS_RSP_SIZE = SMX_CHAN_RSP_HDR_SIZE + SIS_PDU_BYTES;  // 106

// A leap second is announced until six hours after it.
constexpr uint32_t SIS_LEAP_HOLD_ALFN = 14535;

// One indication from the derived half of the queue ({id, length, body}): 1 when a
// response was queued for the multiplexer, 2 when the indication was refused or no
// response could be reserved.
int sistdm_pidsInd(eexpxState_t* state, const uint8_t* msg);
// Fills the reserved response (8 + 106 bytes) for the indication. 1.
int sistdm_createPdu(const SMX_CHAN_IND_t& ind, uint8_t* rsp, eexpxState_t* state);
// Sets PDU bits 66 and 67 to the two ALFN bits of the block. 1.
int sistdm_setAlfnBits(const eexpxState_t* state, uint8_t bytes[SIS_PDU_BYTES], uint32_t alfn, uint32_t blockCount);
// The CRC register over n bytes, from the last byte to the first; the PDU takes its low
// 12 bits.
uint16_t sistdm_crc(const uint8_t* bytes, uint32_t n);
