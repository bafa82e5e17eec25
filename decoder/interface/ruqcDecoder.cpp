// The monitor decoder object: handle checks, stream feeds, the decode slots and their
// one-time choice of configuration, and the muting of a frame that failed.
#include "decoder/interface/ruqcDecoder.h"

#include <cstring>

namespace {

constexpr int32_t MUTED = 4;
constexpr int32_t BAD_HANDLE = -1;

}  // namespace

// The readers are declared before engine in the class, so they are built before engine is given
// them and destroyed after it. The magic word is set last, once everything else is in place.
CRuqcDecoderImpl::CRuqcDecoderImpl(uint8_t fadeOutFrames, uint8_t fadeInFrames, uint8_t muteReleaseFrames,
                                   uint8_t holdOffFrames)
    : engine(reader1, reader2, fadeOutFrames, fadeInFrames, muteReleaseFrames, holdOffFrames) {
    status.text = statusText;
    magic = MAGIC;
}

CRuqcDecoderImpl::~CRuqcDecoderImpl() { magic = 0; }

CRuqcDecoderImpl* CRuqcDecoderImpl::live(IruqcDecoder* handle) {
    if (!handle) return nullptr;
    CRuqcDecoderImpl* decoder = static_cast<CRuqcDecoderImpl*>(handle);
    return decoder->magic == MAGIC ? decoder : nullptr;
}

DecoderStatus* CRuqcDecoderImpl::defaultStatus() {
    static DecoderStatus record;
    return &record;
}

// Deletes the object itself, so it must have come from new, and the caller may not use it
// afterwards.
void CRuqcDecoderImpl::release() {
    if (magic == MAGIC) delete this;
}

DecoderStatus* CRuqcDecoderImpl::getStatus() { return magic == MAGIC ? &status : defaultStatus(); }

// Empties the readers only: firstDecode and format stay, so the configuration fixed by the first
// decode call survives.
const char* CRuqcDecoderImpl::reset() {
    if (magic != MAGIC) throw CAacBadHandleException();
    reader1.reset();
    reader2.reset();
    statusText = NO_ERROR_TEXT;
    return statusText;
}

int32_t CRuqcDecoderImpl::feedStream1(const uint8_t* bytes, int32_t length, int32_t* remaining) {
    return feed(reader1, true, bytes, length, remaining);
}

int32_t CRuqcDecoderImpl::feedStream2(const uint8_t* bytes, int32_t length, int32_t* remaining) {
    return feed(reader2, false, bytes, length, remaining);
}

int32_t CRuqcDecoderImpl::feed(CBufferBitReader& reader, bool firstStream, const uint8_t* bytes, int32_t length,
                               int32_t* remaining) {
    if (magic != MAGIC) throw CAacBadHandleException();
    const bool present = *remaining != 0;
    // With *remaining 0 the reader is left as it is and the engine is just told that the stream is
    // absent. Otherwise the reset drops what the last frame left unread before the new bytes go
    // in.
    if (present) {
        reader.reset();
        reader.feed(bytes, length, remaining);
    }
    if (firstStream)
        engine.setStream1Present(present);
    else
        engine.setStream2Present(present);
    return 0;
}

int32_t CRuqcDecoderImpl::decodeFrame22k(int16_t* pcm, int32_t, int32_t) { return decodeFrame(pcm, 22050); }

int32_t CRuqcDecoderImpl::decodeFrame44k(int16_t* pcm, int32_t, int32_t) { return decodeFrame(pcm, 44100); }

int32_t CRuqcDecoderImpl::decodeFrame(int16_t* pcm, int32_t firstSampleRate) {
    if (magic != MAGIC) return BAD_HANDLE;
    // The flag falls before decoding starts, so even a first frame that fails fixes the rate:
    // after decodeFrame44k, a later decodeFrame22k no longer writes 22050.
    if (firstDecode) {
        format.transportKind = 1;
        format.sampleRate = firstSampleRate;
        firstDecode = false;
    }
    try {
        return engine.decode(pcm, format, status);
    } catch (const CAacException&) {
        // Clears all 4096 samples whatever the frame's channel count, so pcm needs the full room.
        memset(pcm, 0, sizeof(int16_t) * PCM_SAMPLES);
        return MUTED;
    }
}
