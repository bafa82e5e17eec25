// The core coder as the encoder instance drives it: open checks and stream configurations,
// frames that parse and carry exactly the bits the stages counted, flush, fill grants,
// the capacity refusal, the loop bound's trace, transports and determinism.
#include "capturedOutput.h"
#include "coreEncRig.h"
#include "testSignals.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<float> slice(const std::vector<float>& x, int32_t frame) {
    return std::vector<float>(x.begin() + 1024 * frame, x.begin() + 1024 * (frame + 1));
}

std::vector<float> alternating() {
    std::vector<float> x(1024);
    for (size_t i = 0; i < x.size(); ++i) x[i] = i % 2 == 0 ? 32767.0f : -32767.0f;
    return x;
}

// Every stream's frame read back: the bits written are the bits the stages counted, the
// global gain fields hold their values and the SBR payload sits behind the element.
void checkStreams(const coreEncRig& rig, const coreEncRigStream* out, const std::string& what) {
    for (int32_t s = 0; s < rig.config.streamCount; ++s) {
        const coreEncRigStream& o = out[s];
        ASSERT_GT(o.bytes, 0) << what << " stream " << s;
        ASSERT_TRUE(o.parsed) << what << " stream " << s << ": " << o.parseError;
        EXPECT_EQ(8 * o.bytes, o.countedBits) << what << " stream " << s;
        EXPECT_EQ(o.frame.totalBits, 8 * o.bytes) << what << " stream " << s;
        const parsedElement& element = o.frame.elements.at(0);
        for (size_t c = 0; c < element.channels.size(); ++c) {
            EXPECT_EQ(element.channels[c].globalGain, o.expectedGainField[c]) << what << " stream " << s;
        }
        EXPECT_EQ(element.sbrBits, o.sbrBits[0]) << what << " stream " << s;
    }
}

}  // namespace

TEST(CoreEncoder, OpenChecksAndStreamConfigurations) {
    struct openCase {
        const char* name;
        coreEncRigSetup setup;
        int32_t frameBits;  // stream 1's, when not 8 x its bytes
        int32_t result;
        int32_t streamConfig;
    };
    auto parametric = [](coreEncRigSetup s, int32_t p1, int32_t p2) {
        s.parametric[0] = p1;
        s.parametric[1] = p2;
        return s;
    };
    auto at44100 = [](coreEncRigSetup s) {
        s.sampleRate = 44100;
        return s;
    };
    const openCase cases[] = {
        {"mono", coreEncRigStreams(1, 1, 186), 0, 0, 0},
        {"mono, parametric stereo", parametric(coreEncRigStreams(1, 1, 186), 1, 0), 0, 0, 1},
        {"stereo", coreEncRigStreams(1, 2, 278), 0, 0, 2},
        {"mono + mono", coreEncRigStreams(2, 1, 93, 1, 93), 0, 0, 3},
        {"parametric + parametric", parametric(coreEncRigStreams(2, 1, 93, 1, 93), 1, 1), 0, 0, 4},
        {"mono + stereo", coreEncRigStreams(2, 1, 134, 2, 423), 0, 0, 5},
        {"parametric + stereo", parametric(coreEncRigStreams(2, 1, 134, 2, 423), 1, 0), 0, 0, 6},
        {"stereo + stereo", coreEncRigStreams(2, 2, 278, 2, 279), 0, 0, 7},
        {"stereo + mono refused", coreEncRigStreams(2, 2, 278, 1, 93), 0, 1, -1},
        {"parametric stereo on a stereo stream refused", parametric(coreEncRigStreams(1, 2, 278), 1, 0), 0, 1, -1},
        {"44100 Hz core: configuration 8", at44100(coreEncRigStreams(1, 2, 278)), 0, 0, 8},
        {"5400 bits mono", coreEncRigStreams(1, 1, 186), 5400, 0, 0},
        {"5401 bits mono refused", coreEncRigStreams(1, 1, 186), 5401, 1, -1},
        {"376 bits mono: 8096 bit/s", coreEncRigStreams(1, 1, 47), 376, 0, 0},
        {"371 bits mono: below 8000 bit/s", coreEncRigStreams(1, 1, 47), 371, 1, -1},
    };
    for (const openCase& c : cases) {
        SCOPED_TRACE(c.name);
        coreEncRig rig(c.setup);
        std::unique_ptr<coreEncoder> encoder;
        coreConfig config = rig.config;
        if (c.frameBits != 0) config.frameBits[0] = config.maxFrameBits[0] = c.frameBits;
        ruqcEncLayout layouts[2] = {rig.layouts[0], rig.layouts[1]};
        const int32_t result = coreEncOpen(&encoder, nullptr, config, layouts);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(encoder != nullptr, c.result == 0);
        if (encoder != nullptr) {
            EXPECT_EQ(encoder->streamConfig, c.streamConfig);
            EXPECT_EQ(layouts[0].frameBits, config.frameBits[0]) << "the stream's bits written into its layout";
            EXPECT_EQ(encoder->psy->model.bandwidthFollowsPe, 0);
        }
        coreEncClose(&encoder);
        EXPECT_EQ(encoder, nullptr);
    }
}

// The reservoir holds 8 frames at low rates and 6144 bits per channel above; it starts
// full and reports the frames it holds.
TEST(CoreEncoder, ReservoirSizeAndStartingState) {
    struct reservoirCase {
        coreEncRigSetup setup;
        int32_t size[2];
    };
    const reservoirCase cases[] = {
        {coreEncRigStreams(1, 1, 47), {3008, 0}},
        {coreEncRigStreams(1, 2, 93), {5952, 0}},
        {coreEncRigStreams(1, 1, 371), {6144, 0}},
        {coreEncRigStreams(2, 1, 134, 2, 423), {6144, 12288}},
    };
    for (const reservoirCase& c : cases) {
        coreEncRig rig(c.setup);
        ASSERT_EQ(rig.openResult, 0);
        for (int32_t s = 0; s < c.setup.streams; ++s) {
            EXPECT_EQ(rig.encoder->budget[s]->reservoirSize, c.size[s]);
            EXPECT_EQ(rig.encoder->budget[s]->fill, c.size[s]);
        }
        coreEncRigStream out[2];
        ASSERT_EQ(rig.frame(signalSilence(1024), {}, out), 0);
        for (int32_t s = 0; s < c.setup.streams; ++s) {
            const bitBudget& b = *rig.encoder->budget[s];
            EXPECT_EQ(rig.reservoirState[s], (b.fill + b.frameBits - 1) / b.frameBits);
        }
    }
}

// Every signal, from full scale down to one step and silence, at every budget of each
// layout, the smallest included: every call returns, every frame reads back with exactly
// the counted bits, and the loop bound's counter shows where no global gain fitted.
TEST(CoreEncoder, FramesReadBackAtEveryBudgetAndLayout) {
    struct budgetCase {
        const char* name;
        coreEncRigSetup setup;
    };
    const budgetCase budgets[] = {
        {"mono 47", coreEncRigStreams(1, 1, 47)},           {"mono 186", coreEncRigStreams(1, 1, 186)},
        {"mono 371", coreEncRigStreams(1, 1, 371)},         {"stereo 93", coreEncRigStreams(1, 2, 93)},
        {"stereo 278", coreEncRigStreams(1, 2, 278)},       {"stereo 562", coreEncRigStreams(1, 2, 562)},
        {"mono 93 + stereo 69", coreEncRigStreams(2, 1, 93, 2, 69)},
        {"mono 134 + stereo 423", coreEncRigStreams(2, 1, 134, 2, 423)},
        {"stereo 278 + stereo 279", coreEncRigStreams(2, 2, 278, 2, 279)},
    };
    struct signalCase {
        const char* name;
        std::vector<float> (*left)(int32_t frame);
        std::vector<float> (*right)(int32_t frame);
    };
    const signalCase signals[] = {
        {"full-scale noise", [](int32_t f) { return signalWhiteNoise(uint32_t(100 + f), 32767.0, 1024); },
         [](int32_t f) { return signalWhiteNoise(uint32_t(300 + f), 32767.0, 1024); }},
        {"full-scale square", [](int32_t) { return signalSquare(32767.0, 50, 1024); }, nullptr},
        {"alternating full scale", [](int32_t) { return alternating(); }, nullptr},
        {"sine -6 dBFS", [](int32_t f) { return slice(signalSine(1000.0, 16384.0, 1024 * (f + 1), 22050.0), f); },
         nullptr},
        {"click train", [](int32_t) { return signalClickTrain(30000.0, 700, 1024); }, nullptr},
        {"1-LSB noise", [](int32_t f) { return signalWhiteNoise(uint32_t(200 + f), 1.0, 1024); },
         [](int32_t f) { return signalWhiteNoise(uint32_t(400 + f), 1.0, 1024); }},
        {"silence", [](int32_t) { return signalSilence(1024); }, nullptr},
    };
    for (const budgetCase& b : budgets) {
        for (const signalCase& sig : signals) {
            const std::string what = std::string(b.name) + ", " + sig.name;
            coreEncRig rig(b.setup);
            ASSERT_EQ(rig.openResult, 0) << what;
            for (int32_t f = 0; f < 6; ++f) {
                coreEncRigStream out[2];
                ASSERT_EQ(rig.frame(sig.left(f), sig.right != nullptr ? sig.right(f) : sig.left(f), out), 0) << what;
                checkStreams(rig, out, what + ", frame " + std::to_string(f));
            }
            uint32_t hits = 0;
            for (int32_t s = 0; s < b.setup.streams; ++s) hits += rig.encoder->rate[s]->loopBoundHits;
            if (hits != 0) std::printf("%s: the loop bound coded %u channel(s) silent\n", what.c_str(), hits);
        }
    }
}

// The flush pushes the 1600 samples of delay out in two frames of both streams, then
// nothing, and keeps returning 0.
TEST(CoreEncoder, FlushGivesTwoFramesThenNothing) {
    coreEncRig rig(coreEncRigStreams(2, 1, 134, 2, 423));
    ASSERT_EQ(rig.openResult, 0);
    for (int32_t f = 0; f < 3; ++f) ASSERT_EQ(rig.frame(signalWhiteNoise(uint32_t(f), 8000.0, 1024), {}, nullptr), 0);
    for (int32_t call = 0; call < 4; ++call) {
        coreEncRigStream out[2];
        ASSERT_EQ(rig.frame({}, {}, out), 0) << call;
        for (int32_t s = 0; s < 2; ++s) {
            if (call < 2) checkStreams(rig, out, "flush call " + std::to_string(call));
            else EXPECT_EQ(out[s].bytes, 0) << "call " << call << " stream " << s;
        }
    }
}

// Bytes for the caller's own data: out of the surplus above the largest frame when asked,
// else only the shortfall below which the reservoir would overflow; the rest of a short
// frame goes out as fill elements. The reservoir never exceeds its size.
TEST(CoreEncoder, FillGrants) {
    struct grantCase {
        const char* name;
        int32_t enable;
        uint32_t request;
        bool silence;
    };
    const grantCase cases[] = {
        {"enabled, nothing requested", 1, 0, false},
        {"enabled, a little requested", 1, 5, false},
        {"enabled, more than the surplus", 1, 100000, false},
        {"not enabled, a quiet frame's shortfall", 0, 100000, true},
        {"not enabled, a small request", 0, 3, true},
    };
    for (const grantCase& c : cases) {
        SCOPED_TRACE(c.name);
        coreEncRig rig(coreEncRigStreams(1, 2, 278));
        ASSERT_EQ(rig.openResult, 0);
        rig.fillEnable[0] = c.enable;
        rig.fillRequest[0] = c.request;
        int32_t granted = 0;
        for (int32_t f = 0; f < 8; ++f) {
            const bitBudget before = *rig.encoder->budget[0];
            const std::vector<float> left =
                c.silence ? signalSilence(1024) : signalWhiteNoise(uint32_t(50 + f), 20000.0, 1024);
            const std::vector<float> right =
                c.silence ? signalSilence(1024) : signalWhiteNoise(uint32_t(70 + f), 20000.0, 1024);
            coreEncRigStream out[2];
            ASSERT_EQ(rig.frame(left, right, out), 0);
            checkStreams(rig, out, c.name);
            const bitBudget& after = *rig.encoder->budget[0];
            if (c.enable != 0) {
                const int32_t surplus = std::max(before.fill - (before.maxFrameBits + before.carry), 0);
                EXPECT_EQ(uint32_t(rig.fillGranted[0]), std::min(uint32_t(surplus / 8), c.request)) << f;
            } else {
                EXPECT_LE(uint32_t(rig.fillGranted[0]), c.request);
                // What the caller did not take of a silent frame's shortfall is sent as fill.
                if (c.request < 100) {
                    EXPECT_FALSE(out[0].frame.fills.empty()) << f;
                }
            }
            EXPECT_LE(after.fill, after.reservoirSize);
            EXPECT_GE(after.fill, 0);
            granted += rig.fillGranted[0];
        }
        if (c.request == 0) EXPECT_EQ(granted, 0);
        else EXPECT_GT(granted, 0);
    }
}

// A frame longer than the room the caller gives is refused whole: no byte counted or
// copied, the reservoir unchanged; the next frame with room goes out normally.
TEST(CoreEncoder, FrameAboveCapacityIsRefusedAndReportsNoBytes) {
    for (const int32_t transport : {4, 0, 3}) {
        SCOPED_TRACE(transport);
        coreEncRigSetup setup = coreEncRigStreams(1, 2, 278);
        setup.transportMode = transport;
        coreEncRig rig(setup);
        ASSERT_EQ(rig.openResult, 0);
        ASSERT_EQ(rig.frame(signalWhiteNoise(1, 20000.0, 1024), {}, nullptr), 0);
        rig.capacity[0] = 100;
        std::fill(rig.output[0].begin(), rig.output[0].end(), uint8_t{0xA5});
        const int32_t fillBefore = rig.encoder->budget[0]->fill;
        coreEncRigStream out[2];
        EXPECT_EQ(rig.frame(signalWhiteNoise(2, 20000.0, 1024), {}, out), CORE_FRAME_OVER_CAPACITY);
        EXPECT_EQ(out[0].bytes, 0);
        EXPECT_EQ(rig.encoder->budget[0]->fill, fillBefore);
        EXPECT_EQ(std::count(rig.output[0].begin(), rig.output[0].end(), uint8_t{0xA5}), long(rig.output[0].size()))
            << "nothing copied";
        rig.capacity[0] = 16000;
        EXPECT_EQ(rig.frame(signalWhiteNoise(3, 20000.0, 1024), {}, out), 0);
        EXPECT_GT(out[0].bytes, 0);
    }
}

// Where the budget is gone before the elements are coded (here: bits the caller adds to
// every frame), the loop bound codes the channels silent, counts them and traces it once
// per frame through the owner's level; the frames still read back.
TEST(CoreEncoder, LoopBoundCodesSilentChannelsAndTracesIt) {
    coreEncRig rig(coreEncRigStreams(1, 2, 93));
    ASSERT_EQ(rig.openResult, 0);
    traceLevel level{1};
    rig.encoder->trace = &level;
    uint8_t* outputs[2] = {rig.output[0].data(), rig.output[1].data()};
    sbrPayloadInfo* payloads[2] = {&rig.payload, nullptr};
    const std::vector<float> x = signalWhiteNoise(9, 32767.0, 2048);
    int32_t bytes[2] = {};
    int32_t result = -2;
    const capturedOutput printed = captureOutput([&] {
        result = coreEncFrame(rig.encoder.get(), payloads, x.data(), 2048, outputs, rig.capacity, bytes, rig.fillRequest,
                              rig.fillEnable, rig.fillGranted, rig.reservoirFree, rig.layouts, 20000,
                              rig.reservoirState);
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(rig.encoder->rate[0]->loopBoundHits, 2u);
    EXPECT_NE(printed.out.find("core stream 1: 2 channel(s) coded silent, no global gain met the budget"),
              std::string::npos)
        << printed.out;
    EXPECT_GT(bytes[0], 0);
    EXPECT_LE(rig.encoder->budget[0]->fill, rig.encoder->budget[0]->reservoirSize);

    level = 0;
    const capturedOutput quiet = captureOutput([&] {
        coreEncFrame(rig.encoder.get(), payloads, x.data(), 2048, outputs, rig.capacity, bytes, rig.fillRequest,
                     rig.fillEnable, rig.fillGranted, rig.reservoirFree, rig.layouts, 20000, rig.reservoirState);
    });
    EXPECT_EQ(quiet.out, "") << "off below the owner's level";
}

// The transports around the raw frame: an ADTS header whose length is the frame's, the
// ADIF header once in the first frame, LATM and LOAS with their mux element.
TEST(CoreEncoder, TransportHeaders) {
    struct transportCase {
        int32_t mode;
        const char* name;
    };
    const transportCase cases[] = {{0, "ADTS"}, {1, "ADIF"}, {2, "LATM"}, {3, "LOAS"}};
    for (const transportCase& c : cases) {
        SCOPED_TRACE(c.name);
        coreEncRigSetup setup = coreEncRigStreams(1, 2, 278);
        setup.transportMode = c.mode;
        coreEncRig rig(setup);
        ASSERT_EQ(rig.openResult, 0);
        uint8_t* outputs[2] = {rig.output[0].data(), rig.output[1].data()};
        sbrPayloadInfo* payloads[2] = {&rig.payload, nullptr};
        for (int32_t f = 0; f < 3; ++f) {
            const std::vector<float> x = signalWhiteNoise(uint32_t(f), 10000.0, 2048);
            int32_t bytes[2] = {};
            ASSERT_EQ(coreEncFrame(rig.encoder.get(), payloads, x.data(), 2048, outputs, rig.capacity, bytes,
                                   rig.fillRequest, rig.fillEnable, rig.fillGranted, rig.reservoirFree, rig.layouts,
                                   0, rig.reservoirState),
                      0);
            ASSERT_GT(bytes[0], 8);
            const uint8_t* o = rig.output[0].data();
            if (c.mode == 0) {
                EXPECT_EQ((o[0] << 4) | (o[1] >> 4), 0xFFF);
                EXPECT_EQ(((o[3] & 3) << 11) | (o[4] << 3) | (o[5] >> 5), bytes[0]) << "frame length";
            } else if (c.mode == 1) {
                EXPECT_EQ(std::memcmp(o, "ADIF", 4) == 0, f == 0);
            } else if (c.mode == 3) {
                EXPECT_EQ((o[0] << 3) | (o[1] >> 5), 0x2B7);
                EXPECT_EQ(((o[1] & 0x1F) << 8) | o[2], bytes[0] - 3) << "LOAS length";
            }
        }
    }
}

TEST(CoreEncoder, SameInputGivesTheSameBytes) {
    std::vector<std::vector<uint8_t>> runs[2];
    for (auto& run : runs) {
        coreEncRig rig(coreEncRigStreams(2, 1, 134, 2, 423));
        ASSERT_EQ(rig.openResult, 0);
        for (int32_t f = 0; f < 20; ++f) {
            coreEncRigStream out[2];
            const std::vector<float> x = f % 5 == 4 ? signalClickTrain(30000.0, 600, 1024)
                                                    : signalPinkNoise(uint32_t(f), 20000.0, 1024);
            ASSERT_EQ(rig.frame(x, signalWhiteNoise(uint32_t(f), 9000.0, 1024), out), 0);
            run.push_back(out[0].data);
            run.push_back(out[1].data);
        }
    }
    EXPECT_EQ(runs[0], runs[1]);
}
