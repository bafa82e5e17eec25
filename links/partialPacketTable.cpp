// The PSD port's partial packets, per sender, shared out per host.
#include "links/partialPacketTable.h"

#include <algorithm>

#include "links/datagramSender.h"
#include "services/clock.h"

namespace {

using entries = std::vector<partialPacketTable::entry>;

// Keeps parked packets in a small vector and hands entries out by value, copied before the erase
// that would invalidate them. The table never frees a packet: one returned by park(), resume() or
// expire() is the caller's again, and a null packet means there was none. A sender has one entry
// at most as long as the caller resumes it before parking again.
partialPacketTable::entry takeOut(entries& table, entries::iterator at) {
    const partialPacketTable::entry taken = *at;
    table.erase(at);
    return taken;
}

}  // namespace

partialPacketTable::entry partialPacketTable::park(const sockaddr_in& sender, hdpPacket* packet, int64_t sinceUs) {
    entry gaveWay;
    // Equality is enough, because a host at its share loses an entry before it gains one and so
    // never exceeds two.
    const bool atShare = heldByHost(sender) == psdPartialHostShare;
    if (atShare || entries_.size() == psdPartialPackets) {
        // Of the host's own, or of the host holding the most; the older of equals.
        const auto givesWayBefore = [&](const entry& a, const entry& b) {
            if (atShare) {
                const bool ownA = sameHost(a.sender, sender), ownB = sameHost(b.sender, sender);
                if (ownA != ownB) return ownA;
            } else {
                // With hosts holding 2, 1 and 1 of the four places, a fourth host's packet
                // displaces the older of the first host's two; with four hosts holding one each,
                // the oldest goes.
                const size_t heldA = heldByHost(a.sender), heldB = heldByHost(b.sender);
                if (heldA != heldB) return heldA > heldB;
            }
            return a.sinceUs < b.sinceUs;
        };
        gaveWay = takeOut(entries_, std::min_element(entries_.begin(), entries_.end(), givesWayBefore));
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
    // Takes the first stale entry in table order, not necessarily the oldest, and only one per
    // call.
    const auto stale = std::find_if(entries_.begin(), entries_.end(),
                                    [now](const entry& e) { return now - e.sinceUs > psdPartialPacketUs; });
    return stale == entries_.end() ? entry{} : takeOut(entries_, stale);
}

size_t partialPacketTable::heldByHost(const sockaddr_in& sender) const {
    return static_cast<size_t>(std::count_if(entries_.begin(), entries_.end(),
                                             [&sender](const entry& e) { return sameHost(e.sender, sender); }));
}
