// Values from outside (text files, flash records, change requests and binary records of
// another process) applied to an item of every value type.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "config/generic_cfg.h"

namespace {

generic_cfg& config() {
    static generic_cfg cfg;
    static const bool built = [] {
        // Static because bind gets its address and the configuration outlives this lambda.
        static traceLevel quiet{-2};
        cfg.context().bind(generic_cfg::masterMode, &quiet, nullptr);
        const int file = cfg.addCfgFile("fuzz.cfg", "fuzz", 2, 0);
        const qmtime_s zero{};
        // The ids run from 0 to 6 without a gap to match data[0] % 7 in the entry function; adding
        // an item means changing both.
        cfg.addIntItem(file, 0, 1, 255, 0, -2147483648.0f, 2147483647.0f, "Int", nullptr, nullptr,
                       nullptr, nullptr, nullptr);
        cfg.addFloatItem(file, 1, 1, 255, 0.0f, -30.0f, 20.0f, "Float", nullptr, nullptr, nullptr, nullptr);
        cfg.addBoolItem(file, 2, 1, 255, 0, 0.0f, 1.0f, "Bool", nullptr, nullptr, nullptr, nullptr);
        cfg.addIpItem(file, 3, 1, 255, ip_addr_s{}, "Ip", nullptr, nullptr, nullptr);
        cfg.addMacItem(file, 4, 1, 255, mac_addr_s{}, "Mac", nullptr, nullptr, nullptr);
        cfg.addTimeItem(file, 5, 1, 255, &zero, "Time", nullptr, nullptr, nullptr);
        cfg.addStringItem(file, 6, 1, 255, "", 0.0f, 190.0f, "Text", "long name", nullptr, nullptr,
                          "abcdefghijklmnopqrstuvwxyz0123456789._ ");
        return true;
    }();
    (void)built;
    return cfg;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Without a log, every refused value is reported on standard output.
    static FILE* quiet = freopen("/dev/null", "w", stdout);
    (void)quiet;
    if (size < 1) return 0;
    generic_cfg& cfg = config();
    // The whole byte picks the item and its top bit also picks the route: 0x05 gives item 5 as
    // text, 0x85 (133) gives item 0 as binary. Each half of the byte's range reaches all seven
    // ids.
    const int32_t id = data[0] % 7;
    data_itm_Base* item = cfg.getItem(id);
    if (data[0] & 0x80) {
        item->binIn(data + 1, static_cast<int>(size - 1), 0);
    } else {
        // The input has no terminator, so it is copied into a string; a zero byte inside it ends
        // the value early.
        const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
        cfg.changeValue(id, text.c_str());
    }
    char line[300];
    item->strOut(line, sizeof line, "%25s: ", 42, nullptr, true);
    uint8_t record[300];
    item->binOut(record, sizeof record, -1);
    // The configuration lives on between inputs, so the list of changes would otherwise carry over
    // into the next run.
    cfg.changedItems().clear();
    return 0;
}
