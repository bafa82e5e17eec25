// Plain readings of what a program printed.
#include "outputText.h"

#include <cctype>
#include <cstdlib>

int labelledNumber(const std::string& text, const std::string& label) {
    const size_t at = text.rfind(label + ":");
    return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + label.size() + 1);
}

std::string lowerCase(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}
