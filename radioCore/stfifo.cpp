// Element FIFO: elements follow each other through the area in 4-byte steps and wrap to
// its start when the next one would pass its end; locations hold their place and state.
#include "radioCore/stfifo.h"

#include <cstring>

#include "radioCore/coreTrace.h"

namespace {

constexpr char coreTraceSource[] = "stfifo";

uint32_t round4(uint32_t n) { return (n + 3u) & ~3u; }

uint32_t offsetOf(const stfifo_t* fifo, const uint8_t* at) { return static_cast<uint32_t>(at - fifo->areaStart); }

// The area offset where an element of size bytes goes: behind the previous one, or at
// the start when it would pass the end.
uint32_t placement(const stfifo_t* fifo, uint32_t size) {
    const uint64_t end = uint64_t{offsetOf(fifo, fifo->writePtr)} + round4(size);
    return end > fifo->areaSize ? 0 : offsetOf(fifo, fifo->writePtr);
}

// The reserved sizes alone do not show whether the place of a new element is free: the
// rounding and the tail left by a wrap are not counted. The elements in use lie in one
// run from the oldest up to writePtr, which may wrap; a new element must stay out of it.
bool overlapsInUse(const stfifo_t* fifo, uint32_t at, uint32_t size) {
    if (fifo->bytesUsed == 0) return false;  // elements of no bytes overlap nothing
    const uint32_t oldest = offsetOf(fifo, fifo->elemPtr[fifo->outIdx]);
    const uint32_t write = offsetOf(fifo, fifo->writePtr);
    const uint64_t end = uint64_t{at} + round4(size);
    if (oldest < write) return at != write && end > oldest;  // free: behind write, and ahead of oldest
    return at != write || end > oldest;  // free: from write up to oldest only
}

bool refuseClosed(const stfifo_t* fifo, const char* text) {
    if (fifo->isOpen) return false;
    CORE_TRACE(CORE_LOG_ERROR, "%s", text);
    return true;
}

void clearLocations(stfifo_t* fifo) {
    memset(fifo->elemSize, 0, sizeof fifo->elemSize);
    memset(fifo->elemState, 0, sizeof fifo->elemState);
    memset(fifo->elemPtr, 0, sizeof fifo->elemPtr);
}

void clearCounters(stfifo_t* fifo) {
    fifo->outIdx = 0;
    fifo->bytesUsed = 0;
    fifo->count = 0;
    fifo->maxCount = 0;
    fifo->maxBytes = 0;
}

// Shared by pop and peek: the oldest committed element, or why there is none.
int oldestCommitted(stfifo_t* fifo, uint8_t** elem, uint32_t* length) {
    if (refuseClosed(fifo, "stfifo que handle not open ")) return 2;
    if (fifo->count == 0) return STFIFO_EMPTY;
    const uint32_t state = fifo->elemState[fifo->outIdx];
    if (state != STFIFO_ELEM_FULL) {
        CORE_TRACE(CORE_LOG_ERROR, "stfifo not full %d :: %d ", static_cast<int>(fifo->outIdx),
                   static_cast<int>(state));
        return 2;
    }
    *elem = fifo->elemPtr[fifo->outIdx];
    *length = fifo->elemLen[fifo->outIdx];
    return 1;
}

void traceIndexes(const stfifo_t* fifo, const char* format) {
    CORE_TRACE(CORE_LOG_DEBUG, format, static_cast<int>(fifo->inIdx), static_cast<int>(fifo->outIdx),
               static_cast<int>(fifo->count));
}

}  // namespace

int stfifo_init(stfifo_t* fifo, uint32_t numLocs, uint32_t areaSize, uint8_t* area) {
    if (fifo->isOpen == 1) {
        CORE_TRACE(CORE_LOG_ERROR, "stfifo handle already opened open ");
        return 2;
    }
    if (numLocs > STFIFO_MAX_LOCS) {
        CORE_TRACE(CORE_LOG_ERROR, "too many locations %d when max is %d ", static_cast<int>(numLocs),
                   static_cast<int>(STFIFO_MAX_LOCS));
        return 2;
    }
    // The indexes advance modulo the number of locations.
    if (numLocs == 0) {
        CORE_TRACE(CORE_LOG_ERROR, "stfifo needs at least one location ");
        return 2;
    }
    clearLocations(fifo);
    memset(fifo->elemLen, 0, sizeof fifo->elemLen);
    fifo->numLocs = numLocs;
    fifo->areaStart = area;
    fifo->areaSize = areaSize;
    fifo->inIdx = numLocs - 1;
    clearCounters(fifo);
    fifo->writePtr = area;
    fifo->isOpen = 1;
    return 1;
}

int stfifo_markClosed(stfifo_t* fifo) {
    fifo->isOpen = 0;
    return 1;
}

int stfifo_get(stfifo_t* fifo, uint8_t** elem, uint32_t size) {
    if (refuseClosed(fifo, "stfifo handle not open ")) return 2;
    if (size > fifo->areaSize - fifo->bytesUsed) return 2;
    const uint32_t next = (fifo->inIdx + 1) % fifo->numLocs;
    if (fifo->elemState[next] != STFIFO_ELEM_FREE) {
        CORE_TRACE(CORE_LOG_ERROR, "stfifo element full ");
        return 2;
    }
    const uint32_t at = placement(fifo, size);
    if (overlapsInUse(fifo, at, size)) {
        CORE_TRACE(CORE_LOG_ERROR, "stfifo no room for %d bytes at offset %d ", static_cast<int>(size),
                   static_cast<int>(at));
        return 2;
    }
    fifo->inIdx = next;
    traceIndexes(fifo, "get in:out %d:%d signal %d ");
    uint8_t* element = fifo->areaStart + at;
    fifo->writePtrBeforeGet = fifo->writePtr;
    fifo->writePtr = stfifo_advance(element, size);
    fifo->elemPtr[next] = element;
    fifo->elemState[next] = STFIFO_ELEM_WRITE_RESERVED;
    fifo->elemSize[next] = size;
    fifo->bytesUsed += size;
    if (fifo->bytesUsed > fifo->maxBytes) fifo->maxBytes = fifo->bytesUsed;
    const uint32_t inUse = (fifo->inIdx - fifo->outIdx + fifo->numLocs) % fifo->numLocs;
    if (inUse > fifo->maxCount) fifo->maxCount = inUse;
    *elem = element;
    return 1;
}

int stfifo_push(stfifo_t* fifo, const uint8_t*, uint32_t length) {
    if (refuseClosed(fifo, "stfifo handle not open ")) return 2;
    const uint32_t in = fifo->inIdx;
    if (fifo->elemState[in] != STFIFO_ELEM_WRITE_RESERVED) {
        CORE_TRACE(CORE_LOG_ERROR, "stfifo element not write reserved ");
        return 2;
    }
    // Refused before it counts: a committed element must carry its length.
    if (length > fifo->elemSize[in]) {
        CORE_TRACE(CORE_LOG_ERROR, "stfifo element reseved size %d, push size too big at %d",
                   static_cast<int>(fifo->elemSize[in]), static_cast<int>(length));
        return 2;
    }
    fifo->elemState[in] = STFIFO_ELEM_FULL;
    fifo->elemLen[in] = length;
    fifo->count += 1;
    traceIndexes(fifo, "push in:out %d:%d signal %d ");
    return 1;
}

int stfifo_cancel(stfifo_t* fifo) {
    if (refuseClosed(fifo, "stfifo handle not open ")) return 2;
    const uint32_t in = fifo->inIdx;
    if (fifo->elemState[in] != STFIFO_ELEM_WRITE_RESERVED) {
        CORE_TRACE(CORE_LOG_ERROR, "stfifo element not write reserved ");
        return 2;
    }
    fifo->elemState[in] = STFIFO_ELEM_FREE;
    fifo->bytesUsed -= fifo->elemSize[in];
    fifo->elemSize[in] = 0;
    fifo->elemPtr[in] = nullptr;
    fifo->writePtr = fifo->writePtrBeforeGet;
    fifo->inIdx = (in + fifo->numLocs - 1) % fifo->numLocs;
    traceIndexes(fifo, "cancel in:out %d:%d signal %d ");
    return 1;
}

int stfifo_pop(stfifo_t* fifo, uint8_t** elem, uint32_t* length) {
    const int result = oldestCommitted(fifo, elem, length);
    if (result != 1) return result;
    fifo->count -= 1;
    fifo->elemState[fifo->outIdx] = STFIFO_ELEM_READ_RESERVED;
    traceIndexes(fifo, "pop in:out %d:%d signal %d ");
    return 1;
}

int stfifo_peek(stfifo_t* fifo, uint8_t** elem, uint32_t* length) {
    const int result = oldestCommitted(fifo, elem, length);
    if (result == 1) traceIndexes(fifo, "peek in:out %d:%d signal %d ");
    return result;
}

int stfifo_free(stfifo_t* fifo) {
    if (refuseClosed(fifo, "stfifo que handle not open ")) return 2;
    const uint32_t out = fifo->outIdx;
    if (fifo->elemState[out] != STFIFO_ELEM_READ_RESERVED) {
        CORE_TRACE(CORE_LOG_ERROR, "stfifo not read reserved ");
        return 2;
    }
    fifo->elemState[out] = STFIFO_ELEM_FREE;
    fifo->bytesUsed -= fifo->elemSize[out];
    fifo->outIdx = (out + 1) % fifo->numLocs;
    traceIndexes(fifo, "free in:out %d:%d signal %d ");
    return 1;
}

int stfifo_status(const stfifo_t* fifo, stfifoStat_t* stat) {
    stat->bytesUsed = fifo->bytesUsed;
    stat->inIdx = fifo->inIdx;
    stat->outIdx = fifo->outIdx;
    stat->maxCount = fifo->maxCount;
    stat->maxBytes = fifo->maxBytes;
    stat->numLocs = fifo->numLocs;
    stat->areaSize = fifo->areaSize;
    stat->isOpen = fifo->isOpen;
    stat->areaStart = fifo->areaStart;
    return 1;
}

int stfifo_resetStats(stfifo_t* fifo, uint32_t flag) {
    if (!fifo->isOpen) return 2;
    if (flag == 0) {
        fifo->maxCount = 0;
        fifo->maxBytes = 0;
    }
    return 1;
}

int stfifo_flush(stfifo_t* fifo) {
    if (!fifo->isOpen) return 2;
    fifo->inIdx = fifo->numLocs - 1;
    clearCounters(fifo);
    clearLocations(fifo);
    fifo->writePtr = fifo->areaStart;
    return 1;
}

int stfifo_close(stfifo_t* fifo) {
    if (!fifo->isOpen) return 2;
    fifo->areaStart = nullptr;
    fifo->writePtr = nullptr;
    fifo->areaSize = 0;
    fifo->numLocs = 0;
    fifo->inIdx = 0;
    clearCounters(fifo);
    clearLocations(fifo);
    fifo->isOpen = 0;
    return 1;
}

uint8_t* stfifo_advance(uint8_t* ptr, uint32_t n) { return ptr + round4(n); }
