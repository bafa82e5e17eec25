// The multiplexer's channel messages, field by field.
#include "core/smxChanMsgs.h"

#include "core/coreBytes.h"

namespace {

// Writes or reads consecutive host-order words.
class wordWriter {
public:
    // The caller guarantees the room: the writer knows no end and checks none, so each put needs
    // four more bytes at the cursor.
    explicit wordWriter(uint8_t* at) : at_(at) {}
    // The cast keeps the bit pattern, so a negative field comes back unchanged through
    // wordReader::get.
    void put(int32_t v) {
        storeHost32(at_, static_cast<uint32_t>(v));
        at_ += 4;
    }

private:
    uint8_t* at_;
};

class wordReader {
public:
    explicit wordReader(const uint8_t* at) : at_(at) {}
    int32_t get() {
        const auto v = static_cast<int32_t>(loadHost32(at_));
        at_ += 4;
        return v;
    }

private:
    const uint8_t* at_;
};

}  // namespace

// Fills 20 bytes, five words whose order is the layout; smxChanInd_load must read them in the same
// order.
void smxChanInd_store(uint8_t* body, const SMX_CHAN_IND_t& ind) {
    wordWriter w(body);
    w.put(ind.chanId);
    w.put(ind.alfn);
    w.put(ind.blockCount);
    w.put(ind.frameCount);
    w.put(ind.size);
}

SMX_CHAN_IND_t smxChanInd_load(const uint8_t* body) {
    wordReader r(body);
    SMX_CHAN_IND_t ind;
    ind.chanId = r.get();
    ind.alfn = r.get();
    ind.blockCount = r.get();
    ind.frameCount = r.get();
    ind.size = r.get();
    return ind;
}

// The put order is the layout. Both arrays go out whole, all lengths before all sources, and
// smxChanRsp_load has to mirror any change here.
void smxChanRsp_store(uint8_t* body, const SMX_CHAN_RSP_t& rsp) {
    wordWriter w(body);
    w.put(rsp.chanId);
    w.put(rsp.alfn);
    w.put(rsp.blockCount);
    w.put(rsp.frameCount);
    w.put(rsp.pidsLen);
    for (int32_t len : rsp.ruqLen) w.put(len);
    for (int32_t src : rsp.ruqSrc) w.put(src);
    w.put(rsp.rlsLen);
    w.put(rsp.oppLen);
    w.put(rsp.totalLen);
}

// Takes no length, so a body of unproven size should come through smxChanRsp_parse, which tests
// the size first.
SMX_CHAN_RSP_t smxChanRsp_load(const uint8_t* body) {
    wordReader r(body);
    SMX_CHAN_RSP_t rsp;
    rsp.chanId = r.get();
    rsp.alfn = r.get();
    rsp.blockCount = r.get();
    rsp.frameCount = r.get();
    rsp.pidsLen = r.get();
    for (int32_t& len : rsp.ruqLen) len = r.get();
    for (int32_t& src : rsp.ruqSrc) src = r.get();
    rsp.rlsLen = r.get();
    rsp.oppLen = r.get();
    rsp.totalLen = r.get();
    return rsp;
}

bool smxChanRsp_parse(const uint8_t* body, uint32_t bodyLen, SMX_CHAN_RSP_t* rsp) {
    if (bodyLen < SMX_CHAN_RSP_HDR_SIZE) return false;
    *rsp = smxChanRsp_load(body);
    // Negative lengths are refused here because smxChanRsp_streamAt later casts them to unsigned
    // offsets. By now *rsp is already overwritten, even when the answer is false.
    if (rsp->pidsLen < 0 || rsp->rlsLen < 0 || rsp->oppLen < 0 || rsp->totalLen < 0) return false;
    // Summed in 64 bits: two lengths near 2^31 would already overflow an int32_t and could slip
    // under the limit.
    int64_t carried = int64_t{rsp->pidsLen} + rsp->rlsLen;
    for (int32_t len : rsp->ruqLen) {
        if (len < 0) return false;
        carried += len;
    }
    return carried <= int64_t{bodyLen} - SMX_CHAN_RSP_HDR_SIZE;
}

// With pidsLen 10 and ruqLen[0] 100, stream 0 starts at header + 10 and stream 1 at header + 110.
// A stream equal to SMX_RSP_STREAMS is valid and gives the end of the last one, which
// smxChanRsp_rlsAt uses.
uint32_t smxChanRsp_streamAt(const SMX_CHAN_RSP_t& rsp, uint32_t stream) {
    uint32_t at = SMX_CHAN_RSP_HDR_SIZE + static_cast<uint32_t>(rsp.pidsLen);
    for (uint32_t k = 0; k < stream; ++k) at += static_cast<uint32_t>(rsp.ruqLen[k]);
    return at;
}

uint32_t smxChanRsp_rlsAt(const SMX_CHAN_RSP_t& rsp) { return smxChanRsp_streamAt(rsp, SMX_RSP_STREAMS); }

void eexDataCmd_store(uint8_t* body, const EEX_DATA_CMD_t& cmd) {
    wordWriter w(body);
    w.put(cmd.priSrvMode);
    w.put(cmd.secSrvMode);
    w.put(cmd.blockCount);
    w.put(cmd.anlgType);
    w.put(cmd.anlgAudioLen);
    for (int32_t len : cmd.chanLen) w.put(len);
}

EEX_DATA_CMD_t eexDataCmd_load(const uint8_t* body) {
    wordReader r(body);
    EEX_DATA_CMD_t cmd;
    cmd.priSrvMode = r.get();
    cmd.secSrvMode = r.get();
    cmd.blockCount = r.get();
    cmd.anlgType = r.get();
    cmd.anlgAudioLen = r.get();
    for (int32_t& len : cmd.chanLen) len = r.get();
    return cmd;
}
