// A process-wide table of 64 slots in which the OS abstraction keeps the contexts of
// the records its callers own (sockets, threads, mutexes, semaphores).
//
// Slots are taken and released under one lock, so threads that create and delete at
// the same time never share a slot. A slot also names the record it belongs to, and a
// lookup answers only for that record: a record whose slot has since gone to another
// one finds nothing, and never touches the other's context.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

// The head that the thread, mutex and semaphore records share.
struct osaRecordHead {
    int32_t state = 0;  // 2 once created
    int32_t index = 0;  // slot in the table; 64 while a creation is under way
    int32_t reserved[2] = {};
};

constexpr int32_t osaCreatedState = 2;

template <class Context>
class osaTable {
public:
    static constexpr int slotCount = 64;

    explicit osaTable(int firstSlot) : firstSlot_(firstSlot) {}
    osaTable(const osaTable&) = delete;
    osaTable& operator=(const osaTable&) = delete;

    // Puts the context into the first empty slot from the first usable one and records
    // its owner; returns the slot, or -1 (the context is then dropped) when none is free.
    int place(std::unique_ptr<Context> context, const void* owner) {
        std::lock_guard<std::mutex> hold(lock_);
        for (int i = firstSlot_; i < slotCount; ++i) {
            if (slots_[i].context.load(std::memory_order_relaxed)) continue;
            slots_[i].context.store(context.release(), std::memory_order_relaxed);
            slots_[i].owner.store(owner, std::memory_order_release);
            return i;
        }
        return -1;
    }

    // The context of the slot when the slot belongs to the owner, else null.
    Context* find(int index, const void* owner) const {
        if (!validIndex(index)) return nullptr;
        const slot& s = slots_[index];
        if (s.owner.load(std::memory_order_acquire) != owner) return nullptr;
        return s.context.load(std::memory_order_relaxed);
    }

    // Takes the context out of the slot when the slot belongs to the owner.
    std::unique_ptr<Context> take(int index, const void* owner) {
        if (!validIndex(index)) return nullptr;
        std::lock_guard<std::mutex> hold(lock_);
        slot& s = slots_[index];
        if (s.owner.load(std::memory_order_relaxed) != owner) return nullptr;
        s.owner.store(nullptr, std::memory_order_relaxed);
        return std::unique_ptr<Context>(s.context.exchange(nullptr, std::memory_order_relaxed));
    }

    // Frees every context.
    void clear() {
        std::lock_guard<std::mutex> hold(lock_);
        for (slot& s : slots_) {
            s.owner.store(nullptr, std::memory_order_relaxed);
            delete s.context.exchange(nullptr, std::memory_order_relaxed);
        }
    }

    static bool validIndex(int index) { return index >= 0 && index < slotCount; }

private:
    struct slot {
        std::atomic<const void*> owner{nullptr};
        std::atomic<Context*> context{nullptr};
    };
    const int firstSlot_;
    std::mutex lock_;
    slot slots_[slotCount];
};

// The process's table for one kind of context, searched from Context::firstSlot. Never
// destroyed: threads still running while the process exits may close sockets, end
// threads or hold mutexes.
template <class Context>
osaTable<Context>& processTable() {
    static auto* table = new osaTable<Context>(Context::firstSlot);
    return *table;
}
