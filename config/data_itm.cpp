// The typed items: per value type, how a value prints, scans, clamps and travels in a
// binary record.
#include "config/data_itm.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "config/cfgText.h"
#include "config/cfgTextParser.h"
#include "config/cfgValueText.h"
#include "services/errTrcLog.h"

namespace {

// ---- per value type: code, limits, reports --------------------------------------------

template <typename T> constexpr int32_t typeCode = 0;
// The constructor hands this code to the base, where it picks the default format. Unless setType
// replaces it, it is also the type byte of the item's binary records.
template <> constexpr int32_t typeCode<int32_t> = cfgType::intItem;
template <> constexpr int32_t typeCode<float> = cfgType::floatItem;
template <> constexpr int32_t typeCode<bool> = cfgType::boolItem;
template <> constexpr int32_t typeCode<ip_addr_s> = cfgType::ipItem;
template <> constexpr int32_t typeCode<mac_addr_s> = cfgType::macItem;
template <> constexpr int32_t typeCode<qmtime_s> = cfgType::dateTimeItem;
template <> constexpr int32_t typeCode<string_wrapper_s> = cfgType::stringItem;

template <typename T>
constexpr bool addressType = std::is_same_v<T, ip_addr_s> || std::is_same_v<T, mac_addr_s>;

template <typename T>
float baseLimit(float given) {
    if constexpr (addressType<T>) return 0.0f;
    if constexpr (std::is_same_v<T, qmtime_s>) return 19.0f;  // the length of its text
    return given;
}

// Bool and text items leave a record out silently when it does not fit.
template <typename T>
constexpr bool reportsNoRoom = !std::is_same_v<T, bool> && !std::is_same_v<T, string_wrapper_s>;

// For these types the limits stay with the base alone; the value is taken as given.
template <typename T>
T prepared(const T& value, float, float) {
    return value;
}
// The wrapper's two lengths come from the item's limits, not from the wrapper passed in: limits 0
// and 32 give {0, 32, text}. The text keeps its full length here; fromString and readValue do the
// cutting.
string_wrapper_s prepared(const string_wrapper_s& value, float minLimit, float maxLimit) {
    return {limitToInt32(minLimit), limitToInt32(maxLimit), value.text};
}

// A negative maximum counts as 0. The callers cast the result to size_t, where -1 would turn into
// a huge length and nothing would be cut.
int textLimit(float maxLimit) { return std::max(0, limitToInt32(maxLimit)); }

// ---- comparison ----------------------------------------------------------------------

template <typename T>
bool sameValue(const T& a, const T& b) {  // byte for byte
    // Comparing bytes is right only for types without padding, which the assertion enforces. Float
    // is let through by name: 0.0 and -0.0 then count as different values, and a NaN equals
    // another with the same bits.
    static_assert(std::has_unique_object_representations_v<T> || std::is_same_v<T, float>);
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}
// The two lengths are left out of the comparison, since neither a scan nor a received record
// alters them.
bool sameValue(const string_wrapper_s& a, const string_wrapper_s& b) { return a.text == b.text; }

// ---- text out --------------------------------------------------------------------------

std::string formatValue(int32_t value, const char* format) { return formatText(format, value); }
std::string formatValue(float value, const char* format) {
    return formatText(format, static_cast<double>(value));
}
std::string formatValue(bool value, const char* format) { return formatText(format, value ? 1 : 0); }
std::string formatValue(const ip_addr_s& v, const char* format) {
    return formatText(format, unsigned{v.addr[0]}, unsigned{v.addr[1]}, unsigned{v.addr[2]},
                      unsigned{v.addr[3]});
}
std::string formatValue(const mac_addr_s& v, const char* format) {
    return formatText(format, unsigned{v.addr[0]}, unsigned{v.addr[1]}, unsigned{v.addr[2]},
                      unsigned{v.addr[3]}, unsigned{v.addr[4]}, unsigned{v.addr[5]});
}
std::string formatValue(const qmtime_s& v, const char* format) {
    return formatText(format, v.year, v.month, v.day, v.hour, v.minute, v.second);
}
std::string formatValue(const string_wrapper_s& v, const char* format) {
    return formatText(format, v.text.c_str());
}

// ---- text in: scan into a copy, clamp; unmatched fields keep their values --------------

uint8_t lowByte(double scanned) { return static_cast<uint8_t>(limitToInt32(scanned)); }

// The number is scanned as a double, which holds every int32 exactly, and then compared with the
// limits as integers. With limits 0 and 65535, "70000" becomes 65535 and "-5" becomes 0. A text
// without a number returns early and leaves the value alone.
void scanInto(int32_t& value, const char* text, const char* format, float minLimit, float maxLimit) {
    double scanned = 0;
    if (scanFields(text, format, &scanned, 1) != 1) return;
    const int32_t lower = limitToInt32(minLimit);
    const int32_t upper = limitToInt32(maxLimit);
    value = limitToInt32(scanned);
    if (value < lower) {
        value = lower;
    } else if (value > upper) {
        value = upper;
    }
}

void scanInto(float& value, const char* text, const char* format, float minLimit, float maxLimit) {
    double scanned = 0;
    // A non-finite value would pass every limit: it does not scan.
    if (scanFields(text, format, &scanned, 1) != 1 || !std::isfinite(scanned) ||
        std::fabs(scanned) > FLT_MAX) {
        return;
    }
    // The check against FLT_MAX has to come before this cast, because converting a double outside
    // float's range is undefined.
    value = static_cast<float>(scanned);
    if (minLimit > value) {
        value = minLimit;
    } else if (value > maxLimit) {
        value = maxLimit;
    }
}

// The limits are reduced to 0 or 1 first, then the number is clamped between them. With limits 0
// and 1, "2" becomes 1 and so true; with both limits at 1, "0" also ends as true. An item whose
// two limits are 0 can only become false.
void scanInto(bool& value, const char* text, const char* format, float minLimit, float maxLimit) {
    double scanned = 0;
    if (scanFields(text, format, &scanned, 1) != 1) return;
    const uint8_t lower = minLimit != 0.0f ? 1 : 0;
    const uint8_t upper = maxLimit != 0.0f ? 1 : 0;
    uint8_t byte = lowByte(scanned);
    if (byte < lower) {
        byte = lower;
    } else if (byte > upper) {
        byte = upper;
    }
    value = byte != 0;
}

// An address is read whole, in the form it is written in: a field beyond a byte or a field
// too few or too many would make it another address.
void scanInto(ip_addr_s& value, const char* text, const char*, float, float) { parseIpText(text, &value); }
void scanInto(mac_addr_s& value, const char* text, const char*, float, float) { parseMacText(text, &value); }

void scanInto(qmtime_s& value, const char* text, const char* format, float, float) {
    double scanned[6];
    int32_t* const words[6] = {&value.year, &value.month, &value.day,
                               &value.hour, &value.minute, &value.second};
    // Only the fields that matched are written, in order from the year on. If the scan stops after
    // two, year and month change while day and time keep their old values; a count of 0 or less
    // writes nothing. The limits of 19 play no part here.
    const int fields = scanFields(text, format, scanned, 6);
    for (int i = 0; i < fields; ++i) *words[i] = limitToInt32(scanned[i]);
}

// ---- binary records: values in host byte order -----------------------------------------

template <typename T>
int valueSize(const T&) {
    if constexpr (std::is_same_v<T, bool>) return 4;  // an int32 0 or 1
    return static_cast<int>(sizeof(T));
}
// The length travels in 16 bits, so at most 65535 bytes of a text are counted. writeValue must cut
// at the same point, because binOut checks the room with this size before anything is written.
int valueSize(const string_wrapper_s& v) {
    return cfgBinRecord::textLengthSize + static_cast<int>(std::min<size_t>(v.text.size(), 0xFFFF));
}

template <typename T>
void writeValue(const T& v, uint8_t* out) {
    std::memcpy(out, &v, sizeof(T));
}
void writeValue(bool v, uint8_t* out) {
    const int32_t word = v ? 1 : 0;
    std::memcpy(out, &word, sizeof word);
}
// Written as six int32 words, 24 bytes, while valueSize answers with the size of the struct. The
// two must stay equal, or the record would be longer or shorter than what binOut returns.
void writeValue(const qmtime_s& v, uint8_t* out) {
    const int32_t words[6] = {v.year, v.month, v.day, v.hour, v.minute, v.second};
    std::memcpy(out, words, sizeof words);
}
void writeValue(const string_wrapper_s& v, uint8_t* out) {
    // The same cut as in valueSize: of a text of 70000 bytes, 65535 are sent, and the length says
    // so.
    const uint16_t length = static_cast<uint16_t>(std::min<size_t>(v.text.size(), 0xFFFF));
    std::memcpy(out, &length, sizeof length);
    std::memcpy(out + sizeof length, v.text.data(), length);
}

// Each returns the bytes consumed, or -1 when the value runs past the available bytes.
template <typename T>
int readValue(const uint8_t* in, int available, T& v, float) {
    if (available < static_cast<int>(sizeof(T))) return -1;
    // Copied rather than read through a cast pointer, since a value may start at any byte of the
    // buffer.
    std::memcpy(&v, in, sizeof(T));
    return static_cast<int>(sizeof(T));
}
int readValue(const uint8_t* in, int available, bool& v, float) {
    int32_t word = 0;
    if (available < static_cast<int>(sizeof word)) return -1;
    std::memcpy(&word, in, sizeof word);
    // Any word but 0 counts as true, so the stored bool is a proper one whatever the sender wrote.
    v = word != 0;
    return sizeof word;
}
int readValue(const uint8_t* in, int available, qmtime_s& v, float) {
    int32_t words[6];
    if (available < static_cast<int>(sizeof words)) return -1;
    std::memcpy(words, in, sizeof words);
    v = {words[0], words[1], words[2], words[3], words[4], words[5]};
    return sizeof words;
}
// The text ends at the first zero byte among its bytes and is cut to the item's maximum.
int readValue(const uint8_t* in, int available, string_wrapper_s& v, float maxLimit) {
    uint16_t length = 0;
    // Two checks are needed: the length field must be there before it can be read, and only then
    // is it known how many text bytes must follow.
    if (available < cfgBinRecord::textLengthSize) return -1;
    std::memcpy(&length, in, sizeof length);
    const int consumed = cfgBinRecord::textLengthSize + length;
    if (available < consumed) return -1;
    const char* text = reinterpret_cast<const char*>(in + cfgBinRecord::textLengthSize);
    // strnlen stays within the record's bytes even when no zero byte is among them. For the bytes
    // "abcd" and a maximum of 3, "abc" is kept.
    const size_t kept = std::min<size_t>(strnlen(text, length), static_cast<size_t>(textLimit(maxLimit)));
    v.text.assign(text, kept);
    // The full length in the record is returned, not the length kept, so that the caller finds the
    // next record at the right place after a cut text.
    return consumed;
}

}  // namespace

// defaultValue copies value, so value has to be declared before it in the class: members are
// initialised in the order of their declaration. The default thereby carries the prepared lengths
// of a text item too.
template <typename T>
data_itm<T>::data_itm(const itemIdentity& who, const T& initial, float minimum, float maximum)
    : data_itm_Base(who, typeCode<T>, baseLimit<T>(minimum), baseLimit<T>(maximum)),
      value(prepared(initial, minimum, maximum)),
      defaultValue(value) {}

template <typename T>
int data_itm<T>::strOut(char* buffer, int size, const char* nameFormat, int commentColumn,
                        const char* valueFormat, bool lineEnd) const {
    const int32_t code = itmDataType();
    std::string text;
    // The code can be changed by setType after construction, so it is checked at each output.
    // Outside 0 to 7 the line carries an error text in place of the value; text items print
    // whatever their code.
    if (!std::is_same_v<T, string_wrapper_s> && (code < 0 || code > 7)) {
        text = formatText("DataType ERR in strOut. Type=%i", code);
    } else {
        text = formatValue(value, valueFormat ? valueFormat : itmFormat());
    }
    // A line is one of a configuration text or of the console's listing: a text value goes
    // in the form that is read back whole.
    if constexpr (std::is_same_v<T, string_wrapper_s>) {
        if (lineEnd) text = configTextValue(text);
    }
    return writeLine(buffer, size, nameFormat, commentColumn, text.c_str(), lineEnd);
}

template <typename T>
int data_itm<T>::binOut(uint8_t* buffer, int room, int32_t clientId) const {
    // A negative client id skips the subscription check, which serves outputs meant for no
    // particular client. The return value 0 stands both for a client that is not subscribed and
    // for a record that does not fit; in either case the buffer is untouched.
    if (clientId >= 0 && itmSubscribers().count(clientId) == 0) return 0;
    const int size = cfgBinRecord::valueOffset + valueSize(value);
    if (size > room) {
        if (reportsNoRoom<T>) QM_REPORT(itemLog(), 4, 13013, "genericConfig", "Maximum buffer length reached");
        return 0;
    }
    const int32_t itemId = itmId();
    // The bytes are zeroed with the type code at offset 4, then the id is copied over its own
    // place. The bytes left at 0 are thus defined and not remains of an earlier use of the buffer.
    const uint8_t header[cfgBinRecord::valueOffset] = {0, 0, 0, 0, static_cast<uint8_t>(itmDataType()), 0, 0, 0};
    std::memcpy(buffer, header, sizeof header);
    std::memcpy(buffer + cfgBinRecord::idOffset, &itemId, sizeof itemId);
    writeValue(value, buffer + cfgBinRecord::valueOffset);
    return size;
}

template <typename T>
int data_itm<T>::binIn(const uint8_t* bytes, int available, int32_t originator) {
    // Reading goes into a copy, so a record cut short leaves the item as it was. Starting from the
    // current value also keeps a text's two lengths, which readValue does not set.
    T received = value;
    const int consumed = readValue(bytes, available, received, maxLimit);
    if (consumed < 0) return -1;
    // An equal value marks nothing, so repeated records cause no further exports. When it differs,
    // the originator is passed on so that the change is not queued back to the client it came
    // from.
    if (!sameValue(received, value)) {
        value = received;
        markChanged(originator);
    }
    return consumed;
}

template <typename T>
const char* data_itm<T>::lookupText() const {
    if constexpr (std::is_same_v<T, int32_t> || std::is_same_v<T, bool>) return lookupFor(rawValue());
    return "Invalid Lookup";
}

template <typename T>
int32_t data_itm<T>::rawValue() const {
    // Lookup tables are keyed by int32, so only whole-number and bool items have a value to search
    // with; the other types answer 0.
    if constexpr (std::is_same_v<T, int32_t>) return value;
    if constexpr (std::is_same_v<T, bool>) return value ? 1 : 0;
    return 0;
}

template <typename T>
void data_itm<T>::fromString(const char* text) {
    if (!text) return;
    // The scan works on a copy that starts as the current value: fields that do not match keep
    // their old contents, and the comparison below still has the old value to set against the new
    // one.
    T next = value;
    if constexpr (std::is_same_v<T, string_wrapper_s>) {
        // Taken whole, not scanned (a text may hold blanks); marked even when the cut text
        // equals the old one.
        if (value.text == text) return;
        next.text = text;
        if (next.text.size() > static_cast<size_t>(textLimit(maxLimit))) next.text.resize(static_cast<size_t>(textLimit(maxLimit)));
        value = next;
        markChanged(0);
    } else {
        scanInto(next, text, itmFormat(), minLimit, maxLimit);
        // The comparison comes after clamping. An item already at its maximum of 100 that is given
        // "250" stays at 100 and marks no change.
        if (sameValue(next, value)) return;
        value = next;
        // Originator 0 leaves no subscriber out, so each of them is sent a change that came as
        // text.
        markChanged(0);
    }
}

// The header declares these instances extern, so their code comes from here. A further value type
// needs its line in both places, and its own typeCode, formatValue and scanInto above; without the
// line here its use fails at link time.
template class data_itm<int32_t>;
template class data_itm<float>;
template class data_itm<bool>;
template class data_itm<ip_addr_s>;
template class data_itm<mac_addr_s>;
template class data_itm<qmtime_s>;
template class data_itm<string_wrapper_s>;
