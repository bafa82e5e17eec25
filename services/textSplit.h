// Text wrapping: line wrapping for displays and wrapping into fixed rows.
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
