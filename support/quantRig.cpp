// The quantisation rig shared by the quantisation tests and benchmark.
#include "quantRig.h"

#include "encoder/bitstream/coreFrameWriter.h"

#include <cmath>

// Takes one mono or stereo element from samples to a written frame and parses the bits back, so
// that a test can compare what was counted, written and read. The constructor fixes the layout and
// creates the rate state and quantiser output that later calls share. A frame runs the model
// first, since the coding step reads the model's current output, and then writes what that step
// left in the quantiser output. The rate state lives as long as the rig, so the frames of one rig
// form a sequence.
quantRig::quantRig(int32_t channels, int32_t frameBits, int32_t estimatorMode)
    : psy(channels, channels, 1) {
    layout.channelMode = channels;
    layout.inputChannels = layout.codedChannels = layout.totalChannels = channels;
    layout.elementCount = 1;
    layout.element[0] = {channels, 0, channels - 1, 1.0f, 32000, 0, channels == 2 ? ELEMENT_PAIR : ELEMENT_SINGLE, 0};
    layout.frameBits = frameBits;
    rateStateCreate(&state, 1);
    quantOutCreate(&out, channels, 1);
    rateStreamSetup setup{};
    setup.frameBits = frameBits;
    setup.meanPe = 9000.0f * 10240.0f / 11025.0f;
    setup.estimatorMode = estimatorMode;
    setup.estimatorParam = 1;
    setup.sampleRate = 22050;
    rateStateInit(state.get(), setup, layout);
}

int32_t quantRig::code(int32_t availableBits) {
    const int32_t channels = layout.codedChannels;
    psyChannelResult* channel[2] = {&psy.coreOut[0], &psy.coreOut[1]};
    // A frame size of 0 means quality mode; the same test fills qualityMode below, so that
    // preparation and quantisation agree on the mode.
    pePrepareStream(layout, state.get(), channel, &psy.coreElement, layout.frameBits == 0 ? 1 : 0, rateStreamPosition{});
    elementRateState& rates = state->elementRates.element[0];
    const elementBudget budget = elementBitBudget(0, layout, availableBits, 0, 3, rates.sideInfoBits);
    quantElementInput input{};
    input.channels = channels;
    input.psy[0] = channel[0];
    input.psy[1] = channel[1];
    input.element = &psy.coreElement;
    input.out[0] = &out->channel[0];
    input.out[1] = &out->channel[1];
    input.outElement = &out->element[0];
    input.staticBits = budget.staticBits;
    input.averageBits = budget.averageBits;
    input.availableElementBits = budget.availableElementBits;
    input.maxElementBits = budget.maxElementBits;
    input.qualityMode = layout.frameBits == 0 ? 1 : 0;
    input.isLastStream = 1;
    quantElement(state.get(), &rates, input);
    return out->element[0].sideInfoBits + out->element[0].bitsUsed;
}

quantRigFrame quantRig::frame(const std::vector<float>& left, const std::vector<float>& right, int32_t availableBits) {
    quantRigFrame result;
    const int32_t channels = layout.codedChannels;
    psy.frame(left, right);
    result.countedBits = code(availableBits);

    coreFrameStream stream{};
    stream.layout = layout;
    stream.quant = out.get();
    stream.psyElements = &psy.coreElement;
    stream.psyChannels = psy.coreOut.data();
    stream.reservoirChannels = channels;
    stream.streamConfig = channels == 2 ? 2 : 0;
    // The frame is written without fill, so writtenBits can be held against countedBits.
    out->fillBits = 0;
    bitBufReset(buffer.get());
    int32_t spent = 0;
    result.writeResult = coreWriteFrame(buffer.get(), &spent, 0, stream, nullptr, pattern.get());
    bitBufFlushWord(buffer.get());
    result.writtenBits = bitBufGetBitCount(buffer.get());
    // Rounds up to whole bytes: 13 bits need (13 + 7) / 8 = 2.
    std::vector<uint8_t> bytes(static_cast<size_t>((result.writtenBits + 7) / 8));
    for (int32_t i = 0; i < result.writtenBits / 8; ++i) bytes[size_t(i)] = uint8_t(bitBufReadBits(buffer.get(), 8));
    // The last bits move to the top of their byte: of 13 bits, 5 remain and shift left by 3,
    // leaving three zero bits below.
    if (result.writtenBits % 8 != 0) {
        bytes.back() = uint8_t(bitBufReadBits(buffer.get(), result.writtenBits % 8) << (8 - result.writtenBits % 8));
    }

    frameParseSetup setup;
    frameParseElement element;
    for (int32_t c = 0; c < channels; ++c) {
        const psyChannelResult& ch = psy.coreOut[size_t(c)];
        frameParseChannel parse;
        // One offset more than there are bands, as the last band needs its end too.
        parse.swbOffset.assign(ch.swbOffset, ch.swbOffset + ch.bandCount + 1);
        parse.bandsPerGroup = ch.bandsPerGroup;
        element.channels.push_back(parse);
        const quantOutChannel& q = out->channel[c];
        // A global gain of 20 with a first coded scalefactor of 5 gives 20 - 5 + 160 = 175.
        result.expectedGainField[c] = q.globalGain - q.scalefactor[q.sectionData.firstScfBand] + 160;
    }
    setup.elements.push_back(element);
    result.parsed = parseCoreFrame(bytes, result.writtenBits, setup, &result.frame, &result.parseError);
    return result;
}

std::vector<float> quantRigSine(float hz, float amplitude, int32_t frameIndex) {
    std::vector<float> x(1024);
    for (size_t i = 0; i < x.size(); ++i) {
        // Counting samples from frame 0 keeps the phase continuous: frame 1 starts at n = 1024.
        const double n = double(frameIndex) * 1024.0 + double(i);
        x[i] = float(amplitude * std::sin(2.0 * M_PI * hz * n / 22050.0));
    }
    return x;
}

std::vector<float> quantRigSquare(float amplitude, int32_t period) {
    std::vector<float> x(1024);
    // A period of 8 gives four samples up and four down. The period must be at least 2, or the
    // half period is 0 and divides by zero; an odd one is rounded down, 9 acting as 8.
    for (size_t i = 0; i < x.size(); ++i) x[i] = (int32_t(i) / (period / 2)) % 2 == 0 ? amplitude : -amplitude;
    return x;
}
