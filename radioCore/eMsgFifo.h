// A ring of up to 200 messages (pool buffers) in the order they were pushed. It holds
// 32-bit buffer references, so that the 23 rings of the multiplexer keep the instance
// record within its pool buffer. The ring never frees what it holds; its user does.
#pragma once

#include <cstdint>

constexpr uint32_t EMSG_FIFO_ITEMS = 200;

struct eMsgFifo_t {
    uint32_t item[EMSG_FIFO_ITEMS];  // bp_bufRef of each message, 0 when empty
    uint8_t wrIdx;
    uint8_t rdIdx;
    uint8_t count;
};

// msg is a buffer bp_malloc handed out. 1, or 2 when the ring is full ("local FIFO
// full ...") or msg is null.
int eMsgFifoPush(eMsgFifo_t* fifo, void* msg);
// The oldest message: 1, or 2 when the ring is empty ("FIFO empty").
int eMsgFifoPop(eMsgFifo_t* fifo, void** msg);
// Pops and frees every message.
void eMsgFifoFreeAll(eMsgFifo_t* fifo);
