// The encoder's failure reports: a stage returns null for success or a constant error
// descriptor, from which a numeric code and a readable text are made.
#pragma once

#include <cstdint>

struct errorDescriptor {
    const char* module;
    int32_t number;
    const char* name;
    const char* text;
    const errorDescriptor* next;  // a further descriptor of the same failure, or null
};

// The one descriptor every encoder stage returns on failure.
extern const errorDescriptor genericError;

// 0 for null; else (h << 16) + number, h a 16-bit hash of the module text.
int32_t errorCode(const errorDescriptor* error);

// Expands format for each descriptor of the chain (at most limit of them) into out and
// returns the length + 1; with a null out only computes it. Directives: %m module, %f
// name, %e text, %n number, %# the error code in eight hexadecimal digits, %% a percent
// sign; % with any other character expands to nothing; a backslash and the next
// character are copied as they stand.
int32_t errorFormat(const errorDescriptor* error, const char* format, char* out, int32_t limit);

// Prints "**fatal error in %s (%m, %n): %e\n" for the chain, and a line end, on stderr.
void errorReportFatal(const errorDescriptor* error);
