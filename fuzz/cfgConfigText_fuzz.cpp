// Configuration texts from outside (text files, flash record bodies, configuration text
// messages) applied to the exporter's whole configuration, then written out again; a text
// without carriage returns gives the same pairs as its twin with CRLF line ends.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "config/cfgTextParser.h"
#include "config/videvi_config.h"

namespace {

videvi_config& config() {
    static videvi_config cfg;
    static const bool built = [] {
        static traceLevel quiet{-2};
        cfg.context().bind(generic_cfg::masterMode, &quiet, nullptr);
        cfg.addAllConfigItems();
        return true;
    }();
    (void)built;
    return cfg;
}

using pairList = std::vector<std::pair<std::string, std::string>>;

pairList pairsOf(const std::vector<char>& text) {
    static const traceLevel quiet{-2};
    pairList found;
    forEachConfigPair(text.data(), static_cast<int>(text.size()), &quiet,
                      [&](std::string_view name, std::string_view value) { found.emplace_back(name, value); });
    return found;
}

void checkCrlfTwin(const std::vector<char>& text) {
    if (std::find(text.begin(), text.end(), '\r') != text.end()) return;
    std::vector<char> twin;
    for (const char c : text) {
        if (c == '\n') twin.push_back('\r');
        twin.push_back(c);
    }
    if (pairsOf(twin) != pairsOf(text)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Without a log, every refused value is reported on standard output.
    static FILE* quiet = freopen("/dev/null", "w", stdout);
    (void)quiet;
    videvi_config& cfg = config();
    // Exactly the bytes given: the reader must not look past them.
    const std::vector<char> text(data, data + size);
    cfg.parseConfigText(text.data(), static_cast<int>(text.size()));
    static std::vector<char> out(cfgContext::bigBuffSize);
    cfg.registry().getFile(cfg.primaryFileIndex())->formatValues(3, out.data(), static_cast<int>(out.size()));
    cfg.changedItems().clear();
    checkCrlfTwin(text);
    return 0;
}
