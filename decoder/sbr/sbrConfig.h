// The SBR tool's configuration words, fixed when the decoder is created: which stages run
// and the constants the HF generator and the synthesis bank take.
#pragma once

#include <cstdint>

struct SbrConfig {
    int32_t mode = 0;
    int32_t hfAdjustmentSwitch = 2;  // non-zero: the HF adjustment runs
    int32_t unusedWord3 = 2;
    int32_t invfOverride = 4;        // 0 to 3 replace every inverse-filtering mode
    int32_t hfSourceOffset = 1;      // the HF generator's lowest source band offset
    float unusedFloat6 = 1000.0f;
    int32_t crcSwitch = 0;
    float synthesisGainLow = 1.0f;   // g_low of the synthesis bank
    float synthesisGainHigh = 1.0f;  // g_high of the synthesis bank
    int32_t unusedWord10 = 0;
    int32_t hfConfigWord = 40;       // the HF generator requires 40 / 20 = 2
    float unusedFloat12 = 0.05f;
    float chirpOverride = 0.0f;      // above 0: replaces every chirp factor
    int32_t stereoEnhancement = 0;   // set per frame
    int32_t psPermission = 0;        // set per frame
};
static_assert(sizeof(SbrConfig) == 15 * 4, "the configuration is fifteen words");

// The configuration of a mode; the decoder uses mode 0.
inline SbrConfig initSbrConfig(int32_t mode) {
    SbrConfig config;
    config.mode = mode;
    return config;
}
