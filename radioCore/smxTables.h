// The service multiplexer's fixed tables: the logical channels, the ten service modes with
// their names, and per mode the PDU size, PDU rate and default programme bytes of each
// channel; per carrier configuration the channels a bit-rate request may name; the PDU
// control code words.
#pragma once

#include <cstdint>

constexpr uint32_t SMX_NUM_CHANNELS = 11;
enum smxChannel_t : int32_t {
    SMX_NO_CHANNEL = -1,
    SMX_P1 = 0,
    SMX_P2,
    SMX_P3,
    SMX_P4,
    SMX_PIDS,
    SMX_S1,
    SMX_S2,
    SMX_S3,
    SMX_S4,
    SMX_S5,
    SMX_SIDS,
};

constexpr uint32_t SMX_NUM_MODES = 10;
enum smxModeIndex_t : uint32_t {
    SMX_MODE_MP1 = 0,
    SMX_MODE_MP2,
    SMX_MODE_MP3,
    SMX_MODE_MP11,
    SMX_MODE_MP5,
    SMX_MODE_MP6,
    SMX_MODE_MA1,
    SMX_MODE_MA3,
    SMX_MODE_MA5,
    SMX_MODE_MA9,
};

// Every channel but PIDS gives 3 bytes of each PDU to the PDU control word.
constexpr int32_t SMX_PDU_CONTROL_BYTES = 3;
constexpr int32_t SMX_PIDS_BYTES = 10;

constexpr uint32_t SMX_SHORT_NAME_SIZE = 8;
constexpr uint32_t SMX_LONG_NAME_SIZE = 32;

struct smxMode_t {
    uint32_t amFlag;
    uint32_t srvMode;  // the number written into every data message
    char shortName[SMX_SHORT_NAME_SIZE];
    char longName[SMX_LONG_NAME_SIZE];
    uint32_t primaryCarrierCfg;
};

inline constexpr smxMode_t smxModes[SMX_NUM_MODES] = {
    {0, 1, "MP1", "FM HYBRID (MP1 - MP11)", 1},
    {0, 2, "MP2", "FM HYBRID (MP1 - MP11)", 1},
    {0, 3, "MP3", "FM HYBRID (MP1 - MP11)", 1},
    {0, 11, "MP11", "FM HYBRID (MP1 - MP11)", 1},
    {0, 5, "MP5", "FM ALL DIGITAL MP5", 2},
    {0, 6, "MP6", "FM ALL DIGITAL MP6", 3},
    {1, 1, "MA1", "AM HYBRID", 4},
    {1, 2, "MA3", "AM ALL DIGITAL", 5},
    {1, 4, "MA5", "AM LOW INTERFERENCE (MA5)", 6},
    {1, 8, "MA9", "AM INTERNATIONAL (MA9)", 7},
};

// Bytes per PDU, by mode index and channel (P1, P2, P3, P4, PIDS, S1-S5, SIDS).
inline constexpr int32_t chanSize[SMX_NUM_MODES][SMX_NUM_CHANNELS] = {
    {18272, 0, 0, 0, 10, 0, 0, 0, 0, 0, 0},
    {18272, 0, 288, 0, 10, 0, 0, 0, 0, 0, 0},
    {18272, 0, 576, 0, 10, 0, 0, 0, 0, 0, 0},
    {18272, 0, 576, 576, 10, 0, 0, 0, 0, 0, 0},
    {576, 13664, 576, 0, 10, 0, 0, 0, 0, 0, 0},
    {1152, 9056, 0, 0, 10, 0, 0, 0, 0, 0, 0},
    {469, 0, 3000, 0, 10, 0, 0, 0, 0, 0, 0},
    {469, 0, 3750, 0, 10, 0, 0, 0, 0, 0, 0},
    {563, 0, 0, 0, 10, 0, 0, 0, 0, 0, 0},
    {563, 0, 0, 0, 10, 0, 0, 0, 0, 0, 0},
};

// PDUs per second: once a frame, once a block pair, once a block.
constexpr float SMX_RATE_FRAME = 0.6756f;
constexpr float SMX_RATE_BLOCK_PAIR = 5.405f;
constexpr float SMX_RATE_BLOCK = 10.81f;
inline constexpr float chanRate[SMX_NUM_MODES][SMX_NUM_CHANNELS] = {
    {SMX_RATE_FRAME, 0, 0, 0, SMX_RATE_BLOCK, 0, 0, 0, 0, 0, 0},
    {SMX_RATE_FRAME, 0, SMX_RATE_BLOCK_PAIR, 0, SMX_RATE_BLOCK, 0, 0, 0, 0, 0, 0},
    {SMX_RATE_FRAME, 0, SMX_RATE_BLOCK_PAIR, 0, SMX_RATE_BLOCK, 0, 0, 0, 0, 0, 0},
    {SMX_RATE_FRAME, 0, SMX_RATE_BLOCK_PAIR, SMX_RATE_BLOCK_PAIR, SMX_RATE_BLOCK, 0, 0, 0, 0, 0, 0},
    {SMX_RATE_BLOCK_PAIR, SMX_RATE_FRAME, SMX_RATE_BLOCK_PAIR, 0, SMX_RATE_BLOCK, 0, 0, 0, 0, 0, 0},
    {SMX_RATE_BLOCK_PAIR, SMX_RATE_FRAME, 0, 0, SMX_RATE_BLOCK, 0, 0, 0, 0, 0, 0},
    {SMX_RATE_BLOCK_PAIR, 0, SMX_RATE_FRAME, 0, SMX_RATE_BLOCK, 0, 0, 0, 0, 0, 0},
    {SMX_RATE_BLOCK_PAIR, 0, SMX_RATE_FRAME, 0, SMX_RATE_BLOCK, 0, 0, 0, 0, 0, 0},
    {SMX_RATE_BLOCK_PAIR, 0, 0, 0, SMX_RATE_BLOCK, 0, 0, 0, 0, 0, 0},
    {SMX_RATE_BLOCK_PAIR, 0, 0, 0, SMX_RATE_BLOCK, 0, 0, 0, 0, 0, 0},
};

// Programme bytes of each channel when the INIT image gives none to P1 to P4. MP1 keeps
// 18011 on P1, not its 18269 free bytes.
inline constexpr int32_t defMpsSize[SMX_NUM_MODES][SMX_NUM_CHANNELS] = {
    {18011, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {573, 13661, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {1149, 9053, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {466, 0, 2997, 0, 0, 0, 0, 0, 0, 0, 0},
    {466, 0, 3747, 0, 0, 0, 0, 0, 0, 0, 0},
    {560, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {560, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
};

// By primaryCarrierCfg (0 to 7): 1 where a bit-rate request may name the channel.
constexpr uint32_t SMX_NUM_CARRIER_CFGS = 8;
inline constexpr int32_t validChan[SMX_NUM_CARRIER_CFGS][SMX_NUM_CHANNELS] = {
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {1, 0, 1, 1, 1, 0, 0, 0, 0, 0, 0},
    {1, 1, 1, 0, 1, 0, 0, 0, 0, 0, 0},
    {1, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0},
    {1, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0},
    {1, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0},
    {1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0},
    {1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0},
};

// By primaryCarrierCfg (1 to 7, row 0 unused): the channels of the core and the enhanced
// audio stream, and the service mode a default allocation starts in.
struct smxCarrier_t {
    int32_t coreChan;
    int32_t enhChan;
    uint32_t defaultSrvMode;
};
inline constexpr smxCarrier_t smxCarriers[SMX_NUM_CARRIER_CFGS] = {
    {SMX_NO_CHANNEL, SMX_NO_CHANNEL, 0},
    {SMX_P1, SMX_NO_CHANNEL, 1},
    {SMX_P1, SMX_P2, 5},
    {SMX_P1, SMX_P2, 6},
    {SMX_P1, SMX_P3, 1},
    {SMX_P1, SMX_P3, 2},
    {SMX_P1, SMX_NO_CHANNEL, 4},
    {SMX_P1, SMX_NO_CHANNEL, 8},
};

// Content bits of a PDU: the importer's RLS bytes are in it, stream bytes of the MPS or
// the importer are in it. Bit value 2 is never set.
enum : uint32_t {
    SMX_CONTENT_RLS = 1,
    SMX_CONTENT_STREAMS = 4,
};

// PDU control code words (24 significant bits) by content bits; index 8 is never used.
constexpr uint32_t SMX_NUM_PCI_WORDS = 9;
inline constexpr uint32_t pciCodeWord[SMX_NUM_PCI_WORDS] = {
    0xC732C6, 0x732C6C, 0xB1CCB1, 0x1CCB1B, 0xCB1B1C, 0x32C6C7, 0x2C6C73, 0xCCB1B1, 0xFFFFFF,
};
