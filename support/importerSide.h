// The importer's side of the multiplexer, for tests, fuzz targets and benchmarks: channel
// responses as the network peer sends them, and the core's indications to it read back
// from an output. Header-only so that programs outside the test library use it too.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "radioCore/eexpxIo.h"
#include "radioCore/smxChanMsgs.h"
#include "radioCore/smxtx.h"
#include "coreIo.h"

// One stream of a channel response; src 0 marks it as produced by the exporter's MPS.
struct importerStream {
    int32_t src;
    std::vector<uint8_t> bytes;
};

// A channel response body as an importer sends it (CL 0x02010002): the header with the
// indication's numbers and the lengths of what follows, then PIDS bytes, streams, RLS.
// At most SMX_RSP_STREAMS streams are put in.
inline std::vector<uint8_t> smxRspBody(const SMX_CHAN_IND_t& ind, const std::vector<importerStream>& streams,
                                       const std::vector<uint8_t>& rls = {}, const std::vector<uint8_t>& pids = {}) {
    const size_t numStreams = streams.size() < SMX_RSP_STREAMS ? streams.size() : SMX_RSP_STREAMS;
    size_t data = pids.size() + rls.size();
    for (size_t k = 0; k < numStreams; ++k) data += streams[k].bytes.size();
    std::vector<uint8_t> body(SMX_CHAN_RSP_HDR_SIZE + data, 0);
    const auto putWord = [&body](size_t at, int32_t value) { memcpy(body.data() + at, &value, 4); };
    const int32_t head[5] = {ind.chanId, ind.alfn, ind.blockCount, ind.frameCount, static_cast<int32_t>(pids.size())};
    for (size_t i = 0; i < 5; ++i) putWord(4 * i, head[i]);
    size_t at = SMX_CHAN_RSP_HDR_SIZE;
    const auto append = [&body, &at](const std::vector<uint8_t>& bytes) {
        if (!bytes.empty()) memcpy(body.data() + at, bytes.data(), bytes.size());
        at += bytes.size();
    };
    append(pids);
    for (size_t k = 0; k < numStreams; ++k) {
        putWord(20 + 4 * k, static_cast<int32_t>(streams[k].bytes.size()));
        putWord(52 + 4 * k, streams[k].src);
        append(streams[k].bytes);
    }
    append(rls);
    putWord(84, static_cast<int32_t>(rls.size()));
    putWord(92, static_cast<int32_t>(data));
    return body;
}

// The core's indications for the importer in an output, with their CL sequence numbers.
struct importerIndication {
    SMX_CHAN_IND_t ind;
    uint16_t seq;
};
// Appends them to found; false when one of them is not an indication's size (it is left out).
inline bool importerIndicationsOf(const std::vector<coreMsg>& out, std::vector<importerIndication>* found) {
    bool wellFormed = true;
    for (const coreMsg& m : out) {
        if (m.outputTo != EEXPX_TO_IMPORTER_DATA || m.msgId != EEXPX_SMX_MSG_CHAN_DATA_IND_ID) continue;
        if (m.body.size() != SMX_CHAN_IND_SIZE) {
            wellFormed = false;
            continue;
        }
        found->push_back({smxChanInd_load(m.body.data()), m.seq});
    }
    return wellFormed;
}
