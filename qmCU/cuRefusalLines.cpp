// The control unit's refusal lines.
#include "qmCU/cuRefusalLines.h"

#include "services/shownText.h"

std::string itemNotFoundLine(const char* name) { return "ERROR: Item " + shownText(name) + " not found.\n"; }

std::string valueRefusedLine(const char* name, const std::string& takes, const char* value) {
    return "ERROR: " + shownText(name) + " takes " + takes + "; \"" + shownText(value) + "\" not stored.\n";
}
