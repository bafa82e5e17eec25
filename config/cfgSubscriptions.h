// The master's subscriptions: per item, the clients (by process id) that subscribed to
// it. An item's changes are exported to its subscribers, and a client is sent the
// records of its own items only.
#pragma once

#include <cstdint>
#include <map>
#include <set>

class cfgSubscriptions {
public:
    void add(int32_t clientId, int32_t itemId) { subscribersByItem_[itemId].insert(clientId); }
    // The client is gone: it leaves the subscribers of every item.
    void dropClient(int32_t clientId);
    // The item's subscribers in ascending order; empty for an item nobody subscribed to.
    const std::set<int32_t>& subscribersOf(int32_t itemId) const;

private:
    std::map<int32_t, std::set<int32_t>> subscribersByItem_;
};
