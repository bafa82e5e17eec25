// The control unit's refusal lines.
#include "qmCU/cuRefusalLines.h"

#include "services/shownText.h"

namespace {

// Why the control unit holds none of the exporter's values.
std::string unreachedText(const std::string& refusal) {
    // An empty refusal means no answer came; notStoredLine's default argument leads here, which is
    // how setItem reports a change that was not sent.
    if (refusal.empty()) return "the exporter's configuration does not answer";
    return "the exporter's configuration refused this control unit: " + refusal;
}

}  // namespace

std::string itemNotFoundLine(const char* name) { return "ERROR: Item " + shownText(name) + " not found.\n"; }

std::string valueRefusedLine(const char* name, const std::string& takes, const char* value) {
    return "ERROR: " + shownText(name) + " takes " + takes + "; \"" + shownText(value) + "\" not stored.\n";
}

std::string notStoredLine(const char* name, const char* value, const std::string& refusal) {
    // The name goes in as it stands because viewOrSetItem gets here only after findName matched
    // it; the value is still whatever was typed, so it passes through shownText.
    return "ERROR: " + unreachedText(refusal) + "; " + std::string(name) + " \"" + shownText(value) + "\" not stored.\n";
}

std::string notReadLine(const char* name, const std::string& refusal) {
    return "ERROR: " + unreachedText(refusal) + "; " + std::string(name) + " not read.\n";
}

// For a change that was sent but left unanswered or waiting: the item may hold the old or the new
// value.
std::string notConfirmedLine(const char* name, const char* value) {
    return "ERROR: the exporter's configuration did not answer after the change; " + std::string(name) + " \"" +
           shownText(value) + "\" was sent but is not confirmed.\n";
}
