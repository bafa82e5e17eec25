// The simulated card platform's configuration file, as a person may write it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "hardware/sim/simCardConfigFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> errors;
    const simPlatformConfig config = parseSimPlatformConfig(text, "/run/dir", errors);
    if (config.cards < 0 || config.cards > 2) __builtin_trap();
    return 0;
}
