// The configuration text reader, one pass over the bytes in five states, and the form in
// which a text value is written so that it reads back whole.
#include "config/cfgTextParser.h"

#include <cstring>

#include "services/quotedText.h"

namespace {

enum class parseState {
    lineStart,   // before a name: blanks and stray bytes are skipped
    name,        // inside a name, up to its colon
    afterColon,  // blanks between the colon and the value
    value,       // inside a value, up to a line end or "#"
    comment,     // up to the line end
};

// A line's blanks: a space or a tab, as a hand-edited file lays its lines out.
bool isBlank(char c) { return c == ' ' || c == '\t'; }

bool startsName(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// A line end starts at text[i]: "\n", or the "\r\n" of a file saved on a machine that ends
// its lines so, which then reads as its "\n" twin. The "\n" after such a "\r" is skipped
// as a stray byte at the next line's start.
bool lineEndAt(const char* text, int i, int length) {
    return text[i] == '\n' || (text[i] == '\r' && i + 1 < length && text[i + 1] == '\n');
}

// The value in quoted form whose opening quote is text[start], when the line holds it
// whole: closed before the line ends, with nothing but blanks after it up to the line end,
// a "#" or the end of the bytes, whose position *end then is. Otherwise the line is read
// as an unquoted one: a value that only begins with a quote reads as it stands.
bool readQuotedValue(const char* text, int start, int length, std::string* value, int* end) {
    const auto* newline = static_cast<const char*>(std::memchr(text + start, '\n', static_cast<size_t>(length - start)));
    int lineLength = newline ? static_cast<int>(newline - text) - start : length - start;
    if (lineLength > 0 && lineEndAt(text, start + lineLength - 1, length)) --lineLength;
    value->resize(static_cast<size_t>(lineLength));
    const quotedReading quoted = readQuotedText(text + start, lineLength, {}, value->data());
    if (!quoted.closed) return false;
    value->resize(static_cast<size_t>(quoted.written));
    int i = start + 2 + quoted.read;  // behind the closing quote
    while (i < length && isBlank(text[i])) ++i;
    if (i < length && !lineEndAt(text, i, length) && text[i] != '#') return false;
    *end = i;
    return true;
}

}  // namespace

std::string configTextValue(std::string_view value) {
    // A line whose value is empty or all blank applies nothing, and a line's edge blanks are
    // none of its value: such a value is quoted.
    const bool asItStands = !value.empty() && !isBlank(value.front()) && !isBlank(value.back()) &&
                            value.find_first_of("#\"") == std::string_view::npos;
    return asItStands ? std::string(value) : quotedText(value);
}

void forEachConfigPair(const char* text, int length, const traceLevel* level,
                       const std::function<void(std::string_view name, std::string_view value)>& apply) {
    if (!text || length <= 0) return;
    parseState state = parseState::lineStart;
    int nameStart = 0;
    int nameEnd = 0;  // one past the last non-blank byte of the name
    int valueStart = 0;
    int valueEnd = 0;  // one past the last non-blank byte of the value
    std::string quoted;
    const auto name = [&] { return std::string_view(text + nameStart, static_cast<size_t>(nameEnd - nameStart)); };
    const auto applyPair = [&] {
        apply(name(), std::string_view(text + valueStart, static_cast<size_t>(valueEnd - valueStart)));
    };
    for (int i = 0; i < length; ++i) {
        const char c = text[i];
        const bool lineEnd = lineEndAt(text, i, length);
        switch (state) {
            case parseState::lineStart:
                if (startsName(c)) {
                    nameStart = i;
                    nameEnd = i + 1;
                    state = parseState::name;
                } else if (c == '#') {
                    state = parseState::comment;
                }
                break;
            case parseState::name:
                if (c == '#') {
                    state = parseState::comment;
                } else if (lineEnd) {
                    state = parseState::lineStart;
                } else if (c == ':') {
                    QM_TRACE(level, 8, "Got name: (%.*s)", nameEnd - nameStart, text + nameStart);
                    state = parseState::afterColon;
                } else if (!isBlank(c)) {
                    nameEnd = i + 1;
                }
                break;
            case parseState::afterColon:
                if (c == '#') {
                    state = parseState::comment;
                } else if (lineEnd) {
                    state = parseState::lineStart;
                } else if (c == quoteMark && readQuotedValue(text, i, length, &quoted, &i)) {
                    apply(name(), quoted);
                    state = i < length && text[i] == '#' ? parseState::comment : parseState::lineStart;
                } else if (!isBlank(c)) {
                    valueStart = i;
                    valueEnd = i + 1;
                    state = parseState::value;
                }
                break;
            case parseState::value:
                if (lineEnd || c == '#') {
                    applyPair();
                    state = c == '#' ? parseState::comment : parseState::lineStart;
                } else if (!isBlank(c)) {
                    valueEnd = i + 1;
                }
                break;
            case parseState::comment:
                if (lineEnd) state = parseState::lineStart;
                break;
        }
    }
    if (state == parseState::value) applyPair();
}
