// Parametric stereo in the SBR element: panned noise read back from the payload as the
// decoder reads it, the split configuration that measures without a downmix, a source
// equal in both channels reaching the core's input through the downmix, and no heap
// allocation per frame.
#include "encoder/sbr/sbrEncoder.h"
#include "heapCounting.h"
#include "psPayloadParser.h"
#include "qmfRoundTrip.h"
#include "qualityMeasures.h"
#include "sbrPayloadParser.h"
#include "sbrRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <random>
#include <vector>

namespace {

constexpr int32_t FRAME = 2048;

// A parametric stereo element: one coded channel (or, split, a coupled pair over two
// streams), two interleaved inputs, and the core's mono input.
struct psElement {
    std::unique_ptr<sbrEncoder> enc;
    sbrPayloadInfo payload{};
    bitBufOwner core{bitBufCreate(16384)};
    bitBufOwner enhanced{bitBufCreate(16384)};
    std::vector<float> downmix = std::vector<float>(1024, 12345.0f);
    explicit psElement(int32_t split, int32_t psSetting = 3) {
        sbrConfig cfg = sbrRigConfig(split ? 2 : 1, SBR_SWITCHED);
        cfg.parametricStereo = 1;
        cfg.splitMode = split;
        cfg.psSetting = psSetting;
        payload.coreBuffer = core.get();
        payload.enhancedBuffer = enhanced.get();
        EXPECT_EQ(nullptr, sbrEncCreate(&enc, &cfg, &payload));
        if (enc) enc->downmixTarget = downmix.data();
    }
    sbrParseBands bands() const {
        const sbrBandTables& t = enc->settings->bands;
        return {t.lowBands, t.highBands, t.noiseBandCount};
    }
};

// The decoder's index nearest a level difference, allowing for the differences that lie
// midway between two values.
bool isNearest(int32_t index, float target, int32_t band) {
    float best = 1e9f;
    for (int32_t i = -7; i <= 7; ++i) best = std::min(best, std::fabs(psDecodedIid(i, band) - target));
    return std::fabs(psDecodedIid(index, band) - target) <= best + 1e-3f;
}

TEST(SbrParametricStereo, PannedNoiseReadsBackAsTheNearestIntensityDifference) {
    struct panCase {
        float db;
        int32_t split;
    };
    const panCase cases[] = {{0.0f, 0}, {3.0f, 0}, {-3.0f, 0}, {6.0f, 0}, {-6.0f, 0}, {10.0f, 0}, {-10.0f, 0}, {6.0f, 1}};
    for (const panCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.db << " dB" << (c.split ? ", split streams" : ""));
        psElement element(c.split);
        ASSERT_NE(nullptr, element.enc);
        EXPECT_EQ(c.split ? SBR_COUPLED : SBR_PARAMETRIC, element.enc->settings->stereoMode);
        const float leftGain = std::pow(10.0f, c.db / 40.0f);
        const float target = c.db * std::log2(10.0f) / 20.0f;  // log2 of the amplitude ratio
        std::mt19937 gen(7);
        std::normal_distribution<float> noise(0.0f, 0.1f);
        std::vector<float> frame(2 * FRAME);
        parsedSbrHeader header;
        parsedPsData decoderMemory;
        int32_t inTime = 0;
        // 24 frames: the SBR header comes again in frame 22 (counting from 0).
        for (int32_t f = 0; f < 24; ++f) {
            for (int32_t n = 0; n < FRAME; ++n) {
                const float x = noise(gen);
                frame[size_t(2 * n)] = leftGain * x;
                frame[size_t(2 * n + 1)] = x / leftGain;
            }
            sbrEncEncodeFrame(element.enc.get(), &element.payload, frame.data());
            const std::vector<uint8_t> coreBits = drainBits(element.core.get());
            const std::vector<uint8_t> enhancedBits = drainBits(element.enhanced.get());
            ASSERT_EQ(static_cast<int32_t>(coreBits.size()), element.payload.headerBits + element.payload.dataBitsCore);
            ASSERT_EQ(static_cast<int32_t>(enhancedBits.size()), element.payload.dataBitsEnhanced);
            parsedSbrPayload p = parseSbrCoupledSce(coreBits, element.bands(), &header);
            if (c.split) {
                ASSERT_TRUE(parseSbrBalanceData(enhancedBits, element.bands(), header, &p));
            }
            ASSERT_TRUE(p.ok) << "frame " << f;
            if (f == 0) {
                EXPECT_FALSE(p.extended) << "nothing measured before the first frame";
                continue;
            }
            ASSERT_TRUE(p.extended) << "frame " << f;
            EXPECT_EQ(0, p.extensionId);
            const std::vector<int32_t> psBits(p.psBits.begin(), p.psBits.end());
            const parsedPsData d = parsePsData(psBits, &decoderMemory);
            ASSERT_TRUE(d.ok);
            EXPECT_EQ(p.extensionBytes, (d.bitsRead + 2 + 7) / 8) << "frame " << f;
            for (size_t i = size_t(d.bitsRead); i < psBits.size(); ++i) EXPECT_EQ(0, psBits[i]) << "fill bits";
            if (f < 3) continue;  // the kept slots and the hybrid history fill over two frames
            for (int32_t b = 0; b < 8; ++b) EXPECT_EQ(0, d.iccIndex[b]) << "coherent: band " << b;
            for (int32_t b = 0; b < 20; ++b)
                EXPECT_TRUE(isNearest(d.iidIndex[b], target, b)) << "frame " << f << ", band " << b << ": index "
                                                                 << d.iidIndex[b];
            EXPECT_EQ(c.db == 0.0f ? 0 : 1, d.mode);
            // A steady level difference costs least in time, except where a header forbids it.
            if (d.mode == 1) {
                EXPECT_EQ(!p.headerPresent, d.iidInTime) << "frame " << f;
            }
            inTime += d.iidInTime ? 1 : 0;
        }
        EXPECT_EQ(c.db == 0.0f ? 0 : 20, inTime);
        const bool downmixWritten = element.downmix[500] != 12345.0f;
        EXPECT_EQ(!c.split, downmixWritten) << "the split configuration forms no downmix";
    }
}

TEST(SbrParametricStereo, SettingSwitchesTheParameterSets) {
    struct settingCase {
        int32_t psSetting, iccOn, iidOn;
    };
    const settingCase cases[] = {{3, 1, 1}, {1, 1, 0}, {2, 0, 1}, {0, 1, 1}};
    for (const settingCase& c : cases) {
        psElement element(0, c.psSetting);
        ASSERT_NE(nullptr, element.enc);
        EXPECT_EQ(c.iccOn, element.enc->psEncoder->iccOn) << c.psSetting;
        EXPECT_EQ(c.iidOn, element.enc->psEncoder->iidOn) << c.psSetting;
        EXPECT_EQ(1, element.enc->psEncoder->codingDelay);
        EXPECT_EQ(32, element.enc->psSynthesis->bands);
    }
}

// Tones equal in both channels reach the core as the plain round trip gives them, delayed
// further by the 6 slots the downmix lies behind the newest analysed slot.
TEST(SbrParametricStereo, AnEqualSourceReachesTheCoreThroughTheDownmix) {
    psElement element(0);
    ASSERT_NE(nullptr, element.enc);
    const std::function<double(double)> signalAt = randomTones(11, 12, 0.1);
    const int32_t frames = 12;
    std::vector<float> frame(2 * FRAME);
    std::vector<float> out;
    for (int32_t f = 0; f < frames; ++f) {
        for (int32_t n = 0; n < FRAME; ++n) frame[size_t(2 * n)] = frame[size_t(2 * n + 1)] = float(signalAt(f * FRAME + n));
        sbrEncEncodeFrame(element.enc.get(), &element.payload, frame.data());
        bitBufReset(element.core.get());
        out.insert(out.end(), element.downmix.begin(), element.downmix.end());
    }
    const qualityDelayFit floor = qualityFitDelay(qmfLowBandRoundTrip(signalAt, frames), 4 * 1024, 2.0, signalAt, 700.0);
    const qualityDelayFit fit = qualityFitDelay(out, 4 * 1024, 2.0, signalAt, 1100.0);
    std::printf("Equal channels through the downmix: SNR %.1f dB (plain round trip %.1f dB), delay %.1f samples at "
                "44100 Hz (plain %.1f), gain %.4f\n",
                fit.snrDb, floor.snrDb, fit.delay, floor.delay, fit.gain);
    EXPECT_GT(fit.snrDb, floor.snrDb - 0.1);
    EXPECT_GT(floor.snrDb, 60.0);
    EXPECT_EQ(floor.delay + 6 * 64, fit.delay);
    EXPECT_NEAR(floor.gain, fit.gain, 1e-4);
}

TEST(SbrParametricStereo, NoHeapAllocationPerFrame) {
    for (int32_t split = 0; split < 2; ++split) {
        psElement element(split);
        ASSERT_NE(nullptr, element.enc);
        std::vector<float> frame(2 * FRAME);
        for (size_t n = 0; n < frame.size(); ++n) frame[n] = std::sin(0.01f * static_cast<float>(n) * (n % 2 ? 1.3f : 1.0f));
        sbrEncEncodeFrame(element.enc.get(), &element.payload, frame.data());
        const heapMark before = heapNow();
        for (int32_t k = 0; k < 20; ++k) {
            sbrEncEncodeFrame(element.enc.get(), &element.payload, frame.data());
            bitBufReset(element.core.get());
            bitBufReset(element.enhanced.get());
        }
        const heapMark after = heapNow();
        EXPECT_EQ(before.allocations, after.allocations) << split;
        EXPECT_EQ(before.held, after.held) << split;
    }
}

}  // namespace
