// The source every syntax reader of the decoder takes its bits from: fields of up to 16 bits,
// most significant bit first, with stepping back and byte alignment.
#pragma once

#include "decoder/core/aacException.h"

#include <cstdint>

class CBitSource {
public:
    struct EEndOfFile : CAacException {
        EEndOfFile() : CAacException{4097, "End of file reached"} {}
    };

    CBitSource() = default;
    CBitSource(const CBitSource&) = delete;
    CBitSource& operator=(const CBitSource&) = delete;
    virtual ~CBitSource() = default;

    // Drops the bits up to the next byte boundary counted from the last alignment.
    virtual void byteAlign() = 0;
    // One bit when the bits since alignment, less position, are not a whole number of
    // bytes; otherwise -1 and nothing is read.
    virtual int32_t readToAlignment(int32_t position) = 0;
    virtual int32_t bitsSinceAlign() const = 0;
    // Bits stored and not yet read; negative after an over-read.
    virtual int32_t bitsAvailable() const = 0;
    virtual void unreadBits(int32_t count) = 0;
    // count 0..16.
    virtual uint32_t readBits(int32_t count) = 0;
};
