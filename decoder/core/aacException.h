// The monitor decoder's errors: plain values of a code and a constant text, thrown by value.
// CAacException roots every error of feeding or decoding a frame, CAacOpenException every
// error of constructing a decoder; the two share no base, so each catch sees only its own.
#pragma once

#include <cstdint>

struct CAacException {
    int32_t code;
    const char* text;
};

struct CAacOpenException {
    int32_t code;
    const char* text;
};

// An operation on an object whose magic word is wrong.
struct CAacBadHandleException : CAacException {
    CAacBadHandleException() : CAacException{4102, "Bad instance handle"} {}
};
