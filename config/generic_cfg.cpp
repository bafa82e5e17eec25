// The configuration's registry reads, getters and setters by id, changes and their log,
// change bookkeeping and group prints.
#include "config/generic_cfg.h"

#include <cstdio>
#include <cstring>

#include "config/cfgLogRecord.h"
#include "config/cfgText.h"
#include "services/errTrcLog.h"

namespace {

// Unknown names are reported only up to this many per process, whatever text they are in.
constexpr int unknownNameReportLimit = 19;
int unknownNames = 0;

int copyText(char* buffer, int size, const char* text) {
    if (!buffer || size <= 0) return 1;
    const size_t length = strnlen(text, static_cast<size_t>(size - 1));
    std::memcpy(buffer, text, length);
    buffer[length] = '\0';
    return 0;
}

}  // namespace

generic_cfg::generic_cfg()
    : pTraceLevel(&ownTraceLevel), bigBuff(bigBuffSize, '\0'), flashWriter_(files, bigBuff, pTraceLevel) {}

generic_cfg::~generic_cfg() {
    link_.reset();
    QM_TRACE(pTraceLevel, 3, "generic_cfg - destructor");
}

void generic_cfg::bindProcess(int32_t newMode, traceLevel* level, ErrTrcLog* log) {
    mode = newMode;
    if (level) pTraceLevel = level;
    errLog = log;
}

void generic_cfg::attachLink(std::unique_ptr<cfgLink> newLink) {
    link_ = std::move(newLink);
}

int generic_cfg::setupCfg(const cfgLinkSetup& setup, int32_t newMode, traceLevel* level,
                          ErrTrcLog* log) {
    queueName = setup.programName ? setup.programName : "";
    ftokPath = setup.keyPath ? setup.keyPath : ".";
    ftokId = setup.keyId;
    rxSize = setup.rxSize;
    bindProcess(newMode, level, log);
    return initCfgQueues();
}

int generic_cfg::initCfgQueues() {
    if (linkStarted) return 0;
    linkStarted = true;
    const cfgLinkOpener opener = cfgLinkOpenerInUse();
    if (!opener) return 0;
    return opener(*this, cfgLinkSetup{queueName.c_str(), ftokPath.c_str(), ftokId, rxSize});
}

// ---- registry reads ----------------------------------------------------------------------

data_itm_Base* generic_cfg::getItem(int32_t id) const {
    if (id < 0 || static_cast<size_t>(id) >= itemsById.size()) return nullptr;
    return itemsById[static_cast<size_t>(id)];
}

const char* generic_cfg::getItemName(int32_t id) const {
    const data_itm_Base* item = getItem(id);
    return item ? item->itmName() : nullptr;
}

int generic_cfg::isItemDefined(int32_t id) const { return getItem(id) ? 1 : 0; }

bool generic_cfg::isValidItem(int32_t id) const {
    if (id < 0 || static_cast<size_t>(id) >= itemsById.size()) {
        QM_TRACE(pTraceLevel, -1, "Invalid index: %i\n", id);
        return false;
    }
    if (!itemsById[static_cast<size_t>(id)]) {
        QM_TRACE(pTraceLevel, -1, "Data item for index %i is NULL\n", id);
        return false;
    }
    return true;
}

data_itm_Base* generic_cfg::findItem(const char* name) const {
    if (!name) return nullptr;
    const auto entry = map_itms.find(name);
    return entry == map_itms.end() ? nullptr : entry->second;
}

cfgFile* generic_cfg::getFile(int index) const {
    return validFileIndex(index) ? files[static_cast<size_t>(index)].get() : nullptr;
}

// ---- getters -----------------------------------------------------------------------------

template <typename T>
const data_itm<T>* generic_cfg::typedItem(int32_t id) const {
    return isValidItem(id) ? dynamic_cast<const data_itm<T>*>(getItem(id)) : nullptr;
}

int generic_cfg::getIntValue(int32_t id, int32_t* out) const {
    if (!isValidItem(id)) return 1;
    const data_itm_Base* item = getItem(id);
    if (const auto* integer = dynamic_cast<const data_itm<int32_t>*>(item)) {
        *out = integer->itmValue();
    } else if (const auto* flag = dynamic_cast<const data_itm<bool>*>(item)) {
        *out = flag->itmValue() ? 1 : 0;
    } else {
        return 1;
    }
    return 0;
}

int generic_cfg::getShortValue(int32_t id, int16_t* out) const {
    int32_t value = 0;
    if (getIntValue(id, &value) != 0) return 1;
    *out = static_cast<int16_t>(static_cast<uint16_t>(value));
    return 0;
}

template <typename T, typename Out>
int generic_cfg::getTyped(int32_t id, Out* out) const {
    const auto* item = typedItem<T>(id);
    if (!item) return 1;
    *out = static_cast<Out>(item->itmValue());
    return 0;
}

int generic_cfg::getFloatValue(int32_t id, float* out) const { return getTyped<float>(id, out); }

int32_t generic_cfg::intValueOr(int32_t id, int32_t fallback) const {
    int32_t value = fallback;
    getIntValue(id, &value);
    return value;
}

float generic_cfg::floatValueOr(int32_t id, float fallback) const {
    float value = fallback;
    getFloatValue(id, &value);
    return value;
}
int generic_cfg::getBoolValue(int32_t id, uint8_t* out) const { return getTyped<bool>(id, out); }
int generic_cfg::getIpValue(int32_t id, ip_addr_s* out) const { return getTyped<ip_addr_s>(id, out); }
int generic_cfg::getMacValue(int32_t id, mac_addr_s* out) const { return getTyped<mac_addr_s>(id, out); }

int generic_cfg::getTimeValue(int32_t id, uint8_t (&out)[8]) const {
    if (!isValidItem(id)) return 1;
    const data_itm_Base* item = getItem(id);
    uint8_t bytes[8] = {};
    if (const auto* mac = dynamic_cast<const data_itm<mac_addr_s>*>(item)) {
        std::memcpy(bytes, mac->itmValue().addr, sizeof mac->itmValue().addr);
    } else if (const auto* time = dynamic_cast<const data_itm<qmtime_s>*>(item)) {
        const int32_t words[2] = {time->itmValue().year, time->itmValue().month};
        std::memcpy(bytes, words, sizeof words);
    } else {
        return 1;
    }
    std::memcpy(out, bytes, sizeof bytes);
    return 0;
}

int generic_cfg::getStringValue(int32_t id, char* buffer, int size, bool asText) const {
    if (asText) {
        const auto* item = typedItem<string_wrapper_s>(id);
        return item ? copyText(buffer, size, item->itmValue().text.c_str()) : 1;
    }
    int32_t value = 0;
    if (!buffer || size < 1 || getIntValue(id, &value) != 0) return 1;
    buffer[0] = static_cast<char>(value & 0xFF);
    return 0;
}

int generic_cfg::getValueText(int32_t id, char* buffer, int size, bool asText) const {
    if (!asText) return getStringValue(id, buffer, size, false);
    return isValidItem(id) ? copyText(buffer, size, getItem(id)->lookupText()) : 1;
}

int generic_cfg::getItemText(int32_t id, char* buffer, int size) const {
    if (!isValidItem(id) || !buffer || size <= 0) return 1;
    if (const auto* text = dynamic_cast<const data_itm<string_wrapper_s>*>(getItem(id))) {
        return copyText(buffer, size, text->itmValue().text.c_str());
    }
    getItem(id)->strOut(buffer, size, nullptr, 0, nullptr, false);
    return 0;
}

float generic_cfg::getMaxLimit(int32_t id) const {
    return isValidItem(id) ? getItem(id)->itmMaxLimit() : 0.0f;
}

// ---- setters -----------------------------------------------------------------------------

int generic_cfg::setIntValue(int32_t id, int32_t value) {
    int32_t current = 0;
    if (!isValidItem(id)) return 0;
    if (getIntValue(id, &current) != 0) return 1;
    if (current == value) return 0;
    char text[16];
    snprintf(text, sizeof text, "%i", value);
    return changeValue(id, text);
}

int generic_cfg::setFloatValue(int32_t id, float value) {
    float current = 0;
    if (!isValidItem(id)) return 0;
    if (getFloatValue(id, &current) != 0) return 1;
    if (current == value) return 0;  // a NaN always differs
    char text[64];
    snprintf(text, sizeof text, "%f", static_cast<double>(value));
    return changeValue(id, text);
}

int generic_cfg::setIpValue(int32_t id, const ip_addr_s& value) {
    ip_addr_s current{};
    if (!isValidItem(id)) return 0;
    if (getIpValue(id, &current) != 0) return 1;
    if (std::memcmp(current.addr, value.addr, sizeof value.addr) == 0) return 0;
    char text[20];
    snprintf(text, sizeof text, "%u.%u.%u.%u", value.addr[0], value.addr[1], value.addr[2],
             value.addr[3]);
    return changeValue(id, text);
}

int generic_cfg::setMacValue(int32_t id, const mac_addr_s& value) {
    mac_addr_s current{};
    if (!isValidItem(id)) return 0;
    if (getMacValue(id, &current) != 0) return 1;
    if (std::memcmp(current.addr, value.addr, sizeof value.addr) == 0) return 0;
    char text[20];
    snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", value.addr[0], value.addr[1],
             value.addr[2], value.addr[3], value.addr[4], value.addr[5]);
    return changeValue(id, text);
}

// ---- changes -----------------------------------------------------------------------------

int generic_cfg::changeValue(int32_t id, const char* text) {
    data_itm_Base* item = getItem(id);
    if (!item) {
        QM_REPORT(errLog, 3, 13029, "genericConfig", "Invalid configuration item ID (%i)", id);
        return 1;
    }
    // A master filters the text where it applies it; a client filters it before it leaves.
    if (mode == masterMode) return changeDataItem(item, text ? text : "");
    std::string filtered = text ? text : "";
    item->filterValidChars(filtered);
    return link_ ? link_->sendChangeRequest(item->itmName(), filtered.c_str(), false) : 1;
}

int generic_cfg::changeDataItem(data_itm_Base* item, const char* text) {
    if (mode != masterMode) {
        QM_REPORT(errLog, 3, 13028, "genericConfig", "Function only available in MASTER mode");
        return 1;
    }
    if (!item || !text) return 1;
    const int32_t countBefore = item->itmChangeCount();
    char* logText = bigBuff.data();
    int used = item->strOut(logText, bigBuffSize, "change item, %s, from <", 0, nullptr, false);
    applyText(*item, text);
    if (item->itmChangeCount() == countBefore) return 0;
    appendFormat(logText, bigBuffSize, &used, ">, to <");
    used += item->strOut(logText + used, bigBuffSize - used, nullptr, 0, nullptr, false);
    appendFormat(logText, bigBuffSize, &used, ">");
    QM_TRACE(pTraceLevel, 2, "Logging this:<%s>\n", logText);
    return cfgLogText(6, logText, nullptr);
}

int generic_cfg::cfgLogText(int level, const char* text, const timeStamp* stamp) {
    if (mode != masterMode) {
        if (link_) return link_->sendLogText(level, text, stamp);
        // Kept for the link that the process will open.
        if (!linkStarted && cfgLinkOpenerInUse()) pendingLogTexts().push_back(makeLogMessage(level, text, stamp));
        return 0;
    }
    if (!link_) return 0;
    if (errLog) log_message(errLog, level, "%s", text);
    return level;
}

bool generic_cfg::takeChangedFlag(int32_t id, bool clear) {
    data_itm_Base* item = getItem(id);
    if (!item || !item->itmChangedFlag()) return false;
    if (clear) item->clearChangedFlag();
    return true;
}

int generic_cfg::initFlashWrite(int all) {
    flashWriter_.writeNow(all);
    return fileCount();
}

void generic_cfg::setFileFlag(bool value) {
    for (const auto& file : files) file->loading = value;
}

int generic_cfg::noAccess() const {
    QM_REPORT(errLog, 4, 13026, "genericConfig", "No file access from client mode");
    return 1;
}

void generic_cfg::applyText(data_itm_Base& item, const char* text) {
    if (!item.itmValidChars()) {
        item.fromString(text);
        return;
    }
    std::string filtered(text);
    item.filterValidChars(filtered);
    item.fromString(filtered.c_str());
}

int generic_cfg::parseItem(const char* name, const char* valueText) {
    if (data_itm_Base* item = findItem(name)) {
        if (valueText) applyText(*item, valueText);
        return 0;
    }
    if (++unknownNames <= unknownNameReportLimit) {
        QM_REPORT(errLog, 4, 13020, "genericConfig",
                  "Item from file not available in dataset. Item=<%s> map_itms.size() = %i",
                  name ? name : "", static_cast<int>(map_itms.size()));
    }
    return 1;
}

// ---- group prints ------------------------------------------------------------------------

const char* generic_cfg::groupListText(int* length) {
    char* text = bigBuff.data();
    int used = 0;
    text[0] = '\0';
    appendFormat(text, bigBuffSize, &used, " Data Item Group List.....\n");
    for (size_t i = 0; i < groups.size(); ++i) {
        appendFormat(text, bigBuffSize, &used, " %c. %s\n", static_cast<char>('A' + i),
                groups[i]->name.c_str());
    }
    *length = used;
    return text;
}

const char* generic_cfg::groupItemsText(char letter, int* length) {
    char* text = bigBuff.data();
    int used = 0;
    text[0] = '\0';
    const int index = letter - 'A';
    if (index < 0 || static_cast<size_t>(index) >= groups.size()) {
        appendFormat(text, bigBuffSize, &used, " Invalid Group List ID (%c)", letter);
    } else {
        appendFormat(text, bigBuffSize, &used, " Data Item Group List.....\n");
        for (const data_itm_Base* item : groups[static_cast<size_t>(index)]->members) {
            used += item->strOut(text + used, bigBuffSize - used, "%21s: ", 32, nullptr, true);
        }
    }
    *length = used;
    return text;
}
