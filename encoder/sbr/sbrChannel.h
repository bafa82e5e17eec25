// One analysed input of an SBR element: its QMF analysis with the sub-band and energy
// rows, its transient detector and frame generator, and what is sent for it.
#pragma once

#include "encoder/base/errorDescriptor.h"
#include "encoder/filterbank/qmfBank.h"
#include "encoder/sbr/sbrCoder.h"
#include "encoder/sbr/sbrHeader.h"
#include "encoder/sbr/sbrFrameGenerator.h"
#include "encoder/sbr/sbrTonality.h"
#include "encoder/sbr/sbrTransient.h"

#include <cstdint>
#include <memory>

struct sbrConfig;
struct sbrSettings;

// Sub-band rows of look-back that the parametric stereo analysis keeps in front of the
// rows the analysis writes.
inline constexpr int32_t SBR_PS_EXTRA_ROWS = 23;
inline constexpr int32_t SBR_MAX_HIGH_BANDS = 48;

struct sbrQmfBuffers {
    sbrTransientResult transient;       // this frame's detector result
    std::unique_ptr<float*[]> energy;   // 2 x slots rows: previous and current frame
    std::unique_ptr<float*[]> real;     // slots + slots / 2 + 23 rows each
    std::unique_ptr<float*[]> imag;
    std::unique_ptr<float[]> energyBlock;   // the rows' storage; rows are swapped as pointers
    std::unique_ptr<float[]> complexBlock;
    std::unique_ptr<int32_t[]> compensation;  // per high-resolution band
    std::unique_ptr<float[]> timeSignal;      // the bank's overlap, then one frame
    int32_t energyWindowStart;   // first energy row of the two-frame window
    int32_t energyFrameStart;    // first energy row of the current frame
    int32_t complexReadStart;    // first complex row used for energies
    int32_t complexWriteStart;   // first complex row the analysis writes
    int32_t slots;
    int32_t bands;
    int32_t overlap;
    int32_t borderSlots;         // border units per frame
    int32_t slotsPerBorder;
};

// What the bitstream writer sends for a channel; the coding stages fill the rest.
struct sbrChannelData {
    int32_t fixedFreqRes;        // frequency resolution of FIXFIX frames
    int32_t invfMode[5];
    int32_t harmonicsMode;       // 2: missing-harmonics detection on; 0 off
    int32_t envelope[5][48];
    int32_t balanceLav, levelLav;
    const sbrHuffmanTable* envelopeTables[4];  // in sbrTableSlot order
    const sbrHuffmanTable* noiseTables[4];
    const sbrGridParams* grid;   // this frame's grid as sent
    int32_t sineBands;           // N_high
    int32_t sinePresent;
    int32_t sineFlags[SBR_MAX_HIGH_BANDS];
    int32_t balanceStartBits, levelStartBits;
    int32_t noiseBalanceStartBits, noiseLevelStartBits;
    int32_t envelopes;
    int32_t envelopeBands[5];
    int32_t dfEnvelope[5];
    int32_t dfNoise[5];
    int32_t noise[10];
    int32_t noiseBandCount;
    int32_t coupling;
    int32_t ampRes;              // amplitude resolution of this frame
};

struct sbrChannel {
    std::unique_ptr<sbrTransientDetector> transientDetector;
    std::unique_ptr<sbrCoder> envelopeCoder;
    std::unique_ptr<sbrCoder> noiseCoder;
    std::unique_ptr<sbrQmfBuffers> qmfBuffers;
    std::unique_ptr<qmfBank> qmfAnalysis;
    std::unique_ptr<sbrFrameGenerator> frameGenerator;
    std::unique_ptr<sbrTonality> tonality;
    sbrChannelData data;
    float noiseLevels[10];  // this frame's noise floor per noise envelope and band, before quantisation
    bool transientCarried;  // the last frame's transient envelope closed it
};

// Fills the buffers for slots x bands and sets settings' analysis span and lead.
const errorDescriptor* sbrQmfBuffersCreate(std::unique_ptr<sbrQmfBuffers>* out, int32_t slots, int32_t bands,
                                           int32_t overlap, int32_t borderSlots, int32_t slotsPerBorder,
                                           sbrSettings* settings);
const errorDescriptor* sbrEncCreateChannel(std::unique_ptr<sbrChannel>* out, const sbrConfig* cfg,
                                           sbrSettings* settings, const sbrHeaderData* header);
