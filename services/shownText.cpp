// Outside text made safe to print on one line.
#include "services/shownText.h"

#include <cstdio>
#include <string_view>

#include "services/utf8Text.h"

namespace {

// Steps through the text by the length utf8CharacterLength reports: printable characters are
// copied as they stand, and the rest goes through appendEscaped byte by byte.
void appendEscaped(std::string& shown, std::string_view bytes) {
    for (const char byte : bytes) {
        char escape[8];
        // Without the cast through unsigned char, a negative char would widen to eight hex digits
        // and outgrow the buffer; 0xE9 must give \xE9.
        std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned>(static_cast<unsigned char>(byte)));
        shown += escape;
    }
}

}  // namespace

std::string shownText(const char* text) {
    const std::string_view bytes(text ? text : "");
    std::string shown;
    for (size_t at = 0; at < bytes.size();) {
        const size_t length = utf8CharacterLength(bytes, at);
        if (length == 0) {
            appendEscaped(shown, bytes.substr(at, 1));
            // Only one byte is passed over, since the next may start a well-formed character.
            ++at;
            continue;
        }
        if (controlCharacter(utf8Character(bytes, at))) {
            appendEscaped(shown, bytes.substr(at, length));
        } else {
            shown.append(bytes.substr(at, length));
        }
        at += length;
    }
    return shown;
}
