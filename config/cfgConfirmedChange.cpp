// The confirmed change of one item.
#include "config/cfgConfirmedChange.h"

#include <string>

#include "config/cfgQueueLink.h"
#include "config/cfgTypes.h"
#include "config/data_itm_Base.h"
#include "config/generic_cfg.h"
#include "services/cppTimer.h"
#include "services/ipcMsgNames.h"

namespace {

// The master's messages already waiting are taken before the change, at most this many.
constexpr int waitingMessagesMax = 100;

}  // namespace

cfgChangeOutcome changeConfirmed(generic_cfg& cfg, int32_t id, const char* value) {
    data_itm_Base* item = cfg.getItem(id);
    if (!item) return cfgChangeOutcome::notSent;
    const bool quote = item->itmDataType() == cfgType::stringItem;
    if (cfg.getMode() == generic_cfg::masterMode) {
        cfg.sendChangeRequest(item->itmName(), value, quote);
        return cfgChangeOutcome::confirmed;
    }
    // An update of the item that left the master before it took this change would carry
    // the old value: what already waits is taken before the change goes out.
    for (int taken = 0; taken < waitingMessagesMax && cfg.serviceCfg(0, 0.0f) != 0; ++taken) {
    }
    const uint32_t recordsBefore = item->itmRecordsReceived();
    if (cfg.sendChangeRequest(item->itmName(), value, quote) != 0 || cfg.sendRequest(std::to_string(id).c_str()) != 0)
        return cfgChangeOutcome::notSent;
    // The master handles the change and then the request, in the order they left; updates
    // of other items may come between, and each wait ends at any record.
    cppTimer timer{};
    tmrStart(&timer, cfgQueueLink::responseWait);
    while (item->itmRecordsReceived() == recordsBefore) {
        const float remaining = cfgQueueLink::responseWait - tmrElapsedSec(&timer);
        if (remaining <= 0.0f ||
            cfg.serviceCfg(cfgQueueLink::binaryDataReceived, remaining) != IPC_BINARY_DATA_RESP)
            return cfgChangeOutcome::unanswered;
    }
    return cfgChangeOutcome::confirmed;
}
