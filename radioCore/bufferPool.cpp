// Buffer pools: each buffer is one heap block, a 16-byte header directly ahead of its
// data area; the pool keeps a table of its buffers and hands them out in ring order.
#include "radioCore/bufferPool.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "radioCore/coreTrace.h"

namespace {

// Serves fixed-size buffers from five pools that are allocated up front, so later requests only
// flip a flag in a buffer's header. BP_init builds each pool through bp_initPool and sets isOpen
// last; bp_malloc picks a pool by size, bp_nextFreeBuf finds a free buffer in it and bp_takeBuf
// marks it. bp_freebuf goes back from the data pointer to the header to learn the pool. The pools,
// the open flag and the heap hooks are plain globals without a lock, so calls must not overlap.
constexpr char coreTraceSource[] = "bp";

// The pool index is the word directly ahead of the data area, as bp_freebuf expects;
// the leading words give the buffer's place in its pool and keep the data area aligned.
struct bpHeader_t {
    uint32_t bufIndex;
    uint32_t spare;
    uint32_t reserved;
    uint32_t poolIndex;
};
static_assert(sizeof(bpHeader_t) == 16, "the header keeps the data area 16-byte aligned");
static_assert(offsetof(bpHeader_t, poolIndex) + sizeof(uint32_t) == sizeof(bpHeader_t),
              "the pool index sits directly ahead of the data area");

// Between calls reservedCount equals the number of headers marked reserved; bp_stat derives the
// free buffers from it instead of walking the table.
struct bpPoolState_t {
    uint8_t** table;  // numBufs heap blocks, header first
    uint32_t numBufs;
    uint32_t bufSize;
    uint32_t ringIndex;  // the buffer most recently handed out
    uint32_t reservedCount;
    uint32_t rawCount;  // handed out since the pool opened
    uint32_t hwm;
};

void* heapAllocate(size_t size) { return malloc(size); }
void heapRelease(void* block) { free(block); }
constexpr bpHeap_t defaultHeap{heapAllocate, heapRelease};

// Blocks are released through whatever is set here at that moment, so it must still match the
// allocator that produced them.
bpHeap_t heap = defaultHeap;
bpPoolState_t pools[BP_NUM_POOLS];
uint8_t isOpen = 0;

constexpr const char* poolOpenFailure[BP_NUM_POOLS] = {
    "could not alloc mem for small pool in BP_init(), smallLength -> %d smallWidth -> %d",
    "could not alloc mem for small pool in BP_init(), mid1Length -> %d mid1Width -> %d",
    "could not alloc mem for small pool in BP_init(), mid2Length -> %d mid2Width -> %d",
    "could not alloc mem for small pool in BP_init(), largeLength -> %d largeWidth -> %d",
    "could not alloc mem for small pool in BP_init(), xlLength -> %d xlWidth -> %d",
};

bpHeader_t* headerOf(uint8_t* block) { return reinterpret_cast<bpHeader_t*>(block); }
uint8_t* dataOf(uint8_t* block) { return block + sizeof(bpHeader_t); }
bpHeader_t* headerOfData(void* data) {
    return reinterpret_cast<bpHeader_t*>(static_cast<uint8_t*>(data) - sizeof(bpHeader_t));
}

// Clears the data area as well as the header, then writes the buffer's identity again, because
// bp_freebuf and bp_bufRef read it from there.
void resetBuffer(uint8_t* block, uint32_t pool, uint32_t index, uint32_t bufSize) {
    memset(block, 0, sizeof(bpHeader_t) + bufSize);
    bpHeader_t* h = headerOf(block);
    h->bufIndex = index;
    h->reserved = 0;
    h->poolIndex = pool;
}

void traceGeometry(const char* format) {
    CORE_TRACE(CORE_LOG_INFO, format, BP_NUM_BUFS[BP_POOL_XL], BP_BUF_SIZE[BP_POOL_XL],
               BP_NUM_BUFS[BP_POOL_L], BP_BUF_SIZE[BP_POOL_L], BP_NUM_BUFS[BP_POOL_M2],
               BP_BUF_SIZE[BP_POOL_M2], BP_NUM_BUFS[BP_POOL_M1], BP_BUF_SIZE[BP_POOL_M1],
               BP_NUM_BUFS[BP_POOL_S], BP_BUF_SIZE[BP_POOL_S]);
}

// Also copes with a half-built pool: null table entries are skipped. Clearing the state at the end
// makes a second call harmless, as the table is then null.
void bp_freePool(uint32_t pool) {
    bpPoolState_t& p = pools[pool];
    if (p.table) {
        for (uint32_t i = 0; i < p.numBufs; ++i) {
            if (p.table[i]) heap.release(p.table[i]);
        }
        heap.release(p.table);
    }
    p = bpPoolState_t{};
}

int bp_initPool(uint32_t pool, uint32_t numBufs, uint32_t bufSize) {
    bpPoolState_t& p = pools[pool];
    // Overwrites the old state without releasing it, so a pool that still has a table must go
    // through bp_freePool first.
    p = bpPoolState_t{};
    p.table = static_cast<uint8_t**>(heap.allocate(numBufs * sizeof(uint8_t*)));
    if (!p.table) {
        CORE_TRACE(CORE_LOG_ERROR, "malloc returned NULL !!!!!");
        return 2;
    }
    // Null entries mark blocks not yet taken, which lets bp_freePool stop short of them when an
    // allocation fails midway.
    memset(p.table, 0, numBufs * sizeof(uint8_t*));
    p.numBufs = numBufs;  // the release below walks the buffers taken so far
    for (uint32_t i = 0; i < numBufs; ++i) {
        uint8_t* block = static_cast<uint8_t*>(heap.allocate(sizeof(bpHeader_t) + bufSize));
        if (!block) {
            CORE_TRACE(CORE_LOG_ERROR, "malloc returned NULL !!!!!");
            bp_freePool(pool);
            return 2;
        }
        // Entered in the table before the alignment check, so that the release on failure includes
        // this block.
        p.table[i] = block;
        if (reinterpret_cast<uintptr_t>(dataOf(block)) % alignof(std::max_align_t) != 0) {
            CORE_TRACE(CORE_LOG_ERROR, "we are not 4 byte aligned  --> %p!!!!!",
                       static_cast<void*>(dataOf(block)));
            bp_freePool(pool);
            return 2;
        }
        resetBuffer(block, pool, i, bufSize);
    }
    p.bufSize = bufSize;
    return 1;
}

// Moves the ring index to the next free buffer: 1, or 2 when every buffer is reserved
// (the index is then back where it started).
int bp_nextFreeBuf(uint32_t pool) {
    bpPoolState_t& p = pools[pool];
    // Starting one past the last buffer handed out delays the reuse of a returned one. In a fresh
    // pool ringIndex is 0, so buffer 1 goes first and buffer 0 last. With a single buffer, (0 + 1)
    // % 1 is 0 and that buffer is still tested.
    for (uint32_t tried = 0; tried < p.numBufs; ++tried) {
        p.ringIndex = (p.ringIndex + 1) % p.numBufs;
        if (headerOf(p.table[p.ringIndex])->reserved == 0) return 1;
    }
    return 2;
}

// Valid only straight after bp_nextFreeBuf returned 1 for the pool, since it takes the buffer at
// ringIndex without looking at its flag.
void* bp_takeBuf(uint32_t pool) {
    bpPoolState_t& p = pools[pool];
    uint8_t* block = p.table[p.ringIndex];
    headerOf(block)->reserved = BP_ELEMENT_RESERVED;
    ++p.reservedCount;
    ++p.rawCount;
    if (p.reservedCount > p.hwm) {
        p.hwm = p.reservedCount;
        CORE_TRACE(CORE_LOG_DEBUG, "Pool %d (rawCnt %d) --> HWM %d", static_cast<int>(pool),
                   static_cast<int>(p.rawCount), static_cast<int>(p.hwm));
    }
    return dataOf(block);
}

bool refuseWhileClosed() {
    if (isOpen) return false;
    CORE_TRACE(CORE_LOG_ERROR, "TRYED TO USE BP HANDLE BEFORE IT WAS OPEN ");
    return true;
}

}  // namespace

int BP_init() {
    // Closing first releases the old blocks; bp_initPool would otherwise drop the only pointers to
    // them.
    if (isOpen) bp_close();
    traceGeometry("bp Start of open of (numBufs::bufSize) XL(%d::%d) L(%d::%d) M2(%d::%d) "
                  "M1(%d::%d) S(%d::%d)");
    for (uint32_t pool = 0; pool < BP_NUM_POOLS; ++pool) {
        if (bp_initPool(pool, BP_NUM_BUFS[pool], BP_BUF_SIZE[pool]) != 1) {
            CORE_TRACE(CORE_LOG_ERROR, poolOpenFailure[pool], BP_NUM_BUFS[pool], BP_BUF_SIZE[pool]);
            // The failing pool has already released its own blocks, so only those before it are
            // left to undo.
            for (uint32_t opened = 0; opened < pool; ++opened) bp_freePool(opened);
            return 2;
        }
    }
    isOpen = 1;
    traceGeometry("bp End of open of (numBufs::bufSize) XL(%d::%d) L(%d::%d) M2(%d::%d) "
                  "M1(%d::%d) S(%d::%d)");
    return 1;
}

int bp_close() {
    if (!isOpen) {
        CORE_TRACE(CORE_LOG_ERROR, "buffer pool not open to be bp_closed !!!!!");
        return 2;
    }
    static constexpr uint32_t releaseOrder[] = {BP_POOL_XL, BP_POOL_L, BP_POOL_M1, BP_POOL_M2, BP_POOL_S};
    for (uint32_t pool : releaseOrder) bp_freePool(pool);
    isOpen = 0;
    return 1;
}

void* bp_malloc(uint32_t size) {
    if (refuseWhileClosed()) return nullptr;
    if (size > BP_BUF_SIZE[BP_POOL_XL]) {
        CORE_TRACE(CORE_LOG_ERROR, "size %d too big for bp !! ", static_cast<int>(size));
        return nullptr;
    }
    // The search for the first fitting pool ends because sizes above XL were refused. For example,
    // 100 bytes try S, M1, M2 and L in turn, 5000 bytes try L alone, and 40000 bytes try XL alone.
    // Size 0 is served like a small request.
    uint32_t first = BP_POOL_S;
    while (size > BP_BUF_SIZE[first]) ++first;
    // Requests that fit L may fall back up to L; XL serves only what nothing else can.
    const uint32_t last = first == BP_POOL_XL ? BP_POOL_XL : BP_POOL_L;
    for (uint32_t pool = first; pool <= last; ++pool) {
        if (bp_nextFreeBuf(pool) != 1) continue;
        void* data = bp_takeBuf(pool);
        if (pool == BP_POOL_XL) {
            CORE_TRACE(CORE_LOG_INFO, "reserved a XL buffer for size %d !! ", static_cast<int>(size));
        }
        return data;
    }
    CORE_TRACE(CORE_LOG_ERROR, "could not get any memory in bp for size %d!! ", static_cast<int>(size));
    return nullptr;
}

int bp_freebuf(void* data) {
    if (refuseWhileClosed()) return 2;
    if (!data) {
        CORE_TRACE(CORE_LOG_ERROR, "error bp_freeBuf got a NULL ptr to free ");
        return 2;
    }
    // The header is found by stepping back 16 bytes, so data must be the exact pointer bp_malloc
    // returned, not one advanced into the buffer.
    bpHeader_t* h = headerOfData(data);
    if (h->poolIndex >= BP_NUM_POOLS) {
        CORE_TRACE(CORE_LOG_ERROR, "error in bp_freebuf, invalid mem  pool ");
        return 2;
    }
    // A buffer already back in its pool holds 0 here, which keeps reservedCount from being lowered
    // twice for it.
    if (h->reserved != BP_ELEMENT_RESERVED) {
        CORE_TRACE(CORE_LOG_ERROR,
                   "error in bp_freebuf, current flag not set ,  to BP_ELEMENT_RESERVED flag --> %d",
                   static_cast<int>(h->reserved));
        return 2;
    }
    h->reserved = 0;
    --pools[h->poolIndex].reservedCount;
    return 1;
}

int bp_stat(bpStat_t* stat) {
    *stat = bpStat_t{};
    stat->isOpen = isOpen;
    if (!isOpen) return 1;
    for (uint32_t pool = 0; pool < BP_NUM_POOLS; ++pool) {
        bpPoolState_t& p = pools[pool];
        // Matters after bp_ctrl(0) with buffers still held: with 3 reserved the mark was set to 0,
        // and it is reported as 3 here.
        if (p.hwm < p.reservedCount) p.hwm = p.reservedCount;
        stat->numBufs[pool] = p.numBufs;
        stat->bufSize[pool] = p.bufSize;
        stat->ringIndex[pool] = p.ringIndex;
        stat->hwm[pool] = p.hwm;
        stat->freeBufs[pool] = p.numBufs - p.reservedCount;
    }
    return 1;
}

int bp_ctrl(uint32_t code) {
    if (refuseWhileClosed()) return 2;
    if (code == 0) {
        // Reserved counts stay as they are, so held buffers remain valid.
        for (bpPoolState_t& p : pools) p.hwm = 0;
        return 1;
    }
    if (code == 1) {
        for (uint32_t pool = 0; pool < BP_NUM_POOLS; ++pool) {
            bpPoolState_t& p = pools[pool];
            // Clears every reserved flag and all data, so a pointer still held would share its
            // buffer with the next taker. rawCount runs on.
            for (uint32_t i = 0; i < p.numBufs; ++i) resetBuffer(p.table[i], pool, i, p.bufSize);
            p.ringIndex = 0;
            p.hwm = 0;
            p.reservedCount = 0;
        }
        return 1;
    }
    CORE_TRACE(CORE_LOG_ERROR, "invalid bp control received(%08X)", code);
    return 2;
}

uint32_t bp_bufRef(const void* data) {
    if (!data || !isOpen) return 0;
    const bpHeader_t* h = headerOfData(const_cast<void*>(data));
    // The pool is stored plus one so that no buffer yields 0, the null reference: pool 0, buffer 0
    // gives 0x00010000, and pool 1, buffer 5 gives 0x00020005. The index fits the low 16 bits, the
    // largest pool having 256 buffers.
    return ((h->poolIndex + 1) << 16) | h->bufIndex;
}

void* bp_bufAt(uint32_t ref) {
    if (ref == 0 || !isOpen) return nullptr;
    // A nonzero reference below 0x10000 wraps to 0xFFFFFFFF here and fails the range check.
    // Whether the buffer is still reserved is not checked.
    const uint32_t pool = (ref >> 16) - 1;
    const uint32_t index = ref & 0xFFFFu;
    if (pool >= BP_NUM_POOLS || index >= pools[pool].numBufs) return nullptr;
    return dataOf(pools[pool].table[index]);
}

void bp_useHeap(const bpHeap_t* replacement) { heap = replacement ? *replacement : defaultHeap; }
