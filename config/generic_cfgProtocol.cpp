// The configuration's side of the master/client protocol: change requests, binary item
// records in, and the calls that go through the link.
#include <cstring>
#include <string>

#include "config/cfgChangeRequest.h"
#include "config/cfgValueCheck.h"
#include "config/generic_cfg.h"
#include "services/errTrcLog.h"
#include "services/fieldSplit.h"
#include "services/shownText.h"

namespace {
constexpr const char* sourceName = "genericConfig";
constexpr const char* fieldSeparators = ",";
constexpr const char* lineEnds = "\r\n";
}  // namespace

int generic_cfg::serviceCfg(int waitReason, float timeout) {
    return link_ ? link_->serviceCfg(waitReason, timeout) : 0;
}

int generic_cfg::subscribeListSend() {
    QM_TRACE(pTraceLevel(), 2, "Master link begin");
    if (isMaster()) {
        QM_REPORT(errLog(), 4, 13001, sourceName, "Only a client instance instance can subscribe to the master");
        return 1;
    }
    if (registry_.itemCount() == 0) {
        QM_REPORT(errLog(), 3, 13002, sourceName, "Must subscribe to items before linking to master");
        return 1;
    }
    return link_ ? link_->subscribeListSend() : 2;
}

int generic_cfg::sendChangeRequest(const char* name, const char* value, bool quote) {
    std::string asRead = value ? value : "";
    // What the item would not hold as given is refused where it is asked, as the master
    // refuses it, and goes nowhere; what it takes travels as the item reads it.
    if (const data_itm_Base* item = registry_.findItem(name)) {
        const std::string refusal = cfgValueRefusal(*item, asRead.c_str());
        if (!refusal.empty()) {
            QM_REPORT(errLog(), 4, 13030, sourceName, "%s", refusalText(*item, asRead.c_str(), refusal).c_str());
            return 1;
        }
        asRead = cfgValueAsRead(*item, asRead.c_str());
    }
    if (!isMaster()) return link_ ? link_->sendChangeRequest(name, asRead.c_str(), quote) : 1;
    char text[cfgChangeRequestSize];
    const int length = formatChangeRequest(name, asRead.c_str(), quote, text);
    return changeDataItem(text, length);
}

int generic_cfg::sendRequest(const char* idList) {
    // The master has no master to ask: nothing may go out under its own type.
    if (isMaster()) return 1;
    return link_ ? link_->sendRequest(idList ? idList : "") : 1;
}

int generic_cfg::registerAnew() { return link_ && !isMaster() ? link_->registerAnew() : 1; }

int generic_cfg::sendConfigBlob(const char* text, int length) {
    if (!isMaster()) return link_ ? link_->sendConfigText(text, length) : 1;
    parseConfigText(text, length);
    return 0;
}

int32_t generic_cfg::cfgRxCount() const { return link_ ? link_->rxCount() : 0; }

int generic_cfg::changeDataItem(char* text, int length) {
    QM_TRACE(pTraceLevel(), 1, "Received new value:<%s>\n", text);
    char* fields[2] = {};
    int count = 0;
    splitFields(text, &count, length, 2, fields, fieldSeparators, lineEnds);
    if (count != 2) {
        QM_REPORT(errLog(), 4, 13010, sourceName,
                  "Invalid data for value change. 2 parameters required: id,value");
        return 1;
    }
    data_itm_Base* item = registry_.findItem(fields[0]);
    if (!item) {
        // A client's text: its control bytes must not reach whoever reads the log.
        const std::string shown = shownText(fields[0]);
        QM_REPORT(errLog(), 4, 13011, sourceName, "Invalid item identifier:<%s>/<%s?", shown.c_str(), shown.c_str());
        return 1;
    }
    return changeDataItem(item, fields[1]);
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
        if (id < 0 || id >= registry_.idLimit()) {
            QM_REPORT(errLog(), 4, 13004, sourceName, "Invalid 'BinIn' index:%i. ItmCount=%i", id, count);
            return 1;
        }
        data_itm_Base* item = registry_.getItem(id);
        if (!item) {
            QM_REPORT(errLog(), 4, 13005, sourceName,
                      "Invalid 'BinIn' item. Index:%i points to null data item. ItmCount=%i", id, count);
            return 2;
        }
        if (type != item->itmDataType()) {
            QM_REPORT(errLog(), 4, 13006, sourceName,
                      "Invalid data type for 'BinIn' item. Data Rxd Type=%i, Index:%i data type=%i. ItmCount=%i",
                      type, id, item->itmDataType(), count);
            return 3;
        }
        const int consumed = item->binIn(record + cfgBinRecord::valueOffset,
                                         length - position - cfgBinRecord::valueOffset, originator);
        // A damaged record: its value would run past what arrived.
        if (consumed < 0) return 4;
        item->countRecordReceived();
        position += cfgBinRecord::valueOffset + consumed;
    }
    QM_TRACE(pTraceLevel(), 2, "Received %i items.  No errors\n", count);
    return 0;
}
