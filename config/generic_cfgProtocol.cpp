// The configuration's side of the master/client protocol: change requests, subscriptions,
// binary item records in and out, and the calls that go through the link.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "config/cfgIdList.h"
#include "config/cfgPieceWriter.h"
#include "config/generic_cfg.h"
#include "services/errTrcLog.h"
#include "services/textSplit.h"

namespace {
constexpr const char* sourceName = "genericConfig";
constexpr const char* fieldSeparators = ",";
constexpr const char* lineEnds = "\r\n";
}  // namespace

int generic_cfg::serviceCfg(int waitReason, float timeout) {
    return link_ ? link_->serviceCfg(waitReason, timeout) : 0;
}

int generic_cfg::subscribeListSend() {
    QM_TRACE(pTraceLevel, 2, "Master link begin");
    if (mode == masterMode) {
        QM_REPORT(errLog, 4, 13001, sourceName, "Only a client instance instance can subscribe to the master");
        return 1;
    }
    if (itemsAll.empty()) {
        QM_REPORT(errLog, 3, 13002, sourceName, "Must subscribe to items before linking to master");
        return 1;
    }
    return link_ ? link_->subscribeListSend() : 2;
}

int generic_cfg::formatChangeRequest(const char* name, const char* value, bool quote, char* text) {
    const int written = snprintf(text, changeRequestMax + 1, quote ? "%s,\"%s\"" : "%s,%s",
                                 name ? name : "", value ? value : "");
    return written < 0 ? 0 : std::min(written, changeRequestMax);
}

int generic_cfg::sendChangeRequest(const char* name, const char* value, bool quote) {
    std::string filtered = value ? value : "";
    if (const data_itm_Base* item = findItem(name)) item->filterValidChars(filtered);
    if (mode != masterMode) return link_ ? link_->sendChangeRequest(name, filtered.c_str(), quote) : 1;
    char text[changeRequestSize];
    const int length = formatChangeRequest(name, filtered.c_str(), quote, text);
    return changeDataItem(text, length);
}

int generic_cfg::sendRequest(const char* idList) {
    // The master has no master to ask: nothing may go out under its own type.
    if (mode == masterMode) return 1;
    return link_ ? link_->sendRequest(idList ? idList : "") : 1;
}

int generic_cfg::sendConfigBlob(const char* text, int length) {
    if (mode != masterMode) return link_ ? link_->sendConfigText(text, length) : 1;
    parseConfigText(text, length);
    return 0;
}

int32_t generic_cfg::cfgRxCount() const { return link_ ? link_->rxCount() : 0; }

int generic_cfg::changeDataItem(char* text, int length) {
    QM_TRACE(pTraceLevel, 1, "Received new value:<%s>\n", text);
    char* fields[2] = {};
    int count = 0;
    splitFields(text, &count, length, 2, fields, fieldSeparators, lineEnds);
    if (count != 2) {
        QM_REPORT(errLog, 4, 13010, sourceName,
                  "Invalid data for value change. 2 parameters required: id,value");
        return 1;
    }
    data_itm_Base* item = findItem(fields[0]);
    if (!item) {
        QM_REPORT(errLog, 4, 13011, sourceName, "Invalid item identifier:<%s>/<%s?", fields[0], fields[0]);
        return 1;
    }
    return changeDataItem(item, fields[1]);
}

int generic_cfg::subscribeItem(int32_t client, int32_t id, const char* name) {
    if (!isValidItem(id)) return 1;
    data_itm_Base* item = getItem(id);
    if (std::strcmp(item->itmName(), name ? name : "") != 0) return 2;
    subscriptions_.add(client, id);
    return 0;
}

int generic_cfg::subscribeList(int32_t client, char* text, int length) {
    QM_TRACE(pTraceLevel, 1, "Processing subscription list");
    QM_TRACE(pTraceLevel, 3, "nBytes=%i\n", length);
    int position = 0;
    int errors = 0;
    while (position < length - 1) {
        char* fields[2] = {};
        int count = 0;
        position += splitFields(text + position, &count, length - position, 2, fields,
                                fieldSeparators, lineEnds);
        if (count != 2) continue;
        const int result = subscribeItem(client, cfgDecimal(fields[0]), fields[1]);
        if (result != 0) {
            QM_TRACE(pTraceLevel, 0, "Error subscribing with <%s>,<%s> err#=%i\n", fields[0], fields[1],
                     result);
            ++errors;
        }
    }
    QM_TRACE(pTraceLevel, 1, "Subscription list complete. Bytes processed=%i  ErrCount=%i\n", position,
             errors);
    return errors;
}

void generic_cfg::dropSubscriptions(int32_t client) {
    subscriptions_.dropClient(client);
    exports.drop(client);
}

int generic_cfg::binInList(const uint8_t* records, int length, int32_t originator) {
    int position = 0;
    int count = 0;
    while (position + cfgBinRecord::valueOffset < length) {
        ++count;
        const uint8_t* record = records + position;
        int32_t id = 0;
        std::memcpy(&id, record + cfgBinRecord::idOffset, sizeof id);
        const int32_t type = static_cast<int8_t>(record[cfgBinRecord::typeOffset]);
        if (id < 0 || static_cast<size_t>(id) >= itemsById.size()) {
            QM_REPORT(errLog, 4, 13004, sourceName, "Invalid 'BinIn' index:%i. ItmCount=%i", id, count);
            return 1;
        }
        data_itm_Base* item = itemsById[static_cast<size_t>(id)];
        if (!item) {
            QM_REPORT(errLog, 4, 13005, sourceName,
                      "Invalid 'BinIn' item. Index:%i points to null data item. ItmCount=%i", id, count);
            return 2;
        }
        if (type != item->itmDataType()) {
            QM_REPORT(errLog, 4, 13006, sourceName,
                      "Invalid data type for 'BinIn' item. Data Rxd Type=%i, Index:%i data type=%i. ItmCount=%i",
                      type, id, item->itmDataType(), count);
            return 3;
        }
        const int consumed = item->binIn(record + cfgBinRecord::valueOffset,
                                         length - position - cfgBinRecord::valueOffset, originator);
        // A damaged record: its value would run past what arrived.
        if (consumed < 0) return 4;
        position += cfgBinRecord::valueOffset + consumed;
    }
    QM_TRACE(pTraceLevel, 2, "Received %i items.  No errors\n", count);
    return 0;
}

int generic_cfg::binOutRecords(cfgPieceWriter& out, int32_t client, const std::set<int32_t>* ids) {
    const auto append = [&out, client](const data_itm_Base& item) {
        out.commit(item.binOut(reinterpret_cast<uint8_t*>(out.tail()), out.room(), client));
    };
    if (!ids) {
        for (const auto& item : itemsAll) append(*item);
        return 0;
    }
    int missing = 0;
    for (const int32_t id : *ids) {
        QM_TRACE(pTraceLevel, 2, "Getting data for <%i> : ", id);
        const data_itm_Base* item = getItem(id);
        if (!item) {
            QM_TRACE(pTraceLevel, 1, " NOT A VALID ITEM.");
            ++missing;
            continue;
        }
        QM_TRACE(pTraceLevel, 1, "<%s>\n", item->itmName());
        append(*item);
    }
    return missing;
}

void generic_cfg::subscriptionLines(cfgPieceWriter& out) {
    for (size_t id = 0; id < itemsById.size(); ++id) {
        const data_itm_Base* item = itemsById[id];
        if (!item) {
            QM_TRACE(pTraceLevel, 4, " Not added to request: %i\n", static_cast<int>(id));
            continue;
        }
        QM_TRACE(pTraceLevel, 4, " add to request: %i,%s\n", static_cast<int>(id), item->itmName());
        const int n = snprintf(out.tail(), static_cast<size_t>(out.room()) + 1, "%i,%s\n",
                               static_cast<int>(id), item->itmName());
        if (n > 0 && n <= out.room()) out.commit(n);
    }
}
