// The encoder without SBR and the instance's remaining accessors: which core-only sizes
// open, how its 1024-sample frames are gathered through the low-pass input converter and
// read back, and what the SBR settings, rate values, stream configuration and the input
// still lacking report.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "coreFrameParser.h"
#include "ruqcEncCall.h"
#include "ruqcEncParseSetup.h"

#include "encoder/interface/ruqcEnc.h"
#include "encoder/interface/ruqcEncoder.h"

namespace {

// Result of opening a core-only encoder. The handle is null if the size was refused, so test it
// before reading the rest.
struct coreOnlyOpen {
    ruqcEncHandle handle;
    float bandwidth;
    int32_t delay;
};

// The bandwidth goes both ways: the caller's value is passed in by pointer, and the call may
// replace it with the one the encoder uses. The default of 0 leaves the choice to the encoder, as
// the size test shows by expecting a positive value back.
coreOnlyOpen openCoreOnly(int32_t bytes, float bandwidth = 0.0f) {
    coreOnlyOpen r{nullptr, bandwidth, 0};
    r.handle.reset(ruqcEncOpenCoreOnly(bytes, &r.bandwidth, 0, &r.delay));
    return r;
}

// Looks behind the opaque handle at the instance's fields. The pointer does not own the encoder
// and is valid only while the handle lives.
ruqcEncoder* instanceOf(const ruqcEncHandle& handle) { return reinterpret_cast<ruqcEncoder*>(handle.get()); }

// Builds interleaved stereo, where frames counts samples per channel. The channels hold different
// tones, and their amplitudes sum to at most 10000 and 8500, so the 16-bit range is not exceeded.
std::vector<int16_t> chord(int32_t frames) {
    std::vector<int16_t> pcm(static_cast<size_t>(frames) * 2);
    for (size_t i = 0; i < static_cast<size_t>(frames); ++i) {
        const double t = static_cast<double>(i);
        pcm[2 * i] = static_cast<int16_t>(7000.0 * std::sin(t * 0.043) + 3000.0 * std::sin(t * 0.61));
        pcm[2 * i + 1] = static_cast<int16_t>(6000.0 * std::sin(t * 0.029) + 2500.0 * std::sin(t * 0.87));
    }
    return pcm;
}

TEST(ruqcEncCoreOnly, opensTheSizesItsLimitsAdmit) {
    const struct {
        int32_t bytes;
        bool opens;
    } cases[] = {{278, false}, {279, true}, {400, true}, {465, true}, {466, false}};
    // Sizes 279 and 465 are the ends of the admitted range, each paired with the refused size next
    // to it.
    for (const auto& c : cases) {
        const coreOnlyOpen r = openCoreOnly(c.bytes);
        EXPECT_EQ(r.handle != nullptr, c.opens) << c.bytes;
        // A refused size has no instance to inspect.
        if (!r.handle) continue;
        const ruqcEncoder& enc = *instanceOf(r.handle);
        EXPECT_EQ(enc.config.codingMode, 2);
        EXPECT_EQ(enc.frameLength, 1024);
        EXPECT_EQ(ruqcEncCountSbrElements(&enc), 0);
        EXPECT_FALSE(enc.sbrDownsampler.inUse);
        EXPECT_TRUE(enc.inputConverter.inUse) << "the automatic tools low-pass the input at the core's bandwidth";
        EXPECT_EQ(r.bandwidth, enc.coreBandwidth[0]);
        EXPECT_GT(r.bandwidth, 0.0f);
        // The core, one frame per element, and the low-pass.
        EXPECT_EQ(r.delay, enc.coreDelay + 1024 + ruqcEncRateStageDelay(&enc.inputConverter) + 16384) << c.bytes;
        int32_t channels[2] = {};
        ASSERT_EQ(ruqcEncGetNumChannels(r.handle.get(), channels), 1);
        EXPECT_EQ(channels[0], 2);
        EXPECT_EQ(channels[1], 0);
    }
}

TEST(ruqcEncCoreOnly, gathersFramesOf1024AndTheyReadBack) {
    const coreOnlyOpen r = openCoreOnly(400);
    ASSERT_NE(r.handle, nullptr);
    ruqcEncoder* enc = instanceOf(r.handle);
    std::vector<int16_t> pcm = chord(1024 * 12);
    encodeCall call;
    uint32_t consumed = 0;

    // The need is counted in bytes, 1024 samples x 2 channels x 2 bytes = 4096, whereas process
    // counts 16-bit values over both channels. Its 1024 values are thus 2048 bytes, half a frame.
    EXPECT_EQ(ruqcEncGetInputNeeded(enc), 4096);
    EXPECT_EQ(call.process(enc, pcm.data(), 1024, &consumed), 0) << "half a frame";
    EXPECT_EQ(consumed, 1024u);
    EXPECT_EQ(ruqcEncGetInputNeeded(enc), 2048);
    // Only the 1024 values still lacking are taken from the 4096 offered, so a caller must advance
    // by consumed and not by what it passed. The comparison takes bytes[0] by reference and reads
    // it after the call has written it.
    EXPECT_EQ(call.process(enc, pcm.data() + 1024, 4096, &consumed), call.bytes[0]) << "more than the frame lacks";
    EXPECT_EQ(consumed, 1024u);
    EXPECT_GT(call.bytes[0], 0);
    EXPECT_EQ(ruqcEncGetInputNeeded(enc), 4096) << "a completed frame leaves the full frame's count";

    // The first 2048 values went in through process, so encoding goes on from there with the
    // remaining 11 frames and the signal stays continuous.
    for (size_t at = 2048; at < pcm.size(); at += 2048) {
        ASSERT_EQ(call.encode(r.handle.get(), pcm.data() + at, 1024), 1);
        ASSERT_GT(call.bytes[0], 0);
        EXPECT_EQ(call.bytes[1], 0);
        // Only the bytes reported as written are parsed, so the parser cannot read on into
        // leftovers of an earlier frame.
        const std::vector<uint8_t> bytes(call.frames[0].begin(), call.frames[0].begin() + call.bytes[0]);
        parsedFrame frame;
        std::string error;
        ASSERT_TRUE(parseCoreFrame(bytes, 8 * call.bytes[0], ruqcEncParseSetup(*enc, 0), &frame, &error)) << error;
        ASSERT_EQ(frame.elements.size(), 1u);
        EXPECT_TRUE(frame.elements[0].sbrBits.empty());
    }
    // 2048 samples per channel, which an encoder with SBR takes as one frame, would be two frames
    // here and are refused.
    EXPECT_EQ(call.encode(r.handle.get(), pcm.data(), 2048), 0) << "takes one frame only";
}

TEST(ruqcEncAccessors, reportTheStagesAndTheCore) {
    const struct {
        int32_t core, enhanced, coreMode, enhancedMode, sbrElements;
    } counts[] = {{100, 0, 1, 0, 1}, {278, 0, 2, 0, 1}, {278, 0, 5, 0, 2}, {134, 423, 4, 2, 1}};
    for (const auto& c : counts) {
        const ruqcEncHandle handle = ruqcEncHandle(openGlueLayout({c.core, c.enhanced, c.coreMode, c.enhancedMode}));
        ASSERT_NE(handle, nullptr) << c.core << " mode " << c.coreMode;
        const ruqcEncoder* enc = instanceOf(handle);
        EXPECT_EQ(ruqcEncCountSbrElements(enc), c.sbrElements) << c.core << " mode " << c.coreMode;
        float rate[2] = {-1.0f, -1.0f};
        ruqcEncGetRateValues(enc, rate);
        // Modes 2 and 5 count two core channels, modes 1 and 4 one. The value for 278 bytes in
        // mode 2 is 10800 / 2224, about 4.86, and for 100 bytes in mode 1 it is 5400 / 800 = 6.75.
        const float channels = c.coreMode == 2 || c.coreMode == 5 ? 2.0f : 1.0f;
        EXPECT_FLOAT_EQ(rate[0], 5400.0f * channels / static_cast<float>(c.core * 8));
        // The second value is nonzero exactly when a second stream is open, so the -1 must be
        // overwritten in either case.
        EXPECT_EQ(rate[1] != 0.0f, c.enhanced != 0);
    }
    EXPECT_EQ(ruqcEncCountSbrElements(nullptr), 0);
    float rate[2] = {-1.0f, -1.0f};
    // Without an encoder the values are set to 0 rather than left as they were, unlike the outputs
    // of the getters that return a refusal.
    ruqcEncGetRateValues(nullptr, rate);
    EXPECT_EQ(rate[0], 0.0f);
    EXPECT_EQ(rate[1], 0.0f);

    const ruqcEncHandle handle = ruqcEncHandle(openGlueLayout({278, 279, 2, 2}));
    ASSERT_NE(handle, nullptr);
    const ruqcEncoder* enc = instanceOf(handle);
    uint8_t config[256] = {};
    int32_t bits = 0;
    // Two streams are open, so indices 0 and 1 are valid, and the checks after the loop take the
    // first index on either side.
    for (int32_t stream : {0, 1}) {
        EXPECT_EQ(ruqcEncGetStreamConfig(enc, stream, config, &bits), 1) << stream;
        EXPECT_GT(bits, 0);
    }
    EXPECT_EQ(ruqcEncGetStreamConfig(enc, 2, config, &bits), 0);
    EXPECT_EQ(ruqcEncGetStreamConfig(enc, -1, config, &bits), 0);
    EXPECT_EQ(ruqcEncGetStreamConfig(nullptr, 0, config, &bits), 0);
    EXPECT_EQ(ruqcEncGetInputNeeded(enc), 8192) << "2048 stereo frames of 16-bit samples";
}

TEST(ruqcEncAccessors, newSbrSettingsRebuildTheStages) {
    const ruqcEncHandle handle = ruqcEncHandle(openGlueLayout({278, 0, 2, 0}));
    ASSERT_NE(handle, nullptr);
    ruqcEncoder* enc = instanceOf(handle);
    ruqcEncBandwidth tools{};
    ruqcEncGetBandwidth(enc, &tools);
    // A requested bandwidth serves as a marker: it shows below whether new SBR settings keep or
    // clear it.
    tools.requestedBandwidth = 12000.0f;
    ASSERT_EQ(ruqcEncSetBandwidth(enc, &tools), 1);

    // This is a copy, so changing it has no effect on the encoder until it is handed over. Success
    // is reported by returning the encoder's own sbrConfigs, failure by null.
    sbrConfig settings = *enc->sbrConfigs[0];
    ASSERT_EQ(ruqcEncSetSbrConfigs(enc, &settings, nullptr, 1), enc->sbrConfigs);
    EXPECT_EQ(enc->bandwidth.requestedBandwidth, 12000.0f) << "the settings do not ask to clear it";
    EXPECT_EQ(ruqcEncCountSbrElements(enc), 1);

    // With coreFlag set, the new settings also reset the requested bandwidth.
    settings.coreFlag = 1;
    ASSERT_EQ(ruqcEncSetSbrConfigs(enc, &settings, nullptr, 1), enc->sbrConfigs);
    EXPECT_EQ(enc->bandwidth.requestedBandwidth, 0.0f);
    EXPECT_EQ(enc->sbrConfigs[0]->coreFlag, 1);

    // A last argument of 0 switches SBR off: the encoder stays in mode 2 but now works on
    // 1024-sample frames. Null settings with 1 then bring the SBR element back.
    ASSERT_EQ(ruqcEncSetSbrConfigs(enc, nullptr, nullptr, 0), enc->sbrConfigs);
    EXPECT_EQ(enc->config.codingMode, 2);
    EXPECT_EQ(ruqcEncCountSbrElements(enc), 0);
    EXPECT_EQ(enc->frameLength, 1024);
    ASSERT_EQ(ruqcEncSetSbrConfigs(enc, nullptr, nullptr, 1), enc->sbrConfigs);
    EXPECT_EQ(ruqcEncCountSbrElements(enc), 1);

    ruqcEncTransport transport{};
    ruqcEncGetTransport(enc, &transport);
    transport.syntax = 0;
    transport.crcFlag = 1;
    // The refused transport also makes the next SBR rebuild fail, so these checks have to stay
    // behind those that need a working encoder.
    EXPECT_EQ(ruqcEncSetTransport(enc, &transport), 0) << "an SBR check word the frame cannot carry";
    EXPECT_EQ(ruqcEncSetSbrConfigs(enc, nullptr, nullptr, 1), nullptr);
    EXPECT_EQ(ruqcEncSetSbrConfigs(nullptr, nullptr, nullptr, 1), nullptr);
}

}  // namespace
