// The master's subscriptions: which client hears of which item.
#include "config/cfgSubscriptions.h"

void cfgSubscriptions::dropClient(int32_t clientId) {
    for (auto& [item, clients] : subscribersByItem_) clients.erase(clientId);
}

const std::set<int32_t>& cfgSubscriptions::subscribersOf(int32_t itemId) const {
    static const std::set<int32_t> none;
    const auto clients = subscribersByItem_.find(itemId);
    return clients == subscribersByItem_.end() ? none : clients->second;
}
