// One frame of the core coder: the model over the frame, then stream by stream the rate
// control, quantisation, fill, the frame writer, the output and the reservoir.
#include "encoder/coreCoder/coreEncoder.h"

#include "encoder/bitstream/adtsHeader.h"
#include "encoder/bitstream/coreFrameWriter.h"
#include "encoder/psy/psyInputStage.h"
#include "services/trace.h"

#include <algorithm>
#include <cstring>

namespace {

// Codes one frame for one or two streams and keeps each stream's bit reservoir in step with what
// was spent. coreEncFrame picks the input or silence, sizes the transport header, runs the model
// once over all streams and then calls encodeStream for each in turn. Within a stream the path is
// budget, quantisation, fill, frame writing, transport and the reservoir update. Stream 1 must
// come first, because its quantised result shapes the residual that the last stream codes. The bit
// counts passed along by pointer tie these steps together, so a change to one term usually needs
// its counterpart changed at the end of encodeStream.
bool latmTransport(int32_t mode) { return mode == 2 || mode == 3; }

// What one stream's frame needs from the frame as a whole.
struct frameShared {
    // Transport header and length bits plus the caller's extra bits, worked out once and charged
    // to each stream's available bits.
    int32_t headerBits;
    int32_t coreSbrBits;
    int32_t enhSbrBits;
    int32_t extraBits;
    sbrPayloadInfo* const* payloads;
};

// Per-stream arrays of the caller.
struct streamIo {
    uint8_t* const* output;
    const uint32_t* capacity;
    int32_t* bytesWritten;
    const uint32_t* fillRequest;
    const int32_t* fillEnable;
    int32_t* fillGranted;
    int32_t* reservoirFree;
    int32_t* reservoirState;
};

int32_t lastStream(const coreEncoder& enc) { return enc.config.streamCount - 1; }

// The model over every element of the last stream, and the SBR bits that the streams
// reserve (those of the layout's last element serve every element).
void analyseFrame(coreEncoder* enc, const float* samples, int32_t sampleCount, const ruqcEncLayout* layouts,
                  frameShared* shared) {
    const int32_t last = lastStream(*enc);
    psyModel& model = enc->psy->model;
    psyInputStage(samples, sampleCount, enc->config.codedChannels, &model, enc->pre.get(), layouts[last], shared->payloads);
    for (int32_t e = 0; e < layouts[last].elementCount; ++e) {
        const ruqcEncElement& element = layouts[last].element[e];
        // The first layout is read with the last layout's element number, so both streams must
        // list matching elements in the same order.
        const ruqcEncElement& core = layouts[0].element[e];
        // Both entries are used as array indices even for a one-channel element, so secondChannel
        // must be a valid index there too.
        const int32_t index[2] = {element.firstChannel, element.secondChannel};
        psyChannelWork* channels[2] = {model.channel[index[0]], model.channel[index[1]]};
        tnsWork* tns[2] = {model.tnsChannel[index[0]], model.tnsChannel[index[1]]};
        for (int32_t c = 0; c < element.channels; ++c) channels[c]->isLfe = element.kind == ELEMENT_LOW_FREQUENCY;
        psyStreamOut* coreOut = enc->psyOut[0].get();
        // With a single stream the last stream is stream 1 itself, so there is no separate
        // enhancement output and null is passed on.
        psyStreamOut* enhOut = last > 0 ? enc->psyOut[last].get() : nullptr;
        psyMain(core.channels, element.channels, channels, tns, model.tnsWorkMid, model.config[e],
                &coreOut->channel[core.firstChannel], &coreOut->element[e],
                enhOut != nullptr ? &enhOut->channel[element.firstChannel] : nullptr,
                enhOut != nullptr ? &enhOut->element[e] : nullptr, model.scratch, model.bandwidthFollowsPe,
                model.bandwidthControl, enc->config.streamCount);
        // An LFE element has no SBR frame record, so null goes in for it. Each pass hands over the
        // same two totals.
        sbrFrameBits(enc->sbr[0][e].get(), last > 0 ? enc->sbr[1][e].get() : nullptr, shared->payloads[e], &shared->coreSbrBits,
                     &shared->enhSbrBits);
    }
}

// The element's channel records of a stream, in the element's order.
void elementChannels(psyStreamOut* psy, quantOut* quant, const ruqcEncElement& element, psyChannelResult** psyOut,
                     quantOutChannel** quantChannels) {
    const int32_t index[2] = {element.firstChannel, element.secondChannel};
    for (int32_t c = 0; c < 2; ++c) {
        psyOut[c] = &psy->channel[index[c]];
        quantChannels[c] = &quant->channel[index[c]];
    }
}

// Rate control and quantisation of every element of stream s; the bits they spend leave
// *available and join *frameBits.
void codeElements(coreEncoder* enc, int32_t s, const ruqcEncLayout* layouts, int32_t sbrBits, int32_t headerBits,
                  sbrPayloadInfo* const* payloads, int32_t* available, int32_t* frameBits) {
    const coreConfig& config = enc->config;
    const ruqcEncLayout& layout = layouts[s];
    const bitBudget& budget = *enc->budget[s];
    quantOut* quant = enc->quant[s].get();
    const int32_t last = lastStream(*enc);
    for (int32_t e = 0; e < layout.elementCount; ++e) {
        const ruqcEncElement& element = layout.element[e];
        elementRateState& rates = enc->rate[s]->elementRates.element[e];
        // The budget is taken from what is still available, so an element sees the bits that the
        // elements before it have left over.
        elementBudget allowance = elementBitBudget(e, layout, *available, sbrBits, headerBits + 3, rates.sideInfoBits);
        if (element.kind != ELEMENT_LOW_FREQUENCY) {
            // The element's share of the reservoir by channel count: one channel of two with a
            // reservoir of 12000 gives 6000. The lower bound of 1 keeps a zero channel count from
            // dividing. A low frequency element keeps the limit that elementBitBudget gave it.
            allowance.maxElementBits = element.channels * budget.reservoirSize / std::max(budget.channels, int32_t{1});
        }
        quantElementInput input{};
        input.channels = element.channels;
        elementChannels(enc->psyOut[s].get(), quant, element, input.psy, input.out);
        input.element = &enc->psyOut[s]->element[e];
        input.outElement = &quant->element[e];
        input.sbrPayloadBits = sbrBits;
        input.staticBits = allowance.staticBits;
        input.averageBits = allowance.averageBits;
        input.availableElementBits = allowance.availableElementBits;
        input.maxElementBits = allowance.maxElementBits;
        // A frame size of 0 means no fixed rate, which switches the quantiser to its quality mode;
        // pePrepareStream is told the same.
        input.qualityMode = config.frameBits[s] == 0 ? 1 : 0;
        input.isLastStream = s == last ? 1 : 0;
        input.sbr = payloads[e];
        quantElement(enc->rate[s].get(), &rates, input);
        const int32_t spent = quant->element[e].sideInfoBits + quant->element[e].bitsUsed;
        *frameBits += spent;
        *available -= spent;

        // This has to run between quantising the core element and coding the last stream, since it
        // takes the core's quantised output together with the enhancement stream's spectrum
        // records.
        if (s == 0 && last > 0) {
            const ruqcEncElement& enhanced = layouts[last].element[e];
            psyChannelResult* enhPsy[2];
            quantOutChannel* enhQuant[2];
            elementChannels(enc->psyOut[last].get(), enc->quant[last].get(), enhanced, enhPsy, enhQuant);
            enhancementResidual(rates, enhPsy, input.psy, &enc->psyOut[last]->element[e], input.out, element.channels,
                                enhanced.channels, &quant->element[e], enc->residual.get());
        }
        // Stereo pre-processing follows the whole frame's demand, so it is updated in the last
        // stream only, once the streams before it have their figures.
        if (enc->pre != nullptr && s == last && enc->pre->element[e] != nullptr) {
            for (int32_t t = 0; t < s; ++t) {
                // The earlier streams' demand is added into the last stream's own record, so
                // peUsed there means the sum from here on. With one stream the loop does not run.
                quant->element[e].peUsed += enc->quant[t]->element[e].peUsed + enc->quant[t]->element[e].peExtra;
            }
            const psyElementResult& psyElement = enc->psyOut[s]->element[e];
            stereoPreUpdate(*input.psy[0], *input.psy[1], quant->element[e], enc->pre.get(), enc->pre->element[e].get(),
                            psyElement.stereoRatioWeight, psyElement.msBandShare);
        }
    }
}

// The SBR payload behind each element of stream s: the core part in stream 1, the
// enhanced part in a stream that turns a mono core into stereo.
void sbrPayloads(const ruqcEncLayout& layout, int32_t s, bool monoToStereo, sbrPayloadInfo* const* payloads,
                 frameSbrPayload* out) {
    for (int32_t e = 0; e < layout.elementCount; ++e) {
        // An element skipped below keeps this cleared entry, with no buffer and no bits.
        out[e] = frameSbrPayload{};
        const sbrPayloadInfo* p = payloads[e];
        if (p == nullptr || layout.element[e].kind == ELEMENT_LOW_FREQUENCY) continue;
        // The header bits are counted with the core part only. Two streams of two channels each
        // therefore put the whole payload in stream 1 and none in stream 2.
        if (s == 0) out[e] = {p->coreBuffer, p->headerBits + p->dataBitsCore, 0};
        else if (monoToStereo) out[e] = {p->enhancedBuffer, p->dataBitsEnhanced, 0};
    }
}

// Codes, writes and hands out stream s; moves its reservoir.
int32_t encodeStream(coreEncoder* enc, int32_t s, ruqcEncLayout* layouts, const frameShared& shared,
                     const streamIo& io) {
    const coreConfig& config = enc->config;
    ruqcEncLayout& layout = layouts[s];
    bitBudget* budget = enc->budget[s].get();
    quantOut* quant = enc->quant[s].get();
    const bool latm = latmTransport(config.transportMode);
    // The length field is reserved at the size worked out when the encoder was opened; the part
    // this frame does not need is given back after writing.
    const int32_t lengthBits = latm ? enc->latm->lengthBits : 0;

    // The test on s comes first so that layouts[s - 1] is not read for stream 1.
    const bool monoToStereo = s > 0 && layouts[s - 1].codedChannels == 1 && layout.codedChannels == 2;
    const int32_t sbrBits = s == 0 ? shared.coreSbrBits : (monoToStereo ? shared.enhSbrBits : 0);

    psyChannelResult* channels[QUANT_MAX_CHANNELS] = {&enc->psyOut[s]->channel[0], &enc->psyOut[s]->channel[1]};
    rateStreamPosition position{};
    position.streamIndex = s;
    // The first band above the core, taken from stream 1's first channel. The same value goes to
    // the frame writer as coreBandLimit, so rate control and writer agree on where the enhancement
    // starts.
    position.startBand = s > 0 ? enc->psyOut[0]->channel[layouts[0].element[0].firstChannel].maxSfb : 0;
    position.monoToStereo = monoToStereo ? 1 : 0;
    position.noConfigField = enc->streamConfig == STREAM_CONFIG_NONE ? 1 : 0;
    pePrepareStream(layout, enc->rate[s].get(), channels, enc->psyOut[s]->element, config.frameBits[s] == 0 ? 1 : 0,
                    position);

    int32_t fill = 0;
    int32_t budgetBits = 0;
    bitBudgetBegin(budget, &fill, &budgetBits);
    // Fill already granted counts as part of the frame and is taken out of the available bits: 10
    // bytes add 80 here and remove 80 below.
    int32_t frameBits = 8 * io.fillGranted[s];
    int32_t available = fill - shared.headerBits - 8 * io.fillGranted[s];
    // The four bytes are copied as they are, with no numeric conversion, before codeElements hands
    // the layout to the element budget.
    for (int32_t e = 0; e < layout.elementCount; ++e) std::memcpy(&layout.element[e].bits, &layout.element[e].share, 4);

    codeElements(enc, s, layouts, sbrBits, shared.headerBits, shared.payloads, &available, &frameBits);
    quant->bitsInFrame = frameBits;

    // Below the minimum the reservoir would overflow: the caller may take the shortfall.
    const int32_t minimum = budgetBits + lengthBits;
    // This path serves streams whose caller did not enable fill up front; their grant is still 0,
    // so overwriting it loses nothing. With a minimum of 1000 and 900 bits used, the shortfall is
    // 100 / 8 = 12 bytes; a request of 5 grants 5 bytes, or 40 bits. The difference is positive
    // inside the branch, so the unsigned cast cannot wrap.
    if (io.fillEnable[s] == 0 && budget->fillAtStart - available < minimum) {
        const uint32_t shortfall = static_cast<uint32_t>((minimum - (budget->fillAtStart - available)) / 8);
        io.fillGranted[s] = static_cast<int32_t>(std::min(shortfall, io.fillRequest[s]));
        available -= 8 * io.fillGranted[s];
        frameBits += 8 * io.fillGranted[s];
    }
    // A set optionByte passes a target of 0 in place of the stream's average frame size.
    const int32_t targetBits = config.optionByte != 0 ? 0 : config.frameBits[s];
    // Must follow the grant above, because the bits in use are worked out again from the reduced
    // available count.
    streamFillBits(minimum, budget->fillAtStart - available, frameBits, targetBits, quant);
    sbrBitEstimateUpdate(layout.elementCount, quant);

    frameSbrPayload sbr[LAYOUT_MAX_ELEMENTS];
    sbrPayloads(layout, s, monoToStereo, shared.payloads, sbr);
    coreFrameStream stream{};
    stream.layout = layout;
    stream.quant = quant;
    stream.psyElements = enc->psyOut[s]->element;
    stream.psyChannels = enc->psyOut[s]->channel;
    stream.adts = config.transportMode == 0 ? 1 : 0;
    stream.adtsCrc = config.adtsCrc;
    stream.reservoirChannels = budget->channels;
    stream.sbr = sbr;
    stream.streamIndex = s;
    stream.coreBandLimit = position.startBand;
    stream.monoToStereo = position.monoToStereo;
    stream.streamConfig = enc->streamConfig;
    // The writer starts from the LATM overhead, which it does not put into this buffer itself, so
    // that the total charged to the reservoir includes it. Other transports start from 0.
    int32_t spentBits = latm ? enc->latm->headerBits + lengthBits : 0;
    bitBuf* buffer = enc->streamBuf[s].get();
    if (coreWriteFrame(buffer, &spentBits, static_cast<uint32_t>(budget->fill), stream, &enc->crcRegions[s],
                       enc->pattern.get()) != 0) {
        return CORE_FRAME_STAGE_FAILED;
    }
    // Bits still held in the pending word have to reach the buffer before its length is taken or
    // its bytes are read.
    bitBufFlushWord(buffer);

    int32_t spareLengthBits = 0;
    if (latm) {
        uint32_t bytes = 0;
        // Taken before the buffer is handed over for wrapping, since the length correction below
        // needs the size of the payload alone.
        const int32_t payloadBits = bitBufGetBitCount(buffer);
        const errorDescriptor* error = latmWriteFrame(enc->latm.get(), buffer, static_cast<uint32_t>(budget->fill),
                                                      enc->latmFrame.get(), &bytes, layout.codedChannels);
        if (error != nullptr) return errorCode(error);
        // The wrapped frame sits in the encoder's own staging array, so a frame that is too long
        // leaves the caller's output untouched and its byte count at 0.
        if (bytes > io.capacity[s]) return CORE_FRAME_OVER_CAPACITY;
        std::memcpy(io.output[s], enc->latmFrame.get(), bytes);
        io.bytesWritten[s] = static_cast<int32_t>(bytes);
        // If 56 length bits were reserved and this payload needs 16, the other 40 were never
        // written and are taken off the spent bits below.
        spareLengthBits = lengthBits - latmLengthBits(enc->latm.get(), static_cast<uint32_t>(payloadBits));
    } else {
        const int32_t bytes = bitBufGetBitCount(buffer) / 8;
        // A frame the caller has no room for is refused whole, and reported as no bytes.
        if (static_cast<uint32_t>(bytes) > io.capacity[s]) return CORE_FRAME_OVER_CAPACITY;
        bitBufReadBytes(buffer, io.output[s], bytes);
        io.bytesWritten[s] = bytes;
        if (config.adtsCrc != 0 && stream.adts != 0) {
            // The checksum runs over the delivered bytes, using the regions the frame writer
            // recorded, so it has to follow the copy to the output.
            adtsCrcApply(io.output[s], static_cast<uint32_t>(bytes), &enc->crcRegions[s], enc->crcTable[s].get());
        }
    }

    // Granted fill is not in the writer's count and is added here: 3000 bits written, 10 bytes
    // granted, 40 spare length bits and no extra bits make 3040.
    const int32_t spent = spentBits + 8 * io.fillGranted[s] - spareLengthBits + shared.extraBits;
    // Whichever path granted the fill, it was added to frameBits, so subtracting it leaves the
    // elements' own bits. The ratio and free space reported below must be read after this update.
    bitBudgetEnd(budget, spent + quant->excessFillBits, frameBits - 8 * io.fillGranted[s]);
    io.reservoirState[s] = bitBudgetRatio(*budget);
    io.reservoirFree[s] = bitBudgetReservoirFree(*budget);
    return 0;
}

}  // namespace

int32_t coreEncFrame(coreEncoder* enc, sbrPayloadInfo* const* payloads, const float* samples, int32_t sampleCount,
                     uint8_t* const* output, const uint32_t* capacity, int32_t* bytesWritten,
                     const uint32_t* fillRequest, const int32_t* fillEnable, int32_t* fillGranted,
                     int32_t* reservoirFree, ruqcEncLayout* layouts, int32_t extraBits, int32_t* reservoirState) {
    const coreConfig& config = enc->config;
    // Cleared for both possible streams at the start, so a stream that is not reached reports no
    // bytes.
    for (int32_t s = 0; s < CORE_MAX_STREAMS; ++s) bytesWritten[s] = 0;

    // Declared outside the branch because samples may point to it until the analysis is done.
    float silence[QUANT_MAX_CHANNELS * CORE_FRAME_SAMPLES];
    if (sampleCount == 0) {
        // An empty input asks for the delayed tail. Each such call codes one silent frame and
        // takes its length off the counter: from 1600, say, it goes to 576 and then to -448, and
        // the third call returns with nothing written.
        if (enc->flushSamples < 1) return 0;
        std::fill(silence, silence + config.codedChannels * CORE_FRAME_SAMPLES, 0.0f);
        samples = silence;
        sampleCount = config.codedChannels * CORE_FRAME_SAMPLES;
        enc->flushSamples -= CORE_FRAME_SAMPLES;
    }

    frameShared shared{};
    shared.extraBits = extraBits;
    shared.payloads = payloads;
    if (config.transportMode == 0) {
        // The header of stream 1 sets the size for every stream.
        shared.headerBits = adtsHeaderBits(&enc->quant[0]->header) + extraBits;
    } else if (latmTransport(config.transportMode)) {
        // The header is measured again for each frame because the mux configuration is sent only
        // every configPeriod frames.
        shared.headerBits = latmHeaderBits(enc->latm.get()) + enc->latm->lengthBits + extraBits;
    } else {
        shared.headerBits = extraBits;
    }

    for (int32_t s = 0; s < config.streamCount; ++s) {
        // Streams with fill enabled are granted surplus bytes before coding; the others start from
        // 0 and may be granted a shortfall in encodeStream.
        fillGranted[s] = fillEnable[s] != 0 ? bitBudgetSurplusBytes(*enc->budget[s], fillRequest[s]) : 0;
        bitBufReset(enc->streamBuf[s].get());
    }
    // The ADIF header goes once, in front of stream 1's first frame, so it must follow the buffer
    // reset and precede the frame writer. The flag is set only on success; after a failure the
    // next call tries again.
    if (enc->adifDone == 0) {
        const coreAdifSettings& adif = enc->adifSettings[0];
        const int32_t bitRate = static_cast<int32_t>(int64_t{adif.sampleRate} * adif.frameBits / CORE_FRAME_SAMPLES);
        if (adifHeaderWrite(adif.sampleRate, layouts[0], bitRate, 0, 1, adif.copyBit, adif.homeBit,
                            enc->streamBuf[0].get()) != 0) {
            return CORE_FRAME_STAGE_FAILED;
        }
        enc->adifDone = 1;
    }

    // Both streams' model results come from this single pass, so it must finish before any stream
    // is coded.
    analyseFrame(enc, samples, sampleCount, layouts, &shared);

    const streamIo io{output, capacity, bytesWritten, fillRequest, fillEnable, fillGranted, reservoirFree,
                      reservoirState};
    for (int32_t s = 0; s < config.streamCount; ++s) {
        // The counter runs on over the encoder's life, so the frame's own hits are the difference
        // from this value.
        const uint32_t hitsBefore = enc->rate[s]->loopBoundHits;
        const int32_t result = encodeStream(enc, s, layouts, shared, io);
        if (enc->trace != nullptr && enc->rate[s]->loopBoundHits != hitsBefore) {
            QM_TRACE(enc->trace, 0, "core stream %d: %u channel(s) coded silent, no global gain met the budget\n",
                     s + 1, enc->rate[s]->loopBoundHits - hitsBefore);
        }
        // Checked after the trace, so hits are reported even for a failed frame. A failure in
        // stream 1 leaves stream 2 uncoded.
        if (result != 0) return result;
    }
    return 0;
}
