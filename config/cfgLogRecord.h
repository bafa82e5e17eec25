// The log-text record by which a client hands a log text to its master: level (int32)
// at 0, time stamp seconds at 4 and microseconds at 8, text length L at 12, 4 unused
// bytes at 16, the L text bytes at 20 and a zero byte that L does not count. Host byte
// order: both ends run on one machine.
#pragma once

#include <cstdint>
#include <deque>
#include <string_view>
#include <vector>

#include "config/cfgPieceWriter.h"
#include "services/timeStamp.h"

namespace cfgLogRecord {
constexpr int levelOffset = 0;
constexpr int secondsOffset = 4;
constexpr int microsecondsOffset = 8;
constexpr int lengthOffset = 12;
constexpr int textOffset = 20;
// A longer text is cut so that the record fits one message.
constexpr int maxText = cfgMaxPayload - textOffset;
}  // namespace cfgLogRecord

// One log-text message ready to send: 16 bytes of header room, the record, its zero byte
// and the spare bytes. length is the total length, 16 + 20 + L.
struct cfgLogMessage {
    std::vector<uint8_t> bytes;
    int32_t length;
};
// stamp null: now.
cfgLogMessage makeLogMessage(int level, const char* text, const timeStamp* stamp);

// The log texts a client made before its link was open, oldest first; one list per
// process. The link sends them ahead of the next text.
std::deque<cfgLogMessage>& pendingLogTexts();

// A received record, checked against the bytes that arrived.
struct cfgLogEntry {
    enum class check {
        whole,      // the text as specified
        shortened,  // the text length named more bytes than arrived: cut to them
        malformed,  // no whole record header, or a negative text length: nothing to log
    };
    check state;
    int32_t level;      // limited to the log's levels 0 to 7
    int32_t specified;  // the record's text length (0 when the header is cut short)
    int32_t available;  // payload bytes behind the record header (negative when short)
    std::string_view text;  // into the payload, up to its length or a zero byte
};
cfgLogEntry readLogRecord(const uint8_t* payload, int32_t length);
