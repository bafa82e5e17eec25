// The monitor decoder's operations as the core's encoder glue calls them: decode the core
// and enhanced frames of one block back into 2048 samples per channel.
#pragma once

#include <cstdint>

// The decoder's own record; callers hold only the handle.
struct ruqcDec_t;

constexpr int32_t RUQC_DEC_SAMPLES_PER_CHANNEL = 2048;
constexpr int32_t RUQC_DEC_OUT_SAMPLES = 2 * RUQC_DEC_SAMPLES_PER_CHANNEL;

// Results of ruqcDecDecode and ruqcDecClose.
constexpr int32_t RUQC_DEC_OK = 0;
constexpr int32_t RUQC_DEC_MUTED = 4;            // the output is all zeros
constexpr int32_t RUQC_DEC_INVALID_HANDLE = -1;
constexpr int32_t RUQC_DEC_NOT_LIVE = 0x1006;    // close of a handle that is not live

constexpr int32_t RUQC_DEC_VERSION_FIELD = 40;
struct ruqcDecVersion_t {
    char date[RUQC_DEC_VERSION_FIELD];
    char version[RUQC_DEC_VERSION_FIELD];
};

// Creates the decoder with output at 22050 Hz; null when that fails.
ruqcDec_t* ruqcDecOpen(uint8_t a, uint8_t b, uint8_t c, uint8_t d);

// Feeds len1 bytes of the core stream and len2 of the enhanced stream (an enable of 0 or
// '0' feeds nothing for that stream; a disabled first stream disables the second too) and
// decodes one frame: out[0..2047] the first channel, out[2048..4095] the second (a mono
// frame goes to both). RUQC_DEC_OK, RUQC_DEC_MUTED or RUQC_DEC_INVALID_HANDLE.
int32_t ruqcDecDecode(ruqcDec_t* decoder, const uint8_t* stream1, uint16_t len1, char enable1,
                      const uint8_t* stream2, uint16_t len2, char enable2, int16_t out[RUQC_DEC_OUT_SAMPLES]);

// Destroys the decoder *handle names: RUQC_DEC_OK, also for a null handle, or
// RUQC_DEC_NOT_LIVE. *handle itself is left as it is.
int32_t ruqcDecClose(ruqcDec_t** handle);

// Fills the date and version texts; nothing for a null record.
void ruqcDecGetVersion(ruqcDecVersion_t* version);
