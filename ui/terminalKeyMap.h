// The keys of a character terminal (as ncurses decodes them) turned into the editor's key
// codes. Backspace and Delete act as escape: the terminal form has no held-cancel keys.
#pragma once

#include <cstdint>

struct terminalKey {
    int terminalCode;
    int32_t editorKey;
};

// Line feed and carriage return, escape, backspace, delete, the arrows and insert.
inline constexpr terminalKey terminalKeyMap[] = {
    {10, 4105},  {13, 4105},  {27, 4108},  {263, 4108}, {330, 4108},
    {258, 4099}, {259, 4097}, {260, 4101}, {261, 4103}, {331, 4111},
};

// Any key not in the map passes as its own code (typed characters among them).
constexpr int32_t mapTerminalKey(int code) {
    for (const terminalKey& key : terminalKeyMap)
        if (key.terminalCode == code) return key.editorKey;
    return code;
}
