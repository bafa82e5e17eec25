// View and set of items by name, the status prints and the SIS schedule print.
#include "qmCU/itemByName.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "config/cfgChangeRequest.h"
#include "config/cfgConfirmedChange.h"
#include "config/cfgValueCheck.h"
#include "config/data_itm_Base.h"
#include "config/generic_cfg.h"
#include "config/sisScheduleRules.h"
#include "qmCU/cuItemNames.h"
#include "qmCU/cuRefusalLines.h"
#include "qmCU/cuStatusFeed.h"
#include "qmCU/cuSwitches.h"
#include "services/shownText.h"
#include "ui/statusRecords.h"
#include "ui/treeEditor.h"

namespace {

constexpr int32_t operatingModeItem = 77;
constexpr const char* scheduleStem = "SisSchedule";
constexpr int statusScreenWidth = 20;
constexpr int versionPrintOrder[statusRecord::versionLines] = {3, 0, 1, 2, 6, 4, 5, 7, 8};

const cuItemName* rowNamed(const char* name) {
    for (const cuItemName& row : cuItemNames)
        if (std::strcmp(name, row.name) == 0) return &row;
    return nullptr;
}

// 1 to 3 decimal digits at *p, which moves past them; false when none is there.
bool readBlockNumber(const char*& p, int* out) {
    int value = 0;
    int digits = 0;
    for (; *p >= '0' && *p <= '9' && digits < 3; ++p, ++digits) value = value * 10 + (*p - '0');
    *out = value;
    return digits > 0;
}

// A schedule entry by name: "SisSchedule" alone (no pair), or "SisScheduleB<block>PL<payload>"
// with nothing after it.
struct scheduleName {
    bool pair = false;
    int block = 0;
    int payload = 0;
};
bool readScheduleName(const char* given, scheduleName* out) {
    const size_t stem = std::strlen(scheduleStem);
    if (std::strncmp(given, scheduleStem, stem) != 0) return false;
    const char* p = given + stem;
    if (*p == '\0') return true;
    out->pair = *p++ == 'B' && readBlockNumber(p, &out->block) && std::strncmp(p, "PL", 2) == 0 &&
                (p += 2, readBlockNumber(p, &out->payload)) && *p == '\0';
    return out->pair;
}

// Every name matches only the whole given name; the schedule's stem also takes a block
// and payload after it.
const cuItemName* findName(const char* given) {
    scheduleName ignored;
    return readScheduleName(given, &ignored) ? rowNamed(scheduleStem) : rowNamed(given);
}

int32_t intValue(const generic_cfg& cfg, int32_t id) {
    int32_t value = 0;
    cfg.getIntValue(id, &value);
    return value;
}

// The schedule's item: with a block of 0-15 and a payload of 1 or 2 the payload's item
// (its pair named in *pair, printed before the schedule), else item 150 and nothing to set.
// A set without such a pair is refused on err.
int32_t scheduleItem(const char* given, bool forSet, bool* setFlag, bool* refused, std::string* pair, std::FILE* err) {
    scheduleName schedule;
    readScheduleName(given, &schedule);
    if (schedule.pair) {
        *pair = "Block " + std::to_string(schedule.block) + " Payload " + std::to_string(schedule.payload) + "\n";
        if ((schedule.payload == 1 || schedule.payload == 2) && schedule.block < sisSchedule::blocks)
            return sisSchedule::firstItem + 3 * schedule.block + schedule.payload;
    }
    if (forSet) {
        std::fprintf(err, "ERROR: %s takes blocks 0 to %d and payloads 1 or 2 (SisScheduleB3PL2); not stored.\n",
                     given, sisSchedule::blocks - 1);
        *refused = true;
    }
    *setFlag = false;
    return sisSchedule::firstItem;
}

void printSchedule(const generic_cfg& cfg, std::FILE* out) {
    for (int32_t b = 0; b < sisSchedule::blocks; ++b)
        std::fprintf(out, "%2d: %-35s %-35s\n", static_cast<int>(b),
                     sisPayloadText(intValue(cfg, sisSchedule::firstPayloadItem(b))).c_str(),
                     sisPayloadText(intValue(cfg, sisSchedule::secondPayloadItem(b))).c_str());
}

void printScreen(const treeEditor::screenText& screen, std::FILE* out) {
    for (const std::string& line : screen) std::fprintf(out, "%s\n", line.c_str());
}

// The shared status channel whose record a status print shows; -1 for the network ports,
// whose state the system itself gives.
int statusChannel(const char* name) {
    static constexpr struct {
        const char* name;
        int channel;
    } channels[] = {{"SoftwareVersion", 5}, {"MonitorDivDelay", 1}, {"AudioStatus", 1},
                    {"SystemStatus", 7},    {"GPSStatus", 2},       {"SystemTime", 2}};
    for (const auto& row : channels)
        if (std::strcmp(name, row.name) == 0) return row.channel;
    return -1;
}

// False, with nothing printed, while the exporter has not written the status's record
// since it started: the zeros the channel then holds would print as a blank or zero
// status that reads as current.
bool printStatus(const char* name, cuStatusFeed& feed, treeEditor& editor, std::FILE* out) {
    const int channel = statusChannel(name);
    if (channel >= 0) {
        feed.read(channel);
        if (!feed.holdsWritten(channel)) return false;
    }
    if (channel == 5) {
        for (int line : versionPrintOrder)
            std::fprintf(out, "%s\n", statusRecord::versionLine(feed.record(5), line).c_str());
    } else if (std::strcmp(name, "MonitorDivDelay") == 0) {
        std::fprintf(out, "DiversityDelay=%9.6f s\n",
                     static_cast<double>(statusRecord::readAudioStatus(feed.record(1)).currentDelay));
    } else if (channel == 1) {
        std::fprintf(out, "%s\n", statusRecord::readAudioStatus(feed.record(1)).text.c_str());
    } else if (channel == 7) {
        std::fprintf(out, "%s\n", statusRecord::faultText(feed.record(7)).c_str());
    } else if (channel == 2) {
        editor.setGpsStatusData(feed.record(2));
        printScreen(name[1] == 'P' ? editor.gpsStatusScreen(statusScreenWidth) : editor.dateTimeScreen(statusScreenWidth),
                    out);
    } else {
        printScreen(editor.ethStatusScreen(name[3] == '0' ? 0 : 1, statusScreenWidth), out);
    }
    return true;
}

// Why the item does not take the value as it stands ("a whole number from 0 to 65535"),
// empty when it does; the value becomes what the item reads of it, a yes/no value the
// item's number.
std::string refusalOf(const generic_cfg& cfg, int32_t id, std::string& value) {
    const data_itm_Base* item = cfg.getItem(id);
    if (!item) return "an item the configuration does not hold";
    value = cfgValueAsRead(*item, value.c_str());
    return cfgValueRefusal(*item, value.c_str());
}

void printNotStored(const char* name, const char* value, std::FILE* err) {
    std::fputs(notStoredLine(name, value).c_str(), err);
}

// A payload type in the words of the schedule's corrections.
std::string payloadWords(int32_t code) { return code == sisSchedule::none ? "none" : sisPayloadText(code); }

// Why the validation made the correction, as its pass recorded it.
std::string causeText(const sisSchedule::correction& c) {
    switch (c.why) {
        case sisSchedule::rule::alternative:
            return "a schedule carries only one of the two and the first met is " + payloadWords(c.to) + ", in block " +
                   std::to_string(sisSchedule::blockOf(c.cause)) + " payload " +
                   std::to_string(sisSchedule::payloadOf(c.cause));
        case sisSchedule::rule::notAllowed:
            return payloadWords(c.from) + " may not follow " + payloadWords(c.cause) + " in a block";
        case sisSchedule::rule::outOfRange:
            return sisSchedule::payloadOf(c.item) == 1 ? "a first payload takes types 0 to 9"
                                                       : "a second payload takes none or types 0 to 9";
        case sisSchedule::rule::count:
            break;  // a count, never a payload
    }
    return "";
}

// "block 0 payload 2 holds none instead of STATION MESSAGE, as STATION MESSAGE may not
// follow STATION NAME SHORT in a block", with each of the validation's corrections of the
// payload in the order made.
std::string correctionText(const sisSchedule::payloadChange& change) {
    std::string text = "block " + std::to_string(sisSchedule::blockOf(change.item)) + " payload " +
                       std::to_string(sisSchedule::payloadOf(change.item)) + " holds " + payloadWords(change.held) +
                       " instead of " + payloadWords(change.asked) + ", as ";
    if (change.steps.empty()) return text + "the exporter's schedule holds it";
    for (size_t k = 0; k < change.steps.size(); ++k) text += (k == 0 ? "" : ", and ") + causeText(change.steps[k]);
    return text;
}

// What the exporter's schedule holds after its validation against what was asked: false,
// with the reason on err, when the payload set holds another type; every other payload the
// validation changed is named on err.
bool scheduleAsAsked(const char* name, const char* value, int32_t id, const sisSchedule::items& asked,
                     const sisSchedule::items& held, std::FILE* err) {
    bool storedAsAsked = true;
    const std::vector<sisSchedule::payloadChange> changes = sisSchedule::payloadChanges(asked, held);
    for (const sisSchedule::payloadChange& c : changes) {
        if (c.item != id) continue;
        std::fprintf(err, "ERROR: %s \"%s\" not stored as asked: %s.\n", name, shownText(value).c_str(),
                     correctionText(c).c_str());
        storedAsAsked = false;
    }
    for (const sisSchedule::payloadChange& c : changes)
        if (c.item != id)
            std::fprintf(err, "Also changed by the schedule's validation: %s.\n", correctionText(c).c_str());
    return storedAsAsked;
}

// False, with the reason on err, when the value is refused (the item then keeps its value),
// the master did not answer for the item after the change (the value the client holds then
// is not one the exporter gave), or a SIS schedule payload holds another type after the
// schedule's validation. Nothing the item would clamp, cut or read only in part is sent.
bool setItem(generic_cfg& cfg, const char* name, int32_t id, std::string value, std::FILE* err) {
    const std::string refusal = refusalOf(cfg, id, value);
    if (!refusal.empty()) {
        std::fputs(valueRefusedLine(name, refusal, value.c_str()).c_str(), err);
        return false;
    }
    const std::optional<sisSchedule::items> asked = sisSchedule::askedSchedule(cfg, id, value.c_str());
    switch (changeConfirmed(cfg, id, value.c_str(), asked ? sisSchedule::itemIdList() : "")) {
        case cfgChangeOutcome::confirmed:
            return !asked || scheduleAsAsked(name, value.c_str(), id, *asked, sisSchedule::readItems(cfg), err);
        case cfgChangeOutcome::notSent:
            printNotStored(name, value.c_str(), err);
            return false;
        case cfgChangeOutcome::unanswered:
        case cfgChangeOutcome::waiting:
            std::fputs(notConfirmedLine(name, value.c_str()).c_str(), err);
            return false;
    }
    return false;
}

void viewItem(const generic_cfg& cfg, const char* name, int32_t id, cuValueKind kind, std::FILE* out) {
    if (id >= sisSchedule::firstItem && id <= sisSchedule::lastItem) {
        printSchedule(cfg, out);
        return;
    }
    switch (kind) {
        case cuValueKind::text: {
            char text[cfgChangeRequestSize] = {};
            cfg.getItemText(id, text, sizeof text);
            std::fprintf(out, "%s=%s\n", name, text);
            break;
        }
        case cuValueKind::integer:
            std::fprintf(out, "%s=%d\n", name, intValue(cfg, id));
            break;
        case cuValueKind::floating: {
            float value = 0;
            cfg.getFloatValue(id, &value);
            std::fprintf(out, "%s=%9.6f\n", name, static_cast<double>(value));
            break;
        }
        case cuValueKind::ipv4: {
            ip_addr_s ip{};
            cfg.getIpValue(id, &ip);
            std::fprintf(out, "%s=%u.%u.%u.%u\n", name, ip.addr[0], ip.addr[1], ip.addr[2], ip.addr[3]);
            break;
        }
        case cuValueKind::yesNo:
            // Read by the item's own type: some yes/no settings are whole-number items.
            std::fprintf(out, "%s=%s\n", name, intValue(cfg, id) != 0 ? "yes" : "no");
            break;
        case cuValueKind::mac: {
            mac_addr_s mac{};
            cfg.getMacValue(id, &mac);
            std::fprintf(out, "OstrelMac=%02x:%02x:%02x:%02x:%02x:%02x\n", mac.addr[0], mac.addr[1], mac.addr[2],
                         mac.addr[3], mac.addr[4], mac.addr[5]);
            break;
        }
        case cuValueKind::status:
            break;
    }
}

std::string operatingModeText(int32_t mode) {
    static constexpr const char* texts[] = {"FM MP1-MP3 Dynamic", "FM MP5 Dynamic", "FM MP6 Dynamic", "AM MA1",
                                            "AM MA3"};
    if (mode >= 1 && mode <= 5) return texts[mode - 1];
    return "unknown(" + std::to_string(mode) + ")";
}

}  // namespace

std::string sisPayloadText(int32_t code) {
    if (code < 0) return " ";
    if (code < sisSchedule::payloadTypes) return sisSchedule::payloadNames[code];
    return std::to_string(code);
}

itemRequest itemRequestFrom(const cmdLine& switches) {
    itemRequest request;
    request.viewName = switches.switchParamStr(cuSwitch::view, 0);
    request.setName = switches.switchParamStr(cuSwitch::set, 0);
    request.setValue = switches.switchParamStr(cuSwitch::set, 1);
    return request;
}

bool viewOrSetItem(const itemRequest& request, generic_cfg* configuration, const std::string& refusal,
                   cuStatusFeed& feed, treeEditor& editor, std::FILE* out, std::FILE* err) {
    const bool setGiven = request.setName != nullptr;
    std::string name;
    std::string value;
    if (setGiven) {
        // The parameters are joined with ',' and split at the first ',', so a value may
        // itself hold commas.
        const std::string joined = std::string(request.setName) + "," + (request.setValue ? request.setValue : "");
        if (joined.size() > static_cast<size_t>(cuSetTextMax)) {
            std::fprintf(err, "ERROR: Name and value longer than %d characters.\n", cuSetTextMax);
            return false;
        }
        const size_t comma = joined.find(',');
        name = joined.substr(0, comma);
        value = joined.substr(comma + 1);
    }
    bool setFlag = setGiven;
    if (request.viewName) {
        if (std::strlen(request.viewName) > static_cast<size_t>(cuViewNameMax)) {
            std::fprintf(err, "ERROR: Item name longer than %d characters.\n", cuViewNameMax);
            return false;
        }
        name = request.viewName;
        setFlag = false;
    }

    const cuItemName* row = findName(name.c_str());
    if (!row) {
        std::fputs(itemNotFoundLine(name.c_str()).c_str(), err);
        return false;
    }
    const bool status = row->kind == cuValueKind::status;
    if (status && setFlag) {
        std::fprintf(err, "ERROR: %s is a status, shown by -v; -s cannot set it.\n", row->name);
        return false;
    }
    // Without the master's values any value printed would be made up, and a set would reach
    // no one; the status records the exporter left behind when it ended read as current.
    if (!configuration) {
        if (setGiven && !status)
            std::fputs(notStoredLine(name.c_str(), value.c_str(), refusal).c_str(), err);
        else
            std::fputs(notReadLine(name.c_str(), refusal).c_str(), err);
        return false;
    }
    if (status) {
        const bool written = printStatus(row->name, feed, editor, out);
        if (!written) std::fprintf(err, "ERROR: the exporter has not yet published %s; not read.\n", row->name);
        return written;
    }
    generic_cfg& cfg = *configuration;
    int32_t id = row->item;
    // A set names the mode by "-v" as well as by "-s".
    if (id == operatingModeItem) setFlag = true;
    bool refused = false;
    std::string schedulePair;
    if (id == sisSchedule::firstItem)
        id = scheduleItem(name.c_str(), setFlag && setGiven, &setFlag, &refused, &schedulePair, err);
    if (setFlag && setGiven && !setItem(cfg, name.c_str(), id, value, err)) refused = true;
    // A refusal's one line is all it prints: a script reading standard output finds no
    // value there.
    if (refused) return false;
    std::fputs(schedulePair.c_str(), out);
    // The mode's text and number come from one reading, after the set.
    if (id == operatingModeItem)
        std::fprintf(out, "OperatingMode=%s\n", operatingModeText(intValue(cfg, id)).c_str());
    viewItem(cfg, name.c_str(), id, row->kind, out);
    return true;
}
