// The configuration's set-up, setters by id, changes and their log, and group prints.
#include "config/generic_cfg.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "config/cfgLogRecord.h"
#include "config/cfgText.h"
#include "config/cfgValueCheck.h"
#include "services/errTrcLog.h"
#include "services/shownText.h"

namespace {

// Unknown names are reported only up to this many per process, whatever text they are in.
constexpr int unknownNameReportLimit = 19;
// Goes on counting past the limit; only the reports stop. It is shared by all configurations of
// the process.
int unknownNames = 0;

}  // namespace

generic_cfg::generic_cfg() = default;

generic_cfg::~generic_cfg() {
    // The link was opened with a reference to this configuration, so it is ended while all the
    // other members still exist. Left to the member order, the flash writer would be gone before
    // it.
    link_.reset();
    QM_TRACE(pTraceLevel(), 3, "generic_cfg - destructor");
}

void generic_cfg::attachLink(std::unique_ptr<cfgLink> newLink) {
    link_ = std::move(newLink);
}

// The texts are copied, so the caller's setup need not outlive the call. The context is bound
// before the link is opened because the opener receives this configuration and may use its mode,
// trace level and log.
int generic_cfg::setupCfg(const cfgLinkSetup& setup, int32_t newMode, traceLevel* level,
                          ErrTrcLog* log) {
    queueName = setup.programName ? setup.programName : "";
    ftokPath = setup.keyPath ? setup.keyPath : ".";
    ftokId = setup.keyId;
    rxSize = setup.rxSize;
    context_.bind(newMode, level, log);
    return initCfgQueues();
}

int generic_cfg::initCfgQueues() {
    if (linkStarted) return 0;
    // Set before the opener is looked up and called, so neither a failed opening nor a missing
    // opener leads to a second try. From here on cfgLogText in a client also stops keeping texts
    // for a later link.
    linkStarted = true;
    const cfgLinkOpener opener = cfgLinkOpenerInUse();
    if (!opener) return 0;
    return opener(*this, cfgLinkSetup{queueName.c_str(), ftokPath.c_str(), ftokId, rxSize});
}

// ---- setters -----------------------------------------------------------------------------

int generic_cfg::setIntValue(int32_t id, int32_t value) {
    int32_t current = 0;
    if (!isValidItem(id)) return 0;
    // Reads the value for the comparison and checks the type as well: an item that cannot be read
    // as an int ends here with 1.
    if (getIntValue(id, &current) != 0) return 1;
    if (current == value) return 0;
    // The longest text, "-2147483648", takes 12 bytes with its zero byte.
    char text[16];
    snprintf(text, sizeof text, "%i", value);
    return changeValue(id, text);
}

int generic_cfg::setFloatValue(int32_t id, float value) {
    float current = 0;
    if (!isValidItem(id)) return 0;
    if (getFloatValue(id, &current) != 0) return 1;
    if (current == value) return 0;  // a NaN always differs
    // The largest float prints 39 digits before the point, so 64 bytes are enough. The change
    // carries six decimals only: 0.0000001 is sent on as "0.000000".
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
    // Six pairs of hex digits and five colons make 17 characters and the zero byte.
    char text[20];
    snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", value.addr[0], value.addr[1],
             value.addr[2], value.addr[3], value.addr[4], value.addr[5]);
    return changeValue(id, text);
}

// ---- changes -----------------------------------------------------------------------------

int generic_cfg::changeValue(int32_t id, const char* text) {
    data_itm_Base* item = getItem(id);
    if (!item) {
        QM_REPORT(errLog(), 3, 13029, "genericConfig", "Invalid configuration item ID (%i)", id);
        return 1;
    }
    // A copy, because the filter works in place and the caller's text is const. A null text
    // becomes an empty one.
    std::string filtered = text ? text : "";
    item->filterValidChars(filtered);
    // Only the master touches the item here; in a client the item keeps its value and the result
    // is that of the send.
    if (isMaster()) return changeLogged(*item, filtered.c_str(), textSource::program);
    return link_ ? link_->sendChangeRequest(item->itmName(), filtered.c_str(), false) : 1;
}

int generic_cfg::changeDataItem(data_itm_Base* item, const char* text) {
    if (!isMaster()) {
        QM_REPORT(errLog(), 3, 13028, "genericConfig", "Function only available in MASTER mode");
        return 1;
    }
    if (!item || !text) return 1;
    return changeLogged(*item, text, textSource::outside);
}

// The old value has to be printed before the text is applied, and the line is built in the shared
// big buffer, so nothing called in between may write to that buffer.
int generic_cfg::changeLogged(data_itm_Base& item, const char* text, textSource source) {
    const int32_t countBefore = item.itmChangeCount();
    char* logText = context_.bigBuffer();
    int used = item.strOut(logText, cfgContext::bigBuffSize, "change item, %s, from <", 0, nullptr, false);
    if (source == textSource::outside) {
        applyText(item, text);
    } else {
        item.fromString(text);
    }
    // The item's change counter decides, not the text: an equal value or one refused by applyText
    // leaves it alone, and the half-built line is dropped.
    if (item.itmChangeCount() == countBefore) return 0;
    appendFormat(logText, cfgContext::bigBuffSize, &used, ">, to <");
    // strOut returns what it wrote and is added here, while appendFormat moves used itself through
    // the pointer. The new value thus lands right behind "to <".
    used += item.strOut(logText + used, cfgContext::bigBuffSize - used, nullptr, 0, nullptr, false);
    appendFormat(logText, cfgContext::bigBuffSize, &used, ">");
    QM_TRACE(pTraceLevel(), 2, "Logging this:<%s>\n", logText);
    // Gives 6 when the master's link is open. Without a link it gives 0 although the value has
    // changed, so 0 does not prove that the item stayed as it was.
    return cfgLogText(6, logText, nullptr);
}

int generic_cfg::cfgLogText(int level, const char* text, const timeStamp* stamp) {
    if (!isMaster()) {
        // Once the link exists, its send result is returned; without one the client returns 0
        // whether the text was kept or dropped.
        if (link_) return link_->sendLogText(level, text, stamp);
        // Kept for the link that the process will open.
        if (!linkStarted && cfgLinkOpenerInUse()) pendingLogTexts().push_back(makeLogMessage(level, text, stamp));
        return 0;
    }
    if (!link_) return 0;
    // The text goes in as an argument, not as the format, so a percent sign in an item's value is
    // printed as it is.
    if (errLog()) log_message(errLog(), level, "%s", text);
    return level;
}

int generic_cfg::initFlashWrite(int all) {
    flashWriter_.writeNow(all);
    // The count is that of all files, whichever of them were marked.
    return registry_.fileCount();
}

void generic_cfg::setFileFlag(bool value) {
    for (const auto& file : registry_.files()) file->loading = value;
}

int generic_cfg::noAccess() const {
    QM_REPORT(errLog(), 4, 13026, "genericConfig", "No file access from client mode");
    return 1;
}

std::string generic_cfg::refusalText(const data_itm_Base& item, const char* text, const std::string& refusal) {
    // Room for what a refusing item holds: a text of its length or an address.
    std::string kept(static_cast<size_t>(std::max(limitToInt32(item.itmMaxLimit()), 0)) + 32, '\0');
    // Cuts the buffer to the length strOut reports. For an item with an upper limit of 20 the
    // buffer starts with 20 + 32 = 52 bytes; a negative limit counts as 0.
    kept.resize(static_cast<size_t>(item.strOut(kept.data(), static_cast<int>(kept.size()), nullptr, 0, nullptr, false)));
    return std::string(item.itmName()) + " takes " + refusal + "; \"" + shownText(text) + "\" refused, the item keeps \"" +
           shownText(kept.c_str()) + "\"";
}

// The verdict is passed on the text as the item would read it, and that same form is applied. On a
// refusal the item is not touched, and the report quotes the text as it came in.
void generic_cfg::applyText(data_itm_Base& item, const char* text) {
    const std::string value = cfgValueAsRead(item, text);
    const std::string refusal = cfgValueRefusal(item, value.c_str());
    if (refusal.empty()) {
        item.fromString(value.c_str());
        return;
    }
    QM_REPORT(errLog(), 4, 13030, "genericConfig", "%s", refusalText(item, text, refusal).c_str());
}

int generic_cfg::parseItem(const char* name, const char* valueText) {
    if (data_itm_Base* item = registry_.findItem(name)) {
        // The result tells only whether the name is known: a refused value, or a null one that
        // leaves the item alone, still gives 0.
        if (valueText) applyText(*item, valueText);
        return 0;
    }
    if (++unknownNames <= unknownNameReportLimit) {
        QM_REPORT(errLog(), 4, 13020, "genericConfig",
                  "Item from file not available in dataset. Item=<%s> map_itms.size() = %i",
                  name ? name : "", registry_.namedItemCount());
    }
    return 1;
}

// ---- group prints ------------------------------------------------------------------------

const char* generic_cfg::groupListText(int* length) {
    // The returned text lives in the shared buffer and lasts only until its next use, such as
    // another group print or a logged change.
    char* text = context_.bigBuffer();
    int used = 0;
    text[0] = '\0';
    appendFormat(text, cfgContext::bigBuffSize, &used, " Data Item Group List.....\n");
    for (size_t i = 0; i < registry_.groups().size(); ++i) {
        // The letter follows from the position, so the second group is shown as B, the letter
        // groupItemsText turns back into index 1.
        appendFormat(text, cfgContext::bigBuffSize, &used, " %c. %s\n", static_cast<char>('A' + i),
                registry_.groups()[i]->name.c_str());
    }
    *length = used;
    return text;
}

const char* generic_cfg::groupItemsText(char letter, int* length) {
    char* text = context_.bigBuffer();
    int used = 0;
    text[0] = '\0';
    const int index = letter - 'A';
    // The negative case is tested first because the cast would turn it into a huge index. Lower
    // case is not folded: 'a' gives 32, not 0.
    if (index < 0 || static_cast<size_t>(index) >= registry_.groups().size()) {
        appendFormat(text, cfgContext::bigBuffSize, &used, " Invalid Group List ID (%c)", letter);
    } else {
        appendFormat(text, cfgContext::bigBuffSize, &used, " Data Item Group List.....\n");
        for (const data_itm_Base* item : registry_.groups()[static_cast<size_t>(index)]->members) {
            // Each item gets only the room left behind the ones before it, and its returned length
            // moves the write position on.
            used += item->strOut(text + used, cfgContext::bigBuffSize - used, "%21s: ", 32, nullptr, true);
        }
    }
    *length = used;
    return text;
}
