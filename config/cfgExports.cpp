// The master's export sets: what each subscribed client has yet to be told.
#include "config/cfgExports.h"

// Collects the changed item ids per client in ordered sets, so an item that changes twice before
// an update is held once. One due mark covers all clients: a change raises it, takeDue lowers it
// and names the clients with something to send. The sets themselves stay filled until clear or a
// drop.
void cfgExports::add(int32_t clientId, int32_t itemId) {
    sets_[clientId].insert(itemId);
    exportPending_ = true;
}

std::vector<int32_t> cfgExports::takeDue() {
    std::vector<int32_t> due;
    if (!exportPending_) return due;
    // Taken before anything is sent, so a caller whose update fails must call retryLater, or the
    // ids left wait for the next add.
    exportPending_ = false;
    for (const auto& [client, ids] : sets_) {
        if (!ids.empty()) due.push_back(client);
    }
    return due;
}

const std::set<int32_t>& cfgExports::changesOf(int32_t clientId) const {
    static const std::set<int32_t> none;
    const auto set = sets_.find(clientId);
    return set == sets_.end() ? none : set->second;
}

void cfgExports::retryLater() { exportPending_ = true; }

std::vector<int32_t> cfgExports::clientIds() const {
    std::vector<int32_t> ids;
    for (const auto& set : sets_) ids.push_back(set.first);
    return ids;
}

void cfgExports::clear(int32_t clientId) {
    const auto set = sets_.find(clientId);
    if (set != sets_.end()) set->second.clear();
}

void cfgExports::drop(int32_t clientId) { sets_.erase(clientId); }

void cfgExports::dropAll() { sets_.clear(); }
