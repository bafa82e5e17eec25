// The master's subscriptions: per item, the clients (by process id) that subscribed to
// it, and per client the export set of its items changed since its last update. An
// item's changes are exported to its subscribers, and a client is sent the records of
// its own items only. Also the lists and records the link sends of them.
#pragma once

#include <cstdint>
#include <map>
#include <set>

#include "config/cfgExports.h"

class cfgContext;
class cfgItemRegistry;
class cfgPieceWriter;

class cfgSubscriptions {
public:
    cfgSubscriptions(const cfgItemRegistry& items, const cfgContext& context)
        : items_(items), context_(context) {}
    cfgSubscriptions(const cfgSubscriptions&) = delete;
    cfgSubscriptions& operator=(const cfgSubscriptions&) = delete;

    // 0 subscribed; 1 the id has no item; 2 the name is not the item's.
    int subscribeItem(int32_t clientId, int32_t itemId, const char* name);
    // Subscribes the client to the item of every "id,name" line of a subscription list
    // (text[length] a zero byte; split in place). Returns the number of lines refused.
    int subscribeList(int32_t clientId, char* text, int length);
    // The answer to the client's subscription could not go out: every item it subscribed
    // to is entered in its export set, so an export brings its values once there is room.
    void exportAllTo(int32_t clientId);
    // The client is gone: it leaves the subscribers of every item and its export set goes.
    void dropSubscriptions(int32_t clientId);
    // The item's subscribers in ascending order; empty for an item nobody subscribed to.
    const std::set<int32_t>& subscribersOf(int32_t itemId) const;
    cfgExports& exports() { return exports_; }
    const cfgExports& exports() const { return exports_; }

    // Appends the records of the items the client subscribed to: of the ids, in
    // ascending order, or (ids null) of every item in the order added. Returns the number
    // of ids without an item.
    int binOutRecords(cfgPieceWriter& out, int32_t clientId, const std::set<int32_t>* ids) const;
    // Appends the subscription list: the line "%i,%s\n" of every item, ids ascending.
    void subscriptionLines(cfgPieceWriter& out) const;

private:
    const cfgItemRegistry& items_;
    const cfgContext& context_;
    std::map<int32_t, std::set<int32_t>> subscribersByItem_;
    cfgExports exports_;
};
