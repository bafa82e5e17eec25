// The SBR decoder object and its frame flow: payload parsing, the mono and stereo decisions,
// dequantisation, the per-channel QMF and HF steps, parametric stereo and synthesis.
#include "decoder/sbr/sbrDecoder.h"

#include <algorithm>
#include <new>

namespace {

// Runs the SBR stage for a frame. applySbr parses the payloads into the channels' frame data,
// settles whether the frame is mono, stereo or parametric, dequantises, and then analyses the
// channels before it synthesises them over the same PCM buffer. Channel 0 leads: its header holds
// the channel mode, and its header state decides whether SBR data is decoded. Failures in the
// second channel's payload lead to a mono downmix, while a bad element or failed reset in the
// first ends the call with the PCM untouched.
bool hasPayload(const CSbrPayloadList& list) { return list.payloadCount() > 0 && list.entry(0).bitCount != 0; }

// In place: the first samples become the mean of each interleaved pair.
void downmix(float* pcm, int32_t samples) {
    // Ascending order makes this work in place: sample i is written after pairs 0 to i were read,
    // and later pairs start at 2i + 2, beyond it.
    for (int32_t i = 0; i < samples; ++i) pcm[i] = (pcm[2 * i] + pcm[2 * i + 1]) / 2.0f;
}

// Channel 1 takes over channel 0's QMF history, so that it can continue from it.
void copyHistory(SbrChannelProcessor& from, SbrChannelProcessor& to) {
    // Copies samples rather than row pointers, because the pointers lead into each processor's own
    // storage. Columns from the analysis band count up are left as they were. Sizes come from the
    // source alone, so both processors must be built alike, as createSbrDecoder does.
    const int32_t bands = from.analysis->bands;
    float* const* fromSlots[2] = {from.realSlots.get(), from.imagSlots.get()};
    float* const* toSlots[2] = {to.realSlots.get(), to.imagSlots.get()};
    for (int32_t part = 0; part < 2; ++part)
        for (int32_t row = 0; row < from.slotOffset; ++row)
            std::copy(fromSlots[part][row], fromSlots[part][row] + bands, toSlots[part][row]);
    std::copy(from.timeInput.get(), from.timeInput.get() + from.historyLength, to.timeInput.get());
    const int32_t state = from.synthesis->windowLength;
    std::copy(from.synthesis->delayLine.get(), from.synthesis->delayLine.get() + state, to.synthesis->delayLine.get());
}

}  // namespace

// Expects ascending low-resolution borders. With borders 10, 12, 15, 20 and k_x 10, 448 of 1024
// lines make 448 * 32 / 1024 = 14 bands, and the limit becomes 12. Fewer than 32 lines round to 0
// bands and count as no enhancement; 20 bands or more give the top border, which leaves nothing to
// adjust.
int32_t sbrCodedBandLimit(const SbrFrequencyTables& tables, int32_t enhancedBandwidth, int32_t coreFrameLength) {
    const int32_t bands = enhancedBandwidth * 32 / coreFrameLength;
    if (bands == 0) return tables.kx;
    int32_t limit = tables.low[tables.lowBands];
    if (bands < limit) {
        limit = tables.low[0];
        for (int32_t i = 0; i <= tables.lowBands && tables.low[i] <= bands; ++i) limit = tables.low[i];
    }
    return std::max(limit, tables.kx);
}

// The parser reaches this through SbrPayloadTarget; a channel without a processor reports failure.
bool CSbrDecoder::resetChannel(int32_t channel) {
    SbrChannel& c = channels[channel];
    return c.processor && resetSbrChannelProcessor(c.processor.get(), &c.frame) == nullptr;
}

std::unique_ptr<CSbrDecoder> createSbrDecoder(int32_t coreRate, int32_t frameLength, const SbrConfig& config) {
    if (config.mode == 0 && (coreRate < 8000 || coreRate > 24000)) return nullptr;
    std::unique_ptr<CSbrDecoder> decoder(new (std::nothrow) CSbrDecoder());
    if (!decoder) return nullptr;
    // Stored before the loop because sbrRateFactor reads the mode from it.
    decoder->config = config;
    for (SbrChannel& c : decoder->channels) {
        c.coreRate = coreRate;
        c.coreFrameLength = frameLength;
        // Channel 0's header must be initialised before the first sbrRateFactor call, which takes
        // the upsampling code from it for both channels.
        initSbrHeader(&c.frame.header, coreRate);
        if (createSbrChannelProcessor(c.processor, coreRate, frameLength, sbrRateFactor(decoder.get()), config,
                                      &c.frame, &c.previous) != nullptr)
            return nullptr;
    }
    const SbrChannelProcessor& first = *decoder->channels[0].processor;
    if (createPsDecoder(decoder->ps, first.outputRate, first.synthesis->bands, first.synthesis->slots) != nullptr)
        return nullptr;
    return decoder;
}

float sbrRateFactor(const CSbrDecoder* decoder) {
    if (decoder->config.mode != 0) return -1.0f;
    switch (decoder->channels[0].frame.header.upsampling) {
        case 0: return 1.0f;
        case 1: return 2.0f;
        default: return -1.0f;
    }
}

void setStereoEnhancement(CSbrDecoder* decoder, bool flag) { decoder->config.stereoEnhancement = flag ? 1 : 0; }

// Reflects the last applySbr call, which may have turned a stereo input into mono or a mono input
// into parametric stereo.
int32_t sbrOutputChannels(const CSbrDecoder* decoder, int32_t channels) {
    switch (decoder->channels[0].frame.header.channelMode) {
        case SBR_MODE_MONO: return 1;
        case SBR_MODE_STEREO:
        case SBR_MODE_PARAMETRIC: return 2;
        default: return channels;
    }
}

int32_t applySbr(CSbrDecoder* decoder, const CSbrPayloadList& list1, const CSbrPayloadList& list2, float* pcm,
                 int32_t channels, int32_t enhancedBandwidth, bool enhancementUsedBefore, bool psPermitted) {
    SbrChannel* ch = decoder->channels;
    // A reference into channel 0's header, which the parser can also write through frameData, so
    // its value may change during parsing.
    int32_t& channelMode = ch[0].frame.header.channelMode;
    channelMode = channels == 1 ? SBR_MODE_MONO : SBR_MODE_STEREO;
    // Set before parsing, since psReader gives the parser the parametric stereo reader only when
    // this is set.
    decoder->config.psPermission = psPermitted ? 1 : 0;
    if (list1.payloadCount() > 1 || list2.payloadCount() > 1) return SBR_APPLY_TOO_MANY_PAYLOADS;

    int32_t result = SBR_PARSE_OK;
    bool secondTakesPart = channels == 2 && hasPayload(list2);
    bool stereoFailed = false;
    if (!hasPayload(list1)) {
        // The header state stays as it is, so a channel with a valid header still goes through
        // decodeSbrData, now with its error flag set.
        for (int32_t i = 0; i < channels; ++i) ch[i].frame.header.frameError = 1;
        secondTakesPart = false;
    } else {
        const int32_t parsed = parseSbrPayloads(*decoder, list1);
        if (parsed == SBR_PARSE_BAD_ELEMENT || parsed == SBR_PARSE_RESET_FAILED) return parsed;
        if (parsed == SBR_PARSE_NO_CHANNEL) {
            // With this state the channels are upsampled without a high band; the parser's code is
            // still returned at the end.
            ch[0].headerState = ch[1].headerState = SBR_HEADER_PREVIOUS;
            secondTakesPart = false;
            result = parsed;
        } else if (secondTakesPart && ch[0].headerState != SBR_HEADER_PREVIOUS) {
            if (ch[0].frame.header.frameError) {
                ch[1].frame.header.frameError = 1;
            } else {
                result = parseSbrPayloads(*decoder, list2);
                // A failed second payload does not end the call: the frame continues as mono, and
                // a non-zero parser code is still returned.
                stereoFailed = result != SBR_PARSE_OK || ch[1].frame.header.frameError;
            }
        }
    }
    if (stereoFailed && channels == 2) {
        downmix(pcm, ch[0].coreFrameLength);
        channels = 1;
        channelMode = SBR_MODE_MONO;
    } else if (channels == 2) {
        channelMode = SBR_MODE_STEREO;
    }
    if (ch[0].headerState != SBR_HEADER_VALID) ch[0].headerState = ch[1].headerState = SBR_HEADER_PREVIOUS;

    if (decoder->config.stereoEnhancement) {
        // Channel 1's first envelope is coded against the previous frame here, so the switch to
        // stereo waits and the frame is output as mono.
        if (channels == 2 && !enhancementUsedBefore && ch[1].frame.dfEnvelope[0] == 1 &&
            !ch[0].frame.header.frameError && ch[0].headerState != SBR_HEADER_PREVIOUS) {
            // Stereo cannot start on balance data that refer to a frame not decoded.
            downmix(pcm, ch[0].coreFrameLength);
            channels = 1;
            channelMode = SBR_MODE_MONO;
        } else if ((enhancementUsedBefore && channels == 1) ||
                   (!enhancementUsedBefore && channels == 2 && secondTakesPart)) {
            copyHistory(*ch[0].processor, *ch[1].processor);
        }
    }
    // A lone channel has no partner to share coupled data with.
    if (channels == 1) ch[0].frame.coupling = 0;
    if (ch[0].headerState == SBR_HEADER_VALID) {
        const bool pair = channels == 2;
        decodeSbrData(&ch[0].frame, &ch[0].previous, pair ? &ch[1].frame : nullptr, pair ? &ch[1].previous : nullptr);
        if (channelMode == SBR_MODE_PARAMETRIC && channels == 1) decoder->ps->decodePsParameters();
    }
    // The channels are analysed before anything is synthesised, because the output below
    // overwrites the PCM that channel 1 still has to read.
    for (int32_t i = 0; i < channels; ++i) {
        SbrChannel& c = ch[i];
        c.codedBandLimit = sbrCodedBandLimit(c.processor->adjuster->tables, enhancedBandwidth, c.coreFrameLength);
        sbrChannelStep(c.processor.get(), pcm + i, channels, &c.frame, c.headerState == SBR_HEADER_VALID,
                       c.codedBandLimit);
    }
    const int32_t outputs = channelMode == SBR_MODE_MONO ? 1 : 2;
    if (channelMode == SBR_MODE_PARAMETRIC) {
        SbrChannelProcessor& p0 = *ch[0].processor;
        SbrChannelProcessor& p1 = *ch[1].processor;
        decoder->ps->applyPs(p0.realSlots.get() + p0.hfOffset, p0.imagSlots.get() + p0.hfOffset,
                             p1.realSlots.get() + p1.hfOffset, p1.imagSlots.get() + p1.hfOffset);
        // Channel 1 had no sbrChannelStep in this frame, so its bank takes channel 0's band range;
        // the copied limit is what sbrChannelSynthesis then sets as its lower band.
        p1.synthesis->lowBand = p0.synthesis->lowBand;
        p1.synthesis->highBand = p0.synthesis->highBand;
        ch[1].codedBandLimit = ch[0].codedBandLimit;
    }
    float synthesised[SBR_OUTPUT_FRAME];
    for (int32_t i = 0; i < outputs; ++i) {
        sbrChannelSynthesis(ch[i].processor.get(), ch[i].codedBandLimit, synthesised);
        // Sample j of channel i lands at i + j * outputs, so sample 3 of the second stereo channel
        // goes to 7. The loop relies on the processor producing SBR_OUTPUT_FRAME samples.
        for (int32_t j = 0; j < SBR_OUTPUT_FRAME; ++j) pcm[i + j * outputs] = synthesised[j];
    }
    return result;
}
