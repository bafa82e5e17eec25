// The core coder rig shared by the core coder's tests and benchmark.
#include "coreEncRig.h"

#include <algorithm>

namespace {

// A fixed, recognisable bit pattern of the payload fixtures.
uint32_t payloadBit(int32_t frame, int32_t i) { return static_cast<uint32_t>(((i * 7 + frame) / 3) & 1); }

// Fills the bit buffer and its text copy from the same pattern, so the payload read back by the
// parser can be compared as a string. Frame 0 starts 0001110; with zero bits both end up empty.
void writePayload(bitBuf* buffer, int32_t bits, int32_t frame, std::string* written) {
    bitBufReset(buffer);
    written->clear();
    for (int32_t i = 0; i < bits; ++i) {
        bitBufWriteBits(buffer, payloadBit(frame, i), 1);
        written->push_back(payloadBit(frame, i) != 0 ? '1' : '0');
    }
}

}  // namespace

coreEncRigSetup coreEncRigStreams(int32_t streams, int32_t channels1, int32_t bytes1, int32_t channels2,
                                  int32_t bytes2) {
    coreEncRigSetup setup;
    setup.streams = streams;
    setup.channels[0] = channels1;
    setup.channels[1] = channels2;
    setup.frameBytes[0] = bytes1;
    setup.frameBytes[1] = bytes2;
    // The second stream gets 40 bits just where frame() tells the parser to expect SBR data behind
    // it, in a stereo stream above a mono core. The core stream keeps the default of 60.
    setup.sbrDataBits[1] = streams == 2 && channels1 == 1 && channels2 == 2 ? 40 : 0;
    return setup;
}

ruqcEncLayout coreEncRigLayout(int32_t channels, int32_t parametric, int32_t bitRate) {
    ruqcEncLayout layout{};
    // Two channels take precedence over the parametric flag, so a parametric layout has one coded
    // channel.
    layout.channelMode = channels == 2 ? 2 : (parametric != 0 ? 4 : 1);
    layout.inputChannels = channels;
    layout.codedChannels = layout.totalChannels = channels;
    layout.elementCount = 1;
    layout.element[0] = {channels, 0, channels - 1, 1.0f, bitRate, 0, channels == 2 ? ELEMENT_PAIR : ELEMENT_SINGLE,
                         0};
    return layout;
}

coreEncRig::coreEncRig(const coreEncRigSetup& setup) {
    // The last stream decides the input format: a stereo stream above a mono core makes frame()
    // interleave two channels.
    const int32_t last = setup.streams - 1;
    const int32_t channels = setup.channels[last];
    config.sampleRate = setup.sampleRate;
    config.inputChannels = config.codedChannels = channels;
    config.streamCount = setup.streams;
    int32_t bitsSoFar = 0;
    for (int32_t s = 0; s < setup.streams; ++s) {
        config.frameBits[s] = config.maxFrameBits[s] = 8 * setup.frameBytes[s];
        config.parametricStereo[s] = setup.parametric[s];
        // A frame covers 1024 samples, so 186 bytes at 22050 Hz give 22050 * 1488 / 1024 = 32041
        // bit/s. The product is formed in 64 bits so that large frames do not overflow before the
        // division.
        const int32_t bitRate = int32_t(int64_t{setup.sampleRate} * config.frameBits[s] / 1024);
        layouts[s] = coreEncRigLayout(setup.channels[s], setup.parametric[s], bitRate);
        // The instance's automatic tool mode: low-rate flag below 32 kbit/s per channel.
        bitsSoFar += config.frameBits[s];
        // The sum runs over the streams, so the second is judged by the core's bits and its own
        // together. A single mono stream of 186 bytes (32041 bit/s) gets 0, one of 185 bytes
        // (31869 bit/s) gets 1.
        config.lowRateFlag[s] = int64_t{bitsSoFar} * setup.sampleRate / 1024 < 32000 * setup.channels[s] ? 1 : 0;
        capacity[s] = uint32_t(8000 * setup.channels[s]);
        output[s].resize(capacity[s]);
    }
    // The SBR crossover of the core stream; a second stream codes up to the band edge
    // above the SBR start.
    for (int32_t e = 0; e < 2; ++e) {
        for (int32_t t = 0; t < 2; ++t) {
            config.bandwidth[0][e][t] = setup.streams == 1 ? 6000.0f : 5000.0f;
            config.bandwidth[1][e][t] = setup.streams == 1 ? 0.0f : 9000.0f;
        }
    }
    config.lastStreamChannels = layouts[last].elementCount;
    config.tnsEnable = 1;
    config.estimatorSwitch = 1;
    // The setup's wish counts for a coded pair; a single coded channel turns it off.
    config.stereoPreProcessing = layouts[last].codedChannels == 2 ? setup.stereoPreProcessing : 0;
    config.transportMode = setup.transportMode;
    config.latmConfigPeriod = 1;
    config.sbrActive = 1;

    for (bitBufOwner& buffer : sbrBuffers) buffer = bitBufCreate(4096);
    // The payload just borrows the buffers. The rig owns them, and frame() rewrites their contents
    // before it calls the encoder.
    payload.coreBuffer = sbrBuffers[0].get();
    payload.enhancedBuffer = sbrBuffers[1].get();
    payload.dataBitsCore = setup.sbrDataBits[0];
    payload.dataBitsEnhanced = setup.sbrDataBits[1];
    payload.averageTonality = 1.0f;
    // The constructor does not report a refused open in any other way, so callers need to look at
    // openResult before they code a frame.
    openResult = coreEncOpen(&encoder, nullptr, config, layouts);
}


int32_t coreEncRig::frame(const std::vector<float>& left, const std::vector<float>& right, coreEncRigStream* out) {
    const int32_t channels = config.codedChannels;
    // Zero-filled, so a left shorter than 1024 samples is padded with silence; samples beyond 1024
    // are ignored. For two channels a non-empty right must reach as far as the samples taken from
    // left.
    std::vector<float> interleaved(size_t(1024 * channels), 0.0f);
    for (size_t i = 0; i < left.size() && i < 1024; ++i) {
        interleaved[size_t(channels) * i] = left[i];
        if (channels == 2) interleaved[2 * i + 1] = right.empty() ? left[i] : right[i];
    }
    // A header in the first frame, as the SBR encoder sends it.
    payload.headerBits = frameCount == 0 ? 18 : 0;
    std::string sbrWritten[2];
    writePayload(sbrBuffers[0].get(), payload.headerBits + payload.dataBitsCore, frameCount, &sbrWritten[0]);
    // The pattern is taken one frame further on, so the enhanced bits differ from the core's and a
    // swap of the two would show.
    writePayload(sbrBuffers[1].get(), payload.dataBitsEnhanced, frameCount + 1, &sbrWritten[1]);
    // One payload carries the buffers and bit counts of both streams, so the second slot stays
    // null.
    sbrPayloadInfo* payloads[2] = {&payload, nullptr};
    uint8_t* outputs[2] = {output[0].data(), output[1].data()};
    int32_t bytes[2] = {};
    const int32_t result =
        coreEncFrame(encoder.get(), payloads, interleaved.data(), left.empty() ? 0 : int32_t(interleaved.size()), outputs,
                     capacity, bytes, fillRequest, fillEnable, fillGranted, reservoirFree, layouts, 0, reservoirState);
    ++frameCount;
    // A null out skips the reading back, but the frame is coded and counted all the same.
    // Otherwise out needs an entry for every stream.
    for (int32_t s = 0; s < config.streamCount && out != nullptr; ++s) {
        coreEncRigStream& o = out[s];
        o = coreEncRigStream{};
        o.bytes = bytes[s];
        // A stream that put out nothing keeps its cleared record, with parsed false and no error
        // text.
        if (bytes[s] == 0) continue;
        o.data.assign(output[s].begin(), output[s].begin() + bytes[s]);
        const quantOut& q = *encoder->quant[s];
        // Bytes granted before the frame was coded sit in its count; those granted against
        // overflow afterwards do not.
        o.countedBits = q.bitsInFrame - (fillEnable[s] != 0 ? 8 * fillGranted[s] : 0) + q.fillBits + q.alignBits;
        const psyStreamOut& psy = *encoder->psyOut[s];
        const ruqcEncLayout& layout = layouts[s];
        const bool monoToStereo = s > 0 && layouts[0].codedChannels == 1 && layout.codedChannels == 2;
        // The parser cannot learn these facts from the bits of the frame, so they come from the
        // encoder's own results for it.
        frameParseSetup parse;
        parse.streamIndex = s;
        parse.configField = encoder->streamConfig != 8;
        parse.monoToStereo = monoToStereo;
        parse.coreBandLimit = encoder->psyOut[0]->channel[0].maxSfb;
        frameParseElement element;
        for (int32_t c = 0; c < layout.element[0].channels; ++c) {
            const psyChannelResult& ch = psy.channel[c];
            frameParseChannel pc;
            // One offset more than there are bands: the last one is the end of the last band.
            pc.swbOffset.assign(ch.swbOffset, ch.swbOffset + ch.bandCount + 1);
            pc.bandsPerGroup = ch.bandsPerGroup;
            element.channels.push_back(pc);
            const quantOutChannel& qc = q.channel[c];
            // The field carries the gain relative to the scalefactor of the first coded band: a
            // global gain of 50 and a first scalefactor of 60 give 150.
            o.expectedGainField[c] = qc.globalGain - qc.scalefactor[qc.sectionData.firstScfBand] + 160;
        }
        element.coreWindowSequence = encoder->psyOut[0]->channel[0].windowSequence;
        element.coreGrouping = encoder->psyOut[0]->channel[0].scaleFactorGrouping;
        if (s == 0) {
            element.sbrBits = payload.headerBits + payload.dataBitsCore;
            o.sbrBits[0] = sbrWritten[0];
        } else if (monoToStereo) {
            element.sbrBits = payload.dataBitsEnhanced;
            o.sbrBits[0] = sbrWritten[1];
        }
        parse.elements.push_back(element);
        o.parsed = parseCoreFrame(o.data, 8 * bytes[s], parse, &o.frame, &o.parseError);
    }
    return result;
}

// Works from the encoder's quantised values, not from the parsed bits, so it has to run before the
// next frame() replaces them. The synthesis objects persist between calls, one per stream and
// channel.
void coreEncRig::reconstruct(int32_t s, std::vector<float>* out) {
    const psyStreamOut& psy = *encoder->psyOut[s];
    const int32_t channels = layouts[s].element[0].channels;
    const std::vector<std::vector<float>> lines =
        coreSynthesisLines(psy.channel, encoder->quant[s]->channel, psy.element[0], channels);
    for (int32_t c = 0; c < channels; ++c) synthesis[s][c].frame(psy.channel[c].windowSequence, lines[size_t(c)], &out[c]);
}
