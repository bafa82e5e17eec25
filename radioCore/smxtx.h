// Service multiplexer: the service mode, its logical channels and their sharing between
// the main programme service (MPS) and the importer (AAS), the multiplexer's commands, and
// the block flow toward the exciter.
#pragma once

#include <cstddef>
#include <cstdint>

#include "radioCore/coretx.h"
#include "radioCore/eMsgFifo.h"
#include "radioCore/hdrHdp.h"
#include "radioCore/bufferPool.h"
#include "radioCore/moduleQueue.h"
#include "radioCore/smxChanMsgs.h"
#include "radioCore/smxTables.h"

struct eexpxState_t;
struct EEXPX_IO_t;

struct smxChanCfg_t {
    int32_t mpsSize;  // PDU bytes of the main programme service
    int32_t aasSize;  // PDU bytes of the importer
};

// smxState, the multiplexer's part of the INIT image: 108 bytes, host order.
struct smxState_t {
    uint8_t smxActChan[SMX_NUM_CHANNELS];  // read only at initialisation
    uint8_t pad;
    smxChanCfg_t smxCfg[SMX_NUM_CHANNELS];
    int32_t bufferDelayInAlfn;  // importer buffering depth in L1 frames
    int32_t logLevel;
};
static_assert(sizeof(smxState_t) == 108, "smxState layout");
static_assert(offsetof(smxState_t, smxCfg) == 12 && offsetof(smxState_t, bufferDelayInAlfn) == 100,
              "smxState layout");

// The multiplexer's CL messages.
enum : uint32_t {
    EEXPX_SMX_MSG_CHAN_DATA_IND_ID = 0x02010001,
    EEXPX_SMX_MSG_ESTATE_UPDATE_ID = 0x02010003,
    EEXPX_SMX_MSG_STATUS_ID = 0x02020001,
    EEXPX_SMX_MSG_SET_BUFFER_ID = 0x02020002,
    EEXPX_SMX_MSG_GET_BUFFER_ID = 0x02020003,
    EEXPX_SMX_MSG_SET_BIT_RATE_CFG_ID = 0x02020004,
    EEXPX_SMX_MSG_SET_BIT_RATE_CFG_ACK_ID = 0x02020005,
};

// Internal message to the MPS: re-initialise the encoder for {core, enh} bytes.
constexpr uint32_t INT_MSG_MPS_REINIT = 8;
constexpr uint32_t SMX_REINIT_BODY = 8;

// Status reply: 56 bytes ahead of 11 entries of 20.
constexpr uint32_t SMX_STATUS_SIZE = 276;
constexpr uint32_t SMX_STATUS_ENTRIES = 56;
constexpr uint32_t SMX_STATUS_ENTRY_SIZE = 20;
// Set-bit-rate request (136 bytes): numActive, then 11 entries {channel, mpsSize, aasSize}.
constexpr uint32_t SMX_BIT_RATE_ENTRY_SIZE = 12;
// The set-buffer command accepts 1 to 20 frames.
constexpr int32_t SMX_MAX_BUFFER_DELAY = 20;

// resizeState of a channel: a bit-rate request that shrinks the channel's MPS bytes leaves
// stable; the MPS's confirmation, or a later request's capacity failure, returns to it.
enum class smxResize_t : int32_t {
    stable = 0,
    mps = 1,        // an MPS size change waits for the MPS to confirm it
    mpsAndAas = 4,  // and an AAS size change waits for that
};

// The pool block of the multiplexer.
struct smxVars_t {
    hdpHandle_t* hdpHandle;  // CL, sequence checking off
    int32_t hdrSize;         // packed CL header size of the handle
    int32_t coreChan;        // channel of the core audio stream
    int32_t enhChan;         // of the enhanced stream; SMX_NO_CHANNEL for none
    smxResize_t resizeState[SMX_NUM_CHANNELS];
};
static_assert(sizeof(smxResize_t) == 4, "resizeState entries are int32");
// Whether a channel waits for the MPS to confirm a size change.
bool smx_resizePending(const smxVars_t& vars);

// indFlag sources.
enum : int { SMX_SRC_INTERNAL = 0, SMX_SRC_EXTERNAL = 1 };

// The multiplexer's part of the instance record, zero when the instance is created.
struct smxTxState_t {
    smxState_t curState;  // the allocation in force; PIDS forced to {10, 0}
    smxState_t newState;  // the allocation last requested
    coreTimingInd_t lastInd;
    uint8_t haveInd;
    uint8_t outputStarted;
    int32_t indFlag[SMX_NUM_CHANNELS][2];  // by channel and source
    eMsgFifo_t rspFifo[SMX_NUM_CHANNELS];  // responses of the MPS and the station information
    eMsgFifo_t impFifo[SMX_NUM_CHANNELS];  // importer responses
    int32_t bufferDepth[SMX_NUM_CHANNELS];  // importer PDUs to collect before a channel's use
    uint8_t buffering[SMX_NUM_CHANNELS];
    eMsgFifo_t analogFifo;
    uint32_t indSeq[SMX_NUM_CHANNELS];
    uint32_t statusSeq;
    uint32_t bufferSeq;  // set-buffer and get-buffer replies
    uint32_t bitRateSeq;
    uint32_t ackSeq;
    int32_t analogSeq;
    uint32_t dataSeq;
    int32_t srvMode;  // 0 = not determined
    uint32_t pidsCount;
    smxVars_t* smxVarsPtr;        // null while not initialised
    moduleQueue_t timingQueue;    // derived half: timing indications
    moduleQueue_t responseQueue;  // input: importer responses and SMX commands;
                                  // derived: answers of the services, analog audio
};

// Each returns 1, or 2 on failure. A destroy also releases what an init that failed
// half-way had taken.
int smxtx_init(const smxState_t* image, eexpxState_t* state);
// Whether the multiplexer would take the image at INIT under the primary carrier
// configuration: 1, or 2 when it would refuse it. Touches no core state.
int smxtx_checkImage(const smxState_t* image, uint32_t primaryCarrierCfg);
int smxtx_processState(eexpxState_t* state, EEXPX_IO_t* out);
int processRsp(eexpxState_t* state, EEXPX_IO_t* out);
int smxtx_destroy(eexpxState_t* state);

// The service mode index of the AM flag and srvMode: 1, or 2 for an unknown pair.
int smxtx_getSrvModeIndex(uint32_t amFlag, int32_t srvMode, uint32_t* index);
// The FM hybrid service mode that the AAS bytes of P3 and P4 call for: MP1 without P3
// bytes, MP2 or MP3 by the size of P3, MP11 when P4 has bytes too; srvMode unchanged
// when P3 is too large for any.
int32_t smx_fmHybridMode(const smxState_t& state, int32_t srvMode);
// Importer PDUs to collect per channel: whole(chanRate / frame rate) x bufferDelayInAlfn.
int32_t smx_bufferDepth(uint32_t modeIndex, uint32_t chan, int32_t bufferDelayInAlfn);

// Drains the input half of responseQueue: the importer's channel responses, the commands
// and their replies, and at most one state update. 2 when a header buffer could not be had
// or the bit-rate change could not be applied.
int processInputMsgQueue(eexpxState_t* state, EEXPX_IO_t* out);
// Appends one of the multiplexer's CL messages, its header packed into a pool buffer for
// the pass. Traces a missing buffer, a header that does not pack, and a full output
// ("problem with copyAndBuild in <where>").
enum class smxSend_t { sent, noBuffer, packFailed, appendFailed };
smxSend_t smx_sendCl(smxVars_t& vars, clHdr_t* hdr, const uint8_t* body, uint32_t outputTo, const char* where,
                     EEXPX_IO_t* out);
// Queues the MPS re-initialisation for {core, enh} bytes. 1 or 2.
int sendMpsReinitMsg(moduleQueue_t* mpsQueue, int32_t core, int32_t enh);
// An MPS answer on chan whose first stream holds length bytes completes a pending size
// change of the channel when it fits the requested size.
void smxtx_completeResize(smxTxState_t* smx, int32_t chan, int32_t length);

// The block flow. Each returns 1, or 2 on failure.
// Marks the channel sources that the timing indication makes due (indFlag 2) and keeps
// the indication in lastInd. 2 for an indication that is not the next block (nothing is
// marked) or an internal source that is not ready (the later ones stay unmarked).
int smx_setInds(const coreTimingInd_t& ind, smxTxState_t* smx);
// The indications of the due sources, each source then waiting for its answer (indFlag 3):
// the PIDS indication to the station information service, the channel indications to the
// MPS (at most two channels), the CL indications to the importer (at most three).
int smx_sisInd(smxTxState_t* smx, moduleQueue_t* sisQueue);
int smx_mpsInd(smxTxState_t* smx, moduleQueue_t* mpsQueue);
int smx_externInd(smxTxState_t* smx, EEXPX_IO_t* out);
// Takes in the answers of the MPS and the SIS and the analog audio from the derived half
// of responseQueue; *rspFlag is raised by an answer taken in or a second analog message.
int processDerivedMsgQueue(smxTxState_t* smx, uint32_t modeIndex, bool* rspFlag);
// An importer's channel response in the input slot of responseQueue: kept in impFifo
// (the slot is emptied) or left in the slot for the caller to free.
void smx_importerRsp(smxTxState_t* smx, moduleQueue_t* queue, uint32_t slot, const clHdr_t& request);
// Whether a response of length bytes may be used: 1, else 2. source is SMX_SRC_INTERNAL
// (the MPS or the SIS) or SMX_SRC_EXTERNAL (the importer).
int validateIndRsp(smxTxState_t* smx, int source, int32_t chan, uint32_t modeIndex, uint32_t length,
                   uint32_t msgId, const SMX_CHAN_RSP_t& rsp);
// At output time: an unanswered internal source is given up, an external one marked late.
void checkMissingRsp(smxTxState_t* smx, uint32_t chan);
// Builds the PDU of size bytes for chan from the answers collected, with 0x22 fill, and
// its content bits (SMX_CONTENT_*).
int prepareChanData(smxTxState_t* smx, int32_t size, uint32_t chan, bpBuffer* pdu, uint32_t* contentBits);
// Takes the data message's buffer of dataBytes + 64 bytes, and sets its CL header, its
// output-to word and the header words that do not depend on the content.
int allocDataCmd(smxTxState_t* smx, uint32_t dataBytes, uint32_t* outputTo, clHdr_t* hdr, EEX_DATA_CMD_t* head,
                 bpBuffer* msg);
// Copies the audio of an analog audio message (none: 0 bytes) to dest and frees the
// message. 1.
int copyAnalogAudio(smxTxState_t* smx, bpBuffer msg, uint8_t* dest, uint32_t* bytes);
// Spreads the 24 (a 469-byte PDU: 22) bits of the code word through the n-byte PDU in place.
void smxtx_insertFlag(uint8_t* pdu, uint32_t n, uint32_t codeWord);
