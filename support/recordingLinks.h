// The data link manager's pool and send queues as the core library's routing sees them:
// a pool of packets that hold the CL message they were built around and the core opening
// that made it, and queues that
// record what they take (each packet then goes back to the pool, as once sent) or refuse
// it on request, and the refused packets given up. Header-only, for the benchmarks too.
// Main thread only.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "coreLink/coreOutputLinks.h"
#include "osAbstraction/byteOrder.h"

class recordingLinks final : public coreOutputLinks {
public:
    struct sentPacket {
        std::string queue;  // "e2x", "importerData", "admin", "eas", "rcc"
        std::vector<uint8_t> cl;
        uint32_t coreGeneration;
        uint32_t msgId() const { return msgIdOf(cl); }
    };
    struct droppedPacket {
        uint32_t outputTo;
        uint32_t msgId;
    };

    static uint32_t msgIdOf(const std::vector<uint8_t>& cl) { return cl.size() < 8 ? 0 : loadBe32(&cl[4]); }

    explicit recordingLinks(size_t poolSize = 100) : packets_(poolSize), generations_(poolSize, 0) {
        for (size_t i = poolSize; i > 0; --i) free_.push_back(i - 1);
    }

    hdpPacket* getFreeHdpPacket(bool) override {
        if (free_.empty()) return nullptr;
        const size_t index = free_.back();
        free_.pop_back();
        return reinterpret_cast<hdpPacket*>(&packets_[index]);
    }
    void returnHdpPacket(hdpPacket* packet, bool) override { free_.push_back(indexOf(packet)); }
    // Refuses a message whose CL length disagrees with its length (-1).
    int32_t populateFromBufferCl(hdpPacket* packet, const uint8_t* cl, uint32_t length) override {
        if (length < 12) return -1;
        const uint32_t clLen = loadBe32(cl + 8);
        if (clLen != length - 12) return -1;
        packets_[indexOf(packet)].assign(cl, cl + length);
        generations_[indexOf(packet)] = 0;
        return 0;
    }
    void setCoreGeneration(hdpPacket* packet, uint32_t generation) override { generations_[indexOf(packet)] = generation; }
    int32_t queueE2xPacket(hdpPacket* packet) override { return take("e2x", packet); }
    int32_t queueImporterData(hdpPacket* packet) override { return take("importerData", packet); }
    int32_t queueAdminCoreResponse(hdpPacket* packet) override { return take("admin", packet); }
    int32_t queueEasResponse(hdpPacket* packet) override { return take("eas", packet); }
    int32_t queueRccResponse(hdpPacket* packet) override { return take("rcc", packet); }
    void dropRefused(hdpPacket* packet, uint32_t outputTo) override {
        dropped_.push_back(droppedPacket{outputTo, msgIdOf(packets_[indexOf(packet)])});
        returnHdpPacket(packet, true);
    }

    void refuse(const std::string& queue, bool refusing) { refusing_[queue] = refusing; }
    // Every packet is taken out of the pool (and not given back by this object).
    void drainPool() { free_.clear(); }
    size_t freePackets() const { return free_.size(); }
    const std::vector<sentPacket>& sent() const { return sent_; }
    const std::vector<droppedPacket>& dropped() const { return dropped_; }
    size_t offers() const { return offers_; }

private:
    size_t indexOf(hdpPacket* packet) const {
        return static_cast<size_t>(reinterpret_cast<std::vector<uint8_t>*>(packet) - packets_.data());
    }
    int32_t take(const char* queue, hdpPacket* packet) {
        ++offers_;
        if (refusing_[queue]) return -1;
        sent_.push_back(sentPacket{queue, packets_[indexOf(packet)], generations_[indexOf(packet)]});
        returnHdpPacket(packet, true);
        return 0;
    }

    std::vector<std::vector<uint8_t>> packets_;
    std::vector<uint32_t> generations_;  // of each packet of the pool
    std::vector<size_t> free_;
    std::map<std::string, bool> refusing_;
    std::vector<sentPacket> sent_;
    std::vector<droppedPacket> dropped_;
    size_t offers_ = 0;
};
