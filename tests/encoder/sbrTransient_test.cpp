// SBR transient and frame-split detection on energy rows of chosen shape: where a step
// is found, the per-band threshold's dependence on the stop band, carried candidates,
// and the split decision.
#include "encoder/sbr/sbrTransient.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr int32_t SLOTS = 32;
constexpr int32_t BANDS = 64;
constexpr int32_t ROWS = 2 * SLOTS;

// 64 energy rows of 64 bands: `base` everywhere, `step` from row `from` on in bands
// below `upTo`.
struct energyRows {
    std::vector<std::vector<float>> rows;
    std::vector<float*> pointers;
    energyRows(float base, float step, int32_t from, int32_t upTo) : rows(ROWS, std::vector<float>(BANDS, base)) {
        for (int32_t r = from; r < ROWS; ++r)
            for (int32_t k = 0; k < upTo; ++k) rows[size_t(r)][size_t(k)] = step;
        for (auto& row : rows) pointers.push_back(row.data());
    }
};

struct detectorOwner {
    std::unique_ptr<sbrTransientDetector> d;
    explicit detectorOwner(int32_t stopBand) {
        EXPECT_EQ(nullptr, sbrTransientCreate(&d, 2048, 44100, 1.0f, 6000.0f, stopBand, 0.0f, SLOTS, BANDS, 8, ROWS));
    }
};

TEST(SbrTransient, StepPositions) {
    struct stepCase {
        int32_t row;
        int32_t position;
    };
    for (const stepCase c : {stepCase{10, 1}, stepCase{20, 6}, stepCase{27, 9}, stepCase{39, 15}}) {
        detectorOwner owner(32);
        energyRows e(1.0f, 1000.0f, c.row, 32);
        sbrTransientResult r{};
        sbrTransientDetect(e.pointers.data(), owner.d.get(), &r, 2, 0);
        EXPECT_EQ(1, r.flag) << c.row;
        EXPECT_EQ(c.position, r.position) << c.row;
        EXPECT_EQ(0, owner.d->candidate);
    }
    detectorOwner steady(32);
    energyRows flat(1.0f, 1.0f, 0, 0);
    sbrTransientResult r{};
    sbrTransientDetect(flat.pointers.data(), steady.d.get(), &r, 2, 0);
    EXPECT_EQ(0, r.flag);
}

// A step in the eight lowest bands gives a peak of about 8 x (37 - 2) = 280: above the
// per-band threshold 6000 / 32, below 6000 / 16.
TEST(SbrTransient, ThresholdDoublesWhenTheStopBandHalves) {
    struct stopCase {
        int32_t stopBand;
        int32_t flag;
    };
    for (const stopCase c : {stopCase{32, 1}, stopCase{16, 0}}) {
        detectorOwner owner(c.stopBand);
        energyRows e(1.0f, 37.0f, 20, 8);
        sbrTransientResult r{};
        sbrTransientDetect(e.pointers.data(), owner.d.get(), &r, 2, 0);
        EXPECT_EQ(c.flag, r.flag) << c.stopBand;
    }
}

TEST(SbrTransient, CreationAndDeviationWindow) {
    std::unique_ptr<sbrTransientDetector> d;
    EXPECT_EQ(&genericError, sbrTransientCreate(&d, 2048, 44100, 1.0f, 6000.0f, 32, 0.0f, SLOTS, BANDS, 30, ROWS));
    EXPECT_EQ(nullptr, d);
    ASSERT_EQ(nullptr, sbrTransientCreate(&d, 2048, 44100, 2.0f, 6000.0f, 32, 0.0f, SLOTS, BANDS, 8, ROWS));
    EXPECT_EQ(7, d->deviationWindow);
    EXPECT_EQ(34, d->measureCount);
    const float seconds = 2048.0f / 44100.0f - 0.01f;
    EXPECT_FLOAT_EQ(2.0f * 0.000075f / (seconds * seconds), d->splitThreshold);
}

TEST(SbrTransient, SplitDecision) {
    const int32_t high[] = {14, 16, 18, 20, 22, 24, 28, 33, 39, 47};
    struct splitCase {
        const char* what;
        float before;
        float after;
        int32_t split;
    };
    const splitCase cases[] = {
        {"steady", 5.0f, 5.0f, 0},
        {"the high band starts in the second half", 0.0f, 5.0f, 1},
        {"the high band stops in the second half", 5.0f, 0.0f, 1},
    };
    for (const splitCase& c : cases) {
        detectorOwner owner(32);
        // Rows 16..31 (the coded frame's second half) and the look-ahead carry `after`.
        energyRows e(c.before, c.after, 16, BANDS);
        sbrTransientResult r{0, 0};
        sbrFrameSplitDetect(e.pointers.data(), owner.d.get(), high, 9, BANDS, 2, SLOTS, &r, 0);
        EXPECT_EQ(c.split, r.position) << c.what;
        EXPECT_GT(owner.d->prevLowEnergy, 0.0f) << c.what;
    }
    // A frame with a transient keeps its position.
    detectorOwner owner(32);
    energyRows e(0.0f, 5.0f, 16, BANDS);
    sbrTransientResult r{7, 1};
    sbrFrameSplitDetect(e.pointers.data(), owner.d.get(), high, 9, BANDS, 2, SLOTS, &r, 0);
    EXPECT_EQ(7, r.position);
}

}  // namespace
