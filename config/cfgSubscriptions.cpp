// The master's subscriptions: which client hears of which item, the subscription lists
// that set them up and the binary records that serve them.
#include "config/cfgSubscriptions.h"

#include <cstdio>
#include <cstring>

#include "config/cfgContext.h"
#include "config/cfgIdList.h"
#include "config/cfgItemRegistry.h"
#include "config/cfgPieceWriter.h"
#include "services/fieldSplit.h"

namespace {
constexpr const char* fieldSeparators = ",";
constexpr const char* lineEnds = "\r\n";
}  // namespace

// The id is checked first because getItem's result is dereferenced right after. A null name
// compares as empty text, so it gets 2 unless the item's name is empty too. The first subscriber
// of an item creates its set; subscribing the same client again changes nothing and still returns
// 0.
int cfgSubscriptions::subscribeItem(int32_t clientId, int32_t itemId, const char* name) {
    if (!items_.isValidItem(itemId)) return 1;
    if (std::strcmp(items_.getItem(itemId)->itmName(), name ? name : "") != 0) return 2;
    subscribersByItem_[itemId].insert(clientId);
    return 0;
}

int cfgSubscriptions::subscribeList(int32_t clientId, char* text, int length) {
    traceLevel* level = context_.traceLevelPointer();
    QM_TRACE(level, 1, "Processing subscription list");
    QM_TRACE(level, 3, "nBytes=%i\n", length);
    int position = 0;
    int errors = 0;
    // A single byte left over is too short for an "id,name" pair, so it ends the loop, and a
    // length of 0 or 1 returns 0 without any parsing.
    while (position < length - 1) {
        char* fields[2] = {};
        int count = 0;
        position += splitFields(text + position, &count, length - position, 2, fields,
                                fieldSeparators, lineEnds);
        // A line that does not split into two fields is passed over and is not counted as an
        // error.
        if (count != 2) continue;
        const int result = subscribeItem(clientId, cfgDecimal(fields[0]), fields[1]);
        if (result != 0) {
            QM_TRACE(level, 0, "Error subscribing with <%s>,<%s> err#=%i\n", fields[0], fields[1], result);
            ++errors;
        }
    }
    QM_TRACE(level, 1, "Subscription list complete. Bytes processed=%i  ErrCount=%i\n", position, errors);
    return errors;
}

void cfgSubscriptions::exportAllTo(int32_t clientId) {
    for (const auto& [item, clients] : subscribersByItem_)
        if (clients.count(clientId) != 0) exports_.add(clientId, item);
}

void cfgSubscriptions::dropSubscriptions(int32_t clientId) {
    // Sets that become empty stay in the map; subscribersOf answers for them just as for an item
    // without an entry.
    for (auto& [item, clients] : subscribersByItem_) clients.erase(clientId);
    exports_.drop(clientId);
}

const std::set<int32_t>& cfgSubscriptions::subscribersOf(int32_t itemId) const {
    static const std::set<int32_t> none;
    // find adds no entry for an unknown item, which the index operator would do. The result refers
    // to the live set, so a caller must not call dropSubscriptions while looping over it.
    const auto clients = subscribersByItem_.find(itemId);
    return clients == subscribersByItem_.end() ? none : clients->second;
}

int cfgSubscriptions::binOutRecords(cfgPieceWriter& out, int32_t clientId, const std::set<int32_t>* ids) const {
    // No subscription is looked up here: the client id is handed on to each item's binOut, whose
    // result is what gets committed.
    const auto append = [&out, clientId](const data_itm_Base& item) {
        out.commit(item.binOut(reinterpret_cast<uint8_t*>(out.tail()), out.room(), clientId));
    };
    if (!ids) {
        for (const auto& item : items_.items()) append(*item);
        return 0;
    }
    traceLevel* level = context_.traceLevelPointer();
    int missing = 0;
    for (const int32_t id : *ids) {
        QM_TRACE(level, 2, "Getting data for <%i> : ", id);
        const data_itm_Base* item = items_.getItem(id);
        if (!item) {
            QM_TRACE(level, 1, " NOT A VALID ITEM.");
            // An id without an item is only counted; the records of the remaining ids are still
            // appended.
            ++missing;
            continue;
        }
        QM_TRACE(level, 1, "<%s>\n", item->itmName());
        append(*item);
    }
    return missing;
}

void cfgSubscriptions::subscriptionLines(cfgPieceWriter& out) const {
    traceLevel* level = context_.traceLevelPointer();
    for (int32_t id = 0; id < items_.idLimit(); ++id) {
        const data_itm_Base* item = items_.getItem(id);
        if (!item) {
            QM_TRACE(level, 4, " Not added to request: %i\n", static_cast<int>(id));
            continue;
        }
        QM_TRACE(level, 4, " add to request: %i,%s\n", static_cast<int>(id), item->itmName());
        // snprintf returns the length the whole line needs, even when it had to cut it. "7,ab\n"
        // needs 5 characters: with a room of 5 it is committed, the extra byte taking the
        // terminating zero; with a room of 4 it is not, so no partial line goes out, though a
        // shorter later one still may.
        const int n = snprintf(out.tail(), static_cast<size_t>(out.room()) + 1, "%i,%s\n",
                               static_cast<int>(id), item->itmName());
        if (n > 0 && n <= out.room()) out.commit(n);
    }
}
