// The PIDS PDU of a data message to the exciter, found as the exciter finds it: behind the
// message's header of host-order words, its analog samples and the channels before PIDS.
#pragma once

#include <cstdint>

#include "testExciter.h"

// The PDU's 10 bytes within the packet; null for a packet that is no data message (CL MSG 4
// in FM, 6 in AM) or whose PIDS channel is not 10 bytes within it.
const uint8_t* dataMessagePids(const exciterPacket& p);
