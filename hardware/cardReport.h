// Error reports of the card code on standard error and in the process's error log.
#pragma once

// The log's error line without a line number, "ERROR in <sourceName>::<operation>(): " and
// the formatted text, on standard error.
void cardError(const char* sourceName, const char* operation, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
