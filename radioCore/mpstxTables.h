// The main programme service's set-up per carrier configuration: codec mode, the channel
// of each audio stream, the delay source, the PDU hold-back and the analog audio source.
#pragma once

#include <cstdint>

#include "radioCore/mpstx.h"
#include "radioCore/smxTables.h"

struct mpsCarrierSetup_t {
    uint32_t amFlag;
    uint32_t primaryCarrierCfg;
    int32_t codecMode;
    int32_t enhChan;  // channel whose MPS bytes size the enhanced stream; SMX_NO_CHANNEL for none
    int32_t postDlySrc;
    int32_t holdBack[2];
    int32_t analogSrcCfg;
    bool onlyReplacesDefault;  // analogSrcCfg replaces EEXPX_DEF only, else it is always set
};

// The core stream is always carried on P1.
inline constexpr mpsCarrierSetup_t mpsCarrierSetups[] = {
    {0, 1, 0, SMX_NO_CHANNEL, 96, {0, 0}, EEXPX_RUQ, true},
    {0, 2, 3, SMX_P2, 0, {0, 1}, EEXPX_NONE, false},
    {0, 3, 1, SMX_P2, 0, {0, 1}, EEXPX_NONE, false},
    {1, 4, 2, SMX_P3, 144, {0, 1}, EEXPX_PCMM, true},
    {1, 5, 2, SMX_P3, 0, {22, 1}, EEXPX_PCMM, false},
    {1, 6, 13, SMX_NO_CHANNEL, 144, {0, 0}, EEXPX_PCMM, true},
    {1, 7, 13, SMX_NO_CHANNEL, 144, {0, 0}, EEXPX_PCMM, true},
};

// Null for a pair without a set-up.
inline const mpsCarrierSetup_t* mpsFindCarrierSetup(uint32_t amFlag, uint32_t primaryCarrierCfg) {
    for (const mpsCarrierSetup_t& setup : mpsCarrierSetups) {
        if (setup.amFlag == amFlag && setup.primaryCarrierCfg == primaryCarrierCfg) return &setup;
    }
    return nullptr;
}
