// Memory descriptors: attachment, segments and the one-line print.
#include "services/memDescriptor.h"

#include <cstdio>
#include <new>

namespace {

// Walks a list of segment lengths that ends at its first entry of 0 or less; from there
// on the last length repeats. An entry is read only when a segment needs it.
class segmentLengths {
public:
    explicit segmentLengths(const int32_t* list) : next_(list) {}
    int32_t take() {
        // The pointer is dropped at the end entry, so later calls never read past it. The list
        // {512, 256, 0} gives 512, 256, 256 and so on; a null list gives zeros.
        if (next_ && *next_ > 0) length_ = *next_++;
        else next_ = nullptr;
        return length_;
    }

private:
    const int32_t* next_;
    int32_t length_ = 0;
};

}  // namespace

uint32_t memSegment::memSegSetLength(uint32_t value) {
    // With 100 bytes remaining, a request for 150 sets 100.
    length = value < remaining ? value : remaining;
    return length;
}

// The size alone attaches nothing: memDescSize() stays 0 until memDescAttach sets granted.
memDescriptor::memDescriptor(int32_t groupSize) : size(static_cast<uint32_t>(groupSize)) {}

memDescriptor::~memDescriptor() = default;

int memDescriptor::memDescAttach(int32_t bytes, uint8_t* memory, uint32_t physicalAddress,
                                 uint32_t handle) {
    size = static_cast<uint32_t>(bytes);
    buffer = memory;
    physAddr = physicalAddress;
    releaseHandle = handle;
    granted = bytes != 0 && memory != nullptr;
    return 0;
}

void memDescriptor::memDescAttachHeap(int32_t bytes) {
    if (bytes <= 0) return;
    std::unique_ptr<uint8_t[]> memory(new (std::nothrow) uint8_t[static_cast<size_t>(bytes)]);
    if (!memory) return;
    // Replacing heapMemory_ frees an earlier heap buffer, so pointers into it end here. When the
    // allocation fails, the earlier attachment stays.
    heapMemory_ = std::move(memory);
    memDescAttach(bytes, heapMemory_.get(), 0, 0);
}

void memDescriptor::memDescSetGrant(uint32_t instance) {
    grantInstance = instance;
    ownerID = 0;
    offset = 0;
}

void memDescriptor::memDescSetOffset(uint32_t value) {
    // An offset equal to size is refused too, so the position always names a byte inside the
    // buffer; a refused value leaves the old one.
    if (value < size) offset = value;
}

int memDescriptor::memDescSetSegments(int32_t count, int32_t startOffset, const int32_t* lengths) {
    if (count < 0) return 1;
    segmentStore_.reserve(static_cast<size_t>(count));
    // Records are made only when more are wanted than ever before; segments and spareSegments
    // together always hold segmentCount of them. With 2 in use and 3 spare, a count of 4 makes
    // none and takes back the last 2 spares.
    while (segmentCount < count) {
        segmentStore_.push_back(std::make_unique<memSegment>());
        segmentStore_.back()->owner = this;
        segments.push_back(segmentStore_.back().get());
        ++segmentCount;
    }
    const int64_t surplus = static_cast<int64_t>(segments.size()) - count;
    if (surplus < 0) {
        const auto from = spareSegments.end() - static_cast<std::ptrdiff_t>(-surplus);
        segments.insert(segments.end(), from, spareSegments.end());
        spareSegments.erase(from, spareSegments.end());
    } else if (surplus > 0) {
        const auto from = segments.end() - static_cast<std::ptrdiff_t>(surplus);
        spareSegments.insert(spareSegments.end(), from, segments.end());
        segments.erase(from, segments.end());
    }
    // The lists already have their new length here, so a call that fails from this point on leaves
    // records with their earlier values.
    if (!granted) return 1;

    // A segment may not run past the buffer: a DMA engine would write beyond it.
    int64_t end = startOffset;
    segmentLengths check(lengths);
    // The sum is 64-bit, so large lengths cannot wrap round and pass the check. Lengths {512, 256,
    // 0} with count 4 from offset 0 need 512 + 3 * 256 = 1280 bytes.
    for (int32_t i = 0; i < count; ++i) end += check.take();
    if (startOffset < 0 || end > static_cast<int64_t>(size)) return 1;

    segmentLengths walk(lengths);
    uint32_t position = static_cast<uint32_t>(startOffset);
    for (memSegment* segment : segments) {
        segment->offset = position;
        segment->remaining = size - position;
        segment->address = buffer + position;
        segment->physAddr = physAddr + position;
        segment->length = static_cast<uint32_t>(walk.take());
        position += segment->length;
    }
    return 0;
}

void memDescriptor::memDescPrint(std::ostream& out) const {
    char line[160];
    snprintf(line, sizeof line, "id:%02d refID:%d grant:%05u size:%5u owner ID: %d name: %s\n",
             uniqueID, refID, grantInstance, size, ownerID, name ? name : "(null)");
    out << line;
}
