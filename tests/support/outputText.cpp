// Plain readings of what a program printed.
#include "outputText.h"

#include <cctype>
#include <cstdlib>

// Searches printed text with plain string calls; the label is matched with its colon, and the last
// match wins, so a reprinted screen gives its newest number.
int labelledNumber(const std::string& text, const std::string& label) {
    const size_t at = text.rfind(label + ":");
    return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + label.size() + 1);
}

size_t occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    // The part must not be empty, as the search advances by its length: "aa" is found twice in
    // "aaaa".
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

std::string lowerCase(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}
