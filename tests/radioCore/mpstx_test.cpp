// Main programme service on an instance record of its own (the modules' inits run as at
// INIT), driven through its module queue: set-up per carrier configuration, commands,
// PSD framed across PDUs, digital and analog audio, channel responses with hold-back, and
// the failures that must not wedge a FIFO or read past a body.
#include <gtest/gtest.h>

#include <cmath>

#include <cstring>
#include <string>
#include <vector>

#include "audioTransportParser.h"
#include "radioCore/bufferPool.h"
#include "radioCore/eexpc.h"
#include "radioCore/eexpx.h"
#include "radioCore/mpstx.h"
#include "radioCore/ruqenc.h"
#include "radioCore/smxChanMsgs.h"
#include "coreHarness.h"
#include "psdFrames.h"
#include "tests/doubles/codecDoubles.h"

namespace {

// One message copied out of the multiplexer's response queue. The id and length that stand in
// front of it in the slot are split off, so offsets into body count from the body's first byte.
struct internalMsg {
    uint32_t id;
    std::vector<uint8_t> body;
};

// Reads four bytes in host order through memcpy, so the offset need not be aligned. Nothing checks
// the range: offset + 4 must not exceed the size of bytes.
uint32_t word(const std::vector<uint8_t>& bytes, size_t offset) {
    uint32_t v;
    memcpy(&v, bytes.data() + offset, 4);
    return v;
}

// Overwrites four bytes in place and never grows the vector, so the caller sizes the body first.
void putWord(std::vector<uint8_t>& bytes, size_t offset, uint32_t v) { memcpy(bytes.data() + offset, &v, 4); }

// The sample count in the header and the number of sample bytes behind it are set apart from each
// other, so that a test can build a body that lies about its length: audioBody(2048, 100) gives
// 132 bytes, a 32-byte header and 100 sample bytes, yet claims 2048 samples. The blend, volume and
// word values are distinct so that each can be recognised where the service stores it.
std::vector<uint8_t> audioBody(uint32_t numSamples, uint32_t sampleBytes, uint32_t stereoMono = 0) {
    std::vector<uint8_t> body(MPS_AUDIO_HDR_SIZE + sampleBytes);
    putWord(body, MPS_AUDIO_NUM_SAMPLES, numSamples);
    putWord(body, MPS_AUDIO_BLEND, 2);
    putWord(body, MPS_AUDIO_VOLUME, static_cast<uint32_t>(-3));
    putWord(body, MPS_AUDIO_STEREO_MONO, stereoMono);
    for (uint32_t i = 0; i < 4; ++i) putWord(body, MPS_AUDIO_WORDS + 4 * i, 0xA0 + i);
    // A factor of 13 is odd, so the pattern runs through all 256 byte values before it repeats,
    // and samples moved by a few bytes would not compare equal.
    for (size_t i = MPS_AUDIO_HDR_SIZE; i < body.size(); ++i) body[i] = static_cast<uint8_t>(i * 13);
    return body;
}

// The one size the digital path takes: 2048 samples of 4 bytes and the 32-byte header, 8224 bytes
// in all.
std::vector<uint8_t> digitalBody() { return audioBody(MPS_DIGITAL_SAMPLES, MPS_DIGITAL_SAMPLES * 4); }

// A PSD body is a length word followed by the payload. The word is filled in correctly here;
// psdInputSizes shows that the size actually checked comes from the length of the body.
std::vector<uint8_t> psdBody(const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> body(4 + payload.size());
    putWord(body, 0, static_cast<uint32_t>(payload.size()));
    // An empty vector may hand out a null data pointer, which memcpy must not be given even for
    // zero bytes.
    if (!payload.empty()) memcpy(body.data() + 4, payload.data(), payload.size());
    return body;
}

// Each test works on an instance record taken from the buffer pool. The usual order is start(),
// then input() or indicate() to fill the module queue, process() for one pass over it, and then
// messages for what went to the output area or responses() for what went to the multiplexer.
class mps : public testing::Test {
protected:
    // The pool has to be up before the record can be taken from it, and the record is zeroed
    // because start() runs the modules' inits on it as it stands. The table tests also call this
    // by hand, once per case.
    void SetUp() override {
        codecDouble::reset();
        codecDouble::encoder().recordFrames = true;
        ASSERT_EQ(BP_init(), 1);
        state = static_cast<eexpxState_t*>(bp_malloc(sizeof(eexpxState_t)));
        ASSERT_NE(state, nullptr);
        memset(static_cast<void*>(state), 0, sizeof *state);
    }
    // Doubles as a leak check. Modules are destroyed first, then the record is freed, then the
    // pools are counted, and only then is the pool closed; counting any earlier would report
    // buffers that are still rightly in use.
    void TearDown() override {
        // After a failed start the entry has already destroyed the modules, so destroying them
        // here again is left out.
        if (started) {
            for (eexpxModule_t m : {EEXPX_MOD_SIS, EEXPX_MOD_MPS, EEXPX_MOD_SMX, EEXPX_MOD_CORE}) {
                eexpxDefaultModules.destroy[m](state);
            }
        }
        // The record is itself a pool buffer, so it must go back before the count below or its own
        // pool would come up one short.
        bp_freebuf(state);
        bpStat_t stat;
        bp_stat(&stat);
        for (uint32_t pool = 0; pool < BP_NUM_POOLS; ++pool) {
            EXPECT_EQ(stat.freeBufs[pool], stat.numBufs[pool]) << "pool " << pool << ": buffers left taken";
        }
        bp_close();
        EXPECT_EQ(codecDouble::liveEncoders(), 0);
        EXPECT_EQ(codecDouble::liveDecoders(), 0);
    }

    // Copies the image byte for byte into an INIT record and runs the inits of all the modules on
    // it. The outcome is kept in started on failure too, which is how TearDown knows whether there
    // is anything to destroy.
    int start(const coreInitImage& image = coreInitImage()) {
        EEXPX_INIT_t init;
        memcpy(static_cast<void*>(&init), image.bytes.data(), sizeof init);
        const int result = eexpxi_initModules(&init, state);
        started = result == 1;
        return result;
    }

    // Lays out a record as the queue takes it: origin word at 0, packet length at 4, packet from 8
    // on. The message only waits in the queue until process() runs, so several can be queued for a
    // single pass. The origin matters for commands, whose replies go back to the importer's admin
    // side in the tests below.
    void input(uint32_t msgId, const std::vector<uint8_t>& body, uint16_t seq = 0, uint32_t from = EEXPX_TO_EXCITER,
               uint8_t rsr = 0) {
        const std::vector<uint8_t> packet = clPacket(msgId, body, seq, rsr);
        std::vector<uint8_t> record(8 + packet.size());
        putWord(record, 0, from);
        putWord(record, 4, static_cast<uint32_t>(packet.size()));
        memcpy(record.data() + 8, packet.data(), packet.size());
        ASSERT_EQ(eexpc_queueInputMsg(&state->mps.mpsQueue, record.data()), 1);
    }
    // Queues the multiplexer's request for a PDU. Channel 0 asks for the core stream and channel 2
    // for the enhanced one. The timing values come back in the response, so a test that checks
    // them passes its own instead of the defaults.
    void indicate(int32_t chanId, uint32_t alfn = 1000, uint32_t block = 0, uint32_t frame = 7) {
        uint8_t body[SMX_CHAN_IND_SIZE];
        smxChanInd_store(body, SMX_CHAN_IND_t{chanId, static_cast<int32_t>(alfn), static_cast<int32_t>(block),
                                              static_cast<int32_t>(frame), 0});
        ASSERT_EQ(eexpc_queueDerivedMsg(&state->mps.mpsQueue, INT_MSG_MPS_CHAN_IND, SMX_CHAN_IND_SIZE, body), 1);
    }
    // One pass over everything queued. The output area is poisoned first so that bytes the pass
    // did not write cannot pass for output left from an earlier one; the message count and length
    // must then be zeroed again, as the service appends after them. The messages are read back
    // after a failed pass too.
    int process() {
        out.poison();
        EEXPX_IO_t* io = out.io();
        io->numMsg = 0;
        io->bLen = 0;
        io->handle = 1;
        const int result = mpstx_process(state, io);
        EXPECT_TRUE(readCoreMessages(io, &messages));
        return result;
    }
    // Digital audio blocks, each in a pass of its own.
    void blocks(int count) {
        // Each digital block yields one encoder frame, so 32 blocks fill a core PDU in
        // configuration 1 and 4 blocks fill one in configuration 5. Sequence numbers start again
        // at 0 with every call.
        for (int b = 0; b < count; ++b) {
            input(EEXPX_MPS_MSG_AUDIO_DIG_PCM_ID, digitalBody(), static_cast<uint16_t>(b));
            ASSERT_EQ(process(), 1) << "block " << b;
        }
    }
    // What the MPS put into the multiplexer's response queue, which is emptied.
    std::vector<internalMsg> responses() {
        // Empties the derived half slot by slot, so the result is in slot order. Releasing the
        // slots is part of the job: a queue left full makes the next response fail, as
        // failedResponseQueueFreesThePdu shows.
        std::vector<internalMsg> taken;
        moduleQueue_t& queue = state->smx.responseQueue;
        for (uint32_t slot = 0; slot < MODULE_QUEUE_SLOTS; ++slot) {
            const uint8_t* msg = queue.half[QUEUE_DERIVED].slot[slot];
            if (!msg) continue;
            uint32_t id, length;
            memcpy(&id, msg, 4);
            memcpy(&length, msg + 4, 4);
            // The bytes are copied before the slot is released, since msg must not be read after
            // that.
            taken.push_back({id, std::vector<uint8_t>(msg + 8, msg + 8 + length)});
            queueReleaseSlot(&queue, QUEUE_DERIVED, slot);
        }
        return taken;
    }
    const ruqenc_t& glue() const { return *state->mps.ruqHdle; }
    stfifo_t& pduFifo(int s) { return state->mps.ruqHdle->pduFifo[s]; }

    eexpxState_t* state = nullptr;
    bool started = false;
    coreOutputArea out;
    std::vector<coreMsg> messages;
};

// Without a second argument the analog source stays at its default, which each configuration
// resolves in its own way: EEXPX_RUQ for 1, EEXPX_PCMM for 4 and EEXPX_NONE for 2.
coreInitImage imageFor(uint32_t cfg, int32_t analogSrcCfg = EEXPX_DEF) {
    coreInitImage image;
    image.u32(coreInitImage::CORE_CFG, cfg).u32(coreInitImage::MPS_ANALOG_SRC, static_cast<uint32_t>(analogSrcCfg));
    return image;
}

// Every row gives a configuration and a requested analog source, then what the set-up must make of
// them. The analog source asked for is not always the one kept: configuration 4 honours
// EEXPX_PCMS, while configuration 5 turns the same request into EEXPX_PCMM.
TEST_F(mps, setUpPerCarrierConfiguration) {
    const struct {
        uint32_t cfg;
        int32_t analogIn;
        int32_t codecMode;
        int32_t sizes[2];
        int32_t framesPerPdu[2];
        int32_t postDlySrc;
        int32_t holdBack[2];
        int32_t analogOut;
    } cases[] = {
        {1, EEXPX_DEF, 0, {18011, 0}, {32, 0}, 96, {0, 0}, EEXPX_RUQ},
        {1, EEXPX_PCMS, 0, {18011, 0}, {32, 0}, 96, {0, 0}, EEXPX_PCMS},
        {2, EEXPX_PCMM, 3, {573, 13661}, {4, 32}, 0, {0, 1}, EEXPX_NONE},
        {3, EEXPX_DEF, 1, {1149, 9053}, {4, 32}, 0, {0, 1}, EEXPX_NONE},
        {4, EEXPX_DEF, 2, {466, 2997}, {4, 32}, 144, {0, 1}, EEXPX_PCMM},
        {4, EEXPX_PCMS, 2, {466, 2997}, {4, 32}, 144, {0, 1}, EEXPX_PCMS},
        {5, EEXPX_PCMS, 2, {466, 3747}, {4, 32}, 0, {22, 1}, EEXPX_PCMM},
        {6, EEXPX_DEF, 13, {560, 0}, {4, 0}, 144, {0, 0}, EEXPX_PCMM},
        {7, EEXPX_NONE, 13, {560, 0}, {4, 0}, 144, {0, 0}, EEXPX_NONE},
    };
    for (const auto& c : cases) {
        // The framework sets up once per test, not once per row, so each row drops the previous
        // record and takes a new one. The first round discards the record that has not been
        // started yet, and the last row's is left to the framework.
        TearDown();
        SetUp();
        ASSERT_EQ(start(imageFor(c.cfg, c.analogIn)), 1) << "cfg " << c.cfg;
        const mpstxState_t& m = state->mps;
        EXPECT_EQ(glue().codecMode, c.codecMode) << "cfg " << c.cfg;
        for (int s = 0; s < 2; ++s) {
            EXPECT_EQ(glue().curSize[s], c.sizes[s]) << "cfg " << c.cfg;
            EXPECT_EQ(glue().framesPerPdu[s], c.framesPerPdu[s]) << "cfg " << c.cfg;
            EXPECT_EQ(m.holdBack[s], c.holdBack[s]) << "cfg " << c.cfg;
        }
        EXPECT_EQ(m.postDlySrc, c.postDlySrc) << "cfg " << c.cfg;
        EXPECT_EQ(m.mpsState.analogSrcCfg, c.analogOut) << "cfg " << c.cfg;
        // The transport carries the delay in units of four: 96 becomes 24 and 144 becomes 36.
        EXPECT_EQ(glue().xprt[0].ruqInfo.postDecodeDly, c.postDlySrc / 4) << "cfg " << c.cfg;
        EXPECT_EQ(glue().xprt[0].ruqInfo.latency, 4);
        EXPECT_EQ(glue().hdrExpLen[0], 3);
        EXPECT_EQ(glue().hdrExpLen[1], 0);
    }
}

// The last header expansion byte holds the low seven bits of the programme type, so 0x85 goes in
// as 0x05. Modes the glue does not take, here 3 for the core and 4 for the enhanced stream, are
// requested as 0.
TEST_F(mps, initMapsRequestedModesAndHeaderExpansion) {
    coreInitImage image;
    image.u32(coreInitImage::MPS_PROG_TYPE, 0x85).u32(coreInitImage::MPS_CORE, 3).u32(coreInitImage::MPS_ENH, 4);
    ASSERT_EQ(start(image), 1);
    EXPECT_EQ(glue().reqChannelMode[0], 0) << "3 is no mode the glue takes";
    EXPECT_EQ(glue().reqChannelMode[1], 0);
    EXPECT_EQ(std::vector<uint8_t>(glue().hdrExp[0], glue().hdrExp[0] + 3), (std::vector<uint8_t>{0x10, 0x21, 0x05}));
    EXPECT_EQ(state->mps.mpsState.core, 3) << "the state keeps the request as given";
}

TEST_F(mps, initFailures) {
    coreLogCapture capture;
    codecDouble::encoder().refuseOpen = true;
    EXPECT_EQ(start(), 2);
    EXPECT_TRUE(capture.has("mpstx init ruqenc_encodeInit failed !!!!!"));
    // The other modules' inits ran: the entry destroyed them all, as TearDown checks.
    codecDouble::encoder().refuseOpen = false;
    capture.clear();
    // The module's init reads the carrier configuration from the core's state and not from its own
    // argument, so the bad value is planted there and the init called directly.
    state->core.amFlag = 1;
    state->core.coreState.primaryCarrierCfg = 9;
    EXPECT_EQ(mpstx_init(&state->mps.mpsState, state), 2);
    EXPECT_TRUE(capture.has("mpstx priCarrierCfg 9 ERROR in AM system Mode !!!!!!"));
    // The start above failed, so TearDown will destroy no module and this direct init has to be
    // undone here.
    mpstx_destroy(state);
}

// Each step queues a command from the importer's admin side and checks the reply's sequence number
// and status word, 1 for accepted and 2 for refused. Accepted changes are followed by a second
// message, the whole state sent to the exporter; refused ones and plain queries send the reply
// alone.
TEST_F(mps, commands) {
    ASSERT_EQ(start(), 1);
    coreLogCapture capture;
    // Holds for passes that must give exactly one message. The reference points into messages, so
    // it is good only until the next process().
    auto onlyReply = [&](uint32_t id, uint16_t seq) -> const coreMsg& {
        EXPECT_EQ(messages.size(), 1u);
        static const coreMsg none{};
        if (messages.empty()) return none;
        const coreMsg& m = messages[0];
        EXPECT_EQ(m.msgId, id);
        EXPECT_EQ(m.seq, seq);
        EXPECT_EQ(m.rsr, 1);
        EXPECT_EQ(m.outputTo, uint32_t{EEXPX_TO_IMPORTER_ADMIN});
        return m;
    };
    auto setInfo = [](uint16_t type, uint16_t processing) {
        std::vector<uint8_t> body(4);
        memcpy(body.data(), &type, 2);
        memcpy(body.data() + 2, &processing, 2);
        return body;
    };

    input(EEXPX_MPS_MSG_SET_INFO_ID, setInfo(256, 5), 11, EEXPX_TO_IMPORTER_ADMIN, 1);
    ASSERT_EQ(process(), 1);
    EXPECT_EQ(word(onlyReply(EEXPX_MPS_MSG_SET_INFO_ID, 11).body, 0), 2u) << "no state update either";

    input(EEXPX_MPS_MSG_SET_INFO_ID, {0x05, 0x00}, 12, EEXPX_TO_IMPORTER_ADMIN, 1);
    ASSERT_EQ(process(), 1);
    EXPECT_EQ(word(onlyReply(EEXPX_MPS_MSG_SET_INFO_ID, 12).body, 0), 2u) << "a body too short for its fields";

    // An accepted type changes three places at once: the reply, the state sent to the exporter,
    // and the header expansion, where 200 (0xC8) loses its top bit and becomes 0x48.
    input(EEXPX_MPS_MSG_SET_INFO_ID, setInfo(200, 5), 13, EEXPX_TO_IMPORTER_ADMIN, 1);
    ASSERT_EQ(process(), 1);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(word(messages[0].body, 0), 1u);
    EXPECT_EQ(messages[1].msgId, uint32_t{EEXPX_MPS_MSG_ESTATE_UPDATE_ID});
    EXPECT_EQ(messages[1].outputTo, uint32_t{EEXPX_TO_EXPORTER});
    ASSERT_EQ(messages[1].body.size(), sizeof(mpsState_t));
    EXPECT_EQ(memcmp(messages[1].body.data(), &state->mps.mpsState, sizeof(mpsState_t)), 0);
    EXPECT_EQ(state->mps.mpsState.stationInfoProgType, 200);
    EXPECT_EQ(std::vector<uint8_t>(glue().hdrExp[0], glue().hdrExp[0] + 3), (std::vector<uint8_t>{0x10, 0x21, 0x48}));

    input(EEXPX_MPS_MSG_GET_INFO_ID, {}, 14, EEXPX_TO_IMPORTER_ADMIN, 1);
    ASSERT_EQ(process(), 1);
    // The status word comes first, then the type and the processing value as 16-bit fields, low
    // byte first.
    EXPECT_EQ(onlyReply(EEXPX_MPS_MSG_GET_INFO_ID, 14).body,
              (std::vector<uint8_t>{1, 0, 0, 0, 200, 0, 5, 0}));

    // Both messages go through in the same pass, the PSD first, so the status reply already
    // reports it.
    input(EEXPX_MPS_MSG_ID3_PSD_ID, psdBody({'n', 'e', 'w', 's'}));
    input(EEXPX_MPS_MSG_STATUS_ID, {}, 15, EEXPX_TO_IMPORTER_ADMIN, 1);
    ASSERT_EQ(process(), 1);
    const std::vector<uint8_t>& status = onlyReply(EEXPX_MPS_MSG_STATUS_ID, 15).body;
    ASSERT_EQ(status.size(), MPS_STATUS_REPLY_SIZE);
    EXPECT_STREQ(reinterpret_cast<const char*>(status.data()),
                 " Codec Date --> Jan  1 2024 sbr: Jan  2 2024 :: Codec Version --> double 1.0 sbr: double 1.1");
    // The explicit length of 5 keeps the terminating zero in the comparison, so the text must also
    // end where it should.
    EXPECT_EQ(std::string(status.begin() + MPS_STATUS_PSD, status.begin() + MPS_STATUS_PSD + 5), std::string("news\0", 5));
    EXPECT_EQ(word(status, MPS_STATUS_CORE_MODE), 2u);
    EXPECT_EQ(word(status, MPS_STATUS_ENH_MODE), 0u);
    EXPECT_EQ(std::vector<uint8_t>(status.begin() + MPS_STATUS_FLAGS, status.begin() + MPS_STATUS_RET_CODE),
              (std::vector<uint8_t>{0, 0, 1, 0, 0, 0, 0, 0}));
    EXPECT_EQ(word(status, MPS_STATUS_RET_CODE), 1u);

    std::vector<uint8_t> modes(8);
    putWord(modes, 0, 1);
    putWord(modes, 4, 3);
    input(EEXPX_MPS_MSG_CHANMODE_ID, modes, 16, EEXPX_TO_IMPORTER_ADMIN, 1);
    ASSERT_EQ(process(), 1);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(word(messages[0].body, 0), 1u);
    EXPECT_EQ(messages[1].msgId, uint32_t{EEXPX_MPS_MSG_ESTATE_UPDATE_ID});
    EXPECT_EQ(state->mps.mpsState.core, 1);
    EXPECT_EQ(state->mps.mpsState.enh, 3);
    // The command only leaves a request. The size asked for is the current one, 18011, and the
    // codec is set up again later, when audio fills a PDU, as reinitRequestFromTheMultiplexer
    // shows.
    EXPECT_EQ(glue().reSizeRequest, 1);
    EXPECT_EQ(glue().reqSize[0], 18011);
    EXPECT_EQ(glue().reqChannelMode[0], 1);
    // Unlike at init, where a core mode of 3 was turned into 0, a mode set by command reaches the
    // glue unmapped.
    EXPECT_EQ(glue().reqChannelMode[1], 3) << "as given";

    // None of these four gets a reply, though two ask for one, and none fails the pass. They
    // differ in the trace: the admin id is logged as unknown, the last id as not supported, and
    // the XML PSD is dropped without that line.
    input(EEXPX_MPS_MSG_REINIT_RUQ_ID, {}, 17, EEXPX_TO_IMPORTER_ADMIN, 1);
    input(0x04020009, {}, 18, EEXPX_TO_IMPORTER_ADMIN, 1);
    input(EEXPX_MPS_MSG_XML_PSD_ID, {1, 2, 3});
    input(0x04010099, {});
    ASSERT_EQ(process(), 1);
    EXPECT_TRUE(messages.empty());
    EXPECT_TRUE(capture.has("unknown msg id = " + std::to_string(0x04020009)));
    EXPECT_TRUE(capture.has("msgId " + std::to_string(0x04010099) + " not supported in msptx"));
    EXPECT_EQ(capture.count("msgId " + std::to_string(EEXPX_MPS_MSG_XML_PSD_ID) + " not supported in msptx"), 0u);
}

// PSD in the P1 PDUs of configuration 1: flag bytes until the first ID3 PSD, then an
// unbroken run of frames of its payload with rising sequence numbers, flag bytes again at
// once after a default-PSD message, and the next payload's frames with the count going on.
TEST_F(mps, psdFramesAcrossPdus) {
    ASSERT_EQ(start(), 1);
    std::vector<uint8_t> psdStream;
    // Makes PDUs one at a time: 32 blocks fill one, and the indication then fetches it. The blocks
    // must come first, as an indication that finds the FIFO empty is ignored. The PSD areas are
    // appended to one stream, because a frame may begin in one PDU and end in the next.
    auto runPdus = [&](int pdus) {
        for (int p = 0; p < pdus; ++p) {
            blocks(32);
            indicate(0);
            ASSERT_EQ(process(), 1);
            const auto rsp = responses();
            ASSERT_EQ(rsp.size(), 1u);
            std::vector<uint8_t> pdu(rsp[0].body.begin() + SMX_CHAN_RSP_HDR_SIZE, rsp[0].body.end());
            transportPdu parsed;
            ASSERT_EQ(parseTransportPdu(pdu.data(), pdu.size(), 16, &parsed), "");
            psdStream.insert(psdStream.end(), parsed.psd.begin(), parsed.psd.end());
        }
    };
    runPdus(1);
    EXPECT_EQ(psdStream, std::vector<uint8_t>(psdStream.size(), 0x7E)) << "no PSD yet";
    // The comparison above would also hold for an empty stream, so the size is checked on its own.
    EXPECT_GT(psdStream.size(), 100u);

    // The payload contains the flag byte 0x7E and also 0x7D, which must be escaped in the frame
    // and come back unchanged.
    const std::vector<uint8_t> first = {'T', 'i', 't', 'l', 'e', 0x7E, 0x7D, '!'};
    input(EEXPX_MPS_MSG_ID3_PSD_ID, psdBody(first));
    psdStream.clear();
    runPdus(3);
    ASSERT_EQ(psdStream[0], 0x7E) << "the new PSD starts at the area's first byte";
    std::vector<uint16_t> seqs;
    std::vector<std::vector<uint8_t>> payloads = psdPayloads(psdStream, &seqs);
    ASSERT_GT(payloads.size(), 10u);
    for (size_t i = 0; i < payloads.size(); ++i) {
        EXPECT_EQ(seqs[i], i);
        EXPECT_EQ(payloads[i], first);
    }
    // Counts only the frames read whole. The one cut off at the end of the third PDU may have used
    // up a number as well, which is why the later check asks for at least this many and not for
    // equality.
    const size_t framesSent = payloads.size();

    input(EEXPX_MPS_MSG_DEF_PSD_ID, {});
    psdStream.clear();
    runPdus(1);
    EXPECT_EQ(psdStream, std::vector<uint8_t>(psdStream.size(), 0x7E)) << "default at once";

    const std::vector<uint8_t> second = {'N', 'e', 'x', 't'};
    input(EEXPX_MPS_MSG_ID3_PSD_ID, psdBody(second));
    psdStream.clear();
    runPdus(1);
    ASSERT_EQ(psdStream[0], 0x7E);
    seqs.clear();
    payloads = psdPayloads(psdStream, &seqs);
    ASSERT_FALSE(payloads.empty());
    EXPECT_GE(seqs[0], framesSent) << "the count goes on";
    EXPECT_EQ(payloads[0], second);
}

// The payload size is the body size less the 4-byte length word: 1028 gives 1024, the most
// allowed, and 1029 gives 1025. The length word itself, filled with 0x41 bytes here, is not what
// decides. A 3-byte body gives 3 - 4, which wraps to a huge unsigned value and is caught by the
// same limit, though the trace prints it as -1.
TEST_F(mps, psdInputSizes) {
    ASSERT_EQ(start(), 1);
    coreLogCapture capture;
    input(EEXPX_MPS_MSG_ID3_PSD_ID, std::vector<uint8_t>(1028, 0x41));
    EXPECT_EQ(process(), 1);
    EXPECT_EQ(state->mps.psdVars->psdInLen, 1024u);
    input(EEXPX_MPS_MSG_ID3_PSD_ID, std::vector<uint8_t>(1029, 0x41));
    EXPECT_EQ(process(), 2);
    EXPECT_TRUE(capture.has("psd input size too big 1025 bytes"));
    EXPECT_TRUE(capture.has("problem w/processing psd"));
    input(EEXPX_MPS_MSG_ID3_PSD_ID, std::vector<uint8_t>(3, 0x41));
    EXPECT_EQ(process(), 2);
    EXPECT_TRUE(capture.has("psd input size too big -1 bytes")) << "the length wraps";
}

// 1024 flag bytes frame to more than the 2048 bytes a literal buffer would hold; the frame
// stays whole and the fields behind the buffer keep their values.
TEST_F(mps, worstCasePsdFramesWhole) {
    ASSERT_EQ(start(), 1);
    psdStream_t& set = state->mps.psdVars->stream[0];
    const std::vector<uint8_t> payload(MPS_PSD_MAX_PAYLOAD, 0x7E);
    ASSERT_EQ(mpstx_framePsd(payload.data(), static_cast<uint32_t>(payload.size()), &set), 1);
    // Every flag byte is escaped to two bytes, so 1024 of them already take 2048 before the header
    // and the rest of the frame are added.
    EXPECT_GT(set.psdOutSize, 2048u);
    // The counter holds the number of the next frame, so the frame just made went out as 0.
    EXPECT_EQ(set.psdSeq, 1u);
    EXPECT_EQ(set.psdPort, MPS_PSD_PORT);
    std::vector<uint8_t> stream(set.psdOut, set.psdOut + set.psdOutSize);
    // The appended flag closes the frame for the reader.
    stream.push_back(0x7E);
    std::vector<uint16_t> seqs;
    const auto payloads = psdPayloads(stream, &seqs);
    ASSERT_EQ(payloads.size(), 1u);
    EXPECT_EQ(payloads[0], payload);
}

TEST_F(mps, digitalAudio) {
    coreInitImage image;
    image.byte(coreInitImage::MPS_DECODE, 1);
    ASSERT_EQ(start(image), 1);
    coreLogCapture capture;
    // The body is long enough for its 1024 samples, so it is the sample count that is refused here
    // and not the length.
    input(EEXPX_MPS_MSG_AUDIO_DIG_PCM_ID, audioBody(1024, 1024 * 4), 3);
    EXPECT_EQ(process(), 2);
    EXPECT_TRUE(capture.has("unsupported size of audio in mps process digital 1024"));
    EXPECT_TRUE(capture.has("problem w/process Dig audio "));
    EXPECT_EQ(glue().xprt[0].ruqInfo.blendCtrl, 2) << "taken over before the size check";
    // The volume of -3 is kept as its low byte, 0xFD.
    EXPECT_EQ(glue().xprt[0].ruqInfo.preDecodeDly, 0xFD);
    EXPECT_EQ(state->mps.audioWords[3], 0xA3);
    EXPECT_EQ(codecDouble::frames(0).size(), 0u);

    // A body shorter than its samples is refused before anything reads them.
    input(EEXPX_MPS_MSG_AUDIO_DIG_PCM_ID, audioBody(2048, 100), 4);
    EXPECT_EQ(process(), 2);
    EXPECT_TRUE(capture.has("audio body of 132 bytes too short for 8192 sample bytes"));
    // This body ends inside the header itself, so not even the sample count can be relied on.
    input(EEXPX_MPS_MSG_AUDIO_DIG_PCM_ID, std::vector<uint8_t>(20), 5);
    EXPECT_EQ(process(), 2);
    EXPECT_EQ(codecDouble::decodeCalls(), 0);

    // decodeDigital: the block comes back monitor-decoded to output-to 4.
    const std::vector<uint8_t> body = digitalBody();
    input(EEXPX_MPS_MSG_AUDIO_DIG_PCM_ID, body, 77);
    ASSERT_EQ(process(), 1);
    ASSERT_EQ(messages.size(), 1u);
    const coreMsg& m = messages[0];
    EXPECT_EQ(m.outputTo, uint32_t{EEXPX_TO_MONITOR_AUDIO});
    EXPECT_EQ(m.msgId, uint32_t{EEXPX_MPS_MSG_AUDIO_DIG_PCM_ID});
    EXPECT_EQ(m.seq, 77);
    ASSERT_EQ(m.body.size(), 8224u);
    EXPECT_TRUE(std::equal(body.begin(), body.begin() + MPS_AUDIO_HDR_SIZE, m.body.begin())) << "header as received";
    ASSERT_EQ(codecDouble::frames(0).size(), 1u);
    const auto len1 = static_cast<uint16_t>(codecDouble::frames(0).back().size());
    // Steps of 511 probe samples 0, 511, 1022, 1533 and 2044, close to both ends of the block
    // without comparing all of it.
    for (int32_t i = 0; i < 2048; i += 511) {
        const uint32_t w = word(m.body, MPS_AUDIO_HDR_SIZE + 4 * i);
        // The double derives its samples from the frame lengths it is given. The first channel
        // therefore proves that the stream 1 frame just encoded was decoded, and the 0 for the
        // second that configuration 1 has no enhanced frame.
        EXPECT_EQ(static_cast<int16_t>(w & 0xFFFF), codecDouble::decodedFirst(len1, i));
        EXPECT_EQ(static_cast<int16_t>(w >> 16), codecDouble::decodedSecond(0, i));
    }
}

// The product's encoder and decoder: every digital block comes back monitor-decoded, the
// programme audible once the codec delay has passed.
TEST_F(mps, digitalAudioThroughTheRealMonitorDecoder) {
    // The operations have to be chosen before start(), because the encoder is opened during the
    // module's init.
    ruqenc_useEncoderOps(nullptr);
    ruqenc_useDecoderOps(nullptr);
    coreInitImage image;
    image.byte(coreInitImage::MPS_DECODE, 1);
    ASSERT_EQ(start(image), 1);
    std::vector<uint8_t> body = digitalBody();
    for (uint32_t i = 0; i < MPS_DIGITAL_SAMPLES; ++i) {
        // The detour through uint16_t keeps a negative sample from spreading its sign: -1 must
        // join the word as 0xFFFF, as 0xFFFFFFFF would overwrite the left half.
        const auto left = static_cast<uint16_t>(static_cast<int16_t>(6000.0 * std::sin(i * 0.1425)));
        const auto right = static_cast<uint16_t>(static_cast<int16_t>(3000.0 * std::sin(i * 0.2137)));
        putWord(body, MPS_AUDIO_HDR_SIZE + 4 * static_cast<size_t>(i), static_cast<uint32_t>(left) << 16 | right);
    }
    int64_t lastEnergy = 0;
    for (uint16_t b = 0; b < 8; ++b) {
        messages.clear();
        input(EEXPX_MPS_MSG_AUDIO_DIG_PCM_ID, body, b);
        ASSERT_EQ(process(), 1) << "block " << b;
        ASSERT_EQ(messages.size(), 1u);
        ASSERT_EQ(messages[0].outputTo, uint32_t{EEXPX_TO_MONITOR_AUDIO});
        ASSERT_EQ(messages[0].body.size(), 8224u);
        // Cleared for every block, so only the eighth is judged and the quiet ones during the
        // codec delay do not count.
        lastEnergy = 0;
        for (uint32_t i = 0; i < MPS_DIGITAL_SAMPLES; ++i) {
            const uint32_t w = word(messages[0].body, MPS_AUDIO_HDR_SIZE + 4 * static_cast<size_t>(i));
            lastEnergy += std::abs(static_cast<int16_t>(w & 0xFFFF)) + std::abs(static_cast<int16_t>(w >> 16));
        }
    }
    // Sines of 6000 and 3000 average about 3820 and 1910 in magnitude, some 5730 together, so 1000
    // leaves wide room for coding loss and still rules out silence.
    EXPECT_GT(lastEnergy / int64_t{MPS_DIGITAL_SAMPLES}, 1000) << "the programme is heard";
}

// Each row sends one analog block and states either the samples that must reach the multiplexer or
// the trace of the refusal. FM with EEXPX_PCMS passes stereo through and takes nothing else;
// EEXPX_PCMM takes stereo, which it mixes down, or mono, which it copies.
TEST_F(mps, analogAudio) {
    const struct {
        const char* name;
        uint32_t cfg;
        int32_t analogSrc;
        uint32_t stereoMono;
        std::vector<uint32_t> stereoWords;  // or mono samples two to a word
        bool bodyShort;
        int result;
        std::string trace;
        uint32_t flagOut;
        std::vector<uint8_t> samplesOut;
    } cases[] = {
        {"FM PCMS stereo", 1, EEXPX_PCMS, 0, {0x7FFF7FFF, 0xFFFF0000}, false, 1, "", 0,
         {0xFF, 0x7F, 0xFF, 0x7F, 0x00, 0x00, 0xFF, 0xFF}},
        {"FM PCMS mono flag", 1, EEXPX_PCMS, 1, {0, 0}, false, 2,
         "problem with mps FM PCMS, data is 1 which is not supported", 0, {}},
        {"AM PCMS", 4, EEXPX_PCMS, 0, {0, 0}, false, 2,
         "problem with mps AM analogSrcCfg 3 not allowed only PCMM allowed", 0, {}},
        {"FM RUQ", 1, EEXPX_DEF, 0, {0, 0}, false, 2,
         "problem with mps AM analogSrcCfg 1 not allowed only PCMM allowed", 0, {}},
        {"AM PCMM from stereo", 4, EEXPX_DEF, 0, {0x7FFF7FFF, 0xFFFF0000}, false, 1, "", 1, {0xFF, 0x7F, 0x00, 0x00}},
        {"AM PCMM mono", 4, EEXPX_DEF, 1, {0x00030002}, false, 1, "", 1, {0x02, 0x00, 0x03, 0x00}},
        {"AM PCMM bad flag", 4, EEXPX_DEF, 2, {0, 0}, false, 2, "problem with mps AM PCMM, data is 2", 0, {}},
        {"short body", 4, EEXPX_DEF, 0, {0x1, 0x2}, true, 2, "audio body of 36 bytes too short for 8 sample bytes",
         0, {}},
    };
    for (const auto& c : cases) {
        TearDown();
        SetUp();
        ASSERT_EQ(start(imageFor(c.cfg, c.analogSrc)), 1) << c.name;
        // A word holds one stereo sample or two mono ones, so the single word of the mono row
        // counts as 2 samples.
        const uint32_t numSamples = c.stereoMono == 1 ? 2 * static_cast<uint32_t>(c.stereoWords.size())
                                                      : static_cast<uint32_t>(c.stereoWords.size());
        std::vector<uint8_t> body = audioBody(numSamples, 4 * static_cast<uint32_t>(c.stereoWords.size()), c.stereoMono);
        for (size_t i = 0; i < c.stereoWords.size(); ++i) putWord(body, MPS_AUDIO_HDR_SIZE + 4 * i, c.stereoWords[i]);
        // Cutting one word leaves 32 + 4 = 36 bytes, while the header still claims two stereo
        // samples of 8 bytes.
        if (c.bodyShort) body.resize(body.size() - 4);
        coreLogCapture capture;
        input(EEXPX_MPS_MSG_AUDIO_ANLG_PCM_ID, body, 9);
        EXPECT_EQ(process(), c.result) << c.name;
        const auto rsp = responses();
        if (c.result != 1) {
            EXPECT_TRUE(capture.has(c.trace)) << c.name;
            EXPECT_TRUE(capture.has("problem w/process Analog audio")) << c.name;
            EXPECT_TRUE(rsp.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(rsp.size(), 1u) << c.name;
        EXPECT_EQ(rsp[0].id, INT_MSG_ANALOG_AUDIO);
        const std::vector<uint8_t>& m = rsp[0].body;
        ASSERT_EQ(m.size(), MPS_ANALOG_HDR_SIZE + c.samplesOut.size()) << c.name;
        EXPECT_EQ(word(m, 0), 9u);
        EXPECT_EQ(word(m, 4), numSamples);
        EXPECT_EQ(word(m, 8), static_cast<uint32_t>(state->mps.mpsState.analogSrcCfg));
        // The flag describes the samples sent on, not those received: stereo mixed down comes in
        // with 0 and leaves with 1.
        EXPECT_EQ(word(m, 12), c.flagOut) << c.name;
        EXPECT_EQ(std::vector<uint8_t>(m.begin() + MPS_ANALOG_HDR_SIZE, m.end()), c.samplesOut) << c.name;
    }
}

// The two halves are added as signed values and halved toward zero. 0x0003FFFC is 3 and -4, whose
// sum of -1 gives 0, where an arithmetic shift would give -1. 0x80008000 sums to -65536, which
// does not fit 16 bits, so the sum must be wider than a sample.
TEST(mpsMono, truncatesTowardZero) {
    const struct {
        uint32_t stereo;
        int16_t mono;
    } cases[] = {{0x7FFF7FFF, 0x7FFF}, {0xFFFF0000, 0}, {0x80008000, -32768}, {0x0003FFFC, 0}, {0xFFFDFFFF, -2}};
    for (const auto& c : cases) {
        uint8_t in[4];
        // Starts at 1, which no row expects, so a call that writes nothing fails in every row.
        int16_t out = 1;
        memcpy(in, &c.stereo, 4);
        mpstx_stereoToMono(in, reinterpret_cast<uint8_t*>(&out), 1);
        EXPECT_EQ(out, c.mono) << std::hex << c.stereo;
    }
}

// Configuration 5: the core stream answers only once 23 PDUs wait, the enhanced stream
// once 2 do; an empty FIFO is reported as empty whatever the threshold.
TEST_F(mps, holdBackAndResponses) {
    ASSERT_EQ(start(imageFor(5)), 1);
    coreLogCapture capture;
    indicate(0);
    ASSERT_EQ(process(), 1);
    EXPECT_TRUE(capture.has("stfifo empty in mpstx, ignoring ind"));
    EXPECT_TRUE(responses().empty());

    blocks(88);  // 22 core PDUs, 2 enhanced
    capture.clear();
    indicate(0);
    indicate(2);
    ASSERT_EQ(process(), 1);
    EXPECT_TRUE(capture.has("numPdus --> 21 :: ( 21::0::256)"));
    auto rsp = responses();
    ASSERT_EQ(rsp.size(), 1u) << "the enhanced stream, with 2 waiting";
    EXPECT_EQ(word(rsp[0].body, 0), 2u);

    // Brings the total to 92 blocks, and 92 / 4 = 23 PDUs is the first count above the hold-back
    // of 22.
    blocks(4);  // 23 core PDUs
    // Values unlike the defaults, so that finding them in words 1 to 3 of the response shows they
    // were taken from this indication.
    indicate(0, 4242, 6, 99);
    ASSERT_EQ(process(), 1);
    rsp = responses();
    ASSERT_EQ(rsp.size(), 1u);
    EXPECT_EQ(rsp[0].id, INT_MSG_MPS_CHAN_RSP);
    const std::vector<uint8_t>& r = rsp[0].body;
    const uint32_t length = static_cast<uint32_t>(r.size()) - SMX_CHAN_RSP_HDR_SIZE;
    EXPECT_LE(length, 466u);
    // The PDU length stands twice, in word 5 and in word 23, the last one checked; a change to one
    // must keep the other in step.
    const std::vector<uint32_t> expectedHeader = {0, 4242, 6, 99, 0, length, 0, 0, 0, 0, 0, 0, 0,
                                                  0, 0,    0, 0,  0, 0, 0,      0, 0, 0, length};
    for (size_t w = 0; w < expectedHeader.size(); ++w) EXPECT_EQ(word(r, 4 * w), expectedHeader[w]) << "word " << w;
    transportPdu parsed;
    EXPECT_EQ(parseTransportPdu(r.data() + SMX_CHAN_RSP_HDR_SIZE, length, 12, &parsed), "");
    EXPECT_EQ(parsed.control.pduSeqNo, 0u) << "the oldest PDU";
}

// A response that cannot be queued loses its PDU, but the FIFO goes on: the next
// indication is answered with the next PDU.
TEST_F(mps, failedResponseQueueFreesThePdu) {
    // With 64 blocks two PDUs wait, one to be lost and one to show that the FIFO still moves.
    ASSERT_EQ(start(), 1);
    blocks(64);
    for (uint32_t i = 0; i < MODULE_QUEUE_SLOTS; ++i) {
        ASSERT_EQ(eexpc_queueDerivedMsg(&state->smx.responseQueue, 99, 0, nullptr), 1);
    }
    coreLogCapture capture;
    indicate(0);
    EXPECT_EQ(process(), 2);
    EXPECT_TRUE(capture.has("problem with mps queueInMsg call"));
    EXPECT_EQ(state->mps.mpsQueue.half[QUEUE_DERIVED].count, 0u) << "the indication is freed";
    // Called only to throw out the fillers, which makes room for the next response.
    responses();
    indicate(0);
    ASSERT_EQ(process(), 1);
    const auto rsp = responses();
    ASSERT_EQ(rsp.size(), 1u);
    transportPdu parsed;
    const std::vector<uint8_t>& r = rsp[0].body;
    ASSERT_EQ(parseTransportPdu(r.data() + SMX_CHAN_RSP_HDR_SIZE, r.size() - SMX_CHAN_RSP_HDR_SIZE, 16, &parsed), "");
    EXPECT_EQ(parsed.control.pduSeqNo, 1u) << "the second PDU; the first was lost";
}

TEST_F(mps, reinitRequestFromTheMultiplexer) {
    ASSERT_EQ(start(), 1);
    // The message carries sizes only. The mode comes from the state, which is why it is set
    // beforehand and turns up in channelMode at the end.
    state->mps.mpsState.core = 1;
    const int32_t sizes[2] = {3185, 0};
    ASSERT_EQ(eexpc_queueDerivedMsg(&state->mps.mpsQueue, INT_MSG_MPS_REINIT, 8, sizes), 1);
    ASSERT_EQ(process(), 1);
    EXPECT_EQ(glue().reSizeRequest, 1);
    EXPECT_EQ(glue().reqSize[0], 3185);
    coreLogCapture capture;
    // The request waits until audio is processed; 32 blocks complete one PDU in configuration 1,
    // and by then the codec has been set up again and reinitDone is back at 0.
    blocks(32);
    EXPECT_TRUE(capture.has("reinitialized the codec !!!!!!"));
    EXPECT_EQ(state->mps.reinitDone, 0);
    EXPECT_EQ(glue().maxAvgBytes[0], 92);
    EXPECT_EQ(glue().channelMode[0], 1);
}

// Through the core entry: a failed audio message makes the MPS step fail the call.
TEST(mpsEntry, failedAudioFailsTheCall) {
    // This test does not use the fixture, so the codec doubles must be reset by hand or they would
    // keep settings from an earlier test.
    codecDouble::reset();
    coreSession core;
    ASSERT_EQ(core.init(), 1);
    coreIoBuilder in;
    in.add(EEXPX_TO_EXCITER, EEXPX_MPS_MSG_AUDIO_DIG_PCM_ID, audioBody(1024, 4096));
    EXPECT_EQ(core.call(in), 2);
    const coreErrorMsg error = core.onlyError();
    EXPECT_EQ(error.code, 9u);
    EXPECT_EQ(error.text, "problem with mps State  processing ");
}

}  // namespace
