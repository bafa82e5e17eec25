// Element FIFO: variable-length elements reserved, filled and read in place in a byte area
// that the caller owns; nothing is copied and nothing is allocated.
#pragma once

#include <cstdint>

constexpr uint32_t STFIFO_MAX_LOCS = 256;
constexpr int STFIFO_EMPTY = 6;  // result of the reading operations when nothing is committed

// State of a location: free → write-reserved → full → read-reserved → free.
enum stfifoElemState_t : uint32_t {
    STFIFO_ELEM_FREE = 0,
    STFIFO_ELEM_FULL = 1,            // committed, waiting for a reader
    STFIFO_ELEM_WRITE_RESERVED = 2,  // reserved by stfifo_get, being filled
    STFIFO_ELEM_READ_RESERVED = 3,   // taken by stfifo_pop, being read
};

// The handle; storage that may still hold an old handle is marked closed before opening.
struct stfifo_t {
    uint32_t bytesUsed;  // reserved sizes of the elements not yet released
    uint32_t inIdx;      // newest element; numLocs - 1 after opening
    uint32_t outIdx;     // oldest element not yet released
    uint32_t count;      // committed elements not yet taken by a reader
    uint32_t maxCount;   // high-water mark of (inIdx - outIdx + numLocs) mod numLocs
    uint32_t maxBytes;   // high-water mark of bytesUsed
    uint32_t numLocs;
    uint32_t elemSize[STFIFO_MAX_LOCS];   // reserved size
    uint32_t elemState[STFIFO_MAX_LOCS];  // stfifoElemState_t
    uint32_t elemLen[STFIFO_MAX_LOCS];    // committed length
    uint32_t areaSize;
    uint8_t isOpen;
    uint8_t* areaStart;
    uint8_t* writePtr;  // where the next element goes unless it must wrap
    uint8_t* writePtrBeforeGet;  // writePtr as the last reservation found it
    uint8_t* elemPtr[STFIFO_MAX_LOCS];
};

struct stfifoStat_t {
    uint32_t bytesUsed;
    uint32_t inIdx;
    uint32_t outIdx;
    uint32_t maxCount;
    uint32_t maxBytes;
    uint32_t numLocs;
    uint32_t areaSize;
    uint8_t isOpen;
    uint8_t* areaStart;
};

// Opens the FIFO over the area: 1, or 2 when it is already open or numLocs is 0 or above
// 256.
int stfifo_init(stfifo_t* fifo, uint32_t numLocs, uint32_t areaSize, uint8_t* area);
// Clears isOpen only; 1.
int stfifo_markClosed(stfifo_t* fifo);

// Protocol: one reservation at a time (get, then push), one element in reading at a time
// (pop, then free).
// Reserves an element of size bytes: 1, or 2 when not open, the bytes or the locations
// are used up, or the element would overlap one still in use.
int stfifo_get(stfifo_t* fifo, uint8_t** elem, uint32_t size);
// Commits the reserved element with its final length: 1, or 2 when nothing is reserved
// or the length exceeds the reservation (the element then stays reserved).
int stfifo_push(stfifo_t* fifo, const uint8_t* elem, uint32_t length);
// Gives the reserved element back unused, as if it had never been reserved: 1, or 2
// when nothing is reserved.
int stfifo_cancel(stfifo_t* fifo);
// Takes the oldest committed element for reading: 1, STFIFO_EMPTY, or 2.
int stfifo_pop(stfifo_t* fifo, uint8_t** elem, uint32_t* length);
// As stfifo_pop, leaving the element where it is.
int stfifo_peek(stfifo_t* fifo, uint8_t** elem, uint32_t* length);
// Releases the element taken by stfifo_pop: 1 or 2.
int stfifo_free(stfifo_t* fifo);

// Copies the counters; 1.
int stfifo_status(const stfifo_t* fifo, stfifoStat_t* stat);
// Flag 0 clears the high-water marks, any other flag changes nothing: 1, or 2 when not
// open.
int stfifo_resetStats(stfifo_t* fifo, uint32_t flag);
// Drops every element and the marks; the FIFO stays open. 1, or 2 when not open.
int stfifo_flush(stfifo_t* fifo);
// Clears the handle: 1, or 2 when not open.
int stfifo_close(stfifo_t* fifo);

// ptr + n rounded up to a multiple of 4: where the element after one of n bytes starts.
uint8_t* stfifo_advance(uint8_t* ptr, uint32_t n);
