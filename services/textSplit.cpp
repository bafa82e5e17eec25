// Text wrapping for displays and fixed rows.
#include "services/textSplit.h"

#include <cstring>

namespace {
// Breaks text in two ways: wrapText hands back pointers and lengths into the caller's text, while
// wrapToRows copies each row into a fixed grid through padRow. Both remember the last blank as the
// place to break, and cut inside a word only where the line offers no usable blank.
bool isBlank(char c) { return c == ' ' || c == '\t'; }
}  // namespace

int wrapText(const char* text, int width, int maxLines, textLine* lines) {
    if (!text || width <= 0 || maxLines <= 0 || !lines) return 0;
    int count = 0;
    const char* lineStart = text;
    int length = 0;
    int wordEnd = 0;                  // line length at the end of its last word, 0: no blank seen
    const char* nextStart = nullptr;  // behind the last blank run
    bool previousBlank = false;

    auto emit = [&](const char* start, int n) {
        lines[count].start = start;
        lines[count].length = n;
        // True means the last permitted line is filled; the caller must then return, as another
        // emit would write past the array.
        return ++count == maxLines;
    };
    auto lengthWithoutTrailingBlanks = [&]() {
        int n = length;
        while (n > 0 && isBlank(lineStart[n - 1])) --n;
        return n;
    };

    for (const char* p = text; *p; ++p) {
        const char c = *p;
        if (isBlank(c)) {
            if (length == 0) {
                // Leading blanks move the start instead of counting, so a line of blanks only
                // keeps length 0 and yields nothing.
                lineStart = p + 1;
                continue;
            }
            // Only the first blank of a run marks the word's end, so a line broken here carries
            // none of the run.
            if (!previousBlank) wordEnd = length;
            // Blanks are counted without a width check, so length may exceed width until the next
            // word character forces the break or the trimming removes them.
            ++length;
            nextStart = p + 1;
            previousBlank = true;
        } else if (c == '\r' || c == '\n') {
            // An empty line yields nothing, so CR LF ends one line and not two.
            if (length > 0) {
                const int n = lengthWithoutTrailingBlanks();
                if (n > 0 && emit(lineStart, n)) return count;
            }
            lineStart = p + 1;
            length = 0;
            wordEnd = 0;
            previousBlank = false;
        } else {
            if (length + 1 > width) {
                bool full;
                if (wordEnd > 0) {
                    full = emit(lineStart, wordEnd);
                    lineStart = nextStart;
                    // The word begun behind the blanks moves to the new line with the present
                    // character: "ab cde" at width 4 overflows at 'd', emits "ab" and goes on with
                    // "cd", length 2.
                    length = static_cast<int>(p - lineStart) + 1;
                } else {
                    full = emit(lineStart, width);
                    lineStart = p;
                    length = 1;
                }
                if (full) return count;
                wordEnd = 0;
            } else {
                ++length;
            }
            previousBlank = false;
        }
    }
    if (length > 0) {
        const int n = lengthWithoutTrailingBlanks();
        if (n > 0) emit(lineStart, n);
    }
    return count;
}

void padRow(const char* source, int length, char* destination, int size) {
    if (size <= 0) return;
    int n = length < size - 1 ? length : size - 1;
    if (n < 0) n = 0;
    memcpy(destination, source, static_cast<size_t>(n));
    memset(destination + n, ' ', static_cast<size_t>(size - 1 - n));
    destination[size - 1] = '\0';
}

int wrapToRows(const char* text, char* rows, int maxRows, int width) {
    if (!text || !rows || width <= 0) return 0;
    int written = 0;
    int scanned = 0;
    const char* p = text;
    while (scanned < maxRows) {
        const char* rowStart = p;
        int n = 0;
        int blankAt = -1;
        int rowLength;
        const char* next;
        bool endOfText = false;
        for (;;) {
            const char c = *p;
            // Tested before the width, so a row of exactly width characters takes its line feed
            // along and leaves no empty row behind.
            if (c == '\0' || c == '\n') {
                rowLength = n;
                endOfText = c == '\0';
                next = endOfText ? p : p + 1;
                break;
            }
            if (n == width) {
                // A blank at position 0 is no break, as the row would be empty; " abcdef" at width
                // 4 gives " abc" and goes on at 'd'.
                if (blankAt > 0) {
                    rowLength = blankAt;
                    next = rowStart + blankAt + 1;
                } else {
                    rowLength = width;
                    next = p;
                }
                break;
            }
            if (c == ' ') blankAt = n;
            ++n;
            ++p;
        }
        // Skipped rows count too, so maxRows bounds the rows examined, not just those written.
        ++scanned;
        bool hasText = false;
        for (int i = 0; i < rowLength && !hasText; ++i) hasText = rowStart[i] != ' ';
        if (hasText) {
            // The zero lands just behind the row, where the next row written overwrites it; the
            // last one needs the extra byte of rows.
            padRow(rowStart, rowLength, rows + written * width, width + 1);
            ++written;
        }
        if (endOfText) break;
        p = next;
    }
    return written;
}
