// The SBR tool of the monitor decoder: its errors.
#pragma once

#include "decoder/aacException.h"

class CSbrDecoder {
public:
    struct EInvalidFrame : CAacException {
        EInvalidFrame() : CAacException{4108, "Invalid frame found"} {}
    };
};
