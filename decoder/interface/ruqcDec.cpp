// The monitor decoder's function layer: handle checks first, bytes fed, exceptions turned
// into results, the output laid out planar.
#include "decoder/interface/ruqcDec.h"

#include "decoder/interface/ruqcDecoder.h"

#include <cstring>
#include <new>

namespace {

constexpr char versionDate[] = "Apr 28 2006";
constexpr char versionNumber[] = "1.6.0";
constexpr char sbrVersion[] = "3.0";
constexpr int32_t BAD_HANDLE_CODE = 4102;

// Handles hold the address of the IruqcDecoder base, so both directions pass through that type; a
// cast straight to the implementation could miss a base offset.
IruqcDecoder* asDecoder(ruqcDec_t* handle) { return reinterpret_cast<IruqcDecoder*>(handle); }
ruqcDec_t* asHandle(IruqcDecoder* decoder) { return reinterpret_cast<ruqcDec_t*>(decoder); }
CRuqcDecoderImpl* liveDecoder(ruqcDec_t* handle) { return CRuqcDecoderImpl::live(asDecoder(handle)); }

// Takes a number or a digit character: 0 and '0' are off, while 1 and '1' are on.
bool enabled(char flag) { return flag != 0 && flag != '0'; }

using FeedFn = int32_t (*)(ruqcDec_t*, const uint8_t*, int32_t, int32_t*);

// Feeds one stream; bytes that did not fit make the stream absent for this frame.
void feedStream(ruqcDec_t* decoder, FeedFn feed, const uint8_t* bytes, uint16_t length) {
    int32_t remaining = length;
    // A disabled stream arrives here with length 0 and is still fed, which tells the decoder that
    // this frame has none.
    if (feed(decoder, bytes, length, &remaining) != RUQC_DEC_OK || remaining == 0) return;
    remaining = 0;
    feed(decoder, bytes, 0, &remaining);
}

// Runs call on the live decoder a handle names; a decoding error gives its code.
template <typename Call>
int32_t onLive(ruqcDec_t* handle, Call call) {
    CRuqcDecoderImpl* decoder = liveDecoder(handle);
    if (!decoder) return BAD_HANDLE_CODE;
    try {
        return call(*decoder);
    } catch (const CAacException& e) {
        return e.code;
    }
}

}  // namespace

ruqcDec_t* ruqcDecCreate(uint8_t fadeOutFrames, uint8_t fadeInFrames, uint8_t muteReleaseFrames,
                         uint8_t holdOffFrames) {
    return asHandle(new CRuqcDecoderImpl(fadeOutFrames, fadeInFrames, muteReleaseFrames, holdOffFrames));
}

// ruqcDecCreate lets construction errors through; this variant turns them into a null handle. The
// two status fields give callers a rate and transport before the first frame, after which decoding
// overwrites them.
ruqcDec_t* ruqcDecOpen(uint8_t fadeOutFrames, uint8_t fadeInFrames, uint8_t muteReleaseFrames,
                       uint8_t holdOffFrames) {
    try {
        ruqcDec_t* decoder = ruqcDecCreate(fadeOutFrames, fadeInFrames, muteReleaseFrames, holdOffFrames);
        DecoderStatus* status = ruqcDecGetStatus(decoder);
        status->sampleRate = 22050;
        status->transportKind = 1;
        return decoder;
    } catch (...) {
        // Construction errors and a failed allocation alike: the caller runs without a decoder.
        return nullptr;
    }
}

int32_t ruqcDecDecode(ruqcDec_t* decoder, const uint8_t* stream1, uint16_t len1, char enable1,
                      const uint8_t* stream2, uint16_t len2, char enable2, int16_t out[RUQC_DEC_OUT_SAMPLES]) {
    if (!liveDecoder(decoder)) {
        memset(out, 0, sizeof(int16_t) * RUQC_DEC_OUT_SAMPLES);
        return RUQC_DEC_INVALID_HANDLE;
    }
    int16_t local[RUQC_DEC_OUT_SAMPLES] = {};
    // Stream 2 only enhances stream 1, so it counts as empty unless both flags are on.
    const uint16_t length2 = enabled(enable1) && enabled(enable2) ? len2 : 0;
    // Stays in force when decoding throws; local is then cleared, so the caller gets silence along
    // with this result.
    int32_t result = RUQC_DEC_MUTED;
    try {
        feedStream(decoder, ruqcDecFeedStream1, stream1, enabled(enable1) ? len1 : 0);
        feedStream(decoder, ruqcDecFeedStream2, stream2, length2);
        result = ruqcDecDecodeFrame22k(decoder, local);
    } catch (...) {
        memset(local, 0, sizeof local);
    }
    // The layout depends on the channel count of the frame just decoded. Stereo L0 R0 L1 R1 puts
    // L0 L1 in the first half of out and R0 R1 in the second; mono goes into both halves.
    const bool mono = ruqcDecGetStatus(decoder)->outputChannels == 1;
    for (int32_t i = 0; i < RUQC_DEC_SAMPLES_PER_CHANNEL; ++i) {
        out[i] = mono ? local[i] : local[2 * i];
        out[RUQC_DEC_SAMPLES_PER_CHANNEL + i] = mono ? local[i] : local[2 * i + 1];
    }
    return result;
}

int32_t ruqcDecDecodeSingle(ruqcDec_t* decoder, const uint8_t* stream, uint16_t length, char enable,
                            int16_t out[2 * RUQC_DEC_SINGLE_SAMPLES_PER_CHANNEL]) {
    constexpr int32_t half = RUQC_DEC_SINGLE_SAMPLES_PER_CHANNEL;
    if (!liveDecoder(decoder)) {
        memset(out, 0, sizeof(int16_t) * 2 * half);
        return RUQC_DEC_INVALID_HANDLE;
    }
    int16_t local[RUQC_DEC_OUT_SAMPLES] = {};
    int32_t result = RUQC_DEC_MUTED;
    try {
        // Stream 2 is not fed: its present flag keeps its last value.
        feedStream(decoder, ruqcDecFeedStream1, stream, enabled(enable) ? length : 0);
        result = ruqcDecDecodeFrame44k(decoder, local);
    } catch (...) {
        memset(local, 0, sizeof local);
    }
    for (int32_t i = 0; i < half; ++i) {
        out[i] = local[2 * i];
        out[half + i] = local[2 * i + 1];
    }
    return result;
}

// An absent handle counts as already closed, whereas one that names no live decoder is reported.
// The caller's variable is not set to null, so the caller must drop the value itself.
int32_t ruqcDecClose(ruqcDec_t** handle) {
    if (!handle || !*handle) return RUQC_DEC_OK;
    CRuqcDecoderImpl* decoder = liveDecoder(*handle);
    if (!decoder) return RUQC_DEC_NOT_LIVE;
    decoder->release();
    return RUQC_DEC_OK;
}

void ruqcDecGetVersion(ruqcDecVersion_t* version) {
    if (!version) return;
    memset(version, 0, sizeof *version);
    // sizeof an array counts its terminator, so the copied text ends properly.
    memcpy(version->date, versionDate, sizeof versionDate);
    memcpy(version->version, versionNumber, sizeof versionNumber);
}

int32_t ruqcDecReset(ruqcDec_t* decoder) {
    return onLive(decoder, [](CRuqcDecoderImpl& d) {
        d.reset();
        return RUQC_DEC_OK;
    });
}

int32_t ruqcDecGetVersionText(char* text, int32_t capacity) {
    constexpr const char* parts[] = {" v ", versionNumber, "  / sbr v ", sbrVersion, " / ", versionDate};
    // Starts at 1 for the terminator. The parts add up to 35 characters, so a capacity of 36 is
    // enough and 35 is refused; nothing is written in that case.
    size_t needed = 1;
    for (const char* part : parts) needed += strlen(part);
    if (!text || capacity < 0 || static_cast<size_t>(capacity) < needed) return BAD_HANDLE_CODE;
    text[0] = '\0';
    for (const char* part : parts) strcat(text, part);
    return RUQC_DEC_OK;
}

// Callers such as ruqcDecDecode use the result without a null test, so a handle without a live
// decoder gets the default record.
DecoderStatus* ruqcDecGetStatus(ruqcDec_t* decoder) {
    CRuqcDecoderImpl* live = liveDecoder(decoder);
    return live ? live->getStatus() : CRuqcDecoderImpl::defaultStatus();
}

// Through onLive a decoding error comes back as its code, which makes feedStream stop after the
// first call.
int32_t ruqcDecFeedStream1(ruqcDec_t* decoder, const uint8_t* bytes, int32_t length, int32_t* remaining) {
    return onLive(decoder, [=](CRuqcDecoderImpl& d) { return d.feedStream1(bytes, length, remaining); });
}

int32_t ruqcDecFeedStream2(ruqcDec_t* decoder, const uint8_t* bytes, int32_t length, int32_t* remaining) {
    return onLive(decoder, [=](CRuqcDecoderImpl& d) { return d.feedStream2(bytes, length, remaining); });
}

// Does not use onLive: exceptions reach the caller, and ruqcDecDecode relies on that to mute the
// frame.
int32_t ruqcDecDecodeFrame22k(ruqcDec_t* decoder, int16_t* pcm) {
    CRuqcDecoderImpl* live = liveDecoder(decoder);
    return live ? live->decodeFrame22k(pcm, 0, 0) : RUQC_DEC_INVALID_HANDLE;
}

// Exceptions pass through here too, to the handler in ruqcDecDecodeSingle.
int32_t ruqcDecDecodeFrame44k(ruqcDec_t* decoder, int16_t* pcm) {
    CRuqcDecoderImpl* live = liveDecoder(decoder);
    return live ? live->decodeFrame44k(pcm, 0, 0) : RUQC_DEC_INVALID_HANDLE;
}
