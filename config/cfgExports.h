// The master's export sets: per client, the ids of the items it subscribed to that
// changed since its last update, and the flag that an export is due.
#pragma once

#include <cstdint>
#include <map>
#include <set>

struct cfgExports {
    std::map<int32_t, std::set<int32_t>> sets;  // client id -> changed item ids
    bool exportPending = false;

    void add(int32_t clientId, int32_t itemId) {
        sets[clientId].insert(itemId);
        exportPending = true;
    }
};
