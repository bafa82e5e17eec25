// Text splitters: line wrapping for displays, wrapping into fixed rows, and the field
// splitter of the consoles and the configuration protocol.
#pragma once

#include <cstddef>

struct textLine {
    const char* start;  // into the caller's text
    int length;
};

// Wraps the text into at most maxLines lines of at most width characters, breaking after
// words where possible. Returns the number of lines, 0 when an argument is missing.
int wrapText(const char* text, int width, int maxLines, textLine* lines);

// Fills consecutive rows of exactly width characters, breaking at line feeds and at the
// last blank of a row; rows of blanks only are skipped. rows needs maxRows * width + 1
// bytes. Returns the rows written.
int wrapToRows(const char* text, char* rows, int maxRows, int width);

// Copies min(length, size - 1) characters, pads with blanks to size - 1, ends with a zero.
void padRow(const char* source, int length, char* destination, int size);

// Splits one line in place into zero-terminated fields (quoted fields keep separators
// and blanks, and read the escapes of the quoted form, services/quotedText.h), storing
// pointers to the first maxFields of them; *count counts them all. Ends at a terminator
// or a zero byte and returns the bytes consumed including it, else length. Nothing at or
// past buffer[length] is written, so a field that runs to the end of length is terminated
// only when the caller's buffer is. Bytes between a closing quote and the next separator
// belong to no field; *quotesClosed, when given, tells whether there were none but blanks
// and every quoted field closed before the line's end.
int splitFields(char* buffer, int* count, int length, int maxFields, char** fields,
                const char* separators, const char* terminators, bool* quotesClosed = nullptr);
