// Payloads of the configuration protocol from outside, as the master and a client take
// them: binary item records, change requests, subscription lists, id lists and log-text
// records. The first byte chooses the kind; the rest is the payload, exactly as long as
// it arrived.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <set>
#include <vector>

#include "config/cfgIdList.h"
#include "config/cfgLogRecord.h"
#include "config/cfgPieceWriter.h"
#include "config/videvi_config.h"

namespace {

constexpr int32_t fuzzClient = 1234;

videvi_config& exporter(int32_t mode) {
    static traceLevel quiet{-2};
    const auto build = [](videvi_config& cfg, int32_t m) {
        cfg.context().bind(m, &quiet, nullptr);
        cfg.addAllConfigItems();
        return true;
    };
    static videvi_config master;
    static videvi_config client;
    static const bool built = build(master, generic_cfg::masterMode) && build(client, generic_cfg::clientMode);
    (void)built;
    return mode == generic_cfg::masterMode ? master : client;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Without a log, every refused payload is reported on standard output.
    static FILE* quiet = freopen("/dev/null", "w", stdout);
    (void)quiet;
    if (size == 0) return 0;
    const int kind = data[0] % 5;
    const std::vector<uint8_t> payload(data + 1, data + size);
    const int length = static_cast<int>(payload.size());
    // The receiver's own copy, terminated behind the payload.
    std::vector<char> text(payload.begin(), payload.end());
    text.push_back('\0');
    videvi_config& master = exporter(generic_cfg::masterMode);
    switch (kind) {
    case 0:
        exporter(generic_cfg::clientMode).binInList(payload.data(), length, 0);
        break;
    case 1:
        master.changeDataItem(text.data(), length);
        break;
    case 2:
        master.subscriptions().subscribeList(fuzzClient, text.data(), length);
        break;
    case 3: {
        const std::set<int32_t> ids = cfgIdList(text.data(), length);
        cfgPieceWriter out(master.context().bigBuffer(), cfgContext::bigBuffSize, cfgMaxPayload, false,
                           [](uint8_t*, int32_t) { return 0; });
        master.subscriptions().binOutRecords(out, fuzzClient, &ids);
        out.finish();
        break;
    }
    default:
        readLogRecord(payload.data(), length);
        break;
    }
    master.subscriptions().exports().dropAll();
    master.changedItems().clear();
    return 0;
}
