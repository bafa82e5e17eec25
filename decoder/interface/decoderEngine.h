// The decoder engine: one frame of the two-stream format per call. It reads the stream mode,
// the core element and the enhancement element, decides which stream counts as good, holds
// the enhancement off after it dropped out, runs concealment and synthesis per channel,
// SBR, and the conversion to 16-bit PCM, and reports a status word per frame.
#pragma once

#include "decoder/core/aacException.h"
#include "decoder/core/bufferBitReader.h"
#include "decoder/core/channelElement.h"
#include "decoder/interface/decoderFormat.h"
#include "decoder/interface/decoderStatus.h"
#include "decoder/core/icsInfo.h"
#include "decoder/interface/outputStage.h"
#include "decoder/sbr/sbrDecoder.h"
#include "decoder/sbr/sbrPayloadList.h"

#include <cstdint>

class CDecoderEngine {
public:
    struct EUnimplementedFeature : CAacException {
        EUnimplementedFeature() : CAacException{4099, "Unimplemented Feature Used"} {}
    };
    struct EInvalidFrame : CAacException {
        EInvalidFrame() : CAacException{4108, "Invalid frame found"} {}
    };
    struct ENoBitstream : CAacException {
        ENoBitstream() : CAacException{4112, "No or empty bitstream given"} {}
    };
    struct ENoMoreBits : CAacException {
        ENoMoreBits() : CAacException{4113, "No more bits in buffer"} {}
    };
    // Construction: the SBR stage could not be built.
    struct ENoSbrDecoder : CAacOpenException {
        ENoSbrDecoder() : CAacOpenException{4116, "SBR decoder could not be created"} {}
    };

    // Frame outcomes, kept in decodeState at the end of a frame.
    static constexpr int32_t OUTCOME_LOST = 0;
    static constexpr int32_t OUTCOME_CORE = 1;
    static constexpr int32_t OUTCOME_ENHANCED = 2;
    static constexpr int32_t OUTCOME_HELD_OFF = 3;
    static constexpr int32_t STATE_SBR_MONO = 4;  // set during a frame by the stereo check
    static constexpr int32_t STATE_NOTHING_YET = 5;

    // Status word flags of the two-stream modes, from the previous frame's outcome.
    static constexpr int32_t STATUS_CORE_ONLY = 0x400;
    static constexpr int32_t STATUS_HELD_OFF = 0x800;
    static constexpr int32_t STATUS_SBR_MONO = 0x1000;

    static constexpr int32_t FRAME_FLOATS = 4096;

    // fadeOutFrames and fadeInFrames go to the concealment, which refuses values outside
    // 1..8; holdOffFrames good enhancement frames must follow a loss before it is used again.
    CDecoderEngine(CBufferBitReader& reader1, CBufferBitReader& reader2, uint8_t fadeOutFrames,
                   uint8_t fadeInFrames, uint8_t muteReleaseFrames, uint8_t holdOffFrames);
    CDecoderEngine(const CDecoderEngine&) = delete;
    CDecoderEngine& operator=(const CDecoderEngine&) = delete;

    // Decodes one frame into pcm (samplesPerChannel x outputChannels, interleaved), updates
    // format and the status words, and returns the status word.
    int32_t decode(int16_t* pcm, DecoderFormat& format, DecoderStatus& status);

    void setStream1Present(bool present) { stream1Present = present; }
    void setStream2Present(bool present) { stream2Present = present; }

private:
    // The frame steps into the float buffer; returns the status word.
    int32_t decodeFrame(float* buffer, DecoderFormat& format);
    // Stream mode, core element and its SBR payload; the frame's outcome.
    int32_t decodeCore(bool sbrPath, DecoderFormat& format);
    // The enhancement element; OUTCOME_ENHANCED, or outcome when it is absent or fails.
    int32_t decodeEnhancement(int32_t outcome, DecoderFormat& format);
    void readSbrPayload(CBufferBitReader& reader, CSbrPayloadList& list);
    int32_t holdOff(int32_t outcome, DecoderFormat& format);
    // Finishes the elements of the outcome; the number of channel streams handed back.
    int32_t finishElements(int32_t outcome, const DecoderFormat& format, CChannelStream* streams[2]);
    void runSbr(float* buffer);
    int32_t statusWord() const;

    std::unique_ptr<CSbrDecoder> sbrDecoder;
    CSbrPayloadList sbrPayload1;
    CSbrPayloadList sbrPayload2;
    CSbrPayloadList sbrPayloadPrev1;
    CSbrPayloadList sbrPayloadPrev2;
    CBufferBitReader& reader1Ref;
    CBufferBitReader& reader2Ref;
    CCoreIcsInfo coreIcs;
    CEnhIcsInfo enhancedIcs{coreIcs};
    CSingleChannelElement single1{reader1Ref, coreIcs, 0};
    CSingleChannelElement single2{reader2Ref, enhancedIcs, 1};
    CChannelPairElement pair1{reader1Ref, coreIcs, 0};
    CChannelPairElement pair2{reader2Ref, enhancedIcs, 1};
    COutputStage outputStage;
    bool stream1Present = false;
    bool stream2Present = false;
    uint8_t holdOffFrames;
    int32_t holdOffCountdown = -1;
    DecoderFormat previousFormat;
    bool enhancementUsed = false;
    bool enhancementUsedBefore = false;
    int32_t enhancedBandwidth = 0;
    int32_t decodeState = STATE_NOTHING_YET;
    int32_t frameCount = 0;
    int32_t lastCoreKind = 1;
    int32_t lastEnhancedKind = 0;
    int32_t lastMode = 0;
    SbrConfig sbrConfig;
};
