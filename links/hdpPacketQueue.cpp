// The packet ring of the data link manager.
#include "links/hdpPacketQueue.h"

#include "osAbstraction/osaMutex.h"

// Keeps packet pointers in a circular array: put fills the slot at write_, get takes the one at
// read_, and both indexes wrap to 0 at capacity_. A caller that already holds the mutex passes
// false for lock.
hdpPacketQueue::hdpPacketQueue(mutexObject* mutex, uint32_t capacity)
    : capacity_(capacity), mutex_(mutex), slots_(capacity, nullptr) {}

bool hdpPacketQueue::isFull(bool lock) {
    osaMutexGuardIf held(mutex_, lock);
    return count_ == capacity_;
}

int32_t hdpPacketQueue::put(hdpPacket* packet, bool lock) {
    osaMutexGuardIf held(mutex_, lock);
    // The count decides, since write_ equals read_ both when the ring is full and when it is
    // empty.
    if (count_ == capacity_) return -1;
    slots_[write_] = packet;
    write_ = (write_ + 1) % capacity_;
    ++count_;
    return 0;
}

uint32_t hdpPacketQueue::count(bool lock) {
    osaMutexGuardIf held(mutex_, lock);
    return count_;
}

bool hdpPacketQueue::isEmpty(bool lock) {
    osaMutexGuardIf held(mutex_, lock);
    return count_ == 0;
}

hdpPacket* hdpPacketQueue::get(bool lock) {
    osaMutexGuardIf held(mutex_, lock);
    if (count_ == 0) return nullptr;
    hdpPacket* packet = slots_[read_];
    read_ = (read_ + 1) % capacity_;
    --count_;
    return packet;
}
