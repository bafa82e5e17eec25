// A text as the menu's lines hold it: whole characters, each taking the cells the device
// that the form published shows it in, so that no window or line ever splits one.
#pragma once

#include <string>
#include <vector>

namespace textCells {
// The text's characters: a well-formed UTF-8 sequence is one, any other byte one of its own.
// Where the device counts cells by the character, a character of no width (a combining
// mark) goes with the one before it.
std::vector<std::string> characters(const std::string& text);
// The cells one character takes on the published device: on the panel one a byte; on a
// terminal its width (1 or 2), and 1 for what it draws in another's place (shown).
int cellsOf(const std::string& character);
// The cells the text takes on the published device.
int cellCount(const std::string& text);
// What the device draws for the character: itself, or on a terminal the replacement
// character for one it cannot print (a control, a stray byte) and a blank under a mark that
// has no character before it to go with.
std::string shown(const std::string& character);
}  // namespace textCells
