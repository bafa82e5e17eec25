// The confirmed change of one item.
#include "config/cfgConfirmedChange.h"

#include <string>

#include "config/cfgQueueLink.h"
#include "config/cfgTypes.h"
#include "config/data_itm_Base.h"
#include "config/generic_cfg.h"
#include "services/ipcMsgNames.h"

namespace {

// The master's messages taken in one go, at most this many.
constexpr int waitingMessagesMax = 100;

void takeWaiting(generic_cfg& cfg) {
    for (int taken = 0; taken < waitingMessagesMax && cfg.serviceCfg(0, 0.0f) != 0; ++taken) {
    }
}

}  // namespace

cfgChangeOutcome cfgConfirmedChange::send(generic_cfg& cfg, int32_t id, const char* value, const std::string& askedBack) {
    phase_ = phase::idle;
    data_itm_Base* item = cfg.getItem(id);
    if (!item) return cfgChangeOutcome::notSent;
    const bool quote = item->itmDataType() == cfgType::stringItem;
    if (cfg.getMode() == generic_cfg::masterMode) {
        cfg.sendChangeRequest(item->itmName(), value, quote);
        return cfgChangeOutcome::confirmed;
    }
    // An update of the item that left the master before it took this change would carry
    // the old value: what already waits is taken before the change goes out.
    takeWaiting(cfg);
    id_ = id;
    askedBack_ = askedBack.empty() ? std::to_string(id) : std::to_string(id) + "," + askedBack;
    recordsBefore_ = item->itmRecordsReceived();
    if (cfg.sendChangeRequest(item->itmName(), value, quote) != 0 || cfg.sendRequest(askedBack_.c_str()) != 0)
        return cfgChangeOutcome::notSent;
    tmrStart(&timer_, cfgQueueLink::responseWait);
    phase_ = phase::taken;
    return cfgChangeOutcome::waiting;
}

cfgChangeOutcome cfgConfirmedChange::poll(generic_cfg& cfg) {
    if (phase_ == phase::idle) return cfgChangeOutcome::unanswered;
    // The master handles the change and then the requests, in the order they left; updates
    // of other items may come between. What has come is taken, and the item asked again at
    // once, so that a master quick to answer is done with in one look.
    for (;;) {
        takeWaiting(cfg);
        const data_itm_Base* item = cfg.getItem(id_);
        if (!item || item->itmRecordsReceived() == recordsBefore_) break;
        recordsBefore_ = item->itmRecordsReceived();
        if (phase_ == phase::settled) {
            phase_ = phase::idle;
            return cfgChangeOutcome::confirmed;
        }
        phase_ = phase::settled;
        if (cfg.sendRequest(askedBack_.c_str()) != 0) break;
    }
    if (remaining() <= 0.0f) {
        phase_ = phase::idle;
        return cfgChangeOutcome::unanswered;
    }
    return cfgChangeOutcome::waiting;
}

float cfgConfirmedChange::remaining() const { return cfgQueueLink::responseWait - tmrElapsedSec(&timer_); }

cfgChangeOutcome changeConfirmed(generic_cfg& cfg, int32_t id, const char* value, const std::string& askedBack) {
    cfgConfirmedChange change;
    cfgChangeOutcome outcome = change.send(cfg, id, value, askedBack);
    // Each wait ends at any record, or at the end of the response wait.
    while (outcome == cfgChangeOutcome::waiting) {
        cfg.serviceCfg(cfgQueueLink::binaryDataReceived, change.remaining());
        outcome = change.poll(cfg);
    }
    return outcome;
}
