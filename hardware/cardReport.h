// Error reports of the card code on standard error and in the process's error log.
#pragma once

// "ERROR in <sourceName>::<operation>(): " and the formatted text, as reportErrorLine writes
// it on standard error.
void cardError(const char* sourceName, const char* operation, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
