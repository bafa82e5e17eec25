// Log-text records between a client and its master.
#include "config/cfgLogRecord.h"

#include <algorithm>
#include <cstring>

#include "osAbstraction/byteOrder.h"

namespace {

// Builds log-text messages on the client side and decodes them on the master side, both through
// the offsets in cfgLogRecord. makeLogMessage leaves the header room zeroed for the sender to
// fill, and readLogRecord takes the payload behind that header. The decoded text is a view, so the
// payload must outlive the entry.
constexpr int32_t lowestLevel = 0;   // emergency
constexpr int32_t highestLevel = 7;  // debug

}  // namespace

using namespace cfgLogRecord;

cfgLogMessage makeLogMessage(int level, const char* text, const timeStamp* stamp) {
    // Declared outside the branch because stamp may point to it until the record is stored.
    timeStamp now{};
    if (!stamp) {
        getTimeStamp(&now);
        stamp = &now;
    }
    const int32_t textLength =
        text ? static_cast<int32_t>(strnlen(text, maxText)) : 0;
    cfgLogMessage message;
    // For "hello" this is 16 + 20 + 5 = 41; the buffer is larger by the spare bytes.
    message.length = cfgHeaderRoom + textOffset + textLength;
    // The zero byte behind the text lies in the spare bytes.
    message.bytes.assign(static_cast<size_t>(message.length) + cfgSpareBytes, 0);
    uint8_t* record = message.bytes.data() + cfgHeaderRoom;
    storeHost32(record + levelOffset, static_cast<uint32_t>(level));
    storeHost32(record + secondsOffset, static_cast<uint32_t>(stamp->sec));
    storeHost32(record + microsecondsOffset, static_cast<uint32_t>(stamp->usec));
    storeHost32(record + lengthOffset, static_cast<uint32_t>(textLength));
    if (textLength > 0) std::memcpy(record + textOffset, text, static_cast<size_t>(textLength));
    return message;
}

std::deque<cfgLogMessage>& pendingLogTexts() {
    static std::deque<cfgLogMessage> pending;
    return pending;
}

cfgLogEntry readLogRecord(const uint8_t* payload, int32_t length) {
    cfgLogEntry entry{cfgLogEntry::check::whole, 0, 0, length - textOffset, {}};
    if (!payload || length < textOffset) {
        // A payload of 18 bytes is too short for a record but still holds the length field, so
        // specified is reported with available at -2.
        if (payload && length >= lengthOffset + static_cast<int32_t>(sizeof(int32_t)))
            entry.specified = static_cast<int32_t>(loadHost32(payload + lengthOffset));
        entry.state = cfgLogEntry::check::malformed;
        return entry;
    }
    entry.level = std::clamp(static_cast<int32_t>(loadHost32(payload + levelOffset)), lowestLevel, highestLevel);
    entry.specified = static_cast<int32_t>(loadHost32(payload + lengthOffset));
    if (entry.specified < 0) {
        entry.state = cfgLogEntry::check::malformed;
        return entry;
    }
    int32_t textLength = entry.specified;
    // With 30 bytes arrived and a specified length of 15, available is 10 and the text is cut to
    // 10.
    if (entry.available < textLength) {
        entry.state = cfgLogEntry::check::shortened;
        textLength = entry.available;
    }
    const char* text = reinterpret_cast<const char*>(payload + textOffset);
    entry.text = std::string_view(text, strnlen(text, static_cast<size_t>(textLength)));
    return entry;
}
