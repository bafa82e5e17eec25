// The multiplexer's channel messages: the indication that asks a service or the importer
// for a channel's bytes, the response that carries them, the analog audio of the MPS, and
// the block data message for the exciter. Words in host order, written and read field by
// field.
#pragma once

#include <cstdint>

#include "radioCore/smxTables.h"

// Internal ids between the multiplexer and the services.
enum : uint32_t {
    INT_MSG_MPS_CHAN_IND = 1,  // channel indication to the MPS
    INT_MSG_MPS_CHAN_RSP = 2,  // the MPS's response
    INT_MSG_SIS_PIDS_IND = 3,  // PIDS indication to the SIS
    INT_MSG_SIS_PIDS_RSP = 4,  // the SIS's response
    INT_MSG_ANALOG_AUDIO = 6,  // analog audio from the MPS
};

// SMX_CHAN_IND_t, 20 bytes: internal ids 1 and 3, and the body of the CL message to the
// importer.
struct SMX_CHAN_IND_t {
    int32_t chanId;
    int32_t alfn;
    int32_t blockCount;  // to the SIS in the AM modes: the block pair
    int32_t frameCount;
    int32_t size;  // bytes asked for: MPS bytes to the MPS, AAS bytes to the importer
};
constexpr uint32_t SMX_CHAN_IND_SIZE = 20;
static_assert(sizeof(SMX_CHAN_IND_t) == SMX_CHAN_IND_SIZE, "five words");
void smxChanInd_store(uint8_t* body, const SMX_CHAN_IND_t& ind);
SMX_CHAN_IND_t smxChanInd_load(const uint8_t* body);

// SMX_CHAN_RSP_t: a 96-byte header, then the PIDS bytes, the bytes of streams 0 to 7 in
// order and the RLS bytes.
constexpr uint32_t SMX_RSP_STREAMS = 8;
struct SMX_CHAN_RSP_t {
    int32_t chanId;
    int32_t alfn;
    int32_t blockCount;
    int32_t frameCount;
    int32_t pidsLen;
    int32_t ruqLen[SMX_RSP_STREAMS];  // stream 0 is the MPS audio transport
    int32_t ruqSrc[SMX_RSP_STREAMS];  // 0 produced by the exporter's own MPS
    int32_t rlsLen;
    int32_t oppLen;  // declared, never carried on
    int32_t totalLen;
};
constexpr uint32_t SMX_CHAN_RSP_HDR_SIZE = 96;
static_assert(sizeof(SMX_CHAN_RSP_t) == SMX_CHAN_RSP_HDR_SIZE, "24 words");
void smxChanRsp_store(uint8_t* body, const SMX_CHAN_RSP_t& rsp);
SMX_CHAN_RSP_t smxChanRsp_load(const uint8_t* body);
// Reads the header of a response body of bodyLen bytes: false when the body is shorter
// than the header, a length is negative, or the PIDS, stream and RLS bytes it declares
// reach past the body.
bool smxChanRsp_parse(const uint8_t* body, uint32_t bodyLen, SMX_CHAN_RSP_t* rsp);
// Where a stream's bytes, and the RLS bytes, start in a parsed body.
uint32_t smxChanRsp_streamAt(const SMX_CHAN_RSP_t& rsp, uint32_t stream);
uint32_t smxChanRsp_rlsAt(const SMX_CHAN_RSP_t& rsp);

// Analog audio message body: a sequence number, 12 bytes not read, then the audio.
constexpr uint32_t SMX_ANALOG_HDR_SIZE = 16;

// EEX_DATA_CMD_t, the block data message for the exciter: CL id 4 (FM) or 6 (AM), a 64-byte
// header, the analog audio, then the PDU of every channel with a length, in channel order.
enum : uint32_t {
    EEX_DATA_CMD_FM_ID = 4,
    EEX_DATA_CMD_AM_ID = 6,
};
constexpr int32_t EEX_ANLG_TYPE = 3;
struct EEX_DATA_CMD_t {
    int32_t priSrvMode;
    int32_t secSrvMode;
    int32_t blockCount;
    int32_t anlgType;
    int32_t anlgAudioLen;
    int32_t chanLen[SMX_NUM_CHANNELS];
};
constexpr uint32_t EEX_DATA_CMD_HDR_SIZE = 64;
static_assert(sizeof(EEX_DATA_CMD_t) == EEX_DATA_CMD_HDR_SIZE, "16 words");
void eexDataCmd_store(uint8_t* body, const EEX_DATA_CMD_t& cmd);
EEX_DATA_CMD_t eexDataCmd_load(const uint8_t* body);
