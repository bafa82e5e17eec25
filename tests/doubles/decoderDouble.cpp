// The monitor decoder double: see codecDoubles.h. Reached only through the glue's decoder
// operations, under names of its own, so the product's decoder links beside it.
#include <algorithm>
#include <cstring>

#include "tests/doubles/codecDoubles.h"

namespace {

// Hands out decoder handles that are really pointers into a static table of four slots, marked
// live by a value in validity. Open takes the first unmarked slot, decode computes samples from
// the enabled input lengths without reading the payload, and close wipes the marker. decodedFirst
// and decodedSecond both generate the output and let a test predict it, so a change to either
// formula moves both sides together.
struct doubleDecoder {
    uint32_t validity;
};

constexpr uint32_t liveMarker = 0x5255514Cu;
constexpr int maxDecoders = 4;
doubleDecoder decoders[maxDecoders];
bool refuseDecoders = false;
int staleDecoderCloseCount = 0;
int decodeCount = 0;

doubleDecoder* asDouble(ruqcDec_t* handle) { return reinterpret_cast<doubleDecoder*>(handle); }

bool isLive(ruqcDec_t* handle) {
    const doubleDecoder* decoder = asDouble(handle);
    return std::any_of(decoders, decoders + maxDecoders,
                       [decoder](const doubleDecoder& d) { return &d == decoder && d.validity == liveMarker; });
}

// Both the number 0 and the character '0' switch an input off; 1 and '1' alike switch it on.
bool enabled(char enable) { return enable != 0 && enable != '0'; }

}  // namespace

namespace codecDouble {

int liveDecoders() {
    return static_cast<int>(
        std::count_if(decoders, decoders + maxDecoders, [](const doubleDecoder& d) { return d.validity == liveMarker; }));
}
void refuseDecoderOpen(bool refuse) { refuseDecoders = refuse; }
int decodeCalls() { return decodeCount; }
void resetDecoder() {
    refuseDecoders = false;
    staleDecoderCloseCount = 0;
    decodeCount = 0;
}
int staleDecoderCloses() { return staleDecoderCloseCount; }
// With 100 bytes fed, sample 2 is 100 + 3 * 2 = 106 here and -100 - 5 * 2 = -110 on the second
// channel.
int16_t decodedFirst(uint16_t len1, int32_t i) { return static_cast<int16_t>(len1 + 3 * i); }
int16_t decodedSecond(uint16_t len2, int32_t i) { return static_cast<int16_t>(-len2 - 5 * i); }

}  // namespace codecDouble

namespace {

ruqcDec_t* open(uint8_t, uint8_t, uint8_t, uint8_t) {
    if (refuseDecoders) return nullptr;
    doubleDecoder* slot =
        std::find_if(decoders, decoders + maxDecoders, [](const doubleDecoder& d) { return d.validity != liveMarker; });
    if (slot == decoders + maxDecoders) return nullptr;
    slot->validity = liveMarker;
    return reinterpret_cast<ruqcDec_t*>(slot);
}

int32_t decode(ruqcDec_t* decoder, const uint8_t*, uint16_t len1, char enable1, const uint8_t*, uint16_t len2,
               char enable2, int16_t out[RUQC_DEC_OUT_SAMPLES]) {
    if (!isLive(decoder)) return RUQC_DEC_INVALID_HANDLE;
    ++decodeCount;
    const uint16_t fed1 = enabled(enable1) ? len1 : 0;
    // The second input counts only when the first is enabled too, so with the first off both
    // lengths are 0 and the block is muted.
    const uint16_t fed2 = enabled(enable1) && enabled(enable2) ? len2 : 0;
    if (fed1 == 0) {
        memset(out, 0, sizeof(int16_t) * RUQC_DEC_OUT_SAMPLES);
        return RUQC_DEC_MUTED;
    }
    for (int32_t i = 0; i < RUQC_DEC_SAMPLES_PER_CHANNEL; ++i) {
        out[i] = codecDouble::decodedFirst(fed1, i);
        // The channels are stored one after the other, not interleaved.
        out[RUQC_DEC_SAMPLES_PER_CHANNEL + i] = codecDouble::decodedSecond(fed2, i);
    }
    return RUQC_DEC_OK;
}

int32_t close(ruqcDec_t** handle) {
    if (!*handle) return RUQC_DEC_OK;
    if (!isLive(*handle)) {
        // A close does not clear the caller's pointer, so a second close through it is counted
        // here while the slot is free.
        ++staleDecoderCloseCount;
        return RUQC_DEC_NOT_LIVE;
    }
    asDouble(*handle)->validity = 0;
    return RUQC_DEC_OK;
}

void getVersion(ruqcDecVersion_t* version) {
    if (!version) return;
    memset(version, 0, sizeof *version);
    strcpy(version->date, "Jan  3 2024");
    strcpy(version->version, "double decoder 1.0");
}

}  // namespace

const ruqencDecoderOps_t codecDouble::decoderOps = {open, decode, close, getVersion};
