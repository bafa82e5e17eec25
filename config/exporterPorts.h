// The UDP ports that qmMn uses itself, and the item of the one it takes from its
// configuration, the port of PSD, RCC and EAS: that port must not be one of the others,
// or it cannot be opened or takes qmMn's own datagrams.
#pragma once

#include <cstdint>
#include <string>

namespace exporterPorts {

constexpr uint16_t rtpReceive = 4444;         // the RTP audio receiver listens here
constexpr uint16_t timeAnnouncement = 50001;  // each PPS second, broadcast to the unit's network
constexpr int32_t psdPortItem = 83;           // MPS_PSD_PORT

// The PSD port item's rule: a port but those above; else what it takes. A text that is
// no whole number is left to the item's own check.
std::string psdPortRefusal(const char* text);

}  // namespace exporterPorts
