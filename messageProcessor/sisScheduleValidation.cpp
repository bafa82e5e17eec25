// The station information schedule in the configuration items: the two presets and the
// validation that keeps the 16 blocks consistent. Every correction, in the order the
// validation's passes make it, is a configuration change, which comes back to the
// processor's state as a changed item.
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
    sisSchedule::items schedule = sisSchedule::readItems(*config_);
    for (const sisSchedule::correction& c : sisSchedule::validate(schedule, traceLevel_))
        config_->setIntValue(c.item, c.to);
    validationBusy_ = 0;
    return 0;
}
