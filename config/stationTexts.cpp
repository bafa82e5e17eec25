// What the station information carries of a station text; see the header.
#include "config/stationTexts.h"

#include <string_view>

#include "services/utf8Text.h"

namespace stationTexts {

std::string refusal(const char* text, size_t longest, air carried) {
    const std::string_view bytes(text ? text : "");
    const char32_t highest = carried == air::latin1 ? 0xFF : 0x7F;
    for (size_t at = 0; at < bytes.size();) {
        const size_t length = utf8CharacterLength(bytes, at);
        if (length == 0) return {};  // the type's check says what a text of bytes takes
        const char32_t character = utf8Character(bytes, at);
        if (character > highest) {
            const std::string form = carried == air::latin1
                ? "at most " + std::to_string(longest) +
                      " bytes of UTF-8 in characters of ISO-8859-1 without controls, as the station information "
                      "carries them"
                : "at most " + std::to_string(longest) +
                      " characters of ASCII without controls, as the long name goes on air in 7 bits";
            return form + ", not " + codePointName(character);
        }
        at += length;
    }
    return {};
}

}  // namespace stationTexts
