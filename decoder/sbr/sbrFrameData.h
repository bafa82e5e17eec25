// The parsed SBR state of one channel: the header in force, the time grid of the frame and
// the frame's envelope, noise and sinusoid data, as the payload parser fills them.
#pragma once

#include <cstdint>

inline constexpr int32_t SBR_HEADER_NONE_YET = 3;
inline constexpr int32_t SBR_MAX_ENVELOPES = 5;
inline constexpr int32_t SBR_MAX_NOISE_ENVELOPES = 2;
inline constexpr int32_t SBR_NOISE_BANDS_MAX = 5;
inline constexpr int32_t SBR_HIGH_BANDS_MAX = 48;
inline constexpr int32_t SBR_MAX_ENVELOPE_VALUES = 240;
inline constexpr int32_t SBR_SLOTS = 16;

// Frame classes of the time grid.
inline constexpr int32_t SBR_CLASS_FIXFIX = 0;
inline constexpr int32_t SBR_CLASS_FIXVAR = 1;
inline constexpr int32_t SBR_CLASS_VARFIX = 2;
inline constexpr int32_t SBR_CLASS_VARVAR = 3;

// Channel modes of the header.
inline constexpr int32_t SBR_MODE_MONO = 1;
inline constexpr int32_t SBR_MODE_STEREO = 2;
inline constexpr int32_t SBR_MODE_PARAMETRIC = 3;

struct SbrHeader {
    int32_t changed = SBR_HEADER_NONE_YET;  // 1: a table-shaping field differs from the last header
    int32_t reset = 1;                      // 1: the master frequency table must be rebuilt
    int32_t frameError = 0;                 // this channel's data of the frame are unusable
    int32_t alwaysOne = 1;
    int32_t upsampling = 1;                 // 1: output at twice the core rate
    int32_t channelMode = 0;
    int32_t bs_amp_res = 1;
    int32_t bs_start_freq = 5;
    int32_t bs_stop_freq = 7;
    int32_t bs_xover_band = 0;
    int32_t bs_freq_scale = 2;
    int32_t bs_alter_scale = 1;
    int32_t bs_noise_bands = 2;
    int32_t noiseBandCount = 0;             // N_Q, set when the tables are built
    int32_t reserved = 0;
    int32_t bs_limiter_bands = 2;
    int32_t bs_limiter_gains = 2;
    int32_t bs_interpol_freq = 1;
    int32_t bs_smoothing_mode = 1;
};
static_assert(sizeof(SbrHeader) == 19 * 4, "the header is nineteen words");

// Byte layout fixed: FIXFIX grids are copied whole from templates.
struct SbrFrameGrid {
    uint8_t envelopes;                 // L_E
    uint8_t borders[6];                // t_E
    uint8_t freqRes[5];                // r: 1 high, 0 low
    int32_t transientEnvelope;         // -1 when none
    uint8_t noiseEnvelopes;            // L_Q
    uint8_t noiseBorders[3];           // t_Q
};
static_assert(sizeof(SbrFrameGrid) == 20, "grid record is 20 bytes");

// The FIXFIX one-envelope grid of a 16-slot frame.
void initSbrFrameGrid(SbrFrameGrid* grid);
// The header defaults for a core at coreRate Hz.
void initSbrHeader(SbrHeader* header, int32_t coreRate);

struct SbrFrameData {
    int32_t totalValues = 0;
    int32_t frameClass = SBR_CLASS_FIXFIX;
    SbrFrameGrid grid{};
    int32_t lowBands = 0;    // N_low
    int32_t highBands = 0;   // N_high
    int32_t noiseBands = 0;  // N_Q
    int32_t invfBands = 0;
    int32_t slots = SBR_SLOTS;
    SbrHeader header;
    int32_t dfEnvelope[SBR_MAX_ENVELOPES] = {};  // 0 delta in frequency, 1 in time
    int32_t dfNoise[SBR_MAX_NOISE_ENVELOPES] = {};
    int32_t invfMode[SBR_NOISE_BANDS_MAX] = {};
    int32_t coupling = 0;  // 0 none, 1 level channel, 2 balance channel
    float envelope[SBR_MAX_ENVELOPE_VALUES] = {};
    float noise[SBR_MAX_NOISE_ENVELOPES * SBR_NOISE_BANDS_MAX] = {};
    int32_t addHarmonic[SBR_HIGH_BANDS_MAX] = {};
    int32_t ampRes = 0;  // in use: 0 for a FIXFIX frame of one envelope
    int32_t dequantFactor = 64;                       // synthesis QMF channels
    int32_t lowHighOffset = 0;                        // 2 * N_low - N_high
    int32_t previousEndBorder = SBR_SLOTS;            // t_E[L_E] of the previous frame
    int32_t previousInvfMode[SBR_NOISE_BANDS_MAX] = {};
};
