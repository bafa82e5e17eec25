// The encoder interface and its instance: which configurations open, the texts and counts
// it reports, the delay, and the frame driver's call accounting, flush and determinism.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ruqcEncCall.h"

#include "encoder/interface/ruqcEnc.h"
#include "encoder/interface/ruqcEncoder.h"

namespace {

using handleOwner = ruqcEncHandle;

// The handle owns the encoder and is null when the open was refused. The bandwidth goes in as the
// request and shares its field with whatever the open writes back.
struct openResult {
    handleOwner handle;
    float bandwidth;
    int32_t delay;
};

// Opens with one byte count per stream, where enhanced = 0 asks for a single stream. The same
// array serves as the first two arguments of the open.
openResult openWith(int32_t core, int32_t enhanced, int32_t coreMode, int32_t enhancedMode, float bandwidth = 0.0f) {
    int32_t bytes[2] = {core, enhanced};
    int32_t modes[2] = {coreMode, enhancedMode};
    openResult r{nullptr, bandwidth, 0};
    r.handle.reset(ruqcEncOpen(bytes, bytes, modes, &r.bandwidth, 0, 0, &r.delay));
    return r;
}

// Borrowed pointer: valid only while r still holds its handle.
ruqcEncoder* instanceOf(const openResult& r) { return reinterpret_cast<ruqcEncoder*>(r.handle.get()); }

// A stereo tone pair with a little noise, the same for every run.
std::vector<int16_t> programme(int32_t frames) {
    std::vector<int16_t> pcm(static_cast<size_t>(frames) * 2);
    // The seed is local, unlike a running generator, so each call returns the same samples and two
    // encoders can be compared on equal input.
    uint32_t noise = 12345;
    for (int32_t i = 0; i < frames; ++i) {
        noise = noise * 1664525u + 1013904223u;
        const double n = static_cast<double>(noise >> 16) / 65536.0 - 0.5;
        // The peak is 8000 + 300 = 8300 on the left and 7300 on the right, so the casts stay
        // within int16_t.
        pcm[2 * static_cast<size_t>(i)] = static_cast<int16_t>(8000.0 * std::sin(i * 0.031) + 600.0 * n);
        pcm[2 * static_cast<size_t>(i) + 1] = static_cast<int16_t>(7000.0 * std::sin(i * 0.047) - 600.0 * n);
    }
    return pcm;
}

// The frames of both streams, call after call.
std::vector<std::vector<uint8_t>> encodeAll(ruqcEnc_t* handle, std::vector<int16_t> pcm, int32_t perCall) {
    std::vector<std::vector<uint8_t>> frames;
    encodeCall call;
    // Steps through interleaved samples, two per stereo frame, and drops a tail shorter than
    // perCall. With 6 * 2048 frames of input, 2048 per call makes 6 calls and 1024 makes 12.
    for (size_t at = 0; at + static_cast<size_t>(perCall) * 2 <= pcm.size(); at += static_cast<size_t>(perCall) * 2) {
        EXPECT_EQ(call.encode(handle, pcm.data() + at, perCall), 1);
        // Calls that complete no frame report 0 bytes and add nothing, so the list doesn't depend
        // on how the input was split. With two streams, the frames of one call follow each other,
        // stream 1 first.
        for (int32_t s = 0; s < 2; ++s)
            if (call.bytes[s] > 0) frames.emplace_back(call.frames[s].begin(), call.frames[s].begin() + call.bytes[s]);
    }
    return frames;
}

TEST(ruqcEncoder, opensTheConfigurationsTheLimitsAdmit) {
    struct openCase {
        int32_t core, enhanced, coreMode, enhancedMode;
        bool opens;
    };
    // Several rows sit on either side of a limit: 46 is refused and 47 opens, 562 opens and 563 is
    // refused, and for the second stream 425 opens and 426 is refused.
    const openCase cases[] = {
        {46, 0, 2, 0, false},   {563, 0, 2, 0, false},  {100, 68, 2, 2, false}, {100, 426, 2, 2, false},
        {47, 0, 1, 0, true},    {371, 0, 1, 0, true},   {93, 0, 2, 0, true},    {562, 0, 2, 0, true},
        {50, 0, 4, 0, true},    {383, 0, 4, 0, true},   {100, 69, 1, 2, true},  {100, 425, 1, 2, true},
        {278, 279, 2, 2, true}, {134, 423, 4, 2, true}, {100, 0, 3, 0, true},   {100, 0, 6, 0, false},
    };
    for (const openCase& c : cases) {
        const openResult r = openWith(c.core, c.enhanced, c.coreMode, c.enhancedMode);
        EXPECT_EQ(r.handle != nullptr, c.opens) << c.core << "/" << c.enhanced << " modes " << c.coreMode << ","
                                                << c.enhancedMode;
        if (r.handle) {
            // The delay is the same 24576 for every layout that opens, with one stream or two.
            EXPECT_EQ(r.delay, 8192 + 16384) << c.core << "/" << c.enhanced;
        }
    }
}

TEST(ruqcEncoder, reportsItsTextsAndChannelCounts) {
    const openResult ps = openWith(134, 423, 4, 2);
    ASSERT_NE(ps.handle, nullptr);
    char text[RUQC_ENC_VERSION_SIZE];
    // The filler makes a missing terminator visible: without a written zero byte, the comparisons
    // below would meet an 'x'.
    std::memset(text, 'x', sizeof text);
    ASSERT_EQ(ruqcEncGetVersion(ps.handle.get(), text), 1);
    // The lengths include the terminating zero: 28 characters plus 1 here, 14 plus 1 for the
    // second text, which starts at offset 40 of the same buffer.
    EXPECT_EQ(std::string(text, 29), std::string("Jul  4 2008 sbr: Jul  4 2008\0", 29));
    EXPECT_EQ(std::string(text + 40, 15), std::string("1.7.4 sbr: 4.0\0", 15));
    // Starting from -1 shows that both entries are written.
    int32_t channels[2] = {-1, -1};
    ASSERT_EQ(ruqcEncGetNumChannels(ps.handle.get(), channels), 1);
    EXPECT_EQ(channels[0], 2);
    EXPECT_EQ(channels[1], 2);

    const openResult mono = openWith(100, 0, 1, 0);
    ASSERT_NE(mono.handle, nullptr);
    ASSERT_EQ(ruqcEncGetNumChannels(mono.handle.get(), channels), 1);
    EXPECT_EQ(channels[0], 1);
    // The entry still holds 2 from the call before, so the 0 for the absent stream has to be
    // stored explicitly.
    EXPECT_EQ(channels[1], 0);

    EXPECT_EQ(ruqcEncGetVersion(nullptr, text), 0);
    EXPECT_EQ(ruqcEncGetNumChannels(nullptr, channels), 0);
    EXPECT_EQ(ruqcEncClose(nullptr), 0);
}

TEST(ruqcEncoder, refusesQualityAndClampsTheRequestedBandwidth) {
    const openResult r = openWith(278, 0, 2, 0);
    ASSERT_NE(r.handle, nullptr);
    ruqcEncoder* enc = instanceOf(r);
    ruqcEncConfig config{};
    // Reading the current settings first means quality is the only field that differs between the
    // refused and the accepted call.
    ASSERT_EQ(ruqcEncGetConfig(enc, &config), 1);
    config.quality = 1;
    EXPECT_EQ(ruqcEncConfigure(enc, &config), 0);
    config.quality = 0;
    ASSERT_EQ(ruqcEncConfigure(enc, &config), 1);

    const struct {
        float requested, kept;
    } clamps[] = {{30000.0f, 22050.0f}, {-1.0f, 0.0f}, {12000.0f, 12000.0f}, {std::nanf(""), 0.0f}};
    // Requests are kept within 0 to 22050 Hz: 30000 becomes 22050 and -1 becomes 0. NaN fails
    // every ordered comparison, so it needs its own row; it ends as 0. Out-of-range requests are
    // corrected and accepted, not refused.
    for (const auto& c : clamps) {
        ruqcEncBandwidth tools{};
        ruqcEncGetBandwidth(enc, &tools);
        tools.requestedBandwidth = c.requested;
        ASSERT_EQ(ruqcEncSetBandwidth(enc, &tools), 1) << c.requested;
        ruqcEncGetBandwidth(enc, &tools);
        EXPECT_EQ(tools.requestedBandwidth, c.kept);
    }
    ruqcEncBandwidth tools{};
    ruqcEncGetBandwidth(enc, &tools);
    // An unsupported tool mode, by contrast, makes the whole call fail.
    tools.toolMode = 3;
    EXPECT_EQ(ruqcEncSetBandwidth(enc, &tools), 0);
}

TEST(ruqcEncoder, refusesAnSbrCheckWordTheFrameCannotCarry) {
    const openResult r = openWith(278, 0, 2, 0);
    ASSERT_NE(r.handle, nullptr);
    ruqcEncoder* enc = instanceOf(r);
    ruqcEncTransport transport{};
    ruqcEncGetTransport(enc, &transport);
    transport.syntax = 0;
    transport.crcFlag = 1;
    EXPECT_EQ(ruqcEncSetTransport(enc, &transport), 0);
    // Only the check word flag changes between the two calls, so the refusal is down to its
    // combination with syntax 0.
    transport.crcFlag = 0;
    EXPECT_EQ(ruqcEncSetTransport(enc, &transport), 1);
}

TEST(ruqcEncoder, accountsForEveryCall) {
    const openResult r = openWith(100, 0, 4, 0);
    ASSERT_NE(r.handle, nullptr);
    ruqcEncoder* enc = instanceOf(r);
    EXPECT_EQ(enc->coreInputKind, CORE_INPUT_PARAMETRIC);
    std::vector<int16_t> pcm = programme(4096);
    encodeCall call;
    uint32_t consumed = 99;

    // process counts single samples, so an odd 4095 would split a left/right pair. encode counts
    // stereo frames, and its 2049 is refused for being more than one frame of 2048.
    EXPECT_EQ(call.process(enc, pcm.data(), 4095, &consumed), -1) << "not a whole number of stereo frames";
    EXPECT_EQ(call.encode(r.handle.get(), pcm.data(), 2049), 0);
    EXPECT_EQ(call.bytes[0], 0);
    EXPECT_EQ(call.bytes[1], 0);
    EXPECT_EQ(call.process(enc, pcm.data(), 2048, nullptr), -1);

    // 2048 samples are 1024 stereo frames. They are consumed and held, and the result 0 means no
    // frame yet, as distinct from -1 for an error.
    EXPECT_EQ(call.process(enc, pcm.data(), 2048, &consumed), 0) << "half a frame";
    EXPECT_EQ(consumed, 2048u);
    EXPECT_EQ(call.bytes[0], 0);
    // The second half completes the frame, and the result is its size in bytes.
    const int32_t result = call.process(enc, pcm.data() + 2048, 2048, &consumed);
    EXPECT_GT(result, 0);
    EXPECT_EQ(result, call.bytes[0]);
    EXPECT_EQ(consumed, 2048u);
    EXPECT_EQ(call.process(enc, pcm.data(), 4096, &consumed), call.bytes[0]);
    EXPECT_EQ(consumed, 4096u);
    // Two frames were completed, one from two halves and one from a full call. The refused calls
    // before them left no trace in the counter.
    EXPECT_EQ(enc->frameCounter, 2);

    // A call with 0 samples is the flush.
    EXPECT_EQ(call.process(enc, pcm.data(), 0, &consumed), 0) << "a flush completes no frame";
    // After the flush the encoder takes no more audio. The second round shows that the refusal
    // lasts and isn't used up by the first attempt.
    for (int32_t again = 0; again < 2; ++again) {
        EXPECT_EQ(call.encode(r.handle.get(), pcm.data(), 2048), 0);
        EXPECT_EQ(call.bytes[0], 0);
        EXPECT_EQ(call.bytes[1], 0);
    }
    EXPECT_EQ(call.process(nullptr, pcm.data(), 2048, &consumed), -1);
}

TEST(ruqcEncoder, theSameAudioGivesTheSameBytesHoweverItIsSplit) {
    const struct {
        int32_t core, enhanced, coreMode, enhancedMode;
    } configs[] = {{47, 0, 1, 0}, {555, 0, 2, 0}, {100, 0, 4, 0}, {278, 279, 2, 2}, {134, 423, 4, 2}};
    const std::vector<int16_t> pcm = programme(2048 * 6);
    for (const auto& c : configs) {
        // Two separate instances, because an encoder keeps state between calls and the second run
        // must start from the same point as the first.
        const openResult whole = openWith(c.core, c.enhanced, c.coreMode, c.enhancedMode);
        const openResult pieces = openWith(c.core, c.enhanced, c.coreMode, c.enhancedMode);
        ASSERT_NE(whole.handle, nullptr);
        ASSERT_NE(pieces.handle, nullptr);
        const auto a = encodeAll(whole.handle.get(), pcm, 2048);
        const auto b = encodeAll(pieces.handle.get(), pcm, 1024);
        // Guards the comparison below against two equally empty lists: 6 blocks must give 6 frames
        // per stream, so 12 with two streams.
        EXPECT_EQ(a.size(), static_cast<size_t>(6 * (c.enhanced ? 2 : 1))) << c.core;
        EXPECT_EQ(a, b) << c.core << "/" << c.enhanced;
        // A setter rebuilds every stage: the stream starts afresh and repeats.
        ruqcEncBandwidth tools{};
        // The values are written back unchanged, so only the restart can affect the output.
        ruqcEncGetBandwidth(instanceOf(whole), &tools);
        ASSERT_EQ(ruqcEncSetBandwidth(instanceOf(whole), &tools), 1);
        EXPECT_EQ(encodeAll(whole.handle.get(), pcm, 2048), a) << c.core << "/" << c.enhanced;
    }
}

// Stream 2's crossover between the snapped band edges around the SBR start frequency x at
// a 22050 Hz core, whose band ends at 11025 Hz.
TEST(ruqcEncoder, snapsTheEnhancedCrossoverToTheNearerEdge) {
    // The nearer edge wins only if the distances differ by more than 9 Hz: at 5095 they are 95 and
    // 105, so 5000 is chosen; at 5095.5 they are 95.5 and 104.5, so the upper edge is. At 11012
    // both are 12, yet 11024 is passed over as too close to the 11025 Hz band end, while 11023 is
    // still taken. When the two edges nearly coincide, as 5000 and 5000.5 do, the third takes the
    // upper one's place: 5205 is 205 from 5000 and 195 from 5400, giving 5400.
    const struct {
        float below, at, above, x, chosen;
        const char* why;
    } cases[] = {
        {5000, 5200, 5400, 5050, 5000, "lower by far nearer"},
        {5000, 5200, 5400, 5150, 5200, "upper by far nearer"},
        {5000, 5200, 5400, 5095, 5000, "10 Hz apart: the nearer"},
        {5000, 5200, 5400, 5105, 5200, "10 Hz apart the other way"},
        {5000, 5200, 5400, 5095.5f, 5200, "9 Hz apart: the upper"},
        {5000, 5200, 5400, 5100, 5200, "equally near: the upper"},
        {11000, 11024, 11100, 11012, 11000, "the upper at the top of the band"},
        {11000, 11023, 11100, 11011.5f, 11023, "the upper just below the top"},
        {5000, 5000.5f, 5400, 5205, 5400, "an upper edge on the lower one: the following edge"},
        {5000, 5000.5f, 5400, 5010, 5000, "the following edge, lower nearer"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ruqcEncSnapCrossover(c.below, c.at, c.above, c.x, 22050), c.chosen) << c.why;
}

}  // namespace
