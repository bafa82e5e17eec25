// The station's texts as the station information carries them on air: the universal name,
// the slogan and the station message in ISO-8859-1, the long name in 7 bits (ASCII). A
// character the air cannot carry is refused by the items' own rules, never sent as another.
#pragma once

#include <cstddef>
#include <string>

namespace stationTexts {

enum class air {
    latin1,  // the universal name, slogan and station message
    ascii,   // the long name
};

// Empty when every character of the text goes on air as typed; else the item's whole form,
// with the longest text in bytes of UTF-8 and the first character the air cannot carry
// ("at most 190 bytes of UTF-8 in characters of ISO-8859-1 ..., not U+03A9").
std::string refusal(const char* text, size_t longest, air carried);

// The items' rules, one for each item's length and air.
template <size_t longest, air carried>
std::string rule(const char* text) {
    return refusal(text, longest, carried);
}

}  // namespace stationTexts
