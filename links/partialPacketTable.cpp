// The PSD port's partial packets, per sender.
#include "links/partialPacketTable.h"

#include <algorithm>

#include "links/datagramSender.h"
#include "services/clock.h"

namespace {

using entries = std::vector<partialPacketTable::entry>;

partialPacketTable::entry takeOut(entries& table, entries::iterator at) {
    const partialPacketTable::entry taken = *at;
    table.erase(at);
    return taken;
}

}  // namespace

partialPacketTable::entry partialPacketTable::park(const sockaddr_in& sender, hdpPacket* packet, int64_t sinceUs) {
    entry gaveWay;
    if (entries_.size() == psdPartialPackets) {
        const auto older = [](const entry& a, const entry& b) { return a.sinceUs < b.sinceUs; };
        gaveWay = takeOut(entries_, std::min_element(entries_.begin(), entries_.end(), older));
    }
    entries_.push_back(entry{sender, packet, sinceUs});
    return gaveWay;
}

partialPacketTable::entry partialPacketTable::resume(const sockaddr_in& sender) {
    const auto own = [&sender](const entry& e) { return sameSender(e.sender, sender); };
    const auto left = std::find_if(entries_.begin(), entries_.end(), own);
    return left == entries_.end() ? entry{} : takeOut(entries_, left);
}

partialPacketTable::entry partialPacketTable::expire() {
    const int64_t now = monotonicUs();
    const auto stale = std::find_if(entries_.begin(), entries_.end(),
                                    [now](const entry& e) { return now - e.sinceUs > psdPartialPacketUs; });
    return stale == entries_.end() ? entry{} : takeOut(entries_, stale);
}
