// Building the host-control answers for importers.
#include "links/importerHostBlocks.h"

#include <cstdio>
#include <cstring>

#include "osAbstraction/byteOrder.h"

namespace {

// Lays out the byte blocks for host-control replies, with words, flags and zero-padded text at set
// offsets. The status and local-time blocks start from an initial form that live values are then
// written over. The controller and version replies are built by the first call and handed out by
// reference from then on.
constexpr size_t textFieldBytes = 55;
constexpr size_t versionFieldBytes = 32;
constexpr size_t versionEntries = 32;
constexpr const char* zoneText = "(none)";
constexpr size_t zoneFieldBytes = 20;

// The operating modes an importer may ask the controller for, in its order.
constexpr const char* controllerModes[] = {"FM HYBRID (MP1-MP11)", "FM ALL DIGITAL (MP5)", "FM ALL DIGITAL (MP6)",
                                           "AM HYBRID", "AM ALL DIGITAL"};

// A zero-filled text field; the text is cut to leave its terminating zero.
void putText(uint8_t* field, size_t fieldBytes, const char* text) {
    memset(field, 0, fieldBytes);
    // fieldBytes must be at least 1, as the unsigned subtraction would wrap at 0.
    memcpy(field, text, strnlen(text, fieldBytes - 1));
}

}  // namespace

hostStatusBlock initialHostStatus() {
    hostStatusBlock b{};
    storeLe32(&b[0], 1);
    b[7] = 1;
    storeLe32(&b[9], 1);
    b[15] = 1;
    storeLe32(&b[16], 5);
    return b;
}

hostStatusBlock hostStatusFrom(const hostStatusInputs& inputs) {
    hostStatusBlock b = initialHostStatus();
    b[4] = 1;
    // Bytes 5 and 6 read 1/0 for OK, 1/1 for Warning and 0/1 for ERROR, unknown or another value.
    switch (inputs.statusGroupLevel) {
    case 0: b[5] = 1; b[6] = 0; break;
    case 1: b[5] = 1; b[6] = 1; break;
    default: b[5] = 0; b[6] = 1; break;
    }
    b[7] = inputs.bypassActive ? 1 : 0;
    // Reads the byte just written, so the order matters: byte 8 is 1 only when the bypass is
    // active and the routing flag is set.
    b[8] = inputs.routeAnalogToDigital ? b[7] : 0;
    b[13] = 1;
    return b;
}

localTimeBlock initialLocalTime() {
    localTimeBlock b{};
    storeLe32(&b[24], 1);
    putText(&b[29], zoneFieldBytes, zoneText);
    return b;
}

localTimeBlock localTimeFrom(const tm& local) {
    localTimeBlock b = initialLocalTime();
    b[0] = static_cast<uint8_t>(local.tm_sec);
    b[1] = static_cast<uint8_t>(local.tm_min);
    b[2] = static_cast<uint8_t>(local.tm_hour);
    b[3] = static_cast<uint8_t>(local.tm_mday);
    b[4] = static_cast<uint8_t>(local.tm_mon);
    // The calendar fields go out as struct tm holds them: years count from 1900 and months from 0,
    // so March 2024 is sent as 124 and 2.
    storeLe16(&b[6], static_cast<uint16_t>(local.tm_year));
    storeLe16(&b[8], static_cast<uint16_t>(local.tm_wday));
    storeLe16(&b[10], static_cast<uint16_t>(local.tm_yday));
    // A negative tm_isdst means that daylight saving is unknown, and it is sent as 0.
    b[28] = static_cast<uint8_t>(local.tm_isdst > 0 ? 1 : 0);
    return b;
}

const std::array<uint8_t, controllerStatusReplyBytes>& controllerStatusReply() {
    static const std::array<uint8_t, controllerStatusReplyBytes> reply = [] {
        std::array<uint8_t, controllerStatusReplyBytes> r{};
        storeLe32(&r[0], 1);
        storeLe32(&r[4], 1);
        // The controller's own name was never set; importers have always read "(null)".
        putText(&r[8], textFieldBytes, "(null)");
        // The name field ends at 8 + 55 = 63 and two zero bytes follow it. The modes keep the same
        // 57-byte step, starting at 65, 122, 179, 236 and 293.
        size_t at = 65;
        for (const char* mode : controllerModes) {
            putText(&r[at], textFieldBytes, mode);
            at += textFieldBytes + 2;
        }
        storeLe32(&r[5768], 3);
        return r;
    }();
    return reply;
}

const std::array<uint8_t, versionReplyBytes>& versionReply() {
    static const std::array<uint8_t, versionReplyBytes> reply = [] {
        std::array<uint8_t, versionReplyBytes> r{};
        storeLe32(&r[0], 1);
        struct entry {
            const char* name;
            const char* version;
        };
        char wobr[versionFieldBytes];
        char marovane[versionFieldBytes];
        snprintf(wobr, sizeof wobr, "%u.%u.%u.%u", 4u, 4u, 7u, 0u);
        snprintf(marovane, sizeof marovane, "%u.%u.%u.%u", 1u, 8u, 0u, 3u);
        const entry entries[] = {{"WOBR", wobr}, {"Audio Card", "KTVR40"}, {"Marovane", marovane}};
        size_t k = 0;
        for (const entry& e : entries) {
            putText(&r[4 + versionFieldBytes * k], versionFieldBytes, e.name);
            // Names and versions are two tables of 32 fields, not pairs. The versions start at 4 +
            // 32 * 32 = 1028, so the second name is at 36 and its version at 1060.
            putText(&r[4 + versionFieldBytes * (versionEntries + k)], versionFieldBytes, e.version);
            ++k;
        }
        return r;
    }();
    return reply;
}
