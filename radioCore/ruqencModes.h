// The encoder glue's fixed tables: per codec mode the layout constants of the audio
// transport PDUs of its streams, and the frame budgets the core stream's channel modes
// accept.
#pragma once

#include <cstdint>

// A stream the mode does not use has all its values 0.
struct ruqencCodecMode_t {
    int32_t codecMode;
    uint8_t locatorBits[2];  // core, enhanced
    uint8_t nomPkts[2];
    uint8_t ancRegion;       // the core stream's ancillary region; the enhanced stream has none
    uint8_t maxPsd;          // of the core stream; the enhanced stream carries no PSD
    int32_t overhead[2];     // bytes a full PDU of nomPkts packets costs beyond the audio
    int32_t channelMode[2];  // before the budget and request rules
    bool hasEnhanced;        // framesPerPdu of the enhanced stream is taken from the caller
};

inline constexpr ruqencCodecMode_t ruqencCodecModes[] = {
    {0, {16, 0}, {33, 0}, 128, 128, {113, 0}, {2, 0}, false},
    {1, {12, 16}, {5, 33}, 7, 21, {27, 113}, {2, 2}, true},
    {2, {12, 16}, {5, 33}, 7, 21, {27, 113}, {1, 2}, true},
    {3, {12, 16}, {5, 33}, 7, 21, {27, 113}, {1, 2}, true},
    {10, {12, 12}, {33, 5}, 128, 128, {113, 27}, {2, 2}, true},
    {13, {12, 0}, {5, 0}, 7, 21, {27, 0}, {2, 0}, false},
};

// The entry of a codec mode, null for a mode the glue does not know.
inline const ruqencCodecMode_t* ruqencFindCodecMode(int32_t codecMode) {
    for (const ruqencCodecMode_t& mode : ruqencCodecModes) {
        if (mode.codecMode == codecMode) return &mode;
    }
    return nullptr;
}

// Channel modes of an audio stream.
enum : int32_t {
    DCC_UNDEFINED = 0,
    DCC_MONO = 1,
    DCC_STEREO = 2,
    DCC_STEREO_INDEPENDENT = 3,
    DCC_PARAMETRIC_STEREO = 4,
    DCC_DUAL_CHANNEL = 5,
};

// Frame budgets in bytes, inclusive, in which the core stream may take a channel mode.
struct ruqencBudgetRange_t {
    int32_t channelMode;
    int32_t lowest;
    int32_t highest;
    const char* requestText;  // the trace of a request outside the range
};
inline constexpr ruqencBudgetRange_t ruqencBudgetRanges[] = {
    {DCC_MONO, 47, 371, "Mono Request for CORE out of range, size is %d, must be between %d :: %d "},
    {DCC_STEREO, 93, 562, "Stereo Request for CORE out of range, size is %d, must be between %d :: %d "},
    {DCC_PARAMETRIC_STEREO, 50, 383,
     "Parametric Stereo Request for CORE out of range, size is %d, must be between %d :: %d "},
};
// At or below this budget the core stream is mono whatever is requested.
constexpr int32_t RUQENC_FORCED_MONO_BUDGET = 92;
