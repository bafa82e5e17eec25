// The SBR element encoder's front end: creation and its refusals, header repetition,
// the stop-frequency adjustment, the timing of an impulse through the analysis, the
// stereo decisions of a pair, and no heap allocation per frame.
#include "encoder/sbr/sbrEncoder.h"

#include "heapCounting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

namespace {

// Samples per channel in one call: 1024 core samples at twice the core rate.
constexpr int32_t FRAME = 2048;

// The valid configuration that the tests start from and then alter in single fields. The bit rate
// grows with the channels, 24000 for one and 48000 for two. The check is a non-fatal one, as a
// fatal assertion cannot be used in a function that returns a value.
sbrConfig elementConfig(int32_t channels, int32_t stereoMode = 3) {
    sbrConfig cfg;
    EXPECT_EQ(0, sbrConfigDefaults(&cfg, 0, 2, 1024));
    cfg.channels = channels;
    cfg.coreRate = 22050;
    cfg.totalBitRate = 24000 * channels;
    cfg.stereoMode = stereoMode;
    return cfg;
}

// Keeps the encoder together with the payload record whose address it was created with. The
// constructor only stores the result, null on success, and leaves it to each test to assert it,
// since fatal assertions cannot be used in a constructor.
struct encoderOwner {
    std::unique_ptr<sbrEncoder> enc;
    sbrPayloadInfo payload{};
    const errorDescriptor* result;
    explicit encoderOwner(const sbrConfig& cfg) { result = sbrEncCreate(&enc, &cfg, &payload); }
};

TEST(SbrEncoder, CreationFromTheDefaultElement) {
    encoderOwner owner(elementConfig(1));
    ASSERT_EQ(nullptr, owner.result);
    const sbrEncoder* enc = owner.enc.get();
    // Twice the core rate of 22050.
    EXPECT_EQ(44100, enc->settings->sampleRate);
    EXPECT_EQ(2048, enc->settings->qmfFrameLength);
    // 48 slots of 64 samples; the lead below is 6 such slots.
    EXPECT_EQ(3072, sbrEncGetAnalysisSpan(enc));
    EXPECT_EQ(384, sbrEncGetAnalysisLead(enc));
    EXPECT_EQ(64, enc->channel[0]->qmfAnalysis->bands);
    EXPECT_EQ(nullptr, enc->channel[1]);
    // The border of QMF band 14: 14 x 344.53125 Hz.
    EXPECT_FLOAT_EQ(4823.4375f, owner.payload.crossover);
    EXPECT_FLOAT_EQ(4823.4375f, owner.payload.requestedCrossover);
    EXPECT_FLOAT_EQ(static_cast<float>(sbrStartFreqHz(0, 44100, 0)), owner.payload.lowestStartHz);
    EXPECT_EQ(0, owner.payload.dualRate);
    EXPECT_EQ(1, owner.payload.codedChannels);
    // The border of band 47, 16192.97 Hz, rounded to whole hertz.
    EXPECT_FLOAT_EQ(16193.0f, sbrEncGetStopFreqHz(enc));
    EXPECT_EQ(0, enc->header->headerExtra1);
    EXPECT_EQ(0, enc->header->headerExtra2);
    EXPECT_EQ(16, enc->channel[0]->data.sineBands);
    // 16193 Hz over bands of 344.5 Hz: the detector looks at 47 bands.
    EXPECT_EQ(47, enc->channel[0]->transientDetector->stopBand);

    sbrConfig half = elementConfig(1);
    half.halfRateQmf = 1;
    encoderOwner halfRate(half);
    ASSERT_EQ(nullptr, halfRate.result);
    EXPECT_EQ(32, halfRate.enc->channel[0]->qmfAnalysis->bands);
    // Still 48 slots for the span and 6 for the lead, but with 32 bands a slot covers 32 samples,
    // so both numbers are halved.
    EXPECT_EQ(1536, sbrEncGetAnalysisSpan(halfRate.enc.get()));
    EXPECT_EQ(192, sbrEncGetAnalysisLead(halfRate.enc.get()));
}

TEST(SbrEncoder, StereoSetUps) {
    struct setupCase {
        const char* what;
        // The configuration to apply; the row below holds the values expected in the created
        // encoder.
        int32_t channels, stereoMode, parametric, split;
        int32_t mode, analysed, coded, stride, psWithSplit;
    };
    // The counts need not agree with each other: parametric stereo is configured with one channel,
    // yet it reads and analyses an interleaved pair and codes a single channel. With split
    // streams, both channels are coded as a coupled pair.
    const setupCase cases[] = {
        {"mono ignores the stereo mode", 1, 3, 0, 0, SBR_MONO, 1, 1, 1, 0},
        {"switched pair", 2, 3, 0, 0, SBR_SWITCHED, 2, 2, 2, 0},
        {"parametric stereo", 1, 3, 1, 0, SBR_PARAMETRIC, 2, 1, 2, 0},
        {"parametric stereo with split streams", 2, 3, 1, 1, SBR_COUPLED, 2, 2, 2, 1},
    };
    for (const setupCase& c : cases) {
        sbrConfig cfg = elementConfig(c.channels, c.stereoMode);
        cfg.parametricStereo = c.parametric;
        cfg.splitMode = c.split;
        encoderOwner owner(cfg);
        ASSERT_EQ(nullptr, owner.result) << c.what;
        EXPECT_EQ(c.mode, owner.enc->settings->stereoMode) << c.what;
        EXPECT_EQ(c.analysed, owner.enc->analysedInputs) << c.what;
        EXPECT_EQ(c.coded, owner.enc->codedChannels) << c.what;
        EXPECT_EQ(c.stride, owner.enc->inputStride) << c.what;
        EXPECT_EQ(c.psWithSplit, owner.enc->settings->psWithSplit) << c.what;
    }
}

TEST(SbrEncoder, CreationRefusals) {
    struct refusalCase {
        const char* what;
        // Applies one change to a configuration that is otherwise valid, so a refusal can only
        // come from that change. Lambdas without captures convert to this pointer type.
        void (*change)(sbrConfig*);
    };
    const refusalCase cases[] = {
        {"three channels", [](sbrConfig* c) { c->channels = 3; }},
        {"rate ratio 3", [](sbrConfig* c) { c->rateRatio = 3; }},
        {"start 0 with stop 0", [](sbrConfig* c) { c->startFreq = c->stopFreq = 0; }},
        {"a frame of 1000 core samples", [](sbrConfig* c) { c->coreFrameLength = 1000; }},
        {"crossover band past the master table", [](sbrConfig* c) { c->xoverBand = 16; }},
        // The parameters are measured over 64 QMF bands.
        {"parametric stereo on the 32-band analysis", [](sbrConfig* c) { c->parametricStereo = c->halfRateQmf = 1; }},
    };
    for (const refusalCase& c : cases) {
        sbrConfig cfg = elementConfig(1);
        c.change(&cfg);
        // A refusal empties the owner it is given.
        const sbrConfig valid = elementConfig(1);
        std::unique_ptr<sbrEncoder> enc;
        // Fills the owner first, as a null pointer after the refusal would otherwise prove
        // nothing. It also shows that the unaltered configuration is accepted, and that the
        // payload record may be null.
        ASSERT_EQ(nullptr, sbrEncCreate(&enc, &valid, nullptr)) << c.what;
        EXPECT_EQ(&genericError, sbrEncCreate(&enc, &cfg, nullptr)) << c.what;
        EXPECT_EQ(nullptr, enc) << c.what;
    }
    // Without an encoder the call does nothing harmful to the test and returns 0.
    EXPECT_EQ(0, sbrEncEncodeFrame(nullptr, nullptr, nullptr));
}

// The frames (from 1) whose header timer was due, over n frames.
std::vector<int32_t> headerFrames(float period, float offset, int32_t n) {
    sbrConfig cfg = elementConfig(1);
    cfg.headerPeriod = period;
    cfg.headerOffset = offset;
    encoderOwner owner(cfg);
    EXPECT_EQ(nullptr, owner.result);
    std::vector<float> silence(FRAME, 0.0f);
    std::vector<int32_t> frames;
    for (int32_t f = 1; f <= n; ++f) {
        // Read before the call, when the timer still speaks for the frame about to be coded.
        if (owner.enc->headerTimer->due) frames.push_back(f);
        sbrEncEncodeFrame(owner.enc.get(), &owner.payload, silence.data());
        // The request to send a header must be used up within the call, or the next frame would
        // carry one as well.
        EXPECT_EQ(0, owner.enc->bitstreamState->sendHeader);
    }
    return frames;
}

TEST(SbrEncoder, HeaderRepetition) {
    struct headerCase {
        float period;
        float offset;
        std::vector<int32_t> frames;
    };
    // One second is 44100 / 2048 = 21.53 frames, and a header goes into the first frame at or
    // after each due time: 1 + 21.53 gives frame 23, 1 + 43.07 gives 45. An offset of 0.5 s puts
    // the second header at 1 + 10.77, frame 12. A period of zero or below lists the first frame
    // only.
    const headerCase cases[] = {
        {1.0f, 0.0f, {1, 23, 45, 66, 88, 109}},
        {0.0f, 0.0f, {1}},
        {-1.0f, 0.0f, {1}},
        {1.0f, 0.5f, {1, 12, 34, 55, 77, 98}},
        {1.0f, -0.5f, {1, 11, 33, 54, 76, 97}},
        {0.01f, 0.0f, {1, 2, 3, 4, 5, 6}},  // never more often than once a frame
    };
    for (const headerCase& c : cases) {
        std::vector<int32_t> frames = headerFrames(c.period, c.offset, 110);
        // Only as many frames as the case lists are compared, so six entries are enough for the
        // 0.01 s period, which is shorter than a frame.
        frames.resize(std::min(frames.size(), c.frames.size()));
        EXPECT_EQ(c.frames, frames) << c.period << " " << c.offset;
    }
}

TEST(SbrEncoder, StopFrequencyAdjustment) {
    struct stopCase {
        const char* what;
        int32_t start;
        float requested;
        float result;
        int32_t stopIndex;
    };
    // The results are QMF band borders, multiples of 344.53 Hz, rounded to whole hertz. Take 14500
    // Hz: it lies 719 Hz above band 40 (13781 Hz) and 315 Hz below band 43 (14815 Hz), so index 8
    // wins. For 14000 Hz, band 40 is only 219 Hz away and index 7 stays.
    const stopCase cases[] = {
        {"0 keeps the stop band", 5, 0.0f, 16193.0f, 9},
        {"down, the last index nearer", 5, 14000.0f, 13781.0f, 7},
        {"down, the one before nearer", 5, 14500.0f, 14815.0f, 8},
        {"up, then held to 35 bands above the start", 5, 20000.0f, 16193.0f, 9},
        {"down to index 0", 5, 1000.0f, 7924.0f, 0},
        {"raised to 3 bands above a high start", 13, 1000.0f, 9991.0f, 3},
    };
    for (const stopCase& c : cases) {
        sbrConfig cfg = elementConfig(1);
        cfg.startFreq = c.start;
        encoderOwner owner(cfg);
        ASSERT_EQ(nullptr, owner.result) << c.what;
        const sbrChannel* before = owner.enc->channel[0].get();
        // Goes in as the request and comes back as the frequency actually set.
        float bandwidth = c.requested;
        ASSERT_EQ(nullptr, sbrEncAdjustStopFreq(owner.enc.get(), &bandwidth, &cfg)) << c.what;
        EXPECT_FLOAT_EQ(c.result, bandwidth) << c.what;
        EXPECT_EQ(c.stopIndex, owner.enc->header->stopFreq) << c.what;
        // Index 9 is what the encoder was created with for start 5. Where the adjustment ends
        // there again, the channel must be the same object, not a rebuilt one.
        if (c.stopIndex == 9 && c.start == 5) {
            EXPECT_EQ(before, owner.enc->channel[0].get()) << c.what;
        }
        // The band tables have to follow the header's index, since both describe the same upper
        // limit.
        EXPECT_EQ(sbrStopBand(c.stopIndex, 44100), owner.enc->settings->bands.k2) << c.what;
    }
}

TEST(SbrEncoder, DetectorStopBandFollowsTheBandwidth) {
    // Half the bandwidth, half the bands: the per-band transient threshold doubles.
    struct bandCase {
        int32_t explicitBandwidth;
        int32_t stopBand;
    };
    // With bands of 344.53 Hz, 11025 Hz makes 32 bands and 5513 Hz makes 16. 30000 Hz would make
    // 87 and is held to the 64 bands of the analysis.
    for (const bandCase c : {bandCase{11025, 32}, bandCase{5513, 16}, bandCase{30000, 64}}) {
        sbrConfig cfg = elementConfig(1);
        cfg.explicitBandwidth = c.explicitBandwidth;
        encoderOwner owner(cfg);
        ASSERT_EQ(nullptr, owner.result);
        EXPECT_EQ(c.stopBand, owner.enc->channel[0]->transientDetector->stopBand) << c.explicitBandwidth;
    }
}

TEST(SbrEncoder, SnapToLowResolutionBorders) {
    encoderOwner owner(elementConfig(1));
    ASSERT_EQ(nullptr, owner.result);
    // Low borders 14, 16, 18, 20, 24, 28, 33, 39, 47 of 344.53 Hz bands.
    struct snapCase {
        float in, out;
    };
    // The snap goes down, not to the nearest border: 9000 Hz is band 26.1, closer to 28, yet gives
    // 24. Below the lowest border the table no longer applies: 1000 Hz, band 2.9, gives band 2,
    // and 100 Hz gives 0.
    for (const snapCase c : {snapCase{9000.0f, 24 * 22050.0f / 64}, snapCase{5000.0f, 14 * 22050.0f / 64},
                             snapCase{1000.0f, 2 * 22050.0f / 64}, snapCase{100.0f, 0.0f}})
        EXPECT_FLOAT_EQ(c.out, sbrSnapToLowResBorder(owner.enc.get(), c.in)) << c.in;
}

// The coded frame of call k (its energy rows, rows 32..63 once the call has rotated
// them) starts analysisSpan samples before k x 2048, less the analysis bank's delay: an
// impulse peaks in the slot that covers it, whatever its phase against the slots. Its
// transient border may lie beyond the coded frame's end, by analysisLead at most.
TEST(SbrEncoder, ImpulseTimingMatchesTheAnalysisSpanAndLead) {
    // Starts below what the loop can report, so that the first transient replaces it.
    int32_t furthestBeyondEnd = -FRAME;
    // The step of 37 shares no factor with the slot length of 64, so the 56 positions all have a
    // different phase against the slots. The impulse falls into call 4, which leaves three further
    // calls to bring it through the analysis.
    for (int32_t impulse = 8192; impulse < 8192 + FRAME; impulse += 37) {
        // A fresh encoder for each position, so that no detector or filter state carries over.
        encoderOwner owner(elementConfig(1));
        ASSERT_EQ(nullptr, owner.result);
        const int32_t span = sbrEncGetAnalysisSpan(owner.enc.get());
        const int32_t delay = static_cast<int32_t>(owner.enc->channel[0]->qmfAnalysis->delay);
        std::vector<float> frame(FRAME);
        float peak = 0.0f;
        int32_t slotStart = 0;
        bool reported = false;
        for (int32_t k = 0; k < 8; ++k) {
            // The sample number counts from the start of the first call, the same scale as
            // slotStart.
            for (int32_t n = 0; n < FRAME; ++n) frame[size_t(n)] = k * FRAME + n == impulse ? 1000.0f : 0.0f;
            sbrEncEncodeFrame(owner.enc.get(), &owner.payload, frame.data());
            const sbrQmfBuffers* q = owner.enc->channel[0]->qmfBuffers.get();
            for (int32_t s = 0; s < q->slots; ++s) {
                float e = 0.0f;
                for (int32_t b = 0; b < q->bands; ++b) e += q->energy[size_t(q->slots + s)][b];
                if (e > peak) {
                    peak = e;
                    // The slot's first input sample: for call 5 and slot 0, this is 10240 - 3072
                    // less the delay. The loudest slot over all eight calls wins.
                    slotStart = k * FRAME - span - delay + 64 * s;
                }
            }
            // Only the first report counts; a later one could belong to the decay of the same
            // impulse.
            if (q->transient.flag && !reported) {
                reported = true;
                // The offset turns the detector's position into a border on the frame's grid. What
                // exceeds borderSlots lies beyond the frame's end, and unit converts it from
                // border steps to samples.
                const int32_t border = q->transient.position + owner.enc->channel[0]->frameGenerator->borderOffset;
                const int32_t unit = q->slotsPerBorder * q->bands;
                furthestBeyondEnd = std::max(furthestBeyondEnd, (border - q->borderSlots) * unit);
            }
        }
        EXPECT_TRUE(reported) << impulse;
        // Together with the next check, this allows a distance of 1 to 64 samples, a window
        // exactly one slot long, so a timing error of one slot would fail.
        EXPECT_GT(impulse - slotStart, 0) << impulse;
        EXPECT_LE(impulse - slotStart, 64) << impulse;
    }
    encoderOwner owner(elementConfig(1));
    // Equality shows that the lead is not merely an upper bound but is reached by some phase of
    // the impulse.
    EXPECT_EQ(sbrEncGetAnalysisLead(owner.enc.get()), furthestBeyondEnd);
}

// Left with a click, right steady: a switched pair codes this frame independent; a
// coupled pair shares the transient.
TEST(SbrEncoder, PairDecisions) {
    struct pairCase {
        int32_t stereoMode;
        bool clickInBoth;
        // The mode expected in the frame that holds the click; where it equals stereoMode, no
        // frame may depart from the configured mode.
        int32_t frameStereoMode;
    };
    for (const pairCase c : {pairCase{SBR_SWITCHED, false, SBR_INDEPENDENT}, pairCase{SBR_SWITCHED, true, SBR_SWITCHED},
                             pairCase{SBR_COUPLED, false, SBR_COUPLED}}) {
        encoderOwner owner(elementConfig(2, c.stereoMode));
        ASSERT_EQ(nullptr, owner.result);
        std::vector<float> frame(2 * FRAME);
        // Gathered over all six calls, because the click fed in call 2 reaches the coded frame
        // only after the analysis delay.
        bool differed = false;
        for (int32_t k = 0; k < 6; ++k) {
            for (int32_t n = 0; n < FRAME; ++n) {
                const float tone = 0.1f * std::sin(0.05f * static_cast<float>(k * FRAME + n));
                const bool click = k == 2 && n == 700;
                frame[size_t(2 * n)] = tone + (click ? 100.0f : 0.0f);
                frame[size_t(2 * n + 1)] = tone + (click && c.clickInBoth ? 100.0f : 0.0f);
            }
            sbrEncEncodeFrame(owner.enc.get(), &owner.payload, frame.data());
            differed = differed || owner.enc->frameStereoMode != c.stereoMode;
            // Checked after every call, including those without a click, since a coupled pair has
            // to stay on a common grid throughout.
            if (c.stereoMode == SBR_COUPLED) {
                EXPECT_EQ(owner.enc->channel[0]->qmfBuffers->transient.position,
                          owner.enc->channel[1]->qmfBuffers->transient.position);
                EXPECT_EQ(owner.enc->channel[0]->data.grid, owner.enc->channel[1]->data.grid);
            }
        }
        EXPECT_EQ(c.frameStereoMode != c.stereoMode, differed) << c.stereoMode << " " << c.clickInBoth;
    }
}

TEST(SbrEncoder, NoHeapAllocationPerFrame) {
    encoderOwner owner(elementConfig(2, SBR_SWITCHED));
    ASSERT_EQ(nullptr, owner.result);
    std::vector<float> frame(2 * FRAME);
    // A click at every 997th value. As 997 is odd, the clicks alternate between left and right, so
    // the measured frames hold transients that the channels do not share.
    for (size_t n = 0; n < frame.size(); ++n) frame[n] = std::sin(0.01f * static_cast<float>(n)) + (n % 997 == 0 ? 5.0f : 0.0f);
    // Runs before the first mark, so that only the calls after the first one are measured.
    sbrEncEncodeFrame(owner.enc.get(), &owner.payload, frame.data());
    const heapMark before = heapNow();
    for (int32_t k = 0; k < 50; ++k) sbrEncEncodeFrame(owner.enc.get(), &owner.payload, frame.data());
    const heapMark after = heapNow();
    // The count of allocations also reveals blocks that are taken and released within a call,
    // which the amount held would not show.
    EXPECT_EQ(before.allocations, after.allocations);
    EXPECT_EQ(before.held, after.held);
}

}  // namespace
