// A fixed ring of link packets passed between the data link manager's threads. The
// queue does not own its packets; it locks its mutex (if it has one) when asked to.
#pragma once

#include <cstdint>
#include <vector>

class hdpPacket;
struct mutexObject;

class hdpPacketQueue {
public:
    hdpPacketQueue(mutexObject* mutex, uint32_t capacity);
    hdpPacketQueue(const hdpPacketQueue&) = delete;
    hdpPacketQueue& operator=(const hdpPacketQueue&) = delete;

    bool isFull(bool lock);
    // 0, or -1 when full (nothing changes).
    int32_t put(hdpPacket* packet, bool lock);
    uint32_t count(bool lock);
    bool isEmpty(bool lock);
    // The oldest packet, or null when empty.
    hdpPacket* get(bool lock);

private:
    uint32_t capacity_;
    uint32_t write_ = 0;
    uint32_t read_ = 0;
    uint32_t count_ = 0;
    mutexObject* mutex_;
    std::vector<hdpPacket*> slots_;
};
