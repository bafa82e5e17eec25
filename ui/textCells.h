// A text as the menu's lines hold it: whole characters, each taking the cells the device
// that the form published shows it in, so that no window or line ever splits one.
#pragma once

#include <string>
#include <vector>

namespace textCells {
// The text's characters: a well-formed UTF-8 sequence is one, any other byte one of its own.
std::vector<std::string> characters(const std::string& text);
// The cells one character takes on the published device.
int cellsOf(const std::string& character);
// The cells the text takes on the published device.
int cellCount(const std::string& text);
}  // namespace textCells
