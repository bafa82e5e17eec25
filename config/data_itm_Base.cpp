// The item base: identity, limits, lookup texts, the change notification and the line
// format shared by every value type.
#include "config/data_itm_Base.h"

#include <algorithm>
#include <cstring>

#include "config/cfgExports.h"
#include "config/cfgFile.h"
#include "config/cfgSubscriptions.h"
#include "config/cfgText.h"

namespace {

// Keeps a missing text apart from an empty one: null stays null when the item is asked for it
// later, and an empty text stays an empty text.
std::optional<std::string> optionalText(const char* text) {
    return text ? std::optional<std::string>(text) : std::nullopt;
}

// The texts are used as formats, including the last one: it has no conversion in it, so an item
// with an unknown code prints the error words themselves.
const char* defaultFormat(int32_t code) {
    switch (code) {
        case 0:
        case cfgType::intItem:
        case cfgType::boolItem:
            return "%d";
        case cfgType::floatItem:
            return "%f";
        case cfgType::ipItem:
            return "%d.%d.%d.%d";
        case cfgType::macItem:
            return "%02X:%02X:%02X:%02X:%02X:%02X";
        case cfgType::dayTimeItem:
            return "%04i:%03i:%02i:%02i:%02i";
        case cfgType::dateTimeItem:
            return "%04i-%02i-%02i %02i:%02i:%02i";
        case cfgType::stringItem:
            return "%s";
        default:
            return "ERROR IN DATA TYPE";
    }
}

}  // namespace

data_itm_Base::data_itm_Base(const itemIdentity& who, int32_t code, float minimum, float maximum)
    : minLimit(minimum),
      maxLimit(maximum),
      help(optionalText(who.help)),
      units(optionalText(who.units)),
      accessLevel(who.accessLevel),
      id(who.id),
      name(who.name ? who.name : ""),
      longName(optionalText(who.longName)),
      owner(who.owner) {
    setType(code, who.format);
}

// Code and format are replaced together. A null format brings in the default of the new code, even
// if the item had a format of its own before.
void data_itm_Base::setType(int32_t code, const char* givenFormat) {
    dataType = code;
    format = givenFormat ? givenFormat : defaultFormat(code);
}

// The table ends at the first row whose text is null or empty, and null rows just clear the old
// entries. Of two rows with the same value the later one stays.
int data_itm_Base::setLookup(const cfgLookupRow* rows) {
    lookup.clear();
    for (const cfgLookupRow* row = rows; row && row->text && row->text[0]; ++row) {
        lookup[row->value] = row->text;
    }
    // Counts distinct values, not rows: two rows that both have the value 0 make one entry and
    // answer 1. The data type must be set before the table, since it decides what is valid.
    const bool valid = (dataType == cfgType::intItem && lookup.size() >= 2) ||
                       (dataType == cfgType::boolItem && lookup.size() == 2);
    return valid ? 0 : 1;
}

// Each pointer may still be null before bindToConfig. The item's own flag and count move in any
// case, and without export sets the work ends there.
void data_itm_Base::markChanged(int32_t originator) {
    if (cfgChangedIds) cfgChangedIds->insert(id);
    if (cfgDataChanged) *cfgDataChanged = true;
    if (owner) owner->markFileChanged();
    changed = true;
    ++changeCount;
    if (!cfgExportSets) return;
    for (const int32_t client : itmSubscribers()) {
        if (client != originator) cfgExportSets->add(client, id);
    }
}

// With the valid characters "0123456789", the text "1a2" becomes "102". The length never changes,
// and without valid characters the text stays as it is.
void data_itm_Base::filterValidChars(std::string& text) const {
    if (!validChars || validChars->empty()) return;
    for (char& c : text) {
        if (validChars->find(c) == std::string::npos) c = (*validChars)[0];
    }
}

bool data_itm_Base::holdsValidChars(const char* text) const {
    if (!validChars || validChars->empty()) return true;
    // strspn counts the leading characters that belong to the set; it reaches the full length only
    // if none falls outside. An empty text passes. The text must not be null.
    return std::strspn(text, validChars->c_str()) == std::strlen(text);
}

int data_itm_Base::itmLookupList(std::vector<cfgLookupEntry>& list) const {
    list.clear();
    int current = -1;
    const int32_t value = rawValue();
    for (const auto& [entryValue, text] : lookup) {
        // The size before the entry is appended is the index it is about to get.
        if (entryValue == value) current = static_cast<int>(list.size());
        list.push_back({entryValue, static_cast<int32_t>(text.size()), text});
    }
    return current;
}

int data_itm_Base::itmChoiceList(std::vector<cfgLookupEntry>& list) const {
    itmLookupList(list);
    const int32_t lowest = limitToInt32(minLimit);
    const int32_t highest = limitToInt32(maxLimit);
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](const cfgLookupEntry& entry) { return entry.value < lowest || entry.value > highest; }),
               list.end());
    // The index from itmLookupList no longer fits once entries are removed, so the value is looked
    // up again. With entries 0, 1 and 2, limits 1 and 2 and the value 2, the index goes from 2 to
    // 1. A current value outside the limits gives -1.
    const int32_t value = rawValue();
    const auto current = std::find_if(list.begin(), list.end(), [&](const cfgLookupEntry& entry) { return entry.value == value; });
    return current == list.end() ? -1 : static_cast<int>(current - list.begin());
}

// The pointers are kept and not owned, so what they point to must outlive the item's use of them.
void data_itm_Base::bindToConfig(ErrTrcLog* log, std::set<int32_t>* changedIds,
                                 bool* dataChanged, cfgExports* exports,
                                 const cfgSubscriptions* itemSubscriptions) {
    errLog = log;
    cfgChangedIds = changedIds;
    cfgDataChanged = dataChanged;
    cfgExportSets = exports;
    subscriptions = itemSubscriptions;
}

const std::set<int32_t>& data_itm_Base::itmSubscribers() const {
    // A reference has to be returned even before the item is bound; the static set gives it
    // something that lasts.
    static const std::set<int32_t> none;
    return subscriptions ? subscriptions->subscribersOf(id) : none;
}

void data_itm_Base::setValidChars(const char* chars) { validChars = optionalText(chars); }

// The pointer returned for an entry points into the table and holds only until setLookup is called
// again.
const char* data_itm_Base::lookupFor(int32_t value) const {
    const auto entry = lookup.find(value);
    return entry == lookup.end() ? "Invalid Lookup" : entry->second.c_str();
}

int data_itm_Base::writeLine(char* buffer, int size, const char* nameFormat, int commentColumn,
                             const char* valueText, bool lineEnd) const {
    if (!buffer || size <= 0) return 0;
    int used = 0;
    buffer[0] = '\0';
    if (nameFormat) appendFormat(buffer, size, &used, nameFormat, name.c_str());
    appendFormat(buffer, size, &used, "%s", valueText);
    if (commentColumn > 0) {
        // The column is counted from the start of the buffer, name included: with 30 characters
        // written and column 40, ten blanks follow. A line already past the column gets none, and
        // the comment comes right after the value.
        for (int column = used; column < commentColumn; ++column) appendFormat(buffer, size, &used, " ");
        appendFormat(buffer, size, &used, " # %s", longName ? longName->c_str() : "");
    }
    if (lineEnd) appendFormat(buffer, size, &used, "\n");
    return used;
}
