// The UDP ports that qmMn uses itself, and the item of the one it takes from its
// configuration, the port of PSD, RCC and EAS: that port must not be one of the others,
// or it cannot be opened or takes qmMn's own datagrams.
#pragma once

#include <cstdint>

namespace exporterPorts {

constexpr uint16_t rtpReceive = 4444;         // the RTP audio receiver listens here
constexpr uint16_t timeAnnouncement = 50001;  // each PPS second, broadcast to the unit's network
constexpr int32_t psdPortItem = 83;           // MPS_PSD_PORT

}  // namespace exporterPorts
