// The parametric stereo stage of a stream: inter-channel intensity differences (IID, 20
// bands) and coherence (ICC, 8 bands) measured from the left and right QMF analyses and kept
// in a short history, the mono downmix written back into the left channel's QMF rows, and
// the coding of the parameters one frame after they were measured.
#pragma once

#include "encoder/bitstream/bitBuf.h"
#include "encoder/base/errorDescriptor.h"
#include "encoder/ps/psHybrid.h"
#include "encoder/ps/psTables.h"

#include <cstdint>
#include <memory>

inline constexpr int32_t PS_MAX_ENVELOPES = 4;
inline constexpr int32_t PS_MAX_HISTORY = 5;      // history entries: coding delay + 1
inline constexpr int32_t PS_STORE_SLOTS = 17;     // QMF slots kept from one frame for the next
inline constexpr int32_t PS_PAYLOAD_CAPACITY = 8000;

using psHybridOwner = std::unique_ptr<psHybrid>;

// The stored slot arrays, in the order of psStoreRow's array argument.
enum psStoreArray : int32_t { PS_LEFT_RE, PS_LEFT_IM, PS_RIGHT_RE, PS_RIGHT_IM, PS_STORE_ARRAYS };

struct psEncoder {
    int32_t bands;        // QMF bands of the input
    int32_t slots;        // QMF slots per frame (n)
    int32_t iidOn;        // IID is measured and coded
    int32_t iccOn;        // ICC is measured and coded
    int32_t codingDelay;  // d: parameters are coded d frames after they are measured
    bitBufOwner payload;  // the coded parameters of one frame
    // Per history entry (0: the frame just measured, h: measured h frames earlier).
    int32_t headerFlag[PS_MAX_HISTORY];
    int32_t frameClass[PS_MAX_HISTORY];
    int32_t envelopes[PS_MAX_HISTORY];    // 0 for an entry never filled
    int32_t borders[PS_MAX_HISTORY][PS_MAX_ENVELOPES + 1];  // in slots
    float icc[PS_MAX_ENVELOPES][PS_ICC_BANDS][PS_MAX_HISTORY];
    float iid[PS_MAX_ENVELOPES][PS_IID_BANDS][PS_MAX_HISTORY];
    int32_t prevIccIndex[PS_ICC_BANDS];   // indices last coded: the time-differential reference
    int32_t prevIidIndex[PS_IID_BANDS];
    std::unique_ptr<float[]> slotStore;   // PS_STORE_ARRAYS x PS_STORE_SLOTS x bands
    std::unique_ptr<float[]> hybridBlock; // the four hybrid arrays' storage
    std::unique_ptr<float*[]> hybridLeftRe, hybridLeftIm, hybridRightRe, hybridRightIm;  // slots rows of 16
    psHybridOwner hybridLeft;
    psHybridOwner hybridRight;
};

// sampleRate 32000, 44100 or 48000; bands 64 (the measurement covers 64 QMF bands, so a
// 32-band analysis is refused); the history holds extraHistory + 2 entries (at most 5).
// *out owns the stage; it is null on failure, and nothing stays allocated.
using psEncoderOwner = std::unique_ptr<psEncoder>;
const errorDescriptor* psOpen(psEncoderOwner* out, int32_t sampleRate, int32_t bands, int32_t slots,
                              int32_t extraHistory, int32_t iccOn, int32_t iidOn);

// Measures one frame's parameters from slots 0..n-1 of the four slot arrays (64 bands
// each), and with makeDownmix writes the downmix into slots 17..16+n of the left arrays.
// The arrays must reach from slot 0 to slot n + 22.
void psAnalyse(psEncoder* ps, float* const* leftIm, float* const* leftRe, float* const* rightIm,
               float* const* rightRe, int32_t makeDownmix);

// Codes history entry codingDelay into the payload buffer and returns the payload's bit
// count; -1, writing nothing, while the payload still holds bits. forceFrequency forbids
// differences in time.
int32_t psWriteParameters(psEncoder* ps, int32_t forceFrequency);
// Moves every payload bit into target and returns their number; a null ps gives 0. A null
// target drops them.
int32_t psCopyPayload(psEncoder* ps, bitBuf* target);
