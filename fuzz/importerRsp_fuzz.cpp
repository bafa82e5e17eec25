// Arbitrary importer channel responses to a live core in service mode MP5, whose P1 the
// main programme service shares with the importer, whose P3 is the importer's alone and
// whose P2 it has no bytes of. The input is a list of steps, each one call:
//   op % 4 == 0: a strobe (one digital audio message); the importer indications it sends
//                are kept, the last one per channel
//   op % 4 == 1: a raw response body: one length byte (x 4), then the bytes
//   op % 4 == 2: a response to a kept indication (the next byte picks the channel), its
//                header words after the indication's four taken as 16-bit values from the
//                input, then a length byte (x 8) and the bytes
//   op % 4 == 3: an empty call, which runs every step
// Bit 2 of op turns the trace on for that call. Every output must be well formed, and a
// failed call must hold nothing but the error message. The core's codecs are the test
// doubles: a real encode of every strobe's block would make an input of many strobes cost
// seconds, and the codecs have targets of their own. An input runs at most sixteen steps,
// each strobe being a whole block of the core's work; a small quarantine keeps the
// sanitizer from taking fresh pages for the blocks' buffers.
#include <cstring>
#include <vector>

#include "radioCore/bufferPool.h"
#include "radioCore/coreHost.h"
#include "radioCore/eexpx.h"
#include "coreSoak.h"
#include "fuzzInput.h"
#include "tests/doubles/codecDoubles.h"

namespace {

void discard(const char*) {}

constexpr size_t maxSteps = 16;

// A signed 16-bit value, low byte first.
int32_t half(fuzzReader& in) {
    const uint8_t low = in.byte();
    return static_cast<int16_t>(low | (in.byte() << 8));
}

class liveCore {
public:
    liveCore() : digital_(MPS_AUDIO_HDR_SIZE + 4 * MPS_DIGITAL_SAMPLES, 0) {
        const uint32_t header[4] = {MPS_DIGITAL_SAMPLES, 0, 0, 0};
        memcpy(digital_.data(), header, sizeof header);
    }

    void ensure() {
        bpStat_t stat;
        bp_stat(&stat);
        if (stat.isOpen) return;  // the pools live exactly as long as the instance
        coreIoBuilder init(0);
        init.add(EEXPX_TO_EXPORTER, EEXPX_CORE_MSG_INIT, soakImage(soakModes[4]).bytes);
        check(eexpx_process(init.io(), out_.io()) == 1);
        for (importerIndication& k : kept_) k = {};
    }

    void step(fuzzReader& in) {
        const uint8_t op = in.byte();
        coreIoBuilder call;
        switch (op % 4) {
        case 0: call.add(EEXPX_TO_EXCITER, EEXPX_MPS_MSG_AUDIO_DIG_PCM_ID, digital_, seq_++); break;
        case 1: {
            const size_t length = size_t{in.byte()} * 4;
            call.add(EEXPX_TO_IMPORTER_DATA, EEXPX_SMX_MSG_CHAN_DATA_RSP_ID, bytes(in, length));
            break;
        }
        case 2: {
            const importerIndication& k = kept_[in.byte() % kept_.size()];
            std::vector<uint8_t> body(SMX_CHAN_RSP_HDR_SIZE);
            const int32_t head[4] = {k.ind.chanId, k.ind.alfn, k.ind.blockCount, k.ind.frameCount};
            memcpy(body.data(), head, sizeof head);
            for (size_t w = 4; w < SMX_CHAN_RSP_HDR_SIZE / 4; ++w) {
                const int32_t value = half(in);
                memcpy(body.data() + 4 * w, &value, 4);
            }
            const std::vector<uint8_t> data = bytes(in, size_t{in.byte()} * 8);
            body.insert(body.end(), data.begin(), data.end());
            call.add(EEXPX_TO_IMPORTER_DATA, EEXPX_SMX_MSG_CHAN_DATA_RSP_ID, body, k.seq);
            break;
        }
        default: break;
        }
        coreTraceFlag = (op & 4) ? 1 : 0;
        out_.poison();
        const int result = eexpx_process(call.io(), out_.io());
        coreTraceFlag = 0;
        check(result == 1 || result == 2);
        std::vector<coreMsg> messages;
        check(readCoreMessages(out_.io(), &messages));
        if (result == 2 && out_.io()->handle == 0 && !messages.empty()) {
            check(messages.size() == 1 && messages[0].msgId == EEXPX_CORE_MSG_ERROR_ID);
        }
        std::vector<importerIndication> found;
        check(importerIndicationsOf(messages, &found));
        for (const importerIndication& i : found) kept_[i.ind.chanId == SMX_P1 ? 0 : 1] = i;
        if (result == 2) {
            coreIoBuilder empty(1);
            eexpx_process(empty.io(), out_.io());  // after a failed step the steps run and empty the queues
        }
    }

private:
    static std::vector<uint8_t> bytes(fuzzReader& in, size_t length) {
        std::vector<uint8_t> b(length);
        for (uint8_t& x : b) x = in.byte();
        return b;
    }

    coreOutputArea out_;
    std::vector<uint8_t> digital_;
    std::vector<importerIndication> kept_ = std::vector<importerIndication>(2);
    uint16_t seq_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = (setCoreLogSink(discard), codecDouble::reset(), true);
    static liveCore core;
    (void)quiet;
    core.ensure();
    fuzzReader in{data, size};
    for (size_t steps = 0; in.more() && steps < maxSteps; ++steps) core.step(in);
    return 0;
}
