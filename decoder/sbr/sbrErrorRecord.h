// The one error the SBR tools report: operations that can fail return null on success or
// the address of a static record, and callers only test for non-null.
#pragma once

#include <cstdint>

struct SbrErrorRecord {
    const char* file;
    int32_t line;
    const char* name;
    const char* text;
};
