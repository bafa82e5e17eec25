// What the core library's routing needs of the data link manager: its pool of link
// packets and the five send queues that the link threads empty. The manager implements it.
#pragma once

#include <cstdint>

class hdpPacket;

class coreOutputLinks {
public:
    virtual ~coreOutputLinks() = default;

    // A packet from the pool, or null when none is free.
    virtual hdpPacket* getFreeHdpPacket(bool lock) = 0;
    virtual void returnHdpPacket(hdpPacket* packet, bool lock) = 0;
    // Wraps the CL header and body of one core output (length bytes) into the packet:
    // 0, or the packet's reason for refusing it.
    virtual int32_t populateFromBufferCl(hdpPacket* packet, const uint8_t* clMessage, uint32_t length) = 0;
    // Marks the packet with the opening of the core whose output it carries, counted from 1,
    // so that the exciter link knows a new core's first timing message by it.
    virtual void setCoreGeneration(hdpPacket* packet, uint32_t generation) = 0;

    // Each queue takes the packet (0) or refuses it (-1) and then the caller keeps it.
    virtual int32_t queueE2xPacket(hdpPacket* packet) = 0;
    virtual int32_t queueImporterData(hdpPacket* packet) = 0;
    virtual int32_t queueAdminCoreResponse(hdpPacket* packet) = 0;
    virtual int32_t queueEasResponse(hdpPacket* packet) = 0;
    virtual int32_t queueRccResponse(hdpPacket* packet) = 0;
    // A packet for an importer or an RCC or EAS answer that its queue refused: holding it
    // would hold the exciter's packets behind it, so it goes back to the pool, counted and
    // reported.
    virtual void dropRefused(hdpPacket* packet, uint32_t outputTo) = 0;
};
