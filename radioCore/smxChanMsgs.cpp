// The multiplexer's channel messages, field by field: one list of fields per record
// serves both directions.
#include "radioCore/smxChanMsgs.h"

#include "osAbstraction/byteOrder.h"

namespace {

// Writes consecutive host-order words.
class wordWriter {
public:
    explicit wordWriter(uint8_t* at) : at_(at) {}
    // Each call writes one word and moves on by four bytes. There is no bounds check, so the
    // buffer must hold the whole record.
    void operator()(int32_t v) {
        // The cast keeps the bit pattern, so -1 is stored as 0xFFFFFFFF and read back as -1.
        storeHost32(at_, static_cast<uint32_t>(v));
        at_ += 4;
    }

private:
    uint8_t* at_;
};

// Reads consecutive host-order words.
class wordReader {
public:
    explicit wordReader(const uint8_t* at) : at_(at) {}
    void operator()(int32_t& v) {
        v = static_cast<int32_t>(loadHost32(at_));
        at_ += 4;
    }

private:
    const uint8_t* at_;
};

// The fields of each record in their order on the wire.
template <typename Ind, typename Visit>
void indFields(Ind& ind, Visit&& visit) {
    // Ind is deduced as const when storing and as non-const when loading, so this one list serves
    // both. Changing the order changes the message layout in both directions.
    visit(ind.chanId);
    visit(ind.alfn);
    visit(ind.blockCount);
    visit(ind.frameCount);
    visit(ind.size);
}

template <typename Rsp, typename Visit>
void rspFields(Rsp& rsp, Visit&& visit) {
    visit(rsp.chanId);
    visit(rsp.alfn);
    visit(rsp.blockCount);
    visit(rsp.frameCount);
    visit(rsp.pidsLen);
    // All eight lengths come before all eight sources: the lengths start at byte 20, the sources
    // at byte 52 and rlsLen at byte 84.
    for (auto& len : rsp.ruqLen) visit(len);
    for (auto& src : rsp.ruqSrc) visit(src);
    visit(rsp.rlsLen);
    visit(rsp.oppLen);
    visit(rsp.totalLen);
}

template <typename Cmd, typename Visit>
void cmdFields(Cmd& cmd, Visit&& visit) {
    visit(cmd.priSrvMode);
    visit(cmd.secSrvMode);
    visit(cmd.blockCount);
    visit(cmd.anlgType);
    visit(cmd.anlgAudioLen);
    for (auto& len : cmd.chanLen) visit(len);
}

}  // namespace

void smxChanInd_store(uint8_t* body, const SMX_CHAN_IND_t& ind) { indFields(ind, wordWriter(body)); }

SMX_CHAN_IND_t smxChanInd_load(const uint8_t* body) {
    SMX_CHAN_IND_t ind;
    // The record starts uninitialised, so every field must be on the list to get a value.
    indFields(ind, wordReader(body));
    return ind;
}

void smxChanRsp_store(uint8_t* body, const SMX_CHAN_RSP_t& rsp) { rspFields(rsp, wordWriter(body)); }

SMX_CHAN_RSP_t smxChanRsp_load(const uint8_t* body) {
    SMX_CHAN_RSP_t rsp;
    rspFields(rsp, wordReader(body));
    return rsp;
}

bool smxChanRsp_parse(const uint8_t* body, uint32_t bodyLen, SMX_CHAN_RSP_t* rsp) {
    // This test must come first, because the load reads the full 96 bytes.
    if (bodyLen < SMX_CHAN_RSP_HDR_SIZE) return false;
    *rsp = smxChanRsp_load(body);
    // A negative length could hide an excessive one in the sum, and would become a huge offset in
    // smxChanRsp_streamAt.
    if (rsp->pidsLen < 0 || rsp->rlsLen < 0 || rsp->oppLen < 0 || rsp->totalLen < 0) return false;
    // Ten lengths of up to 2147483647 are added, which would overflow 32 bits.
    int64_t carried = int64_t{rsp->pidsLen} + rsp->rlsLen;
    for (int32_t len : rsp->ruqLen) {
        if (len < 0) return false;
        carried += len;
    }
    // With a body of 106 bytes, a PIDS length of 10 and no other bytes just fits, while 11 is
    // refused. oppLen and totalLen are not part of the sum.
    return carried <= int64_t{bodyLen} - SMX_CHAN_RSP_HDR_SIZE;
}

uint32_t smxChanRsp_streamAt(const SMX_CHAN_RSP_t& rsp, uint32_t stream) {
    uint32_t at = SMX_CHAN_RSP_HDR_SIZE + static_cast<uint32_t>(rsp.pidsLen);
    // With 10 PIDS bytes and streams 0 and 1 of 100 and 50 bytes, stream 2 starts at 96 + 10 + 150
    // = 256. stream may be at most 8.
    for (uint32_t k = 0; k < stream; ++k) at += static_cast<uint32_t>(rsp.ruqLen[k]);
    return at;
}

// Passing the number of streams skips all eight, which is where the RLS bytes begin.
uint32_t smxChanRsp_rlsAt(const SMX_CHAN_RSP_t& rsp) { return smxChanRsp_streamAt(rsp, SMX_RSP_STREAMS); }

void eexDataCmd_store(uint8_t* body, const EEX_DATA_CMD_t& cmd) { cmdFields(cmd, wordWriter(body)); }

EEX_DATA_CMD_t eexDataCmd_load(const uint8_t* body) {
    EEX_DATA_CMD_t cmd;
    cmdFields(cmd, wordReader(body));
    return cmd;
}
