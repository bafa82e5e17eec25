// View and set of items by name, the status prints and the SIS schedule print.
#include "qmCU/itemByName.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config/cfgChangeRequest.h"
#include "config/generic_cfg.h"
#include "qmCU/cuItemNames.h"
#include "qmCU/cuStatusFeed.h"
#include "qmCU/cuSwitches.h"
#include "qmCU/cuValueParsers.h"
#include "ui/statusRecords.h"
#include "ui/treeEditor.h"

namespace {

constexpr int32_t scheduleFirstItem = 150;
constexpr int32_t scheduleLastItem = 197;
constexpr int scheduleBlocks = 16;
constexpr int32_t operatingModeItem = 77;
constexpr int32_t ruqModeItem = 308;
// The master's messages already waiting are taken before the change, at most this many.
constexpr int waitingMessagesMax = 100;
constexpr float answerWaitSeconds = 3.0f;
constexpr int binaryDataReceived = 3;  // the wait reason of the link's service
constexpr int statusScreenWidth = 20;
constexpr int versionPrintOrder[statusRecord::versionLines] = {3, 0, 1, 2, 6, 4, 5, 7, 8};

constexpr const char* payloadNames[10] = {
    "STATION ID",        "STATION NAME SHORT",           "STN NAME LONG (LEGACY SLOGAN)",
    "STATION TIME",      "STATION LOCATION",             "UNIVERSAL STATION NAME SHORT",
    "SLOGAN (RECOMMENDED FORMAT)", "STATION MESSAGE",   "SERVICE MESSAGE",
    "STATION PARAMETER",
};

const cuItemName* findName(const char* given) {
    const int count = static_cast<int>(sizeof cuItemNames / sizeof cuItemNames[0]);
    for (int i = 0; i < count; ++i) {
        const cuItemName& row = cuItemNames[i];
        const bool match = i < cuExactNameCount ? std::strcmp(given, row.name) == 0
                                                : std::strncmp(given, row.name, std::strlen(row.name)) == 0;
        if (match) return &row;
    }
    return nullptr;
}

int32_t intValue(const generic_cfg& cfg, int32_t id) {
    int32_t value = 0;
    cfg.getIntValue(id, &value);
    return value;
}

// A decimal number at *p, which moves past it; false when none is there. Values beyond
// an int saturate.
bool readNumber(const char*& p, int* out) {
    char* end = nullptr;
    const long value = std::strtol(p, &end, 10);
    if (end == p) return false;
    *out = static_cast<int>(value < INT_MIN ? INT_MIN : value > INT_MAX ? INT_MAX : value);
    p = end;
    return true;
}

// "SisScheduleB<block>PL<payload>": prints the pair and gives the item; item 150 (and
// nothing to set) without a valid pair.
int32_t scheduleItem(const char* given, bool forSet, bool* setFlag, std::FILE* out) {
    const char* p = given + std::strlen("SisSchedule");
    int block = 0;
    int payload = 0;
    const bool both = *p++ == 'B' && readNumber(p, &block) && std::strncmp(p, "PL", 2) == 0 &&
                      (p += 2, readNumber(p, &payload));
    if (!both) {
        if (forSet) std::fprintf(out, "No SIS Block or Payload specified - displaying SISSchedule only.\n");
        *setFlag = false;
        return scheduleFirstItem;
    }
    std::fprintf(out, "Block %d Payload %d\n", block, payload);
    if ((payload == 1 || payload == 2) && block >= 0 && block < scheduleBlocks) return scheduleFirstItem + 3 * block + payload;
    *setFlag = false;
    return scheduleFirstItem;
}

void printSchedule(const generic_cfg& cfg, std::FILE* out) {
    for (int b = 0; b < scheduleBlocks; ++b)
        std::fprintf(out, "%2d: %-35s %-35s\n", b, sisPayloadText(intValue(cfg, 151 + 3 * b)).c_str(),
                     sisPayloadText(intValue(cfg, 152 + 3 * b)).c_str());
}

void printScreen(const treeEditor::screenText& screen, std::FILE* out) {
    for (const std::string& line : screen) std::fprintf(out, "%s\n", line.c_str());
}

void printStatus(const char* name, cuStatusFeed& feed, treeEditor& editor, std::FILE* out) {
    if (std::strcmp(name, "SoftwareVersion") == 0) {
        feed.readVersionShm();
        for (int line : versionPrintOrder)
            std::fprintf(out, "%s\n", statusRecord::versionLine(feed.record(5), line).c_str());
    } else if (std::strcmp(name, "MonitorDivDelay") == 0) {
        feed.readAudioStatusShm();
        std::fprintf(out, "DiversityDelay=%9.6f s\n",
                     static_cast<double>(statusRecord::readAudioStatus(feed.record(1)).currentDelay));
    } else if (std::strcmp(name, "AudioStatus") == 0) {
        feed.readAudioStatusShm();
        std::fprintf(out, "%s\n", statusRecord::readAudioStatus(feed.record(1)).text.c_str());
    } else if (std::strcmp(name, "SystemStatus") == 0) {
        feed.readStatusTextShm();
        std::fprintf(out, "%s\n", statusRecord::faultText(feed.record(7)).c_str());
    } else if (std::strcmp(name, "GPSStatus") == 0 || std::strcmp(name, "SystemTime") == 0) {
        feed.readGpsStatusShm();
        editor.setGpsStatusData(feed.record(2));
        printScreen(name[1] == 'P' ? editor.gpsStatusScreen(statusScreenWidth) : editor.dateTimeScreen(statusScreenWidth),
                    out);
    } else {
        printScreen(editor.ethStatusScreen(name[3] == '0' ? 0 : 1, statusScreenWidth), out);
    }
}

// False, with the reason on err, when the value is refused; the item then keeps its value.
bool setItem(generic_cfg& cfg, const char* name, int32_t id, cuValueKind kind, const char* value, std::FILE* err) {
    // The master's messages already waiting are taken first: the answer awaited below is
    // then the one to this change's request.
    for (int taken = 0; taken < waitingMessagesMax && cfg.serviceCfg(0, 0.0f) != 0; ++taken) {
    }
    switch (kind) {
        case cuValueKind::text: {
            // The store would cut a longer text without a word: refuse it instead.
            const auto limit = static_cast<size_t>(cfg.getMaxLimit(id));
            if (std::strlen(value) > limit) {
                std::fprintf(err, "ERROR: %s takes at most %zu characters; \"%s\" not stored.\n", name, limit, value);
                return false;
            }
            cfg.sendChangeRequest(cfg.getItemName(id), value, true);
            break;
        }
        case cuValueKind::integer:
            cfg.setIntValue(id, std::atoi(value));
            break;
        case cuValueKind::floating:
            cfg.setFloatValue(id, static_cast<float>(std::atof(value)));
            break;
        case cuValueKind::ipv4: {
            ip_addr_s ip{};
            if (!parseIpText(value, &ip)) {
                std::fprintf(err, "ERROR: Unable to parse IP address\n");
                return false;
            }
            cfg.setIpValue(id, ip);
            break;
        }
        case cuValueKind::yesNo:
            cfg.setIntValue(id, std::atoi(value) != 0 ? 1 : 0);
            break;
        case cuValueKind::mac: {
            mac_addr_s mac{};
            if (!parseMacText(value, &mac)) {
                std::fprintf(err, "ERROR: Unable to parse MAC address\n");
                return false;
            }
            cfg.setMacValue(id, mac);
            break;
        }
        case cuValueKind::status:
            break;
    }
    // The master handles the change and then this request, in the order they left: its
    // answer carries the value the change left, whatever the load, where a fixed number
    // of short polls may end before the master has answered.
    if (cfg.sendRequest(std::to_string(id).c_str()) == 0) cfg.serviceCfg(binaryDataReceived, answerWaitSeconds);
    return true;
}

void viewItem(const generic_cfg& cfg, const char* name, int32_t id, cuValueKind kind, std::FILE* out) {
    if (id >= scheduleFirstItem && id <= scheduleLastItem) {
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
        case cuValueKind::yesNo: {
            uint8_t flag = 0;
            cfg.getBoolValue(id, &flag);
            std::fprintf(out, "%s=%s\n", name, flag ? "yes" : "no");
            break;
        }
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
    if (code < 10) return payloadNames[code];
    return std::to_string(code);
}

itemRequest itemRequestFrom(const cmdLine& switches) {
    itemRequest request;
    request.viewName = switches.switchParamStr(cuSwitch::view, 0);
    request.setName = switches.switchParamStr(cuSwitch::set, 0);
    request.setValue = switches.switchParamStr(cuSwitch::set, 1);
    return request;
}

bool viewOrSetItem(const itemRequest& request, generic_cfg& cfg, cuStatusFeed& feed, treeEditor& editor,
                   std::FILE* out, std::FILE* err) {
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
        std::fprintf(err, "ERROR: Item %s not found.\n", name.c_str());
        return false;
    }
    if (row->kind == cuValueKind::status) {
        printStatus(row->name, feed, editor, out);
        return true;
    }
    int32_t id = row->item;
    if (id == operatingModeItem) {
        setFlag = true;
        std::fprintf(out, "OperatingMode=%s\n", operatingModeText(intValue(cfg, id)).c_str());
    }
    if (id == scheduleFirstItem) id = scheduleItem(name.c_str(), setGiven, &setFlag, out);
    if (id == ruqModeItem && setGiven) {
        const int mode = std::atoi(value.c_str());
        if (mode != 1 && mode != 2 && mode != 4) value = "1";
    }
    const bool stored = !(setFlag && setGiven) || setItem(cfg, name.c_str(), id, row->kind, value.c_str(), err);
    std::fflush(err);
    viewItem(cfg, name.c_str(), id, row->kind, out);
    return stored;
}
