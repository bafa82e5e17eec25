// The core's audio sizes among the exporter's items: the samples a transfer, which size the
// card's audio blocks at the start, and the samples a strobe, which the core's INIT checks.
// A value the start cannot use would leave the exporter without audio or without a core.
#pragma once

#include <cstdint>
#include <string>

namespace coreAudioSizes {

constexpr int32_t transferItem = 78;      // AudSmplPrXfr
constexpr int32_t strobeItem = 80;        // AudSmplPrStrb
constexpr int32_t samplesPerStrobe = 2048;  // the one strobe the core runs

// The items' rules: a block size the card's audio has a transfer code for, and the core's
// strobe; else the item's whole form ("2048, the samples a strobe the core runs").
std::string transferRefusal(const char* text);
std::string strobeRefusal(const char* text);

}  // namespace coreAudioSizes
