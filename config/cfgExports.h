// The master's export sets: per client, the ids of the items it subscribed to that
// changed since its last update, and whether an export is due.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <vector>

class cfgExports {
public:
    // A change of the item for the client: entered in the client's set; an export is due.
    void add(int32_t clientId, int32_t itemId);
    // When an export is due: the clients whose sets hold changes, ascending, and the due
    // mark is taken. Empty when none is due.
    std::vector<int32_t> takeDue();
    // An update could not go out on this pass: an export stays due, the sets as they are.
    void retryLater();
    bool exportDue() const { return exportPending_; }

    // The client's changed ids; empty for a client without a set.
    const std::set<int32_t>& changesOf(int32_t clientId) const;
    bool hasSet(int32_t clientId) const { return sets_.count(clientId) != 0; }
    // The clients that have a set, ascending.
    std::vector<int32_t> clientIds() const;
    int clientCount() const { return static_cast<int>(sets_.size()); }
    // The client's update went out: its set empties and stays.
    void clear(int32_t clientId);
    // The client is gone: its set goes with it.
    void drop(int32_t clientId);
    void dropAll();

private:
    std::map<int32_t, std::set<int32_t>> sets_;  // client id -> changed item ids
    bool exportPending_ = false;
};
