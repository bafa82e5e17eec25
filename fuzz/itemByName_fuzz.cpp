// The text a shell hands "-v" and "-s": the strict value readers on their own, then the
// whole view or set by name against the exporter's configuration as master in this process.
// Input: name, a zero byte, value (no zero byte: a view).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "config/cfgValueText.h"
#include "config/videvi_config.h"
#include "qmCU/cuStatusFeed.h"
#include "qmCU/itemByName.h"
#include "services/clock.h"
#include "ui/treeEditorCnsl.h"

namespace {

// The set's service rounds sleep; here they pass at once.
class noWaitClock final : public clockSource {
public:
    timespec monotonic() const override { return {1, 0}; }
    timeval wall() const override { return {1700000000, 0}; }
    void sleepUs(int64_t) const override {}
};

// What a reader takes, printed as its items print it, is read back to the same value.
void checkReaders(const char* text) {
    ip_addr_s ip{};
    if (parseIpText(text, &ip)) {
        char again[32];
        std::snprintf(again, sizeof again, "%u.%u.%u.%u", ip.addr[0], ip.addr[1], ip.addr[2], ip.addr[3]);
        ip_addr_s back{};
        if (!parseIpText(again, &back) || std::memcmp(&back, &ip, sizeof ip) != 0) __builtin_trap();
    }
    mac_addr_s mac{};
    if (parseMacText(text, &mac)) {
        char again[32];
        std::snprintf(again, sizeof again, "%x:%x:%x:%x:%x:%x", mac.addr[0], mac.addr[1], mac.addr[2], mac.addr[3],
                      mac.addr[4], mac.addr[5]);
        mac_addr_s back{};
        if (!parseMacText(again, &back) || std::memcmp(&back, &mac, sizeof mac) != 0) __builtin_trap();
    }
    qmtime_s time{};
    if (parseDateTimeText(text, &time)) {
        char again[64];
        std::snprintf(again, sizeof again, "%04i-%02i-%02i %02i:%02i:%02i", time.year, time.month, time.day, time.hour,
                      time.minute, time.second);
        qmtime_s back{};
        if (!parseDateTimeText(again, &back) || std::memcmp(&back, &time, sizeof time) != 0) __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static noWaitClock clock;
    setClockSource(&clock);
    static traceLevel level{-1};
    static ErrTrcLog log;
    static videvi_config cfg;
    static const bool ready = cfg.activateItemsAll(&level, &log, generic_cfg::masterMode, "qmMn.x", nullptr, -1) == 0;
    static sharedStatusMem unopened;
    static cuStatusFeed feed{unopened};
    static treeEditorCnsl editor;
    if (!ready) return 0;
    editor.setEditorConfig(&cfg);

    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t split = input.find('\0');
    const std::string name = input.substr(0, split);
    const std::string value = split == std::string::npos ? "" : input.substr(split + 1);
    checkReaders(name.c_str());
    checkReaders(value.c_str());

    itemRequest request;
    if (split == std::string::npos) {
        request.viewName = name.c_str();
    } else {
        request.setName = name.c_str();
        request.setValue = value.c_str();
    }
    std::FILE* out = std::fopen("/dev/null", "w");
    if (!out) return 0;
    viewOrSetItem(request, &cfg, "", feed, editor, out, out);
    std::fclose(out);
    return 0;
}
