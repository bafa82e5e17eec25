// The message processor's state from the configuration items: every item at start-up,
// changed items one by one afterwards, each marking the requests that carry it.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "config/generic_cfg.h"
#include "osAbstraction/byteOrder.h"
#include "radioCore/sisRecords.h"
#include "radioCore/sistcm.h"
#include "radioCore/smxtx.h"
#include "hardware/audioBypassHook.h"
#include "messageProcessor/eexProc.h"
#include "messageProcessor/eexStateItems.h"
#include "services/clock.h"
#include "services/errTrcLog.h"
#include "services/latin1Text.h"

namespace {

constexpr int32_t itemCount = 320;
constexpr int32_t primaryCarrierCfgItem = 77;
constexpr int32_t firstChannelItem = 90;  // per channel: active flag, MPS size, AAS size
constexpr int32_t lastChannelItem = 122;
constexpr char sourceName[] = "eexProc";
constexpr char fallbackCallSign[] = "KQVR";

const stateItemRow* rowOf(int32_t id, int32_t* index) {
    for (const stateItemRow& row : stateItems::rows) {
        const int32_t from = id - row.id;
        if (from < 0 || from % row.idStep != 0 || from / row.idStep >= row.count) continue;
        *index = from / row.idStep;
        return &row;
    }
    return nullptr;
}

// The bytes of the image that a row's item fills, from its field on; 0 for a row that fills
// no image field.
uint32_t imageWidth(const stateItemRow& row) {
    switch (row.dest) {
    case stateDest::imageWord:
    case stateDest::textEncoding:
    case stateDest::schedule:
        return 4;
    case stateDest::imageByte:
        return 1;
    case stateDest::imageText:
    case stateDest::countryCode:
    case stateDest::callSign:
        return row.size;
    default:
        return 0;
    }
}

// The AM modes (hybrid and all-digital) send schedules of 8 blocks; the core refuses more there.
bool amCarrier(int32_t primaryCarrierCfg) { return primaryCarrierCfg == 4 || primaryCarrierCfg == 5; }

}  // namespace

int eexProc::readWord(int32_t id, uint8_t* field) {
    int32_t value = 0;
    if (config_->getIntValue(id, &value) != 0) return 1;
    storeHost32(field, static_cast<uint32_t>(value));
    return 0;
}

int eexProc::readByte(int32_t id, uint8_t* field) {
    int32_t value = 0;
    if (config_->getIntValue(id, &value) != 0) return 1;
    *field = static_cast<uint8_t>(value);
    return 0;
}

// The configuration holds a text in UTF-8; the station information carries it in ISO-8859-1,
// one byte a character. A text that has no such form (which the items' verdict keeps out)
// leaves the field, and the text on air, as they were.
int eexProc::readText(int32_t id, uint8_t* field, int size) {
    std::string utf8(static_cast<size_t>(size), '\0');
    if (config_->getStringValue(id, utf8.data(), size, true) != 0) return 1;
    std::string latin1;
    if (!latin1FromUtf8(std::string_view(utf8.c_str()), &latin1)) return 1;
    memset(field, 0, static_cast<size_t>(size));
    memcpy(field, latin1.data(), std::min(latin1.size(), static_cast<size_t>(size) - 1));
    return 0;
}

// The station's texts reach the image in ISO-8859-1, a byte a character (readText), and go
// on air so, 8 bits a character, at their full length: every message that carries an
// encoding to the core (the INIT image, the station information) says 0, whatever the
// item holds. "Unicode" names no form the texts are in, and a value the core cannot send
// would blank the message on air.
int eexProc::readTextEncoding(int32_t id, uint8_t* field) {
    int32_t value = 0;
    if (config_->getIntValue(id, &value) != 0) return 1;
    storeHost32(field, static_cast<uint32_t>(SIS_ENCODE_8BIT));
    return 0;
}

int eexProc::readCallSign(uint8_t* field) {
    char text[8] = {};
    if (config_->getStringValue(135, text, sizeof text, true) != 0) return 1;
    text[7] = '\0';
    char* to = text;
    for (const char* from = text; *from; ++from) {
        if (*from != ' ') *to++ = *from;
    }
    *to = '\0';
    if (text[0] == '\0') memcpy(text, fallbackCallSign, sizeof fallbackCallSign);
    memcpy(field, text, sizeof text);
    return 0;
}

int32_t eexProc::imageItem(uint32_t offset) const {
    for (const stateItemRow& row : stateItems::rows) {
        for (int32_t n = 0; n < row.count && imageWidth(row) != 0; ++n) {
            const uint32_t field = row.field + static_cast<uint32_t>(n) * row.fieldStep;
            if (offset >= field && offset < field + imageWidth(row)) return row.id + n * row.idStep;
        }
    }
    return -1;
}

int eexProc::updateItem(int32_t id) {
    int32_t index = 0;
    const stateItemRow* row = rowOf(id, &index);
    if (!row) return 0;
    uint8_t* image = state_.image;
    const uint32_t field = row->field + static_cast<uint32_t>(index) * row->fieldStep;
    const bool dirtyFirst = row->dest == stateDest::serviceWord || row->dest == stateDest::serviceByte;
    if (dirtyFirst) {
        for (uint32_t message : row->dirty) {
            if (message) makeDirty(message);
        }
    }
    int failed = 0;
    switch (row->dest) {
    case stateDest::imageWord:
        failed = readWord(id, image + field);
        break;
    case stateDest::imageByte:
        failed = readByte(id, image + field);
        break;
    case stateDest::imageText:
        failed = readText(id, image + field, static_cast<int>(row->size));
        break;
    case stateDest::serviceWord:
        failed = readWord(id, state_.serviceInfo + field);
        break;
    case stateDest::serviceByte:
        failed = readByte(id, state_.serviceInfo + field);
        break;
    case stateDest::volume:
        failed = config_->getIntValue(id, &volumeAdjust_);
        break;
    case stateDest::blend:
        failed = config_->getIntValue(id, &blendControl_);
        break;
    case stateDest::bypass: {
        int32_t value = 0;
        failed = config_->getIntValue(id, &value);
        if (failed == 0 && board_) board_->emptyHook(static_cast<uint8_t>(value));
        break;
    }
    case stateDest::countryCode:
        failed = readText(id, image + field, static_cast<int>(row->size));
        QM_TRACE(traceLevel_, 0, "Country code  %s\n", reinterpret_cast<const char*>(image + field));
        break;
    case stateDest::callSign:
        failed = readCallSign(image + field);
        break;
    case stateDest::textEncoding:
        failed = readTextEncoding(id, image + field);
        break;
    case stateDest::schedule:
        validateSisSchedule();
        failed = readWord(id, image + field);
        normaliseScheduleBlock(static_cast<uint32_t>(index) / 3);
        if (initDone_) scheduleChanged();
        break;
    case stateDest::basicSchedule:
    case stateDest::defaultSchedule: {
        int32_t value = 0;
        failed = config_->getIntValue(id, &value);
        if (failed == 0 && value != 0) {
            if (row->dest == stateDest::basicSchedule) {
                setBasicSisSchedule();
            } else {
                setDefaultSisSchedule();
            }
            config_->setIntValue(id, 0);
        }
        break;
    }
    }
    if (!dirtyFirst) {
        for (uint32_t message : row->dirty) {
            if (message) makeDirty(message);
        }
    }
    if (failed != 0) {
        const char* name = config_->getItemName(id);
        QM_TRACE(traceLevel_, -1, "%s(): Errors in data structure initialization.  Error count = %i, id=%d (%s)\n",
                 "updateItem", failed, static_cast<int>(id), name ? name : "");
    }
    return failed;
}

void eexProc::normaliseScheduleBlock(uint32_t block) {
    uint8_t* entry = state_.image + eexImage::schedule + block * eexImage::scheduleEntrySize;
    const auto first = static_cast<int32_t>(loadHost32(entry + 4));
    const auto second = static_cast<int32_t>(loadHost32(entry + 8));
    if (first > 9) storeHost32(entry + 4, 0);
    int32_t count = 2;
    if (second == -1) {
        count = 1;
    } else if (second > 9) {
        count = 1;
        storeHost32(entry + 8, 0);
    }
    storeHost32(entry, static_cast<uint32_t>(count));
}

void eexProc::scheduleChanged() {
    QM_TRACE(traceLevel_, 0, "Sending SIS update");
    int32_t carrier = 0;
    config_->getIntValue(primaryCarrierCfgItem, &carrier);
    state_.scheduleBlocks = amCarrier(carrier) ? 8 : 16;
    makeDirty(EEXPX_SIS_MSG_SET_PL_SCHEDULE);
}

int eexProc::updateAllItems() {
    int failed = 0;
    for (int32_t id = 0; id < itemCount; ++id) failed += updateItem(id);
    const time_t now = activeClock().wall().tv_sec;
    tm utc{};
    gmtime_r(&now, &utc);
    // The core counts days of the year from 1 (1 January), as the time keeper sends them.
    const uint32_t words[5] = {static_cast<uint16_t>(utc.tm_year) + 1900u, static_cast<uint32_t>(utc.tm_yday) + 1,
                               static_cast<uint8_t>(utc.tm_hour), static_cast<uint8_t>(utc.tm_min),
                               static_cast<uint8_t>(utc.tm_sec)};
    for (uint32_t i = 0; i < 5; ++i) storeHost32(state_.image + eexImage::alfnTime + 4 * i, words[i]);
    return failed;
}

void eexProc::pollChangedItems() {
    std::set<int32_t>& changed = config_->changedItems();
    QM_TRACE(traceLevel_, 1, "Changed item quantity = %i\n", static_cast<int>(changed.size()));
    const std::vector<int32_t> ids(changed.begin(), changed.end());
    changed.clear();
    config_->registry().clearDataChanged();
    uint8_t channelsBefore[eexImage::smxStateSize];
    memcpy(channelsBefore, state_.image + eexImage::smx, sizeof channelsBefore);
    std::vector<int32_t> channelItems;
    for (int32_t id : ids) {
        updateItem(id);
        const char* name = config_->getItemName(id);
        QM_TRACE(traceLevel_, 1, "Item %i (%s) changed\n", static_cast<int>(id), name ? name : "");
        if (id >= firstChannelItem && id <= lastChannelItem) channelItems.push_back(id);
    }
    if (!channelItems.empty()) keepServableChannels(channelsBefore, channelItems);
}

// A channel table that the core would refuse at its next INIT is not taken: the items go
// back to the values of the table in force, which the core keeps.
void eexProc::keepServableChannels(const uint8_t* before, const std::vector<int32_t>& changedIds) {
    const uint32_t carrier = loadHost32(state_.image + eexImage::primaryCarrierCfg);
    smxState_t table;
    memcpy(&table, before, sizeof table);
    if (smxtx_checkImage(&table, carrier) != 1) return;  // nothing served before: nothing to keep
    memcpy(&table, state_.image + eexImage::smx, sizeof table);
    if (smxtx_checkImage(&table, carrier) == 1) return;
    std::string changes;
    for (int32_t id : changedIds) {
        const uint32_t channel = static_cast<uint32_t>(id - firstChannelItem) / 3;
        const uint32_t member = static_cast<uint32_t>(id - firstChannelItem) % 3;
        const uint32_t field = member == 0 ? eexImage::smxActChan - eexImage::smx + channel
                                           : eexImage::smxCfg - eexImage::smx + 8 * channel + 4 * (member - 1);
        const int32_t wanted = member == 0 ? state_.image[eexImage::smx + field]
                                           : static_cast<int32_t>(loadHost32(state_.image + eexImage::smx + field));
        const int32_t kept = member == 0 ? before[field] : static_cast<int32_t>(loadHost32(before + field));
        const char* name = config_->getItemName(id);
        char change[96];
        snprintf(change, sizeof change, "%s%s %d (kept %d)", changes.empty() ? "" : ", ", name ? name : "?",
                 static_cast<int>(wanted), static_cast<int>(kept));
        changes += change;
        config_->setIntValue(id, kept);
    }
    memcpy(state_.image + eexImage::smx, before, eexImage::smxStateSize);
    QM_REPORT(log_, 3, 11011, sourceName, "Channel table refused, the core could not serve it: %s", changes.c_str());
}
