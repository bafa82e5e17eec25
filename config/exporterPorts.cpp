// The PSD port item's rule on the ports qmMn uses itself.
#include "config/exporterPorts.h"

#include "services/numberText.h"

namespace exporterPorts {

std::string psdPortRefusal(const char* text) {
    int64_t port = 0;
    if (!text || !wholeNumberText(text, &port)) return {};
    // A port that qmMn's RTP receiver holds cannot be opened for PSD; one its time
    // announcements go to would take them as PSD.
    if (port == rtpReceive) return "a port but " + std::to_string(port) + ", which qmMn's RTP receiver holds";
    if (port == timeAnnouncement) return "a port but " + std::to_string(port) + ", which qmMn's time announcements use";
    return {};
}

}  // namespace exporterPorts
