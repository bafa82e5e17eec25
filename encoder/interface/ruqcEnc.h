// The audio encoder's operations as the core's encoder glue calls them: open with frame
// budgets and channel modes, encode one block of interleaved stereo PCM into one frame per
// stream, report version texts, channel counts and the exact delay, close.
#pragma once

#include <cstdint>

// The encoder's own record; callers hold only the handle.
struct ruqcEnc_t;

// Frame texts of ruqcEncGetVersion: two NUL-terminated 40-byte fields.
constexpr int32_t RUQC_ENC_VERSION_FIELD = 40;
constexpr int32_t RUQC_ENC_VERSION_SIZE = 2 * RUQC_ENC_VERSION_FIELD;
// Most interleaved samples one encode call takes (2048 per channel).
constexpr int32_t RUQC_ENC_MAX_SAMPLES = 4096;

// Creates an encoder for 44100 Hz stereo input with one output stream, or two when
// frameBytesB[1] is not 0. Stream s gets channelMode[s] (1 mono, 2 stereo, 4 parametric
// stereo) and frames of frameBytesB[s] and frameBytesA[s] bytes. Null when the
// configuration is refused or memory is short; on success *tuning and *out receive
// encoder-side values.
ruqcEnc_t* ruqcEncOpen(int32_t frameBytesA[2], int32_t frameBytesB[2], int32_t channelMode[2], float* tuning,
                       int32_t flags, uint8_t flag, int32_t* out);

// Creates an encoder of one stereo stream coded at the full 44100 Hz without SBR, frames of
// frameBytes bytes and 1024 samples per channel; otherwise as ruqcEncOpen.
ruqcEnc_t* ruqcEncOpenCoreOnly(int32_t frameBytes, float* bandwidth, uint8_t optionByte, int32_t* delay);

// Encodes samplesPerChannel x 2 interleaved samples into one frame per stream: the frame
// of stream s goes to outBuf[s] (at most outCapacity[s] bytes) and its length to
// outBytes[s], 0 for a stream that does not exist. 1 when every sample was consumed, 0
// otherwise (too many samples, or a null handle).
int32_t ruqcEncEncode(ruqcEnc_t* encoder, int16_t pcm[], int32_t samplesPerChannel, uint8_t* outBuf[2],
                      int32_t outCapacity[2], int32_t outBytes[2], int32_t stats1[2], int32_t stats2[2],
                      int32_t stats3[2], int32_t stats4[2], int32_t stats5[2]);

// One stream's encode: its frame to outBuf, its length to *bytes. 1 when every sample was
// consumed.
int32_t ruqcEncEncodeOne(ruqcEnc_t* encoder, int16_t pcm[], int32_t samplesPerChannel, uint8_t* outBuf,
                         int32_t capacity, int32_t* bytes, int32_t* reservoirState);

// Frees the encoder: 1, or 0 for a null handle.
int32_t ruqcEncClose(ruqcEnc_t* encoder);
int32_t ruqcEncCloseHandle(ruqcEnc_t* encoder);

// out[0..39]: the build dates of the core encoder and of its SBR stage joined by " sbr: ";
// out[40..79]: their version texts joined the same way. 1, or 0 for a null handle (out
// untouched).
int32_t ruqcEncGetVersion(ruqcEnc_t* encoder, char out[RUQC_ENC_VERSION_SIZE]);

// out[s]: 1 for a mono stream, 2 for channel modes 2 to 5, 0 for none. 1, or 0 for a null
// handle.
int32_t ruqcEncGetNumChannels(ruqcEnc_t* encoder, int32_t out[2]);

// *samples: the delay from the encoder's input to the monitor decoder's output in input
// samples, to the half sample that the open's report (an integer, less its 16384) rounds.
// 1, or 0 for a null handle (*samples untouched).
int32_t ruqcEncGetExactDelay(const ruqcEnc_t* encoder, double* samples);

// *hz: the crossover of the first SBR element, where the decoder's SBR takes over from the
// core, in Hz of the output. 1, or 0 for a null handle or an encoder without SBR (*hz
// untouched).
int32_t ruqcEncGetSbrCrossover(const ruqcEnc_t* encoder, double* hz);
