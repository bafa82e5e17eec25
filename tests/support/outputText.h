// Plain readings of what a program printed.
#pragma once

#include <cstddef>
#include <string>

// The number after the last "label:" in the text ("PSD Senders Refused: 3"); -1 when the
// text shows no such label.
int labelledNumber(const std::string& text, const std::string& label);
// How often the part stands in the text, no two overlapping.
size_t occurrences(const std::string& text, const std::string& part);
// The text with its ASCII letters in lower case.
std::string lowerCase(std::string text);
