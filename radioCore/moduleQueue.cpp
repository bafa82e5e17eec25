// Module queues: copies into pool buffers placed in the lowest empty slot.
#include "radioCore/moduleQueue.h"

#include <cstring>

#include "osAbstraction/byteOrder.h"
#include "radioCore/bufferPool.h"
#include "radioCore/coreTrace.h"

namespace {

// Fills and empties the two halves of a module queue. A copy first passes the size and room check,
// then gets its buffer and slot from queueInMsg, and is written afterwards. Consumers end a
// message by releasing or taking its slot. The count must match the number of non-null slots,
// because the search for an empty one relies on it.
constexpr char coreTraceSource[] = "eexpc";

// The half is full, or the copy would exceed a queue message: refused, traced as the
// copy operations do.
bool refuseCopy(const moduleQueue_t* queue, int half, uint64_t size) {
    // Fullness is tested first, so a full half refuses without a trace even when the message is
    // also too large.
    if (queue->half[half].count >= MODULE_QUEUE_SLOTS) return true;
    if (size > MODULE_QUEUE_MAX_BYTES) {
        CORE_TRACE(CORE_LOG_ERROR, "msgLen plus EEXPX_MSG_t sizde too big -> %d", static_cast<int>(size));
        return true;
    }
    return false;
}

}  // namespace

int queueInMsg(moduleQueue_t* queue, int half, uint32_t size, uint8_t** buffer) {
    queueHalf_t& h = queue->half[half];
    // Both limits are checked before a buffer is reserved, so a refusal has nothing to give back.
    if (h.count >= MODULE_QUEUE_SLOTS || size > MODULE_QUEUE_MAX_BYTES) return 2;
    uint32_t slot = 0;
    while (h.slot[slot]) ++slot;  // count < 8: one is empty
    uint8_t* data = static_cast<uint8_t*>(bp_malloc(size));
    if (!data) {
        CORE_TRACE(CORE_LOG_ERROR, "Malloc returned NULL");
        return 2;
    }
    h.slot[slot] = data;
    ++h.count;
    *buffer = data;
    return 1;
}

int eexpc_queueInputMsg(moduleQueue_t* queue, const uint8_t* record) {
    const uint32_t msgLen = loadHost32(record + 4);
    // The sum is 64-bit so that it cannot wrap: a msgLen of 0xFFFFFFFF gives 4294967303 and is
    // refused, where 32 bits would give 7.
    const uint64_t size = uint64_t{8} + msgLen;
    if (refuseCopy(queue, QUEUE_INPUT, size)) return 2;
    uint8_t* copy = nullptr;
    if (queueInMsg(queue, QUEUE_INPUT, static_cast<uint32_t>(size), &copy) != 1) return 2;
    memcpy(copy, record, size);
    return 1;
}

int eexpc_queueDerivedMsg(moduleQueue_t* queue, uint32_t id, uint32_t length, const void* body) {
    const uint64_t size = uint64_t{INT_MSG_HDR_SIZE} + length;
    if (refuseCopy(queue, QUEUE_DERIVED, size)) return 2;
    uint8_t* copy = nullptr;
    if (queueInMsg(queue, QUEUE_DERIVED, static_cast<uint32_t>(size), &copy) != 1) return 2;
    storeHost32(copy, id);
    storeHost32(copy + 4, length);
    // With length 0 the body is not read and may be null.
    if (length) memcpy(copy + INT_MSG_HDR_SIZE, body, length);
    return 1;
}

void queueReleaseSlot(moduleQueue_t* queue, int half, uint32_t slot) {
    queueHalf_t& h = queue->half[half];
    // An empty slot must not lower the count; queueReleaseAll relies on this when it walks all
    // eight slots.
    if (!h.slot[slot]) return;
    bp_freebuf(h.slot[slot]);
    h.slot[slot] = nullptr;
    --h.count;
}

uint8_t* queueTakeSlot(moduleQueue_t* queue, int half, uint32_t slot) {
    queueHalf_t& h = queue->half[half];
    uint8_t* msg = h.slot[slot];
    if (!msg) return nullptr;
    h.slot[slot] = nullptr;
    --h.count;
    return msg;
}

void queueReleaseAll(moduleQueue_t* queue) {
    for (int half = QUEUE_INPUT; half <= QUEUE_DERIVED; ++half) {
        for (uint32_t slot = 0; slot < MODULE_QUEUE_SLOTS; ++slot) queueReleaseSlot(queue, half, slot);
    }
}

uint32_t queueUnpackInput(hdpHandle_t* handle, const uint8_t* msg, clHdr_t* hdr) {
    // The record's two leading words are skipped and the second bounds the read. bodyPtr then
    // points into msg, so hdr's body is usable only while that buffer is held.
    return hdr_hdp_unpack(handle, msg + 8, loadHost32(msg + 4), hdr);
}

uint32_t queueInputSource(const uint8_t* msg) { return loadHost32(msg); }
