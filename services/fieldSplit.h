// The field splitter of the consoles' command lines and the configuration protocol's texts.
#pragma once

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
