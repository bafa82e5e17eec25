// The configuration text reader: one pass over the bytes, five states.
#include "config/cfgTextParser.h"

namespace {

enum class parseState {
    lineStart,   // before a name: blanks and stray bytes are skipped
    name,        // inside a name, up to its colon
    afterColon,  // blanks between the colon and the value
    value,       // inside a value, up to a line end or "#"
    comment,     // up to the line end
};

bool startsName(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

void forEachConfigPair(const char* text, int length, const traceLevel* level,
                       const std::function<void(std::string_view name, std::string_view value)>& apply) {
    if (!text || length <= 0) return;
    parseState state = parseState::lineStart;
    int nameStart = 0;
    int nameEnd = 0;
    int valueStart = 0;
    int valueEnd = 0;  // one past the last non-blank byte of the value
    const auto applyPair = [&] {
        apply(std::string_view(text + nameStart, static_cast<size_t>(nameEnd - nameStart)),
              std::string_view(text + valueStart, static_cast<size_t>(valueEnd - valueStart)));
    };
    for (int i = 0; i < length; ++i) {
        const char c = text[i];
        switch (state) {
            case parseState::lineStart:
                if (startsName(c)) {
                    nameStart = i;
                    state = parseState::name;
                } else if (c == '#') {
                    state = parseState::comment;
                }
                break;
            case parseState::name:
                if (c == '#') {
                    state = parseState::comment;
                } else if (c == '\n') {
                    state = parseState::lineStart;
                } else if (c == ':') {
                    nameEnd = i;
                    QM_TRACE(level, 8, "Got name: (%.*s)", nameEnd - nameStart, text + nameStart);
                    state = parseState::afterColon;
                }
                break;
            case parseState::afterColon:
                if (c == '#') {
                    state = parseState::comment;
                } else if (c == '\n') {
                    state = parseState::lineStart;
                } else if (c != ' ') {
                    valueStart = i;
                    valueEnd = i + 1;
                    state = parseState::value;
                }
                break;
            case parseState::value:
                if (c == '\n' || c == '#') {
                    applyPair();
                    state = c == '#' ? parseState::comment : parseState::lineStart;
                } else if (c != ' ') {
                    valueEnd = i + 1;
                }
                break;
            case parseState::comment:
                if (c == '\n') state = parseState::lineStart;
                break;
        }
    }
    if (state == parseState::value) applyPair();
}
