// SBR transient detection and the frame-split decision of one channel: where in a frame
// a transient starts, and, without one, whether the frame is cut into two envelopes.
#pragma once

#include "encoder/base/errorDescriptor.h"

#include <cstdint>
#include <memory>

// The detector's answer for a frame. flag 1: position counts border units from energy
// row 8 (the transient border of the coded frame is position + 4). flag 0: position is
// the split decision (1 = two envelopes).
struct sbrTransientResult {
    int32_t position;
    int32_t flag;
};

struct sbrTransientDetector {
    std::unique_ptr<float[]> measure;  // slots + energy rows values
    float threshold;        // peak threshold before division by the stop band
    float splitThreshold;
    int32_t measureCount;   // new measure values per frame: slots + 2
    int32_t slots;
    int32_t bands;
    float prevLowEnergy;    // low-band energy of the previous frame
    float avgTileEnergy;    // mean tile energy of the last split analysis
    int32_t stopBand;       // QMF bands the detector looks at
    int32_t deviationWindow;
    float peakFactor;
    int32_t candidate;      // a peak is seen and not yet confirmed; kept across frames
    float runningMax;       // largest measure since the last detection; kept across frames
    int32_t lookAhead;      // slots
};

inline constexpr int32_t SBR_SPLIT_MAX_UNITS = 16;
inline constexpr int32_t SBR_SPLIT_MAX_BANDS = 48;

const errorDescriptor* sbrTransientCreate(std::unique_ptr<sbrTransientDetector>* out, int32_t frameLength,
                                          int32_t qmfRate, float bitRateRatio, float threshold, int32_t stopBand,
                                          float peakFactor, int32_t slots, int32_t bands, int32_t lookAhead,
                                          int32_t energyRows);

// energy: the channel's energy rows from the start of the two-frame window.
void sbrTransientDetect(float* const* energy, sbrTransientDetector* detector, sbrTransientResult* result,
                        int32_t slotsPerBorder, int32_t variant);
// Adds this frame's transient measure of every band below stopBand to measure[0..count);
// energy starts at the look-ahead row.
void sbrTransientThresholds(float* const* energy, int32_t window, int32_t stopBand, float* measure, int32_t count,
                            int32_t variant);

// Writes the split decision into result->position; only runs when no transient was found.
void sbrFrameSplitDetect(float* const* energy, sbrTransientDetector* detector, const int32_t* highTable,
                         int32_t highBands, int32_t qmfBands, int32_t slotsPerBorder, int32_t slots,
                         sbrTransientResult* result, int32_t variant);
// Per border unit and high-resolution band, the energy of the coded frame; returns the
// total (with a floor added).
float sbrSplitBandEnergies(float* const* energy, float tiles[SBR_SPLIT_MAX_UNITS][SBR_SPLIT_MAX_BANDS],
                           const int32_t* highTable, int32_t highBands, int32_t qmfBands, int32_t borderUnits,
                           int32_t slotsPerBorder, int32_t variant);
// How differently the units start..middle and middle..end fill the bands.
float sbrSplitMeasure(const float tiles[SBR_SPLIT_MAX_UNITS][SBR_SPLIT_MAX_BANDS], float total, int32_t highBands,
                      int32_t start, int32_t middle, int32_t end, int32_t variant);
