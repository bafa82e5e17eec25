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
    // The core was initialised: the exciter's packets queued from now on are the new
    // core's, whose timing messages number from 0 again.
    virtual void coreOpened() = 0;
};
