// Lines on the simulated card platform's control socket, run against a card whose time
// follows the clock (so no line can make it compute hours of audio).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "hardware/sim/simCardControl.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static simCard card;
    static const std::vector<simCard*> cards = {&card};
    const std::string line(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string> reply = runControlCommand(line, cards, false);
    // Only the listing commands may answer with nothing.
    const bool listing = line.find("errors") != std::string::npos || line.find("output") != std::string::npos ||
                         line.find("dsp-writes") != std::string::npos;
    if (reply.empty() && !listing) {
        __builtin_trap();
    }
    return 0;
}
