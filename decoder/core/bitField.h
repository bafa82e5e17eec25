// A field of the bitstream: its width and the value read.
#pragma once

#include "decoder/core/bitSource.h"

#include <cstdint>

// Remembers its width, so a field declared once, such as an 8-bit gain, can be read again with
// read(source).
class CBitField {
public:
    explicit CBitField(int32_t bits = 0, int32_t initial = 0) : width(bits), value(initial) {}
    virtual ~CBitField() = default;
    CBitField(const CBitField&) = default;
    CBitField& operator=(const CBitField&) = default;

    void read(CBitSource& source, int32_t bits) {
        width = bits;
        value = static_cast<int32_t>(source.readBits(bits));
    }
    void read(CBitSource& source) { read(source, width); }
    // Width 0 marks a value that took no bits; read(source) would then read none.
    void set(int32_t newValue) {
        width = 0;
        value = newValue;
    }

    int32_t width;
    int32_t value;
};
