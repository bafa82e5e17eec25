// The station information schedule in the configuration items: the two presets and the
// validation that keeps the 16 blocks consistent. Every correction is a configuration
// change, which comes back to the processor's state as a changed item.
#include "config/exporterItemsStation.h"
#include "config/generic_cfg.h"
#include "config/sisScheduleRules.h"
#include "messageProcessor/eexProc.h"

namespace {

using sisSchedule::blocks;
using sisSchedule::countItem;
using sisSchedule::firstPayloadItem;
using sisSchedule::secondPayloadItem;
static_assert(sizeof exporterItems::sisScheduleDefaults == 3 * blocks * sizeof(int32_t), "three items a block");

// The type of an exclusive pair that was met first; the other type is rewritten to it.
class pairTracker {
public:
    explicit pairTracker(const sisSchedule::exclusivePair& pair) : pair_(pair) {}
    // The payload's value after the pair's rule: the winner, or the value as it was.
    int32_t apply(int32_t payload) {
        if (payload != pair_.a && payload != pair_.b) return payload;
        if (winner_ == none) winner_ = payload;
        return winner_;
    }

private:
    static constexpr int32_t none = -100;
    sisSchedule::exclusivePair pair_;
    int32_t winner_ = none;
};

}  // namespace

void eexProc::setBasicSisSchedule() {
    for (int32_t b = 0; b < blocks; ++b) {
        config_->setIntValue(countItem(b), sisSchedule::basicBlock.count);
        config_->setIntValue(firstPayloadItem(b), sisSchedule::basicBlock.first);
        config_->setIntValue(secondPayloadItem(b), sisSchedule::basicBlock.second);
    }
}

void eexProc::setDefaultSisSchedule() {
    setBasicSisSchedule();
    const int32_t* entry = exporterItems::sisScheduleDefaults;
    for (int32_t b = 0; b < blocks; ++b, entry += 3) {
        config_->setIntValue(countItem(b), entry[0]);
        config_->setIntValue(firstPayloadItem(b), entry[1]);
        config_->setIntValue(secondPayloadItem(b), entry[2]);
    }
}

int eexProc::validateSisSchedule() {
    QM_TRACE(traceLevel_, 0, "Validating SIS Schedule");
    if (validationBusy_) return -1;
    validationBusy_ = 1;

    pairTracker shortNames(sisSchedule::exclusivePairs[0]);
    pairTracker longNames(sisSchedule::exclusivePairs[1]);
    for (int32_t b = 0; b < blocks; ++b) {
        for (int32_t item : {firstPayloadItem(b), secondPayloadItem(b)}) {
            int32_t payload = 0;
            config_->getIntValue(item, &payload);
            const int32_t kept = longNames.apply(shortNames.apply(payload));
            if (kept != payload) config_->setIntValue(item, kept);
        }
    }

    for (int32_t b = 0; b < blocks; ++b) {
        int32_t count = 0;
        int32_t first = 0;
        int32_t second = 0;
        config_->getIntValue(countItem(b), &count);
        config_->getIntValue(firstPayloadItem(b), &first);
        config_->getIntValue(secondPayloadItem(b), &second);
        if (first < 0 || first > 9) {
            QM_TRACE(traceLevel_, -1, "%d: Payload 1 invalid (%d)\n", static_cast<int>(b), static_cast<int>(first));
            first = 0;
            config_->setIntValue(firstPayloadItem(b), first);
        }
        if (second < -1 || second > 9) {
            QM_TRACE(traceLevel_, -1, "%d: Payload 2 invalid (%d)\n", static_cast<int>(b), static_cast<int>(second));
            second = -1;
            config_->setIntValue(secondPayloadItem(b), second);
        }
        if (second != -1) {
            const sisSchedule::compatibleRow& row = sisSchedule::compatible[first];
            QM_TRACE(traceLevel_, 0, "noPlids = %d %d\n", static_cast<int>(row.count), static_cast<int>(first));
            bool allowed = false;
            for (int32_t i = 0; i < row.count && !allowed; ++i) {
                QM_TRACE(traceLevel_, 0, "  %d %d\n", static_cast<int>(row.second[i]), static_cast<int>(second));
                allowed = row.second[i] == second;
            }
            if (!allowed) {
                QM_TRACE(traceLevel_, 0, "%d: Payload 2 of %s incompatible with payload %s\n", static_cast<int>(b),
                         sisSchedule::payloadNames[second], sisSchedule::payloadNames[first]);
                second = -1;
                config_->setIntValue(secondPayloadItem(b), second);
            }
        }
        if (second != -1 && count != 2) {
            QM_TRACE(traceLevel_, 0, "%d: changing no payload to 2\n", static_cast<int>(b));
            config_->setIntValue(countItem(b), 2);
        }
        if (second == -1 && count != 1) {
            QM_TRACE(traceLevel_, 0, "%d: changing no payload to 1\n", static_cast<int>(b));
            config_->setIntValue(countItem(b), 1);
        }
    }
    validationBusy_ = 0;
    return 0;
}
