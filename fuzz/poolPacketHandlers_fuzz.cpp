// Arbitrary bytes parsed into a pool packet, then built into an ID3 PSD or a channel data
// request: the body stays within the size the handler announced, and every packet goes
// back to the pool.
#include <cstdio>
#include <cstring>
#include <vector>

#include "hdpLib/hdpPacket.h"
#include "links/dataLinkManager.h"
#include "messageProcessor/mpsMsgHandlers.h"
#include "messageProcessor/smxMsgHandlers.h"

namespace {

void check(bool condition) {
    if (!condition) __builtin_trap();
}

int freePackets(dataLinkManager& dlm) {
    std::vector<hdpPacket*> taken;
    while (hdpPacket* p = dlm.getFreeHdpPacket(true)) taken.push_back(p);
    for (hdpPacket* p : taken) dlm.returnHdpPacket(p, true);
    return static_cast<int>(taken.size());
}

// Builds the handler's request body into a buffer of exactly the announced size.
void build(eexMsgHndl_Base& handler) {
    const int size = handler.requestSize();
    if (size == 0) return;
    check(size >= eexMsgHndl_Base::headerSize && handler.requestBodySize() == size - eexMsgHndl_Base::headerSize);
    std::vector<uint8_t> body(static_cast<size_t>(handler.requestBodySize()));
    const uint8_t* end = handler.createMsgSpecific(body.data());
    check(end == body.data() + body.size());
}

}  // namespace

// The first byte chooses the handler; the rest is the packet's bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static FILE* quiet = freopen("/dev/null", "w", stdout);
    static dataLinkManager* dlm = [] {
        auto* manager = new dataLinkManager;
        manager->initDataLinkManager({}, nullptr, nullptr, nullptr, nullptr, false);
        return manager;
    }();
    static const int poolSize = freePackets(*dlm);
    globalDlm = dlm;
    static traceLevel level{0};
    static msg_EEXPX_MPS_MSG_ID3_PSD id3(&level, nullptr);
    static msg_EEXPX_SMX_MSG_CHAN_DATA_RSP channelData(&level, nullptr);

    const bool useId3 = (data[0] & 1) != 0;
    ++data;
    --size;
    hdpPacket* packet = dlm->getFreeHdpPacket(true);
    size_t pos = 0;
    while (pos < size && !packet->isRxComplete()) {
        uint8_t* where = nullptr;
        int32_t want = 0;
        if (packet->reqHdpData(&where, &want) != 0 || want <= 0) break;
        const size_t piece = std::min(static_cast<size_t>(want), size - pos);
        memcpy(where, data + pos, piece);
        if (packet->newHdpData(static_cast<int32_t>(piece)) != 0) break;
        pos += piece;
    }
    if (!packet->isRxComplete()) {
        dlm->returnHdpPacket(packet, true);
    } else if (useId3) {
        id3.setPsdPacket(packet);
        build(id3);
        check(id3.psdPacket() == nullptr);
    } else {
        channelData.setPacket(packet);
        build(channelData);
        check(channelData.packet() == nullptr);
    }
    check(freePackets(*dlm) == poolSize);
    if (quiet) fflush(quiet);
    return 0;
}
