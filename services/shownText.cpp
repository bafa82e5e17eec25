// Outside text made safe to print on one line.
#include "services/shownText.h"

std::string shownText(const char* text) {
    std::string shown(text ? text : "");
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < ' ' || c == '\x7f') c = '?';
    return shown;
}
