// SBR high-band generation of one channel: low-band QMF subbands copied up into the bands
// above the core (patches), each copy whitened by an order-2 complex linear predictor whose
// strength the frame's inverse-filtering modes set through the chirp factors.
#pragma once

#include "decoder/sbr/sbrConfig.h"
#include "decoder/sbr/sbrErrorRecord.h"
#include "decoder/sbr/sbrFrameData.h"

#include <cstdint>
#include <memory>

inline constexpr int32_t SBR_MAX_PATCHES = 7;
inline constexpr int32_t SBR_SAVED_LOW_BANDS = 32;

struct SbrPatch {
    int32_t sourceStart;
    int32_t sourceEnd;  // exclusive
    int32_t targetStart;
    int32_t shift;      // target = source + shift
    int32_t bands;
};

// One row of the chirp parameter table: the crossover from which it applies, then the
// chirp values the inverse-filtering modes pick (the sixth is carried, not used).
struct SbrChirpRow {
    int32_t threshold;  // Hz
    float values[6];
};

struct SbrHfGenerator {
    int32_t slots = 0;          // QMF slots per frame
    int32_t configCheck = 0;    // must be 2
    float chirpOverride = 0.0f;
    int32_t frameWord = 0;      // the chirp's mode word: 0 after every frame
    int32_t sourceOffset = 0;   // A: the lowest source band lies A above 0 at least
    int32_t bands = 0;          // synthesis QMF bands: targets lie below
    int32_t patchCount = 0;
    float savedLowRe[2][SBR_SAVED_LOW_BANDS] = {};  // the last two slots' low bands
    float savedLowIm[2][SBR_SAVED_LOW_BANDS] = {};
    SbrPatch patches[SBR_MAX_PATCHES] = {};
    int32_t lowestSource = 0;
    int32_t highestSourceEnd = 0;
    int32_t highestTargetEnd = 0;
    float chirp[SBR_NOISE_BANDS_MAX] = {};
    float previousChirp[SBR_NOISE_BANDS_MAX] = {};
    int32_t noiseUpperBorders[SBR_NOISE_BANDS_MAX] = {};  // f_noise[1..N_Q]
    int32_t chirpRowIndex = 0;
    const SbrChirpRow* chirpRow = nullptr;
};

// master: M[0..masterBands]; noise: F[0..noiseBands]. mode must be 0.
const SbrErrorRecord* createSbrHfGenerator(std::unique_ptr<SbrHfGenerator>& out, const SbrConfig& config,
                                           int32_t coupling, int32_t kx, const int32_t* master, int32_t masterBands,
                                           int32_t bands, int32_t mode, int32_t slots, const int32_t* noise,
                                           int32_t noiseBands, int32_t outputRate);
// After a header change: the patches, the noise band borders and the chirp row. The
// patches depend on the frame's coupling word (1: sources may reach up to k_x).
const SbrErrorRecord* resetSbrHfGenerator(SbrHfGenerator* generator, int32_t coupling, int32_t kx,
                                          const int32_t* master, int32_t masterBands, const int32_t* noise,
                                          int32_t noiseBands, int32_t outputRate);
void freeSbrHfGenerator(std::unique_ptr<SbrHfGenerator>& generator);

// The patches from the master table M[0..N]: A the source offset, B the patch base, E the
// base's distance to k_x. The patch count, or -1 when no usable set of patches exists.
int32_t buildSbrPatches(const int32_t* master, int32_t masterBands, int32_t sourceOffset, int32_t base,
                        int32_t k2, int32_t goalSb, int32_t baseOffset, SbrPatch* patches);

// The chirp value the inverse-filtering mode asks for, from the row in force.
float sbrChirpFactor(int32_t mode, int32_t previousMode, const SbrChirpRow& row, float override, int32_t modeWord);

// Fills the high band of the frame's slots. re[l] and im[l] are the channel's slot rows
// from the HF offset on; rows -2 and -1 are the previous frame's last two. slotRatio: QMF
// slots per SBR time slot. Bands below codedBandLimit are never written.
void generateSbrHighBand(float** re, float** im, int32_t slotRatio, SbrFrameData* frame, SbrHfGenerator* generator,
                         int32_t codedBandLimit);
