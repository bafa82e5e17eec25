// Temporal noise shaping of the decoder: reading a channel's filters from the ICS
// information and running them as all-pole filters over its dequantised spectrum.
#pragma once

#include "decoder/core/aacException.h"
#include "decoder/core/bitSource.h"
#include "decoder/core/tnsRecord.h"

#include <cstdint>

class CIcsInfo;
class CChannelStream;

class CTnsDecoder {
public:
    struct EFilterTooLarge : CAacException {
        EFilterTooLarge() : CAacException{4106, "Requested total TNS filter size too large"} {}
    };

    // Fills record from the source for the window kind and bands of ics. Long windows carry
    // exactly one filter and no count; a filter longer than the bands left fails the frame.
    static void read(TnsRecord& record, const CIcsInfo& ics, CBitSource& source);
    // Filters the stream's spectrum in place over the bands of bands (its window kind, rate
    // and TNS limit), with maxSfb as the band limit.
    static void apply(const TnsRecord& record, const CIcsInfo& bands, int32_t maxSfb, CChannelStream& stream);
};
