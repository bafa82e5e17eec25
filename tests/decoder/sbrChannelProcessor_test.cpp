// The SBR channel processor: its geometry by rate factor, the path with SBR off against the
// bare banks (the same output 6 slots later, the carried rows), the columns a reset clears
// when k_x rises, and frames with SBR on that take nothing from the heap.
#include "decoder/sbr/sbrChannelProcessor.h"

#include "heapCounting.h"
#include "sbrSlotRows.h"
#include "testSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

struct ProcessorRig {
    SbrFrameData frame;
    SbrPrevData previous{};
    std::unique_ptr<SbrChannelProcessor> processor;

    explicit ProcessorRig(float rateFactor = 2.0f, const SbrConfig& config = initSbrConfig(0)) {
        initSbrHeader(&frame.header, 22050);
        createSbrChannelProcessor(processor, 22050, 1024, rateFactor, config, &frame, &previous);
    }
    float** re() { return processor->realSlots.get(); }
    float** im() { return processor->imagSlots.get(); }
};

TEST(SbrChannelProcessor, GeometryByRateFactor) {
    struct Case {
        float rateFactor;
        bool made;
        int32_t bands, windowLength, slots, history, outputLength, outputRate;
    };
    const Case cases[] = {{2.0f, true, 32, 320, 32, 288, 2048, 44100},
                          {1.0f, true, 64, 640, 16, 576, 1024, 22050},
                          {1.5f, false, 0, 0, 0, 0, 0, 0}};
    for (const Case& c : cases) {
        ProcessorRig rig(c.rateFactor);
        ASSERT_EQ(c.made, rig.processor != nullptr) << c.rateFactor;
        if (!c.made) continue;
        const SbrChannelProcessor& p = *rig.processor;
        EXPECT_EQ(c.bands, p.analysis->bands);
        EXPECT_EQ(c.windowLength, p.analysis->windowLength);
        EXPECT_EQ(c.slots, p.slots);
        EXPECT_EQ(c.slots + 8, p.rows);
        EXPECT_EQ(8, p.slotOffset);
        EXPECT_EQ(2, p.hfOffset);
        EXPECT_EQ(c.history, p.historyLength);
        EXPECT_EQ(c.outputLength, p.outputFrameLength);
        EXPECT_EQ(c.outputRate, p.outputRate);
        EXPECT_EQ(1, p.resetDone);
        // The default header's tables: k_x 14, top 40 at 44100 Hz.
        if (c.rateFactor == 2.0f) {
            EXPECT_EQ(14, p.synthesis->lowBand);
            EXPECT_EQ(40, p.synthesis->highBand);
            EXPECT_EQ(14, p.analysis->highBand);
            EXPECT_EQ(7, rig.frame.lowBands);
            EXPECT_EQ(14, rig.frame.highBands);
            EXPECT_EQ(1, rig.frame.grid.envelopes);
        }
    }
    SbrConfig refused = initSbrConfig(0);
    refused.hfConfigWord = 60;
    EXPECT_EQ(nullptr, ProcessorRig(2.0f, refused).processor);
}

// With SBR off the processor is the 32-band analysis and the 64-band synthesis, with the
// bands from the coded band limit up cleared, 6 slots (384 output samples) later than the
// bare banks. After each frame the rows of slots 32..39 are the first 8 rows.
TEST(SbrChannelProcessor, SbrOffIsTheBanksSixSlotsLater) {
    constexpr int32_t frames = 5, delay = 6 * 64;
    for (int32_t limit : {32, 20}) {
        ProcessorRig rig;
        std::unique_ptr<QmfBank> analysis, synthesis;
        ASSERT_EQ(nullptr, createQmfAnalysisBank(analysis, 0, 2, 1024));
        ASSERT_EQ(nullptr, createQmfSynthesisBank(synthesis, 0, 2048, 1.0f, 1.0f));
        synthesis->lowBand = limit;
        SbrSlotRows slots(32, 0);
        std::vector<float> timeInput(288 + 1024, 0.0f);
        const std::vector<float> core = signalWhiteNoise(9, 0.5, 1024 * frames);
        std::vector<float> expected, produced;
        for (int32_t f = 0; f < frames; ++f) {
            const float* pcm = core.data() + 1024 * f;
            std::copy(timeInput.end() - 288, timeInput.end(), timeInput.begin());
            std::copy(pcm, pcm + 1024, timeInput.begin() + 288);
            qmfAnalysisSlots(timeInput.data(), slots.reAt(), slots.imAt(), analysis.get());
            for (int32_t l = 0; l < 32; ++l)
                for (int32_t k = limit; k < 64; ++k) slots.reOf(l, k) = slots.imOf(l, k) = 0.0f;
            std::vector<float> out(2048);
            qmfSynthesisSlots(slots.reAt(), slots.imAt(), out.data(), synthesis.get());
            expected.insert(expected.end(), out.begin(), out.end());

            sbrChannelStep(rig.processor.get(), pcm, 1, &rig.frame, false, limit);
            const std::vector<float*> lastRows(rig.re() + 32, rig.re() + 40);
            sbrChannelSynthesis(rig.processor.get(), limit, out.data());
            produced.insert(produced.end(), out.begin(), out.end());
            for (int32_t i = 0; i < 8; ++i) {
                ASSERT_EQ(lastRows[size_t(i)], rig.re()[i]) << i;
                for (int32_t k = 0; k < 32; ++k) ASSERT_EQ(slots.reOf(24 + i, k), rig.re()[i][k]) << i;
            }
        }
        for (size_t n = 0; n < delay; ++n) ASSERT_EQ(0.0f, produced[n]) << n;
        for (size_t n = delay; n < produced.size(); ++n)
            ASSERT_NEAR(expected[n - delay], produced[n], 1e-6f) << "limit " << limit << " sample " << n;
    }
}

// Rows 0 and 1 and the carried rows from the previous frame's end border on count as low
// band once k_x rises over the old synthesis low band; a falling k_x clears nothing.
TEST(SbrChannelProcessor, ResetClearsTheCarriedBandsThatKxTakesOver) {
    struct Case {
        int32_t xover, endBorder;
        std::vector<int32_t> clearedRows;
    };
    // xover 2 gives k_x 16 over the old low band 14; an end border of 18 leaves rows 2..5.
    const Case cases[] = {{2, 16, {0, 1, 2, 3, 4, 5, 6, 7}}, {2, 18, {0, 1, 6, 7}}, {0, 16, {}}};
    for (const Case& c : cases) {
        ProcessorRig rig;
        if (c.xover == 0) {
            rig.frame.header.bs_xover_band = 3;
            ASSERT_EQ(nullptr, resetSbrChannelProcessor(rig.processor.get(), &rig.frame));
        }
        const int32_t oldLow = rig.processor->synthesis->lowBand;
        for (int32_t r = 0; r < 8; ++r)
            for (int32_t k = 0; k < 64; ++k) rig.re()[r][k] = rig.im()[r][k] = 1.0f;
        rig.frame.grid = sbrTestGrid({0, c.endBorder}, -1);
        rig.frame.header.bs_xover_band = c.xover;
        ASSERT_EQ(nullptr, resetSbrChannelProcessor(rig.processor.get(), &rig.frame));
        const int32_t kx = rig.processor->adjuster->tables.kx;
        EXPECT_EQ(kx, rig.processor->synthesis->lowBand);
        for (int32_t r = 0; r < 8; ++r) {
            const bool cleared = std::find(c.clearedRows.begin(), c.clearedRows.end(), r) != c.clearedRows.end();
            for (int32_t k = 0; k < 64; ++k) {
                const bool zero = cleared && k >= oldLow && k < kx;
                EXPECT_EQ(zero ? 0.0f : 1.0f, rig.re()[r][k]) << "xover " << c.xover << " row " << r << " band " << k;
                EXPECT_EQ(zero ? 0.0f : 1.0f, rig.im()[r][k]);
            }
        }
    }
}

// Every header at 44100 Hz, with either coupling word: a reset ends (patching never
// repeats for ever), and where it succeeds the patches tile the high band from k_x up
// (a last patch of two bands or fewer may be dropped) and sources lie in the low band.
TEST(SbrChannelProcessor, EveryHeaderResetsWithPatchesFromKx) {
    ProcessorRig rig;
    int32_t accepted = 0;
    for (int32_t coupling : {0, 1})
        for (int32_t start = 0; start < 16; ++start)
            for (int32_t stop = 0; stop < 16; ++stop)
                for (int32_t scale = 0; scale < 4; ++scale)
                    for (int32_t alter = 0; alter < 2; ++alter)
                        for (int32_t xover = 0; xover < 8; ++xover) {
                            SbrHeader& h = rig.frame.header;
                            h.bs_start_freq = start;
                            h.bs_stop_freq = stop;
                            h.bs_freq_scale = scale;
                            h.bs_alter_scale = alter;
                            h.bs_xover_band = xover;
                            h.reset = 1;
                            rig.frame.coupling = coupling;
                            if (resetSbrChannelProcessor(rig.processor.get(), &rig.frame)) continue;
                            ++accepted;
                            const SbrFrequencyTables& t = rig.processor->adjuster->tables;
                            const SbrHfGenerator& g = *rig.processor->generator;
                            int32_t next = t.kx;
                            for (int32_t i = 0; i < g.patchCount; ++i) {
                                const SbrPatch& p = g.patches[i];
                                ASSERT_EQ(next, p.targetStart) << start << " " << stop << " " << scale;
                                ASSERT_GE(p.sourceStart, 1);
                                ASSERT_LE(p.sourceEnd, t.kx);
                                next += p.bands;
                            }
                            ASSERT_GE(next, t.k2 - 2);
                        }
    EXPECT_GT(accepted, 0);
}

// Frames of noise with SBR on, the high band generated and adjusted to a flat envelope of
// 65536 per QMF band: the adjusted slots meet it per band, the output is finite and differs
// from the core's alone, and no frame allocates.
TEST(SbrChannelProcessor, FramesWithSbrOnTakeNothingFromTheHeap) {
    ProcessorRig rig;
    ASSERT_NE(nullptr, rig.processor);
    ASSERT_EQ(nullptr, resetSbrChannelProcessor(rig.processor.get(), &rig.frame));
    const std::vector<float> core = signalWhiteNoise(4, 0.3, 1024 * 12);
    std::vector<float> on(2048), off(2048);
    ProcessorRig plain;
    const heapMark before = heapNow();
    constexpr float envelope = 65536.0f;
    double difference = 0.0, worstDb = 0.0;
    for (int32_t f = 0; f < 12; ++f) {
        SbrFrameData& d = rig.frame;
        d.grid = sbrTestGrid({0, 8, 16}, f % 3 == 0 ? 1 : -1);
        for (int32_t i = 0; i < 2 * d.highBands; ++i) d.envelope[i] = envelope;
        for (float& q : d.noise) q = 0.25f;
        d.addHarmonic[3] = f % 2;
        d.invfMode[0] = f % 4;
        sbrChannelStep(rig.processor.get(), core.data() + 1024 * f, 1, &d, true, 14);
        const SbrFrequencyTables& t = rig.processor->adjuster->tables;
        for (int32_t j = 0; f > 0 && j < t.highBands; ++j) {
            double sum = 0.0;
            for (int32_t l = 2; l < 34; ++l)
                for (int32_t k = t.high[j]; k < t.high[j + 1]; ++k)
                    sum += double(rig.re()[l][k]) * rig.re()[l][k] + double(rig.im()[l][k]) * rig.im()[l][k];
            const double perBand = sum / (32 * (t.high[j + 1] - t.high[j]));
            worstDb = std::max(worstDb, std::fabs(10.0 * std::log10(perBand / envelope)));
        }
        sbrChannelSynthesis(rig.processor.get(), 14, on.data());
        sbrChannelStep(plain.processor.get(), core.data() + 1024 * f, 1, &plain.frame, false, 14);
        sbrChannelSynthesis(plain.processor.get(), 14, off.data());
        for (size_t n = 0; n < 2048; ++n) {
            ASSERT_TRUE(std::isfinite(on[n])) << f;
            difference += std::fabs(on[n] - off[n]);
        }
    }
    const heapMark after = heapNow();
    if (heapUnderSanitizer()) {
        EXPECT_EQ(after.held, before.held);
    } else {
        EXPECT_EQ(after.allocations, before.allocations);
    }
    EXPECT_GT(difference, 0.0);
    // Measured 1.46 dB: sinusoids, the noise and the +3 dB limiter move single bands.
    EXPECT_LT(worstDb, 2.0);
}

}  // namespace
