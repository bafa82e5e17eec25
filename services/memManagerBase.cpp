// The memory manager's size groups, hand-out, release and prints.
#include "services/memManagerBase.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <new>

namespace {

constexpr const char* sourceName = "memManagerBase";
constexpr size_t groupTableStep = 10;

// Addresses appear in the trace texts as 32-bit numbers: the low half of the pointer.
uint32_t low32(const void* pointer) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer));
}

// Grows a vector ahead of a push_back, so that the push itself cannot throw.
template <typename T>
void roomForOneMore(std::vector<T>& items, size_t minimum) {
    // Returns early only if a slot is free and the capacity reaches the minimum. Otherwise an
    // empty vector gets 8 places and a full one of 8 gets 16, or the minimum if that is larger.
    if (items.size() < items.capacity() && minimum <= items.capacity()) return;
    size_t capacity = items.capacity() < 4 ? 8 : items.capacity() * 2;
    if (capacity < minimum) capacity = minimum;
    items.reserve(capacity);
}

}  // namespace

// Tracing starts with the manager's own level, so traceLevel_ is never null; memMgrSetLog ignores
// null arguments and keeps what was set.
memManagerBase::memManagerBase() : traceLevel_(&ownLevel_) {}

memManagerBase::~memManagerBase() = default;

void memManagerBase::memMgrSetLog(traceLevel* level, ErrTrcLog* log) {
    if (level) traceLevel_ = level;
    if (log) log_ = log;
}

// Looks for an equal size, not a fitting one, so that createMemDesc can add a group of 100 bytes
// beside an existing one of 256.
int memManagerBase::findExactGroup(int32_t size) const {
    for (size_t g = 0; g < groupSizes_.size(); ++g)
        if (groupSizes_[g] == size) return static_cast<int>(g);
    return -1;
}

// Adds quantity free descriptors to the group of exactly this size, making the group if needed.
// After a failure it returns 1, but the descriptors finished before it stay in the pool; a new
// group stays too, even when empty.
int memManagerBase::createMemDesc(int32_t quantity, int32_t size) {
    QM_TRACE(traceLevel_, 4, "Creating descriptors q=%i, size=%i\n", quantity, size);
    if (size <= 0) {
        QM_REPORT(log_, 3, 24002, sourceName, "Could not allocate memory (%d != %d)", 0, size);
        return 1;
    }
    try {
        int g = findExactGroup(size);
        if (g < 0) {
            // The three tables share the group number as their index, so they get room together
            // before any of them gains an entry.
            if (groupSizes_.size() == groupSizes_.capacity()) {
                groupSizes_.reserve(groupSizes_.capacity() + groupTableStep);
                freeStacks_.reserve(groupSizes_.capacity());
                groups_.reserve(groupSizes_.capacity());
            }
            groupSizes_.push_back(size);
            freeStacks_.emplace_back();
            groups_.emplace_back();
            g = static_cast<int>(groupSizes_.size() - 1);
        }
        // These references are taken only after the tables have grown, since growth moves the
        // elements.
        auto& list = groups_[static_cast<size_t>(g)];
        auto& freeStack = freeStacks_[static_cast<size_t>(g)];
        for (int32_t q = 0; q < quantity; ++q) {
            std::unique_ptr<memDescriptor> descriptor(new (std::nothrow) memDescriptor(size));
            if (!descriptor) {
                QM_REPORT(log_, 3, 24001, sourceName, "Could not create memory descriptor");
                return 1;
            }
            grantMemory(descriptor.get(), size);
            // The result of grantMemory is not looked at; the attached size decides. A descriptor
            // without memory reports 0 and is dropped before it enters any table.
            if (descriptor->memDescSize() != static_cast<uint32_t>(size)) {
                QM_REPORT(log_, 3, 24002, sourceName, "Could not allocate memory (%d != %d)",
                          static_cast<int>(descriptor->memDescSize()), size);
                return 1;
            }
            // Room first, so that the group's list and free stack always agree.
            roomForOneMore(list, list.size() + 1);
            roomForOneMore(freeStack, list.capacity());
            const int32_t index = static_cast<int32_t>(list.size());
            freeStack.push_back(index);
            // refID is the place in the group's list. Release pushes it back on the stack and
            // ownsDescriptor checks it, so entries must never move within the list.
            descriptor->refID = index;
            // One counter serves all groups, so uniqueID differs between groups where refID
            // repeats.
            descriptor->uniqueID = ++descriptorCounter_;
            descriptor->sizeGroup = static_cast<uint32_t>(g);
            memDescriptor* made = descriptor.get();
            list.push_back(std::move(descriptor));
            QM_TRACE(traceLevel_, 3, "Descriptor created. UniqueID:%i  Addr=%i  size=%i\n",
                     descriptorCounter_, static_cast<int>(low32(made)), size);
            QM_TRACE(traceLevel_, 8, "Desc index:%i  Buffer:%i  BuffSize%i\n", index,
                     static_cast<int>(low32(made->memDescData())),
                     static_cast<int>(made->memDescSize()));
        }
    } catch (const std::bad_alloc&) {
        QM_REPORT(log_, 3, 24001, sourceName, "Could not create memory descriptor");
        return 1;
    }
    return 0;
}

// Best fit: the smallest group that holds the size. With groups of 64, 256 and 1024, a request for
// 100 skips 64 and takes 256 (156 spare against 924). Returns -1 when every group is too small.
int memManagerBase::memMgrFindGroup(int32_t size) const {
    int best = -1;
    int64_t bestDifference = 0;
    for (size_t g = 0; g < groupSizes_.size(); ++g) {
        // In 64 bits the difference cannot overflow, even for a very negative size.
        const int64_t difference = static_cast<int64_t>(groupSizes_[g]) - size;
        if (difference < 0) continue;
        if (best < 0 || difference < bestDifference) {
            best = static_cast<int>(g);
            bestDifference = difference;
        }
    }
    return best;
}

memDescriptor* memManagerBase::buffGetByIndex(uint32_t group) {
    if (group >= groupSizes_.size()) {
        QM_TRACE(traceLevel_, 1, "buffGetByIndex: invalid index (%i)\n", static_cast<int>(group));
        return nullptr;
    }
    QM_TRACE(traceLevel_, 3, "Check stack..");
    auto& freeStack = freeStacks_[group];
    if (freeStack.empty()) {
        QM_TRACE(traceLevel_, 3, "Stack empty for index %i.  Creating buffer of size %i bytes.\n",
                 static_cast<int>(group), groupSizes_[group]);
        // The size comes from the group itself, so createMemDesc finds that group and adds no
        // other; the freeStack reference therefore stays valid. The stack, not the return value,
        // then shows whether it worked.
        createMemDesc(1, groupSizes_[group]);
        if (freeStack.empty()) {
            QM_TRACE(traceLevel_, 1, "buffGetByIndex: buffer creation failed.\n");
            return nullptr;
        }
    }
    QM_TRACE(traceLevel_, 3, "Tidy up..");
    // Last in, first out: the descriptor released most recently goes out first.
    const int32_t index = freeStack.back();
    freeStack.pop_back();
    memDescriptor* descriptor = groups_[group][static_cast<size_t>(index)].get();

    if (++grantCounter_ == 0) ++grantCounter_;  // 0 marks a released descriptor
    // Only partner, name, grant, owner and offset are reset at a hand-out. Other fields, such as
    // usedLength, status and the segments, still hold what the previous user left.
    descriptor->partner = nullptr;
    descriptor->name = "UNK";
    descriptor->memDescSetGrant(grantCounter_);
    QM_TRACE(traceLevel_, 3, " Assign md %i grant # %i\n", index, static_cast<int>(grantCounter_));
    return descriptor;
}

memDescriptor* memManagerBase::buffGetBySize(int32_t size) {
    if (size <= 0) return nullptr;
    QM_TRACE(traceLevel_, 3, "Index search...");
    int g = memMgrFindGroup(size);
    QM_TRACE(traceLevel_, 3, "done.  Index=%i\n", g);
    if (g == -1) {
        QM_TRACE(traceLevel_, 3, "Creating size index category\n");
        // A new group arises only when none is large enough: with groups of 64 and 1024, a request
        // for 2000 makes one of 2000, while 100 gets a buffer of 1024.
        createMemDesc(1, size);
        g = memMgrFindGroup(size);
    }
    // If creation failed, g is still -1, which becomes the largest uint32_t and is refused by the
    // range check in buffGetByIndex.
    return buffGetByIndex(static_cast<uint32_t>(g));
}

// Keeps the held descriptor if it is still granted and large enough, otherwise swaps it for
// another. The old contents are not carried over, and pointers into the old buffer must not be
// used afterwards. Size 0 succeeds only with a granted descriptor in hand.
int memManagerBase::bufGetMinSize(memDescriptor** descriptor, uint32_t size) {
    QM_TRACE(traceLevel_, 3, "bufgetminsize.. mD=%X  *mD=%X\n", low32(descriptor), low32(*descriptor));
    memDescriptor* held = *descriptor;
    if (held && held->memDescSize() >= size && held->grantInstance != 0) {
        QM_TRACE(traceLevel_, 3, "Got buffer.\n");
        return 0;
    }
    if (held) memDescRelease(descriptor);
    // A size beyond the int32 range would turn negative and fetch a buffer too small.
    *descriptor = size > INT32_MAX ? nullptr : buffGetBySize(static_cast<int32_t>(size));
    if (!*descriptor) {
        QM_TRACE(traceLevel_, 3, "Could not get / create buffer.\n");
        return 1;
    }
    QM_TRACE(traceLevel_, 3,
             "Descriptor get.  UniqueID:%i  GrantID:%i  Addr=%X  requested size=%i  actual size=%i\n",
             (*descriptor)->uniqueID, static_cast<int>((*descriptor)->grantInstance),
             low32(descriptor), static_cast<int>(size), static_cast<int>((*descriptor)->memDescSize()));
    return 0;
}

// Compares the table slot with the pointer itself, so matching numbers alone do not suffice. The
// default refID of -1 is refused.
bool memManagerBase::ownsDescriptor(const memDescriptor* descriptor) const {
    if (descriptor->sizeGroup >= groups_.size()) return false;
    const auto& list = groups_[descriptor->sizeGroup];
    return descriptor->refID >= 0 && static_cast<size_t>(descriptor->refID) < list.size() &&
           list[static_cast<size_t>(descriptor->refID)].get() == descriptor;
}

int memManagerBase::memDescRelease(memDescriptor** descriptor) {
    // The copy is needed because descriptor may point to a partner field, as in
    // memDescReleasePair, and the unlinking below sets that field to null.
    memDescriptor* released = *descriptor;
    if (!released) return 0;
    // A grant of 0 marks a free descriptor. Stopping here keeps its index from going on the stack
    // twice, which would hand one buffer to two users.
    if (released->grantInstance == 0) {
        QM_TRACE(traceLevel_, 2, "Memory descriptor is already deallocated.\n");
        *descriptor = nullptr;
        return -1;
    }
    QM_TRACE(traceLevel_, 3, "Release md %i with grantInstance=%i\n", released->uniqueID,
             static_cast<int>(released->grantInstance));
    released->grantInstance = 0;
    released->name = "free";
    // Both ends of the pair are cut, or the partner would keep pointing to a descriptor that may
    // soon belong to someone else.
    if (released->partner) {
        released->partner->partner = nullptr;
        released->partner = nullptr;
    }
    // A descriptor that is not in the tables is marked free but goes on no stack.
    if (!ownsDescriptor(released)) {
        QM_TRACE(traceLevel_, -1, "Memory descriptor references invalid size group.\n");
        return -1;
    }
    freeStacks_[released->sizeGroup].push_back(released->refID);
    *descriptor = nullptr;
    return 0;
}

int memManagerBase::memDescReleasePair(memDescriptor** descriptor) {
    if (!*descriptor) return 0;
    // The partner goes first, because releasing the descriptor cuts the link to it. A null partner
    // counts as 0; if either release gives -1, the combined result is -1.
    const int partnerResult = memDescRelease(&(*descriptor)->partner);
    return partnerResult | memDescRelease(descriptor);
}

// Copies the whole buffer, not just usedLength, and cuts the destination into its own segments;
// the source's user fields are not copied. A source without memory counts as 0 bytes.
int memManagerBase::memDescCopy(const memDescriptor* source, memDescriptor** destination,
                                int32_t count, int32_t startOffset, const int32_t* lengths) {
    if (!source) {
        *destination = nullptr;
        return 1;
    }
    const uint32_t bytes = source->memDescSize();
    if (bufGetMinSize(destination, bytes) != 0) return 1;
    // A result of 1 from the segments does not stop the copy: the destination then holds the data
    // and remains the caller's to release.
    const int result = (*destination)->memDescSetSegments(count, startOffset, lengths);
    // memmove also allows *destination to be the source itself.
    if (bytes > 0) memmove((*destination)->buffer, source->buffer, bytes);
    return result;
}

void memManagerBase::memMgrPrint(std::ostream& out) const {
    char number[24];
    for (size_t g = 0; g < groups_.size(); ++g) {
        snprintf(number, sizeof number, "%zu", g);
        out << " group " << number << '\n';
        for (const auto& descriptor : groups_[g]) descriptor->memDescPrint(out);
        out << " Free items:";
        // Printed from the top of the stack, so the first number is the descriptor handed out
        // next.
        for (auto index = freeStacks_[g].rbegin(); index != freeStacks_[g].rend(); ++index) {
            snprintf(number, sizeof number, "%d", *index);
            out << ' ' << number;
        }
        out << '\n';
    }
}

int memManagerBase::grantMemory(memDescriptor* descriptor, int32_t size) {
    return grantFromHeap(descriptor, size, "BASE");
}

// Returns 0 even when no memory could be had; createMemDesc notices that by the size. className
// serves only the trace.
int memManagerBase::grantFromHeap(memDescriptor* descriptor, int32_t size, const char* className) {
    descriptor->memDescAttachHeap(size);
    if (descriptor->memDescSize() > 0)
        QM_TRACE(traceLevel_, 4, "Memory granted. %i bytes in %s class\n", size, className);
    return 0;
}

// Nothing to do for heap memory: each descriptor owns its block and frees it when destroyed.
int memManagerBase::releaseMemory(int32_t, int32_t) {
    return 0;
}
