// The field splitter: unquoted fields without their edge blanks, quoted fields as the
// quoted form's one reader gives them.
#include "services/fieldSplit.h"

#include <cstring>
#include <string_view>

#include "services/quotedText.h"

namespace {
bool isBlank(char c) { return c == ' ' || c == '\t'; }
}  // namespace

int splitFields(char* buffer, int* count, int length, int maxFields, char** fields,
                const char* separators, const char* terminators, bool* quotesClosed) {
    enum class state { outside, unquoted, afterQuote };
    state s = state::outside;
    int n = 0;
    int fieldEnd = 0;  // behind the last non-blank of an unquoted field
    if (quotesClosed) *quotesClosed = true;
    // A line ends at a terminator or a zero byte: the view holds the terminators' own zero.
    const std::string_view lineEnds(terminators, std::strlen(terminators) + 1);
    auto isSeparator = [&](char c) { return c != '\0' && strchr(separators, c) != nullptr; };
    auto startField = [&](int at) {
        if (n < maxFields) fields[n] = buffer + at;
        ++n;
    };
    auto cutField = [&]() {
        if (s == state::unquoted && fieldEnd < length) buffer[fieldEnd] = '\0';
    };

    for (int i = 0; i < length; ++i) {
        const char c = buffer[i];
        if (lineEnds.find(c) != std::string_view::npos) {
            cutField();
            *count = n;
            return i + 1;
        }
        switch (s) {
        case state::outside:
            if (c == quoteMark) {
                startField(i + 1);
                const quotedReading quoted = readQuotedText(buffer + i, length - i, lineEnds, buffer + i + 1);
                const int written = i + 1 + quoted.written;
                i += 1 + quoted.read;  // at the closing quote, the line's end or length
                if (!quoted.closed) {
                    if (written < length) buffer[written] = '\0';
                    if (quotesClosed) *quotesClosed = false;
                    *count = n;
                    return i < length ? i + 1 : length;
                }
                buffer[written] = '\0';
                s = state::afterQuote;
            } else if (!isSeparator(c) && !isBlank(c)) {
                startField(i);
                fieldEnd = i + 1;
                s = state::unquoted;
            }
            break;
        case state::unquoted:
            if (isSeparator(c)) {
                buffer[fieldEnd] = '\0';
                if (n < maxFields) fields[n] = buffer + i;
                s = state::outside;
            } else if (!isBlank(c)) {
                fieldEnd = i + 1;
            }
            break;
        case state::afterQuote:
            if (isSeparator(c)) {
                s = state::outside;
            } else if (!isBlank(c) && quotesClosed) {
                *quotesClosed = false;
            }
            break;
        }
    }
    cutField();
    *count = n;
    return length;
}
