// The monitor decoder's function interface: decode the core and enhanced frames of one
// block back into 2048 samples per channel. The core's encoder glue calls open, decode,
// close and the version; the rest serve other callers of the decoder. No exception ever
// leaves these functions.
#pragma once

#include <cstdint>

struct DecoderStatus;

// The decoder's own object; callers hold only the handle.
struct ruqcDec_t;

constexpr int32_t RUQC_DEC_SAMPLES_PER_CHANNEL = 2048;
constexpr int32_t RUQC_DEC_OUT_SAMPLES = 2 * RUQC_DEC_SAMPLES_PER_CHANNEL;
constexpr int32_t RUQC_DEC_SINGLE_SAMPLES_PER_CHANNEL = 1024;

// Results. Besides these, decode returns the frame's status bits (non-negative): the
// concealment's state in the low bits, and in the two-stream modes 0x400 when the last
// frame used the core alone, 0x800 while the enhancement is held off after a loss and
// 0x1000 when the stereo enhancement came out mono.
constexpr int32_t RUQC_DEC_OK = 0;
constexpr int32_t RUQC_DEC_MUTED = 4;            // decoding failed: the output is all zeros
constexpr int32_t RUQC_DEC_INVALID_HANDLE = -1;
constexpr int32_t RUQC_DEC_NOT_LIVE = 0x1006;    // a handle that is not a live decoder

constexpr int32_t RUQC_DEC_VERSION_FIELD = 40;
struct ruqcDecVersion_t {
    char date[RUQC_DEC_VERSION_FIELD];
    char version[RUQC_DEC_VERSION_FIELD];
};

// Creates the decoder with output at 22050 Hz; null when that fails. fadeOutFrames and
// fadeInFrames 1..8; holdOffFrames good enhancement frames must follow a lost one before the
// enhancement is heard again.
ruqcDec_t* ruqcDecOpen(uint8_t fadeOutFrames, uint8_t fadeInFrames, uint8_t muteReleaseFrames,
                       uint8_t holdOffFrames);

// Feeds len1 bytes of the core stream and len2 of the enhanced stream (an enable of 0 or
// '0' feeds nothing for that stream; a disabled first stream disables the second too) and
// decodes one frame: out[0..2047] the first channel, out[2048..4095] the second (a mono
// frame goes to both). The frame's status word, RUQC_DEC_MUTED or RUQC_DEC_INVALID_HANDLE
// (with the output zeroed).
int32_t ruqcDecDecode(ruqcDec_t* decoder, const uint8_t* stream1, uint16_t len1, char enable1,
                      const uint8_t* stream2, uint16_t len2, char enable2, int16_t out[RUQC_DEC_OUT_SAMPLES]);

// The core stream alone: out[0..1023] the first channel, out[1024..2047] the second. A
// decoder that decodes this way first stays in the 44100 Hz configuration (a channel pair
// without SBR) for its life.
int32_t ruqcDecDecodeSingle(ruqcDec_t* decoder, const uint8_t* stream, uint16_t length, char enable,
                            int16_t out[2 * RUQC_DEC_SINGLE_SAMPLES_PER_CHANNEL]);

// Destroys the decoder *handle names: RUQC_DEC_OK, also for a null handle, or
// RUQC_DEC_NOT_LIVE with nothing freed. *handle itself is left as it is.
int32_t ruqcDecClose(ruqcDec_t** handle);

// Fills the date and version texts; nothing for a null record.
void ruqcDecGetVersion(ruqcDecVersion_t* version);

// Empties both stream readers: RUQC_DEC_OK or the error's code.
int32_t ruqcDecReset(ruqcDec_t* decoder);
// As ruqcDecOpen, but a construction error leaves as its CAacOpenException.
ruqcDec_t* ruqcDecCreate(uint8_t fadeOutFrames, uint8_t fadeInFrames, uint8_t muteReleaseFrames,
                         uint8_t holdOffFrames);
// " v <version>  / sbr v <sbr version> / <date>" into text: RUQC_DEC_OK, or
// RUQC_DEC_NOT_LIVE when text is null or capacity cannot hold it with its NUL.
int32_t ruqcDecGetVersionText(char* text, int32_t capacity);
// The decoder's status record (a shared default one for a handle that is not live).
DecoderStatus* ruqcDecGetStatus(ruqcDec_t* decoder);
// Feed one stream; RUQC_DEC_OK or the error's code.
int32_t ruqcDecFeedStream1(ruqcDec_t* decoder, const uint8_t* bytes, int32_t length, int32_t* remaining);
int32_t ruqcDecFeedStream2(ruqcDec_t* decoder, const uint8_t* bytes, int32_t length, int32_t* remaining);
// Decode one fed frame through either slot into pcm (room for 4096 samples, interleaved).
int32_t ruqcDecDecodeFrame22k(ruqcDec_t* decoder, int16_t* pcm);
int32_t ruqcDecDecodeFrame44k(ruqcDec_t* decoder, int16_t* pcm);
