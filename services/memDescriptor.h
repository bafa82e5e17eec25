// A pooled buffer with its bookkeeping: who holds it, where its bytes are, how they are
// cut into segments for scatter-gather transfers, and which descriptor it is paired with.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <vector>

class memDescriptor;

// One piece of a descriptor's buffer. The descriptor owns its segment records for ever.
struct memSegment {
    memDescriptor* owner = nullptr;
    uint32_t offset = 0;     // start within the buffer
    uint32_t length = 0;     // bytes in the segment
    uint32_t remaining = 0;  // bytes from offset to the end of the buffer
    uint8_t* address = nullptr;
    uint32_t physAddr = 0;

    uint32_t memSegOffset() const { return offset; }
    uint32_t memSegLength() const { return length; }
    uint8_t* memSegAddr() const { return address; }
    uint32_t memSegPhysAddr() const { return physAddr; }
    // Never longer than the rest of the buffer; returns the new length.
    uint32_t memSegSetLength(uint32_t value);
};

class memDescriptor {
public:
    explicit memDescriptor(int32_t groupSize);
    virtual ~memDescriptor();
    memDescriptor(const memDescriptor&) = delete;
    memDescriptor& operator=(const memDescriptor&) = delete;

    int memDescAttach(int32_t bytes, uint8_t* memory, uint32_t physicalAddress, uint32_t handle);
    // Attaches bytes of heap memory owned by the descriptor; nothing on exhaustion.
    void memDescAttachHeap(int32_t bytes);
    void memDescSetGrant(uint32_t instance);
    uint32_t memDescGetGrant() const { return grantInstance; }
    int32_t memDescGetId() const { return uniqueID; }
    uint8_t* memDescData() const { return granted ? buffer : nullptr; }
    uint8_t* memDescDataAtOffset() const { return granted ? buffer + offset : nullptr; }
    void memDescSetOffset(uint32_t value);
    uint32_t memDescSize() const { return granted ? size : 0; }
    uint32_t memDescHandle() const { return releaseHandle; }
    // Cuts the buffer into count segments from startOffset; lengths end at the first entry
    // of 0 or less, the last one repeating. 0, or 1 when the descriptor holds no memory or
    // the segments would run past the buffer.
    int memDescSetSegments(int32_t count, int32_t startOffset, const int32_t* lengths);
    void memDescPrint(std::ostream& out) const;

    std::vector<memSegment*> segments;       // in use, in buffer order
    std::vector<memSegment*> spareSegments;  // made earlier, not in use now
    int32_t responseSize = 2;                // user field: response size of a request
    memDescriptor* partner = nullptr;        // a request's response, a response's request
    int32_t dataType = 0;                    // user field: what the buffer holds
    int32_t role = 0;                        // user field: 1 request, 2 response
    int32_t status = 0;                      // user field: the transaction's status
    int32_t ownerID = 0;                     // user field: who holds it; 0 at each hand-out
    const char* name = nullptr;              // "UNK" at each hand-out, "free" after release
    int32_t usedLength = 0;                  // user field: valid bytes
    int32_t uniqueID = 0;                    // given by the manager at creation, from 1
    uint32_t grantInstance = 0;              // 0 while released
    int32_t segmentCount = 0;                // segment records made so far
    int32_t granted = 0;                     // memory attached
    int32_t refID = -1;                      // index within the size group
    uint32_t sizeGroup = 0;
    uint8_t* buffer = nullptr;
    uint32_t offset = 0;    // the users' read or write position
    uint32_t physAddr = 0;  // bus address, 0 for heap memory
    uint32_t size = 0;
    uint32_t releaseHandle = 0;  // DMA buffer handle, 0 for heap memory

private:
    std::vector<std::unique_ptr<memSegment>> segmentStore_;
    std::unique_ptr<uint8_t[]> heapMemory_;
};
