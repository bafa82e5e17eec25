// The multiplexer's tables against an independent transcription, against the public NRSC-5
// figures they come from, and against their structural rules.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "radioCore/alfnTime.h"
#include "radioCore/coretx.h"
#include "radioCore/smxTables.h"

namespace {

// Transcribed by hand: per mode the names, band, mode number and carrier configuration,
// and for P1, P2, P3, P4, PIDS the PDU bytes, PDUs per second and default MPS bytes.
struct modeRow {
    const char* shortName;
    const char* longName;
    uint32_t amFlag;
    uint32_t srvMode;
    uint32_t cfg;
    int32_t size[5];
    float rate[5];
    int32_t defMps[5];
};
constexpr float F = 0.6756f, BP = 5.405f, B = 10.81f;
const modeRow transcribed[SMX_NUM_MODES] = {
    {"MP1", "FM HYBRID (MP1 - MP11)", 0, 1, 1, {18272, 0, 0, 0, 10}, {F, 0, 0, 0, B}, {18011, 0, 0, 0, 0}},
    {"MP2", "FM HYBRID (MP1 - MP11)", 0, 2, 1, {18272, 0, 288, 0, 10}, {F, 0, BP, 0, B}, {0, 0, 0, 0, 0}},
    {"MP3", "FM HYBRID (MP1 - MP11)", 0, 3, 1, {18272, 0, 576, 0, 10}, {F, 0, BP, 0, B}, {0, 0, 0, 0, 0}},
    {"MP11", "FM HYBRID (MP1 - MP11)", 0, 11, 1, {18272, 0, 576, 576, 10}, {F, 0, BP, BP, B}, {0, 0, 0, 0, 0}},
    {"MP5", "FM ALL DIGITAL MP5", 0, 5, 2, {576, 13664, 576, 0, 10}, {BP, F, BP, 0, B}, {573, 13661, 0, 0, 0}},
    {"MP6", "FM ALL DIGITAL MP6", 0, 6, 3, {1152, 9056, 0, 0, 10}, {BP, F, 0, 0, B}, {1149, 9053, 0, 0, 0}},
    {"MA1", "AM HYBRID", 1, 1, 4, {469, 0, 3000, 0, 10}, {BP, 0, F, 0, B}, {466, 0, 2997, 0, 0}},
    {"MA3", "AM ALL DIGITAL", 1, 2, 5, {469, 0, 3750, 0, 10}, {BP, 0, F, 0, B}, {466, 0, 3747, 0, 0}},
    {"MA5", "AM LOW INTERFERENCE (MA5)", 1, 4, 6, {563, 0, 0, 0, 10}, {BP, 0, 0, 0, B}, {560, 0, 0, 0, 0}},
    {"MA9", "AM INTERNATIONAL (MA9)", 1, 8, 7, {563, 0, 0, 0, 10}, {BP, 0, 0, 0, B}, {560, 0, 0, 0, 0}},
};

TEST(smxTables, matchTheTranscription) {
    for (uint32_t m = 0; m < SMX_NUM_MODES; ++m) {
        const modeRow& row = transcribed[m];
        EXPECT_STREQ(smxModes[m].shortName, row.shortName);
        EXPECT_STREQ(smxModes[m].longName, row.longName);
        EXPECT_EQ(smxModes[m].amFlag, row.amFlag) << row.shortName;
        EXPECT_EQ(smxModes[m].srvMode, row.srvMode) << row.shortName;
        EXPECT_EQ(smxModes[m].primaryCarrierCfg, row.cfg) << row.shortName;
        for (uint32_t c = 0; c < SMX_NUM_CHANNELS; ++c) {
            const bool listed = c <= SMX_PIDS;
            EXPECT_EQ(chanSize[m][c], listed ? row.size[c] : 0) << row.shortName << " " << c;
            EXPECT_EQ(chanRate[m][c], listed ? row.rate[c] : 0.0f) << row.shortName << " " << c;
            EXPECT_EQ(defMpsSize[m][c], listed ? row.defMps[c] : 0) << row.shortName << " " << c;
        }
    }
    const int32_t carriers[8][3] = {{-1, -1, 0}, {0, -1, 1}, {0, 1, 5}, {0, 1, 6},
                                    {0, 2, 1},   {0, 2, 2},  {0, -1, 4}, {0, -1, 8}};
    for (uint32_t cfg = 0; cfg < SMX_NUM_CARRIER_CFGS; ++cfg) {
        EXPECT_EQ(smxCarriers[cfg].coreChan, carriers[cfg][0]) << cfg;
        EXPECT_EQ(smxCarriers[cfg].enhChan, carriers[cfg][1]) << cfg;
        EXPECT_EQ(smxCarriers[cfg].defaultSrvMode, static_cast<uint32_t>(carriers[cfg][2])) << cfg;
    }
}

// The PDU control code words by content bits, transcribed by hand.
TEST(smxTables, pduControlCodeWords) {
    const uint32_t transcribedWords[9] = {0xC732C6, 0x732C6C, 0xB1CCB1, 0x1CCB1B, 0xCB1B1C,
                                          0x32C6C7, 0x2C6C73, 0xCCB1B1, 0xFFFFFF};
    for (uint32_t i = 0; i < SMX_NUM_PCI_WORDS; ++i) EXPECT_EQ(pciCodeWord[i], transcribedWords[i]) << i;
    EXPECT_EQ(pciCodeWord[SMX_CONTENT_STREAMS], 0xCB1B1Cu) << "MPS bytes alone";
    EXPECT_EQ(pciCodeWord[SMX_CONTENT_RLS], 0x732C6Cu) << "RLS bytes alone";
    EXPECT_EQ(pciCodeWord[SMX_CONTENT_STREAMS | SMX_CONTENT_RLS], 0x32C6C7u);
}

// The air interface counts 65536 samples at 44100 Hz an L1 frame, 16 blocks a frame.
TEST(smxTables, timingFigures) {
    EXPECT_EQ(CORE_SAMPLES_PER_STROBE * CORE_STROBES_PER_BLOCK * CORE_BLOCKS_PER_FRAME, 65536u);
    EXPECT_EQ(ALFN_SAMPLES_PER_FRAME, 65536u);
    EXPECT_EQ(ALFN_SAMPLE_RATE, 44100u);
    EXPECT_EQ(CORE_BLOCKS_PER_FRAME, 16u);
    EXPECT_EQ(GPS_EPOCH_UNIX, 315964800u);  // 1980-01-06 00:00:00 UTC
}

// Transfer frame sizes of the NRSC-5 layer 1 (FM: 1011s, AM: 1012s) in bits, with how often
// a frame passes: per L1 frame, per block pair or per block. The PDU bytes are the bits
// rounded up to whole bytes (the AM P1 frame of 3750 bits leaves 2 spare bits).
TEST(smxTables, nrsc5TransferFrames) {
    constexpr double frameRate = 44100.0 / 65536.0;
    const struct {
        uint32_t mode;
        uint32_t chan;
        uint32_t bits;
        double perFrame;
    } frames[] = {
        {SMX_MODE_MP1, SMX_P1, 146176, 1},   {SMX_MODE_MP2, SMX_P3, 2304, 8},   {SMX_MODE_MP3, SMX_P3, 4608, 8},
        {SMX_MODE_MP11, SMX_P3, 4608, 8},    {SMX_MODE_MP11, SMX_P4, 4608, 8},  {SMX_MODE_MP5, SMX_P1, 4608, 8},
        {SMX_MODE_MP5, SMX_P2, 109312, 1},   {SMX_MODE_MP5, SMX_P3, 4608, 8},   {SMX_MODE_MP6, SMX_P1, 9216, 8},
        {SMX_MODE_MP6, SMX_P2, 72448, 1},    {SMX_MODE_MA1, SMX_P1, 3750, 8},   {SMX_MODE_MA1, SMX_P3, 24000, 1},
        {SMX_MODE_MA3, SMX_P1, 3750, 8},     {SMX_MODE_MA3, SMX_P3, 30000, 1},  {SMX_MODE_MP1, SMX_PIDS, 80, 16},
        {SMX_MODE_MA1, SMX_PIDS, 80, 16},
    };
    for (const auto& f : frames) {
        EXPECT_EQ(chanSize[f.mode][f.chan], static_cast<int32_t>((f.bits + 7) / 8))
            << smxModes[f.mode].shortName << " " << f.chan;
        // The stored rates are rounded: within half a percent of the true ones, and their
        // ratio to the frame rate truncates to the whole number of PDUs per frame.
        const float rate = chanRate[f.mode][f.chan];
        EXPECT_NEAR(rate, f.perFrame * frameRate, 0.005 * f.perFrame * frameRate) << smxModes[f.mode].shortName;
        EXPECT_EQ(static_cast<int>(rate / SMX_RATE_FRAME), static_cast<int>(f.perFrame));
    }
}

TEST(smxTables, structuralRules) {
    for (uint32_t m = 0; m < SMX_NUM_MODES; ++m) {
        EXPECT_EQ(chanSize[m][SMX_PIDS], SMX_PIDS_BYTES);
        for (uint32_t c = 0; c < SMX_NUM_CHANNELS; ++c) {
            EXPECT_EQ(chanSize[m][c] == 0, chanRate[m][c] == 0.0f) << m << " " << c;
            if (c >= SMX_S1) {
                EXPECT_EQ(chanSize[m][c], 0);
            }
            // Defaults fill a channel but for its 3 control bytes; MP1 keeps 18011 on P1.
            if (defMpsSize[m][c] != 0 && !(m == SMX_MODE_MP1 && c == SMX_P1)) {
                EXPECT_EQ(defMpsSize[m][c], chanSize[m][c] - SMX_PDU_CONTROL_BYTES) << m << " " << c;
            }
        }
    }
    // A request may name exactly the channels some mode of the configuration carries.
    for (uint32_t cfg = 0; cfg < SMX_NUM_CARRIER_CFGS; ++cfg) {
        for (uint32_t c = 0; c < SMX_NUM_CHANNELS; ++c) {
            bool carried = false;
            for (uint32_t m = 0; m < SMX_NUM_MODES; ++m) {
                carried |= smxModes[m].primaryCarrierCfg == cfg && chanSize[m][c] != 0;
            }
            EXPECT_EQ(validChan[cfg][c], carried ? 1 : 0) << cfg << " " << c;
        }
    }
}

}  // namespace
