// Error reports of the card code on standard error.
#pragma once

// Writes "ERROR in <sourceName>::<operation>(): " and the formatted text as one piece.
void cardError(const char* sourceName, const char* operation, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
