// The decoder engine's frame steps, hold-off, SBR step and status word.
#include "decoder/interface/decoderEngine.h"

#include "decoder/interface/pcmConversion.h"
#include "decoder/interface/streamModes.h"

#include <algorithm>
#include <climits>

namespace {

constexpr int32_t CORE_SAMPLES = 2048;  // 1024 per channel at the core rate, before SBR
constexpr int32_t STREAM_MODE_BITS = 3;
constexpr int32_t EXTENSION_TYPE_BITS = 4;

// Status base value by the concealment state of channel 0.
constexpr int32_t statusBase[8] = {0, 1, 2, 4, 8, 16, 17, 4};

}  // namespace

CDecoderEngine::CDecoderEngine(CBufferBitReader& reader1, CBufferBitReader& reader2, uint8_t fadeOutFrames,
                               uint8_t fadeInFrames, uint8_t muteReleaseFrames, uint8_t holdOff)
    : reader1Ref(reader1),
      reader2Ref(reader2),
      outputStage(coreIcs, fadeOutFrames, fadeInFrames, muteReleaseFrames),
      holdOffFrames(holdOff),
      sbrConfig(initSbrConfig(0)) {
    // The Prev lists are set up like the current ones because the first SBR frame hands them to
    // applySbr before runSbr has copied anything into them.
    sbrPayload1.init(&reader1, 0);
    sbrPayloadPrev1.init(&reader1, 0);
    sbrPayload2.init(&reader2, 1);
    sbrPayloadPrev2.init(&reader2, 1);
    // Built in the body, not in the initialiser list: sbrDecoder is declared before sbrConfig, so
    // in the list it would read the configuration before that is initialised.
    sbrDecoder = createSbrDecoder(SBR_CORE_RATE, SBR_CORE_FRAME, sbrConfig);
    // Without its SBR stage the engine could not run a single frame at 22050 Hz.
    if (!sbrDecoder) throw ENoSbrDecoder();
}

// Converts and copies only after decodeFrame returns; if that throws, pcm and status keep their
// old contents. The channel check looks at the count the record brings in, before any state
// changes. status.text is left alone.
int32_t CDecoderEngine::decode(int16_t* pcm, DecoderFormat& format, DecoderStatus& status) {
    if (format.channels > 2) throw EUnimplementedFeature();
    float buffer[FRAME_FLOATS] = {};
    const int32_t word = decodeFrame(buffer, format);
    // The product comes from the format record, so the minimum keeps the loop inside buffer.
    const int32_t samples = std::min(format.samplesPerChannel * format.outputChannels, FRAME_FLOATS);
    for (int32_t i = 0; i < samples; ++i) pcm[i] = toPcm16(buffer[i]);
    status.sampleRate = format.sampleRate;
    status.profile = format.profile;
    status.bitRate = format.bitRate;
    status.transportKind = format.transportKind;
    status.reserved = format.reserved20;
    status.outputRate = format.outputRate;
    status.samplesPerChannel = format.samplesPerChannel;
    status.outputChannels = format.outputChannels;
    return word;
}

int32_t CDecoderEngine::decodeFrame(float* buffer, DecoderFormat& format) {
    // Raw transport carries no header to give the index, so the first frame derives it from the
    // caller's rate. This has to precede the line that sets sampleRate back from the index.
    if (frameCount == 0 && format.transportKind == 1)
        format.samplingFrequencyIndex = CIcsInfo::indexOfRate(format.sampleRate);
    const bool sbrPath = format.sampleRate == SBR_CORE_RATE;
    // Taken before the core is decoded, so it describes the preceding frame. Concealment delays
    // the audio by one frame, and this copy therefore matches the samples produced now; the SBR
    // step and the output channel count use it.
    previousFormat = format;
    format.sampleRate = CIcsInfo::rateOfIndex(format.samplingFrequencyIndex);
    format.reserved20 = 0;
    sbrPayload1.startFrame();
    sbrPayload2.startFrame();

    // Each step may revise the outcome of the one before: decodeCore gives LOST or CORE,
    // decodeEnhancement can raise CORE to ENHANCED, and holdOff can turn ENHANCED into HELD_OFF. A
    // lost core clears stream2Present, so the enhancement is then not tried.
    int32_t outcome = decodeCore(sbrPath, format);
    outcome = decodeEnhancement(outcome, format);
    outcome = holdOff(outcome, format);

    CChannelStream* streams[2] = {};
    const int32_t count = finishElements(outcome, format, streams);
    outputStage.process(buffer, streams, count);
    const CConcealment::State concealed = outputStage.concealmentState();
    // A silent or not yet started output has no SBR frame to go with it.
    if (concealed == CConcealment::State::Muted || concealed == CConcealment::State::MuteRelease ||
        concealed == CConcealment::State::Start)
        sbrPayloadPrev1.startFrame();
    std::transform(buffer, buffer + CORE_SAMPLES, buffer, clipSample);
    if (sbrPath) runSbr(buffer);

    // enhancementUsed still belongs to the preceding frame here, like previousFormat, so it must
    // be cleared before it moves into enhancementUsedBefore below. The state set here lasts only
    // until statusWord has read it.
    if (previousFormat.coreChannels == 1 && previousFormat.enhancedChannels == 2 && previousFormat.channels == 2 &&
        sbrOutputChannels(sbrDecoder.get(), 2) == 1) {
        enhancementUsed = false;
        decodeState = STATE_SBR_MONO;
    }
    format.outputRate = 44100;
    if (sbrPath) {
        format.samplesPerChannel = SBR_OUTPUT_FRAME;
        format.outputChannels = sbrOutputChannels(sbrDecoder.get(), previousFormat.channels);
    } else {
        format.samplesPerChannel = SBR_CORE_FRAME;
        format.outputChannels = previousFormat.channels;
    }
    enhancementUsedBefore = enhancementUsed;
    enhancementUsed = stream2Present;
    // Only the comparison with 0 matters, so the counter stops at its maximum instead of
    // overflowing.
    if (frameCount != INT32_MAX) ++frameCount;
    // Read before decodeState takes this frame's outcome, so the flags describe the preceding
    // frame, in step with the delayed audio.
    const int32_t word = statusWord();
    // Losses before the first decoded frame leave STATE_NOTHING_YET in place, which keeps holdOff
    // from starting a countdown.
    if (!(decodeState == STATE_NOTHING_YET && outcome == OUTCOME_LOST)) decodeState = outcome;
    return word;
}

int32_t CDecoderEngine::decodeCore(bool sbrPath, DecoderFormat& format) {
    try {
        if (!stream1Present) throw ENoBitstream();
        // The mode bits exist only on the SBR path; the other path reads none and takes a fixed
        // table row. Three bits give 0..7, so the mode is checked before it indexes the table.
        const int32_t mode = sbrPath ? static_cast<int32_t>(reader1Ref.readBits(STREAM_MODE_BITS))
                                     : STREAM_MODE_FIXED_PAIR;
        if (mode >= STREAM_MODE_COUNT) throw EInvalidFrame();
        const StreamMode& table = streamModes[mode];
        format.coreChannels = table.coreChannels;
        format.outputChannels = table.outputChannels;
        format.enhancedChannels = table.enhancedChannels;
        if (table.enhancedChannels == 0) stream2Present = false;
        if (format.coreChannels == 1) {
            single1.decode(format);
            sbrPayload1.setElementType(SBR_ELEMENT_SCE);
        } else {
            pair1.decode(format);
            sbrPayload1.setElementType(SBR_ELEMENT_CPE);
        }
        if (sbrPath) readSbrPayload(reader1Ref, sbrPayload1);
        // Reached only when the element and its payload were both read. finishElements picks the
        // core element by lastCoreKind, and a lost frame reports it, so a half-read frame must not
        // change it.
        lastCoreKind = format.coreChannels;
        lastMode = mode;
        format.channels = format.coreChannels;
        format.parametricStereo = table.parametricStereo;
        return OUTCOME_CORE;
    } catch (const CAacException&) {
        // The enhancement builds on the core, so losing the core drops both streams. The table may
        // already have written its channel counts, hence the return to the last good kind.
        stream1Present = false;
        stream2Present = false;
        format.coreChannels = lastCoreKind;
        format.enhancedChannels = 0;
        return OUTCOME_LOST;
    }
}

int32_t CDecoderEngine::decodeEnhancement(int32_t outcome, DecoderFormat& format) {
    if (!stream2Present) {
        format.enhancedChannels = 0;
        return outcome;
    }
    try {
        // Cleared first and set again only after everything was read, so an exception from any
        // step leaves the enhancement marked absent and the frame goes on with the core.
        stream2Present = false;
        if (format.enhancedChannels == 1)
            single2.decode(format);
        else
            pair2.decode(format);
        if (format.coreChannels == 1 && format.enhancedChannels == 2) {
            // A stereo enhancement over a mono core brings the second channel's SBR data.
            sbrPayload2.setElementType(SBR_ELEMENT_CPE);
            readSbrPayload(reader2Ref, sbrPayload2);
        } else if (reader2Ref.bitsAvailable() < 0) {
            throw ENoMoreBits();
        }
        lastEnhancedKind = format.enhancedChannels;
        stream2Present = true;
        format.channels = format.enhancedChannels;
        format.outputChannels = format.enhancedChannels;
        return OUTCOME_ENHANCED;
    } catch (const CAacException&) {
        format.enhancedChannels = 0;
        return outcome;
    }
}

// A refused payload throws, and the effect depends on the caller: decodeCore loses the whole
// frame, while decodeEnhancement loses only the enhancement.
void CDecoderEngine::readSbrPayload(CBufferBitReader& reader, CSbrPayloadList& list) {
    const int32_t extensionType = static_cast<int32_t>(reader.readBits(EXTENSION_TYPE_BITS));
    if (!list.addSbrPayload(extensionType)) throw EInvalidFrame();
}

// With holdOffFrames = 2, a frame without enhancement sets the countdown to 2, keeps its outcome
// and leaves 1. The next two enhanced frames become HELD_OFF, leaving 0 and then -1, and the third
// is used. With 0, the first enhanced frame after a loss is used at once.
int32_t CDecoderEngine::holdOff(int32_t outcome, DecoderFormat& format) {
    if (outcome != OUTCOME_ENHANCED && decodeState != STATE_NOTHING_YET) holdOffCountdown = holdOffFrames;
    if (holdOffCountdown < 0) return outcome;
    if (holdOffCountdown != holdOffFrames) outcome = OUTCOME_HELD_OFF;
    --holdOffCountdown;
    stream2Present = false;
    format.channels = format.coreChannels;
    return outcome;
}

// A count of 0 makes the output stage conceal. In an enhanced frame the core is still finished
// first, then the enhancement, whose channel count is returned: a mono core under a stereo
// enhancement gives 2.
int32_t CDecoderEngine::finishElements(int32_t outcome, const DecoderFormat& format, CChannelStream* streams[2]) {
    if (outcome == OUTCOME_LOST) return 0;
    const bool monoCoreStereo = format.coreChannels == 1 && format.enhancedChannels == 2;
    CChannelElement& core = lastCoreKind == 1 ? static_cast<CChannelElement&>(single1) : pair1;
    core.finish(stream2Present, streams, monoCoreStereo);
    if (outcome != OUTCOME_ENHANCED) return core.channelCount();
    CChannelElement& enhancement = lastEnhancedKind == 1 ? static_cast<CChannelElement&>(single2) : pair2;
    enhancement.finish(true, streams, monoCoreStereo);
    return enhancement.channelCount();
}

// buffer holds the preceding frame's audio, so payloads, channel counts and bandwidth of that
// frame go with it; this frame's bandwidth is kept for the next call.
void CDecoderEngine::runSbr(float* buffer) {
    setStereoEnhancement(sbrDecoder.get(), previousFormat.coreChannels == 1 && previousFormat.enhancedChannels == 2);
    const int32_t bandwidth = stream2Present ? enhancedIcs.bandLine(enhancedIcs.maxSfb.value) : 0;
    const int32_t result = applySbr(sbrDecoder.get(), sbrPayloadPrev1, sbrPayloadPrev2, buffer, previousFormat.channels,
                                    enhancedBandwidth, enhancementUsedBefore, previousFormat.parametricStereo != 0);
    // The delay moves on before the result is checked, so a failure does not leave old payloads to
    // be paired with the next frame.
    sbrPayloadPrev1 = sbrPayload1;
    sbrPayloadPrev2 = sbrPayload2;
    enhancedBandwidth = bandwidth;
    if (result != 0) throw EUnimplementedFeature();
}

// The concealment values stay at 17 or below and the flags start at 0x400, so both can be read
// from one word: muted and held off gives 0x804. An enhanced outcome adds no flag.
int32_t CDecoderEngine::statusWord() const {
    int32_t word = statusBase[static_cast<int32_t>(outputStage.concealmentState())];
    if (lastMode < 3 || lastMode > 7) return word;
    switch (decodeState) {
        case OUTCOME_LOST:
        case OUTCOME_CORE:
        case STATE_NOTHING_YET: return word | STATUS_CORE_ONLY;
        case OUTCOME_HELD_OFF: return word | STATUS_HELD_OFF;
        case STATE_SBR_MONO: return word | STATUS_SBR_MONO;
        default: return word;
    }
}
