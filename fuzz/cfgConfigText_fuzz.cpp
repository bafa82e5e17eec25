// Configuration texts from outside (text files, flash record bodies, configuration text
// messages) applied to the exporter's whole configuration, then written out again.
#include <cstddef>
#include <cstdint>
#include <vector>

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    videvi_config& cfg = config();
    // Exactly the bytes given: the reader must not look past them.
    const std::vector<char> text(data, data + size);
    cfg.parseConfigText(text.data(), static_cast<int>(text.size()));
    static std::vector<char> out(cfgContext::bigBuffSize);
    cfg.registry().getFile(cfg.primaryFileIndex())->formatValues(3, out.data(), static_cast<int>(out.size()));
    cfg.changedItems().clear();
    return 0;
}
