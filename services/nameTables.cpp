// Texts of small status codes, and small number helpers.
#include "services/nameTables.h"

#include <cstdio>

const char* digitalModeName(int mode) {
    switch (mode) {
    case 0: return "Digital off";
    case 1: return "Digital normal";
    case 2: return "Digital Sinwave Bare";
    default: return "INVALID MODE";
    }
}

const char* coreStatusName(int status) {
    switch (status) {
    case 1: return "Pass";
    case 2: return "Failure";
    case 3: return "Timeout";
    case 4: return "Bad CRC";
    case 5: return "Reset";
    case 6: return "Empty";
    case 200: return "Idle";
    case 202: return "In Process";
    case 203: return "New command pending";
    default: return "Undefined status value";
    }
}

int clamp0to4(int value) { return value < 0 ? 0 : (value > 4 ? 4 : value); }

// The maximum is applied last, so it wins if minimum exceeds maximum.
int limitInt(int* value, int minimum, int maximum) {
    if (*value < minimum) *value = minimum;
    if (*value > maximum) *value = maximum;
    return *value;
}

int32_t counterDiff24(uint32_t a, uint32_t b) {
    // The mask keeps the difference right across a counter wrap: a = 1 and b = 0xFFFFFF give 2.
    // Swapped, they give 0xFFFFFE, whose bit 23 is set, so subtracting 0x1000000 yields -2.
    const uint32_t d = (a - b) & 0xFFFFFFu;
    return (d & 0x800000u) ? static_cast<int32_t>(d) - 0x1000000 : static_cast<int32_t>(d);
}

void printComplexPairs(const int32_t* values, int count) {
    // The step is two but each pass prints four values, so neighbouring passes overlap: a count of
    // 4 prints values 0 to 3, then 2 to 5.
    for (int i = 0; i < count; i += 2) {
        printf("%5i: %9X %9X\n", i, static_cast<unsigned>(values[i]), static_cast<unsigned>(values[i + 1]));
        printf(" - %9X %9Xi\n", static_cast<unsigned>(values[i + 2]), static_cast<unsigned>(values[i + 3]));
    }
}
