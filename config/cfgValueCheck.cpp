// The value check: numbers against the limits and the lookup values, texts against the
// length and the valid characters, addresses and dates field by field, and the rule an
// item has of its own.
#include "config/cfgValueCheck.h"

#include <strings.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "config/cfgText.h"
#include "config/cfgTypes.h"
#include "config/cfgValueText.h"
#include "config/data_itm_Base.h"
#include "services/numberText.h"
#include "services/utf8Text.h"

namespace {

// What a line reads as blanks: a value's edges of them are none of it.
constexpr const char* blanks = " \t";

std::string wholeRange(const data_itm_Base& item) {
    return "a whole number from " + std::to_string(limitToInt32(item.itmMinLimit())) + " to " +
           std::to_string(limitToInt32(item.itmMaxLimit()));
}

// An item with a lookup holds only the values its list names (the menu's choices).
std::string wholeRefusal(const data_itm_Base& item, const char* text) {
    std::vector<cfgLookupEntry> choices;
    item.itmChoiceList(choices);
    const int32_t lowest = limitToInt32(item.itmMinLimit());
    const int32_t highest = limitToInt32(item.itmMaxLimit());
    std::string named;
    for (const cfgLookupEntry& choice : choices) {
        named += (named.empty() ? "one of " : ", ") + std::to_string(choice.value) + " (" + choice.text + ")";
    }
    int64_t value = 0;
    const bool number = wholeNumberText(text, &value);
    bool inRange = number && value >= lowest && value <= highest;
    if (inRange && !named.empty()) {
        inRange = false;
        for (const cfgLookupEntry& choice : choices) inRange = inRange || choice.value == value;
    }
    if (inRange) return {};
    return named.empty() ? wholeRange(item) : named;
}

std::string decimalRefusal(const data_itm_Base& item, const char* text) {
    double value = 0;
    if (decimalNumberText(text, &value) && value >= static_cast<double>(item.itmMinLimit()) &&
        value <= static_cast<double>(item.itmMaxLimit()))
        return {};
    return "a number from " + formatText("%g", static_cast<double>(item.itmMinLimit())) + " to " +
           formatText("%g", static_cast<double>(item.itmMaxLimit()));
}

bool restrictedText(const data_itm_Base& item) {
    const char* valid = item.itmValidChars();
    return valid && *valid != '\0';
}

struct textLengths {
    size_t shortest;
    size_t longest;
};

// An item that names its characters holds at least one of them.
textLengths lengthsOf(const data_itm_Base& item) {
    return {static_cast<size_t>(std::max(limitToInt32(item.itmMinLimit()), restrictedText(item) ? 1 : 0)),
            static_cast<size_t>(std::max(limitToInt32(item.itmMaxLimit()), 0))};
}

// What a text item takes, as a phrase.
std::string textTaken(const data_itm_Base& item) {
    const auto [shortest, longest] = lengthsOf(item);
    std::string phrase = shortest == longest ? std::to_string(longest)
                         : shortest == 0     ? "at most " + std::to_string(longest)
                                             : std::to_string(shortest) + " to " + std::to_string(longest);
    // A named set holds single-byte characters; any other text is counted in bytes, of
    // which a character may take several.
    phrase += restrictedText(item) ? " characters of \"" + std::string(item.itmValidChars()) + "\", not all blank"
                                   : " bytes of UTF-8 on one line without tabs or other controls";
    return phrase;
}

// An item that names its characters holds a text of them, not all blank (a call sign of
// blanks names no station); any other holds one line of UTF-8, as the text files keep it,
// without control characters (C0, DEL and C1): a line reads a tab as blanks, and no
// display shows the others as what they are. A control that refuses a text is named.
std::string textRefusal(const data_itm_Base& item, const char* text) {
    const auto [shortest, longest] = lengthsOf(item);
    const size_t length = std::strlen(text);
    bool fits = length >= shortest && length <= longest;
    if (restrictedText(item)) fits = fits && item.holdsValidChars(text) && std::strspn(text, " ") < length;
    char32_t control = 0;
    const bool holdsControl = validUtf8(text) && firstControl(text, &control);
    fits = fits && validUtf8(text) && !holdsControl;
    if (fits) return {};
    return holdsControl ? textTaken(item) + ", not " + codePointName(control) : textTaken(item);
}

// An item whose values are no and yes: a bool item, or one whose choices are 0 No and
// 1 Yes, as "-v" prints them.
bool yesNoItem(const data_itm_Base& item) {
    if (item.itmDataType() == cfgType::boolItem) return true;
    std::vector<cfgLookupEntry> entries;
    item.itmLookupList(entries);
    return entries.size() == 2 && entries[0].value == 0 && entries[1].value == 1 &&
           strcasecmp(entries[0].text.c_str(), "no") == 0 && strcasecmp(entries[1].text.c_str(), "yes") == 0;
}

// What a yes/no item reads of a text: "yes" and "no" in any case, or a whole number of any
// length (an optional sign and decimal digits), 0 for no and any other for yes; empty when
// the text is neither.
std::string yesNoNumber(const std::string& text) {
    if (strcasecmp(text.c_str(), "yes") == 0) return "1";
    if (strcasecmp(text.c_str(), "no") == 0) return "0";
    const size_t digitsAt = !text.empty() && (text[0] == '+' || text[0] == '-') ? 1 : 0;
    const std::string digits = text.substr(digitsAt);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return {};
    return digits.find_first_not_of('0') != std::string::npos ? "1" : "0";
}

// An address is read field by field, whole, as its item reads it.
std::string addressRefusal(const data_itm_Base& item, const char* text) {
    if (item.itmDataType() == cfgType::ipItem) {
        ip_addr_s ip{};
        return parseIpText(text, &ip) ? "" : "four numbers 0 to 255 as 10.10.10.100";
    }
    mac_addr_s mac{};
    return parseMacText(text, &mac) ? "" : "six hex bytes as 00:1B:2C:3D:4E:5F";
}

std::string typeRefusal(const data_itm_Base& item, const char* text) {
    // A yes/no item's text has become its number where it names one.
    if (yesNoItem(item) && std::strcmp(text, "0") != 0 && std::strcmp(text, "1") != 0)
        return "yes, no or a whole number (0 no, any other yes)";
    switch (item.itmDataType()) {
        case cfgType::intItem:
        case cfgType::boolItem:
            return wholeRefusal(item, text);
        case cfgType::floatItem:
            return decimalRefusal(item, text);
        case cfgType::stringItem:
            return textRefusal(item, text);
        case cfgType::ipItem:
        case cfgType::macItem:
            return addressRefusal(item, text);
        // A date is read field by field too, whole.
        case cfgType::dateTimeItem: {
            qmtime_s time{};
            return parseDateTimeText(text, &time) ? "" : "a date and time as 2024-03-08 14:05:00";
        }
        default:
            return {};
    }
}

}  // namespace

std::string cfgValueAsRead(const data_itm_Base& item, const char* text) {
    std::string value = text ? text : "";
    if (item.itmDataType() == cfgType::stringItem) return value;
    const size_t first = value.find_first_not_of(blanks);
    if (first == std::string::npos) return {};
    value = value.substr(first, value.find_last_not_of(blanks) + 1 - first);
    if (!yesNoItem(item)) return value;
    const std::string number = yesNoNumber(value);
    return number.empty() ? value : number;
}

std::string cfgValueRefusal(const data_itm_Base& item, const char* text) {
    const std::string value = cfgValueAsRead(item, text);
    // An item's own rule says its whole form where it refuses; the rest is its type's.
    if (const cfgValueRule rule = item.itmValueRule()) {
        std::string refusal = rule(value.c_str());
        if (!refusal.empty()) return refusal;
    }
    return typeRefusal(item, value.c_str());
}
