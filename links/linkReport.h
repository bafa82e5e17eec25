// The link threads' error report on standard output: "ERROR in <source>::<function>() -
// line <n>: " and the text.
#pragma once

void reportLinkError(const char* source, const char* function, int line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
