// The value check: numbers against the limits and the lookup values, texts against the
// length and the valid characters, addresses and dates field by field, and the rule an
// item has of its own.
#include "config/cfgValueCheck.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "config/cfgText.h"
#include "config/cfgTypes.h"
#include "config/cfgValueText.h"
#include "config/data_itm_Base.h"
#include "services/numberText.h"

namespace {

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
                                   : " bytes on one line";
    return phrase;
}

// An item that names its characters holds a text of them, not all blank (a call sign of
// blanks names no station); any other holds one line, as the text files keep it.
std::string textRefusal(const data_itm_Base& item, const char* text) {
    const auto [shortest, longest] = lengthsOf(item);
    const size_t length = std::strlen(text);
    bool fits = length >= shortest && length <= longest;
    if (restrictedText(item)) fits = fits && item.holdsValidChars(text) && std::strspn(text, " ") < length;
    fits = fits && std::strpbrk(text, "\r\n") == nullptr;
    return fits ? std::string() : textTaken(item);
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
    const size_t first = value.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return value.substr(first, value.find_last_not_of(' ') + 1 - first);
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
