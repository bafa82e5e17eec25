// Service stand-ins and the importer's side of the multiplexer, for tests.
#include "coreResponders.h"

#include <gtest/gtest.h>

#include <cstring>

#include "radioCore/eexpc.h"
#include "radioCore/smxtx.h"

namespace {

// Plays the two services that answer the multiplexer, and picks messages for the importer and the
// exciter out of the core's output. The constructor swaps two module steps for static functions,
// which reach their object through this pointer, so one object can be active at a time. Each step
// walks its queue's derived slots, records what it finds, queues an answer on the multiplexer's
// response queue and releases the slot. Analog audio waits in the object until the next MPS step
// hands it over.
coreResponders* active = nullptr;

void putWord(std::vector<uint8_t>& bytes, size_t at, int32_t value) { memcpy(bytes.data() + at, &value, 4); }

// Queues a channel response for the multiplexer: the header, then the data.
void answer(eexpxState_t* state, uint32_t id, const SMX_CHAN_RSP_t& rsp, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> body(SMX_CHAN_RSP_HDR_SIZE + data.size());
    smxChanRsp_store(body.data(), rsp);
    // An empty vector may return a null data(), which memcpy must not be given even for zero
    // bytes.
    if (!data.empty()) memcpy(body.data() + SMX_CHAN_RSP_HDR_SIZE, data.data(), data.size());
    EXPECT_EQ(eexpc_queueDerivedMsg(&state->smx.responseQueue, id, static_cast<uint32_t>(body.size()), body.data()), 1)
        << "the multiplexer's response queue refused an answer";
}

// Echoes the fields that identify the indication and leaves the rest zero; the caller must set the
// lengths to match the data it passes to answer().
SMX_CHAN_RSP_t responseTo(const SMX_CHAN_IND_t& ind) {
    SMX_CHAN_RSP_t rsp{};
    rsp.chanId = ind.chanId;
    rsp.alfn = ind.alfn;
    rsp.blockCount = ind.blockCount;
    rsp.frameCount = ind.frameCount;
    return rsp;
}

}  // namespace

coreResponders::coreResponders(coreModuleOverride& override)
    : override_(override), savedMps_(override.modules.steps[3]), savedSis_(override.modules.steps[4]) {
    EXPECT_EQ(active, nullptr) << "one coreResponders at a time";
    // The steps dereference this pointer, so it is set before they are installed, and the
    // destructor clears it after they are taken out.
    active = this;
    override_.modules.steps[3] = mpsStep;
    override_.modules.steps[4] = sisStep;
}

coreResponders::~coreResponders() {
    override_.modules.steps[3] = savedMps_;
    override_.modules.steps[4] = savedSis_;
    active = nullptr;
}

void coreResponders::queueAnalog(int32_t seq, const std::vector<uint8_t>& audio) {
    // The header is zero-filled and its first word then takes seq, so the audio starts at
    // SMX_ANALOG_HDR_SIZE.
    std::vector<uint8_t> body(SMX_ANALOG_HDR_SIZE + audio.size(), 0);
    putWord(body, 0, seq);
    if (!audio.empty()) memcpy(body.data() + SMX_ANALOG_HDR_SIZE, audio.data(), audio.size());
    analog_.push_back(std::move(body));
}

std::vector<uint8_t> coreResponders::mpsStream(const SMX_CHAN_IND_t& ind, uint32_t bytes) {
    std::vector<uint8_t> stream(bytes);
    for (uint32_t i = 0; i < bytes; ++i) {
        // The sum is cut to its low byte. With chanId 1, alfn 2 and blockCount 3 the stream starts
        // at 17 + 2 + 15 + 1 = 35, and the next byte is 66.
        stream[i] = static_cast<uint8_t>(i * 31 + static_cast<uint32_t>(ind.chanId) * 17 +
                                         static_cast<uint32_t>(ind.alfn) + static_cast<uint32_t>(ind.blockCount) * 5 + 1);
    }
    return stream;
}

std::vector<uint8_t> coreResponders::pidsBytes(const SMX_CHAN_IND_t& ind) {
    std::vector<uint8_t> pids(SMX_PIDS_BYTES);
    pids[0] = 0xD1;
    // The block count is cut to one byte; the frame count follows in bytes 2 to 5 and alfn in
    // bytes 6 to 9, both in host order.
    pids[1] = static_cast<uint8_t>(ind.blockCount);
    memcpy(pids.data() + 2, &ind.frameCount, 4);
    memcpy(pids.data() + 6, &ind.alfn, 4);
    return pids;
}

int coreResponders::mpsStep(eexpxState_t* state, EEXPX_IO_t*) {
    coreResponders& self = *active;
    self.state = state;
    moduleQueue_t& queue = state->mps.mpsQueue;
    for (uint32_t slot = 0; slot < MODULE_QUEUE_SLOTS; ++slot) {
        // Input messages are counted and released unread, which frees their slots for later
        // passes.
        if (!queue.half[QUEUE_INPUT].slot[slot]) continue;
        ++self.mpsInputsDropped;
        queueReleaseSlot(&queue, QUEUE_INPUT, slot);
    }
    for (uint32_t slot = 0; slot < MODULE_QUEUE_SLOTS; ++slot) {
        const uint8_t* msg = queue.half[QUEUE_DERIVED].slot[slot];
        if (!msg) continue;
        uint32_t id, length;
        memcpy(&id, msg, 4);
        memcpy(&length, msg + 4, 4);
        // An indication of the wrong size fails this test and the next one, so it ends in the
        // failure branch instead of being loaded.
        if (id == INT_MSG_MPS_CHAN_IND && length == SMX_CHAN_IND_SIZE) {
            const SMX_CHAN_IND_t ind = smxChanInd_load(msg + INT_MSG_HDR_SIZE);
            self.mpsIndications.push_back(ind);
            if (self.mpsAnswers) {
                // A negative setting takes the size from the indication. Zero is a real length and
                // gives an answer with a header and no data.
                const uint32_t bytes = static_cast<uint32_t>(self.mpsStreamBytes < 0 ? ind.size : self.mpsStreamBytes);
                SMX_CHAN_RSP_t rsp = responseTo(ind);
                rsp.ruqLen[0] = static_cast<int32_t>(bytes);
                rsp.totalLen = static_cast<int32_t>(bytes);
                answer(state, INT_MSG_MPS_CHAN_RSP, rsp, mpsStream(ind, bytes));
            }
        } else if (id == INT_MSG_MPS_REINIT) {
            self.reinits.emplace_back(msg + INT_MSG_HDR_SIZE, msg + INT_MSG_HDR_SIZE + length);
        } else {
            ADD_FAILURE() << "the MPS got internal message " << id;
        }
        // msg points into the slot, so the release comes after everything needed has been copied
        // out.
        queueReleaseSlot(&queue, QUEUE_DERIVED, slot);
    }
    // The audio is queued behind this step's channel answers, and the list is then emptied so that
    // each body is sent once.
    for (const std::vector<uint8_t>& body : self.analog_) {
        EXPECT_EQ(eexpc_queueDerivedMsg(&state->smx.responseQueue, INT_MSG_ANALOG_AUDIO,
                                        static_cast<uint32_t>(body.size()), body.data()),
                  1);
    }
    self.analog_.clear();
    return 1;
}

int coreResponders::sisStep(eexpxState_t* state, EEXPX_IO_t*) {
    coreResponders& self = *active;
    self.state = state;
    moduleQueue_t& queue = state->sis.sisQueue;
    for (uint32_t slot = 0; slot < MODULE_QUEUE_SLOTS; ++slot) {
        const uint8_t* msg = queue.half[QUEUE_DERIVED].slot[slot];
        if (!msg) continue;
        uint32_t id;
        memcpy(&id, msg, 4);
        EXPECT_EQ(id, uint32_t{INT_MSG_SIS_PIDS_IND});
        const SMX_CHAN_IND_t ind = smxChanInd_load(msg + INT_MSG_HDR_SIZE);
        self.sisIndications.push_back(ind);
        // With answers switched off the indication is still recorded and its slot released; just
        // the response is left out.
        if (self.sisAnswers) {
            SMX_CHAN_RSP_t rsp = responseTo(ind);
            rsp.pidsLen = SMX_PIDS_BYTES;
            rsp.totalLen = SMX_PIDS_BYTES;
            answer(state, INT_MSG_SIS_PIDS_RSP, rsp, pidsBytes(ind));
        }
        queueReleaseSlot(&queue, QUEUE_DERIVED, slot);
    }
    return 1;
}

std::vector<importerIndication> importerIndications(const std::vector<coreMsg>& out) {
    std::vector<importerIndication> found;
    EXPECT_TRUE(importerIndicationsOf(out, &found)) << "an indication to the importer of another size";
    return found;
}

const coreMsg* findDataCmd(const std::vector<coreMsg>& out) {
    for (const coreMsg& m : out) {
        // The first match wins, in FM or AM form. The pointer leads into the caller's vector, so
        // it holds only while that vector lives unchanged.
        if (m.outputTo == EEXPX_TO_EXCITER && (m.msgId == EEX_DATA_CMD_FM_ID || m.msgId == EEX_DATA_CMD_AM_ID)) return &m;
    }
    return nullptr;
}
