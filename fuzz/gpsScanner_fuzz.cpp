// Receiver bytes of any kind (frames, text sentences, garbage) in pieces of any size, kept
// and compacted as the time keeper's receive buffer keeps them: the scanner never keeps
// more than a frame's beginning, counts no more frames than fit, and after any input
// still finds the next good frame.
#include <cstdint>
#include <cstring>
#include <vector>

#include "timeKeeper/gpsReceiver.h"

namespace {

void check(bool condition) {
    if (!condition) __builtin_trap();
}

constexpr int longestKeptStart = 188 + gpsReceiver::frameOverhead - 1;
// A one-byte payload (message 7) framed: the smallest good frame.
constexpr uint8_t goodFrame[] = {0xA0, 0xA2, 0x00, 0x01, 0x07, 0x00, 0x07, 0xB0, 0xB3};

// Parses what is pending and keeps the unconsumed rest at the front.
int scan(gpsReceiver& gps, std::vector<uint8_t>& pending) {
    const int length = static_cast<int>(pending.size());
    const gpsParseResult result = gps.parseGpsBytes(pending.data(), length);
    check(result.keepOffset >= 0 && result.keepOffset <= length);
    check(length - result.keepOffset <= longestKeptStart);
    check(result.messages >= 0 && result.messages <= length / 9);
    pending.erase(pending.begin(), pending.begin() + result.keepOffset);
    return result.messages;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static traceLevel quiet{0};
    gpsReceiver gps;
    gps.resetGps(&quiet, 0);
    std::vector<uint8_t> pending;
    // The first byte of each piece gives its length.
    size_t at = 0;
    while (at < size) {
        const size_t piece = std::min<size_t>(data[at] + 1u, size - at - 1);
        pending.insert(pending.end(), data + at + 1, data + at + 1 + piece);
        scan(gps, pending);
        at += piece + 1;
    }
    pending.insert(pending.end(), 200, 0);
    pending.insert(pending.end(), std::begin(goodFrame), std::end(goodFrame));
    check(scan(gps, pending) >= 1);
    check(pending.empty());
    return 0;
}
