// The memory manager: descriptors kept in groups of exact sizes, handed out from a
// last-in-first-out free stack per group, taken back and reused. While the manager lives
// a pool only grows; nothing is freed. It has no lock: one thread uses it.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <vector>

#include "services/errTrcLog.h"
#include "services/memDescriptor.h"
#include "services/trace.h"

class memManagerBase {
public:
    memManagerBase();
    virtual ~memManagerBase();
    memManagerBase(const memManagerBase&) = delete;
    memManagerBase& operator=(const memManagerBase&) = delete;

    // Each argument replaces the stored one only when it is non-null.
    void memMgrSetLog(traceLevel* level, ErrTrcLog* log);

    // Creates quantity descriptors in the group of exactly size bytes (made when there is
    // none). 0, or 1 on the first failure; descriptors made before it stay.
    int createMemDesc(int32_t quantity, int32_t size);
    // The smallest group of at least size bytes, the earlier one on ties; -1 when none.
    int memMgrFindGroup(int32_t size) const;
    // Hands out a free descriptor of the group, making one when none is free; null on failure.
    memDescriptor* buffGetByIndex(uint32_t group);
    // Hands out a descriptor of the best-fitting group, making a group of exactly size when
    // none fits; null on failure or for a size of 0 or less.
    memDescriptor* buffGetBySize(int32_t size);
    // Makes *descriptor a handed-out descriptor of at least size bytes, keeping one that
    // already is. 0, or 1 when none could be had.
    int bufGetMinSize(memDescriptor** descriptor, uint32_t size);
    // Returns the descriptor to its group and clears the pointer. 0, or -1 (already
    // released, or not one of this manager's descriptors).
    int memDescRelease(memDescriptor** descriptor);
    // Releases the partner, then the descriptor. 0 when both succeeded, else -1.
    int memDescReleasePair(memDescriptor** descriptor);
    // Gives *destination a buffer of the source's size, lays out its segments and copies
    // the source's bytes. 0, or 1 (no source, no buffer, or segments that do not fit).
    int memDescCopy(const memDescriptor* source, memDescriptor** destination, int32_t count,
                    int32_t startOffset, const int32_t* lengths);
    // Every group with its descriptors and free indexes.
    void memMgrPrint(std::ostream& out) const;

    // Attaches size bytes to the descriptor; returns 0.
    virtual int grantMemory(memDescriptor* descriptor, int32_t size);
    // Releases memory attached with a release handle; returns 0 or the card's result.
    virtual int releaseMemory(int32_t reference, int32_t handle);

protected:
    // Attaches size bytes of heap memory, traced with the granting class's name.
    int grantFromHeap(memDescriptor* descriptor, int32_t size, const char* className);

    traceLevel* traceLevel_;
    traceLevel ownLevel_{0};
    ErrTrcLog* log_ = nullptr;
    int32_t descriptorCounter_ = 0;  // source of uniqueID
    uint32_t grantCounter_ = 0;      // source of grantInstance; never hands out 0

private:
    // Indexed by group number, all three.
    std::vector<int32_t> groupSizes_;
    std::vector<std::vector<int32_t>> freeStacks_;
    std::vector<std::vector<std::unique_ptr<memDescriptor>>> groups_;

    int findExactGroup(int32_t size) const;
    bool ownsDescriptor(const memDescriptor* descriptor) const;
};
