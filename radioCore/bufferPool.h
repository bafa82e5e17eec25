// The core's memory: five pools of fixed-size buffers ("bp"), allocated once when the
// package opens. Handing a buffer out and taking it back touches no heap afterwards.
// One process-wide set of pools, used from the core's thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

constexpr uint32_t BP_NUM_POOLS = 5;
enum bpPool_t : uint32_t { BP_POOL_S = 0, BP_POOL_M1, BP_POOL_M2, BP_POOL_L, BP_POOL_XL };

// Geometry by pool index: buffers and data bytes per buffer.
constexpr uint32_t BP_NUM_BUFS[BP_NUM_POOLS] = {128, 256, 32, 64, 1};
constexpr uint32_t BP_BUF_SIZE[BP_NUM_POOLS] = {128, 1024, 4096, 32768, 560000};

constexpr uint32_t BP_ELEMENT_RESERVED = 1;

struct bpStat_t {
    uint32_t numBufs[BP_NUM_POOLS];
    uint32_t bufSize[BP_NUM_POOLS];
    uint32_t ringIndex[BP_NUM_POOLS];
    uint32_t hwm[BP_NUM_POOLS];
    uint32_t freeBufs[BP_NUM_POOLS];
    uint8_t isOpen;
};

// 1 opened (an open package is released and opened afresh), 2 failed: the package stays
// closed and nothing opened in the call is kept.
int BP_init();
// 1 closed, 2 not open. Every buffer handed out becomes invalid.
int bp_close();

// Data area (16-byte aligned, not cleared) of a reserved buffer of at least size bytes:
// from the smallest pool that fits, falling back to larger ones up to L; sizes above
// 32768 come from XL only. Null when none is free, the size is above 560000 or the
// package is closed.
void* bp_malloc(uint32_t size);
// Returns a buffer that bp_malloc handed out: 1, or 2 refused (closed, null, not reserved).
int bp_freebuf(void* data);
// Pool figures; raises each high-water mark to the reserved count first. Zeros while
// closed. 1.
int bp_stat(bpStat_t* stat);
// 0 resets the high-water marks, 1 resets every pool (only while no buffer is held). 1 or 2.
int bp_ctrl(uint32_t code);

// Owns a buffer bp_malloc handed out until the end of a scope (or release()).
struct bpFree {
    void operator()(void* data) const { bp_freebuf(data); }
};
using bpBuffer = std::unique_ptr<uint8_t, bpFree>;

// A 32-bit reference to a buffer handed out, for records that keep many of them; 0 for
// null. bp_bufAt turns it back into the data area (null for 0 or a foreign reference).
uint32_t bp_bufRef(const void* data);
void* bp_bufAt(uint32_t ref);

// Where the pools take their memory from; tests count or refuse allocations through it.
// Change it only while the package is closed. Null restores malloc and free.
struct bpHeap_t {
    void* (*allocate)(size_t size);
    void (*release)(void* block);
};
void bp_useHeap(const bpHeap_t* heap);
