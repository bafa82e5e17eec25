// Link packets that message handlers take from the data link manager's pool: the bytes of
// their payload that the buffer really holds, and their way back to the pool.
#pragma once

#include <cstdint>

class hdpPacket;

// The payload bytes that lie inside the packet's buffer.
uint32_t payloadRoom(hdpPacket& packet);
// Gives the packet back through the process's data link manager and clears the pointer;
// without a manager it reports that and keeps the packet. Whether it was given back.
bool returnPacketToPool(hdpPacket*& packet, const char* function);
