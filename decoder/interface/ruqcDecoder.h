// The monitor decoder object behind the function layer: the abstract decoder and its one
// implementation, which owns the two stream readers, the engine and the format and status
// records, checks its magic word at every entry and feeds the readers before each frame.
#pragma once

#include "decoder/core/bufferBitReader.h"
#include "decoder/interface/decoderEngine.h"
#include "decoder/interface/decoderFormat.h"
#include "decoder/interface/decoderStatus.h"

#include <cstdint>

class IruqcDecoder {
public:
    virtual void release() = 0;
    virtual DecoderStatus* getStatus() = 0;
    virtual const char* reset() = 0;
    // Feeds the last *remaining of length bytes as this frame's stream; *remaining 0 marks
    // the stream absent for the frame. *remaining keeps what did not fit.
    virtual int32_t feedStream1(const uint8_t* bytes, int32_t length, int32_t* remaining) = 0;
    virtual int32_t feedStream2(const uint8_t* bytes, int32_t length, int32_t* remaining) = 0;
    // Decodes one frame into pcm (room for 4096 samples); the two words are reserved.
    virtual int32_t decodeFrame22k(int16_t* pcm, int32_t reservedA, int32_t reservedB) = 0;
    virtual ~IruqcDecoder() = default;

protected:
    IruqcDecoder() = default;
    IruqcDecoder(const IruqcDecoder&) = default;
    IruqcDecoder& operator=(const IruqcDecoder&) = default;
};

class CRuqcDecoderImpl final : public IruqcDecoder {
public:
    static constexpr uint32_t MAGIC = 0xdeadbeefu;
    static constexpr int32_t PCM_SAMPLES = 4096;
    static constexpr const char* NO_ERROR_TEXT = "No error occured";

    // Throws CAacOpenException (bad concealment parameters, no SBR stage) with nothing left behind.
    CRuqcDecoderImpl(uint8_t fadeOutFrames, uint8_t fadeInFrames, uint8_t muteReleaseFrames, uint8_t holdOffFrames);
    ~CRuqcDecoderImpl() override;
    CRuqcDecoderImpl(const CRuqcDecoderImpl&) = delete;
    CRuqcDecoderImpl& operator=(const CRuqcDecoderImpl&) = delete;

    // The implementation a handle names, or null when its magic word is not the live one.
    static CRuqcDecoderImpl* live(IruqcDecoder* handle);
    // The record getStatus gives for an object that is not live, shared by all callers.
    static DecoderStatus* defaultStatus();

    void release() override;
    DecoderStatus* getStatus() override;
    const char* reset() override;
    int32_t feedStream1(const uint8_t* bytes, int32_t length, int32_t* remaining) override;
    int32_t feedStream2(const uint8_t* bytes, int32_t length, int32_t* remaining) override;
    int32_t decodeFrame22k(int16_t* pcm, int32_t reservedA, int32_t reservedB) override;
    // As decodeFrame22k, in the 44100 Hz configuration when it is the first decode call.
    virtual int32_t decodeFrame44k(int16_t* pcm, int32_t reservedA, int32_t reservedB);

    // Checked at every entry; the first word after the interface, so that a handle can be
    // checked before anything of it is called.
    uint32_t magic = 0;

private:
    int32_t feed(CBufferBitReader& reader, bool firstStream, const uint8_t* bytes, int32_t length,
                 int32_t* remaining);
    int32_t decodeFrame(int16_t* pcm, int32_t firstSampleRate);

    CBufferBitReader reader1;
    CBufferBitReader reader2;
    CDecoderEngine engine;
    DecoderFormat format;
    DecoderStatus status;
    const char* statusText = NO_ERROR_TEXT;
    bool firstDecode = true;
};
