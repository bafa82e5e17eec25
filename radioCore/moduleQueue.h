// Module queues: where every message for a core module waits until the module's step
// takes it. Two halves of eight slots each: the input half holds copies of input records
// (EEXPX_MSG_t with CL header and body), the derived half internal messages (id, length,
// body) that the modules send each other. Each occupied slot holds one pool buffer.
#pragma once

#include <cstdint>

#include "radioCore/hdrHdp.h"

constexpr uint32_t MODULE_QUEUE_SLOTS = 8;
constexpr uint32_t MODULE_QUEUE_MAX_BYTES = 100000;

enum moduleQueueHalf_t : int {
    QUEUE_INPUT = 0,
    QUEUE_DERIVED = 1,
};

struct queueHalf_t {
    uint8_t* slot[MODULE_QUEUE_SLOTS];  // null when empty
    uint32_t count;                     // occupied slots
};

struct moduleQueue_t {
    queueHalf_t half[2];  // QUEUE_INPUT, QUEUE_DERIVED
};

// Internal message in a derived slot; length bytes of body follow.
struct intMsg_t {
    uint32_t id;
    uint32_t length;
};
constexpr uint32_t INT_MSG_HDR_SIZE = sizeof(intMsg_t);

// Internal ids of the core timing.
enum : uint32_t {
    INT_MSG_CRIT_TIMING = 0,  // request for one timing message, core queue
    INT_MSG_TIMING_IND = 5,   // timing indication, SMX indication queue
    INT_MSG_STROBE = 7,       // strobe derived from audio, core queue
};

// Copies the record (8 + its msgLen bytes) into the lowest empty input slot. 1, or 2
// when the half is full (silently), the record is too large, or no buffer is free.
int eexpc_queueInputMsg(moduleQueue_t* queue, const uint8_t* record);
// Copies an internal message into the lowest empty derived slot; 1 or 2 as above.
int eexpc_queueDerivedMsg(moduleQueue_t* queue, uint32_t id, uint32_t length, const void* body);
// Places a reserved buffer of size bytes in the lowest empty slot of the half and hands
// it to the caller to fill. 1, or 2 when the half is full, the size above 100000 or no
// buffer free (slots and count unchanged).
int queueInMsg(moduleQueue_t* queue, int half, uint32_t size, uint8_t** buffer);
// A consumer's end of a message: the buffer goes back to the pools, the slot empties.
void queueReleaseSlot(moduleQueue_t* queue, int half, uint32_t slot);
// A consumer that keeps the message: the slot empties and the buffer is the caller's to
// free. Null for an empty slot.
uint8_t* queueTakeSlot(moduleQueue_t* queue, int half, uint32_t slot);
// Unpacks the CL header of an input-half message (within its msgLen); the hdp result.
uint32_t queueUnpackInput(hdpHandle_t* handle, const uint8_t* msg, clHdr_t* hdr);
// The output-to word of an input-half message: where it came from.
uint32_t queueInputSource(const uint8_t* msg);
// Empties both halves, returning every message to the pools.
void queueReleaseAll(moduleQueue_t* queue);
