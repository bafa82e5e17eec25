// Payload bounds of a pool packet and its return to the pool.
#include "messageProcessor/poolPacket.h"

#include <cstdio>

#include "hdpLib/hdpPacket.h"
#include "links/dataLinkManager.h"
#include "services/errTrcLog.h"

// Measures how much of a packet's buffer is left from its payload on, and hands packets back
// through the global data link manager.
uint32_t payloadRoom(hdpPacket& packet) {
    const uint8_t* payload = packet.getPayload();
    if (!payload) return 0;
    const int64_t used = payload - packet.getPacketStart();
    const int64_t room = packet.capacity() - used;
    // A payload at or past the buffer's end gives 0, not a negative room turned into a huge
    // unsigned count.
    return room > 0 ? static_cast<uint32_t>(room) : 0;
}

bool returnPacketToPool(hdpPacket*& packet, const char* function) {
    if (!globalDlm) {
        reportErrorIn("msgHandlers", function, __LINE__, "globalDlm is not set\n");
        return false;
    }
    globalDlm->returnHdpPacket(packet, true);
    // Cleared only after the return, so the caller's pointer cannot give the same packet back
    // twice.
    packet = nullptr;
    return true;
}
