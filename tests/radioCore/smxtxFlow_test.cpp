// The multiplexer's block flow through eexpx_process: which sources are asked on which
// block in each service mode, the data message for the exciter (a golden MP1 block), the
// PDU control word found again at its positions, the importer's buffering and its missing,
// late, oversize, unsolicited and malformed answers, block sequence gaps, unanswered
// services, the analog audio of the AM modes, and a pending MPS size change completed by
// the MPS's answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "radioCore/eexpc.h"
#include "radioCore/eexpxState.h"
#include "coreHarness.h"
#include "coreResponders.h"
#include "pciDeinsert.h"
#include "smxSetup.h"
#include "tests/doubles/codecDoubles.h"

namespace {

constexpr uint32_t startAlfn = 606086869;  // the harness image's time

// A data message read back: its header words and each channel's PDU.
struct dataCmd {
    uint16_t seq = 0;
    uint32_t msgId = 0;
    int32_t priSrvMode = -1, secSrvMode = -1, blockCount = -1, anlgType = -1, anlgAudioLen = -1;
    int32_t chanLen[SMX_NUM_CHANNELS] = {};
    std::vector<uint8_t> analog;
    std::map<uint32_t, std::vector<uint8_t>> pdus;
};

dataCmd readDataCmd(const coreMsg& m) {
    dataCmd d;
    d.seq = m.seq;
    d.msgId = m.msgId;
    const std::vector<uint8_t>& b = m.body;
    if (b.size() < 64) {
        ADD_FAILURE() << "data message of " << b.size() << " bytes";
        return d;
    }
    d.priSrvMode = bodyWord(b, 0);
    d.secSrvMode = bodyWord(b, 4);
    d.blockCount = bodyWord(b, 8);
    d.anlgType = bodyWord(b, 12);
    d.anlgAudioLen = bodyWord(b, 16);
    size_t at = 64 + static_cast<size_t>(d.anlgAudioLen);
    EXPECT_LE(at, b.size());
    d.analog.assign(b.begin() + 64, b.begin() + static_cast<long>(std::min(at, b.size())));
    for (uint32_t c = 0; c < SMX_NUM_CHANNELS; ++c) {
        d.chanLen[c] = bodyWord(b, 20 + 4 * c);
        if (d.chanLen[c] == 0) continue;
        const size_t end = at + static_cast<size_t>(d.chanLen[c]);
        EXPECT_LE(end, b.size());
        if (end > b.size()) break;
        d.pdus[c].assign(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(end));
        at = end;
    }
    EXPECT_EQ(at, b.size()) << "the body is the header, the audio and the PDUs";
    return d;
}

class blockFlow : public testing::Test {
protected:
    // One block: a call with two strobes. Its output stays in core.messages().
    int block() {
        coreIoBuilder in;
        in.add(EEXPX_TO_EXPORTER, EEXPX_CORE_MSG_STROBE).add(EEXPX_TO_EXPORTER, EEXPX_CORE_MSG_STROBE);
        return core.call(in);
    }
    // Importer answers arrive between blocks, each in a call of its own.
    void feed(const std::vector<uint8_t>& body) {
        coreIoBuilder in;
        in.add(EEXPX_TO_IMPORTER_DATA, EEXPX_SMX_MSG_CHAN_DATA_RSP_ID, body);
        ASSERT_EQ(core.call(in), 1);
        EXPECT_TRUE(core.messages().empty()) << "an answer alone sends nothing";
    }
    // Blocks until the data message of the next block that carries chan; its PDU.
    std::vector<uint8_t> nextPdu(uint32_t chan, int maxBlocks = 32) {
        for (int i = 0; i < maxBlocks; ++i) {
            EXPECT_EQ(block(), 1);
            const coreMsg* m = findDataCmd(core.messages());
            if (!m) continue;
            dataCmd d = readDataCmd(*m);
            if (d.pdus.count(chan)) return d.pdus[chan];
        }
        ADD_FAILURE() << "no PDU for channel " << chan;
        return {};
    }
    smxTxState_t& smx() { return services.state->smx; }

    coreModuleOverride override;
    coreResponders services{override};
    coreSession core;
};

// How often a source is asked: every block, once a block pair (even blocks), once a frame
// (block 0), as the air interface carries the channel.
enum rate_t { EVERY, PAIR, FRAME };
struct asked {
    int32_t chan;
    int source;  // 0 the MPS or the SIS, 1 the importer
    rate_t rate;
};

bool askedOn(rate_t rate, uint32_t block) {
    return rate == EVERY || (rate == PAIR && block % 2 == 0) || (rate == FRAME && block == 0);
}

TEST_F(blockFlow, scheduleOfFortyEightBlocksPerMode) {
    const struct {
        const char* name;
        uint32_t cfg;
        std::vector<smxChanAlloc> alloc;
        int32_t srvMode;
        uint32_t mode;
        std::vector<asked> sources;
    } modes[] = {
        {"MP1", 1, {{SMX_P1, 18011, 258}}, 1, SMX_MODE_MP1, {{SMX_PIDS, 0, EVERY}, {SMX_P1, 0, FRAME}, {SMX_P1, 1, FRAME}}},
        {"MP2", 1, {{SMX_P1, 18011, 0}, {SMX_P3, 0, 200}}, 2, SMX_MODE_MP2,
         {{SMX_PIDS, 0, EVERY}, {SMX_P1, 0, FRAME}, {SMX_P3, 1, PAIR}}},
        {"MP3", 1, {{SMX_P1, 18011, 0}, {SMX_P3, 0, 573}}, 3, SMX_MODE_MP3,
         {{SMX_PIDS, 0, EVERY}, {SMX_P1, 0, FRAME}, {SMX_P3, 1, PAIR}}},
        {"MP11", 1, {{SMX_P1, 18011, 0}, {SMX_P3, 0, 300}, {SMX_P4, 0, 300}}, 11, SMX_MODE_MP11,
         {{SMX_PIDS, 0, EVERY}, {SMX_P1, 0, FRAME}, {SMX_P3, 1, PAIR}, {SMX_P4, 1, PAIR}}},
        {"MP5", 2, {{SMX_P1, 500, 73}, {SMX_P2, 13661, 0}, {SMX_P3, 0, 573}}, 5, SMX_MODE_MP5,
         {{SMX_PIDS, 0, EVERY}, {SMX_P1, 0, PAIR}, {SMX_P1, 1, PAIR}, {SMX_P2, 0, FRAME}, {SMX_P3, 1, PAIR}}},
        {"MP6", 3, {{SMX_P1, 1149, 0}, {SMX_P2, 9000, 53}}, 6, SMX_MODE_MP6,
         {{SMX_PIDS, 0, EVERY}, {SMX_P1, 0, PAIR}, {SMX_P2, 0, FRAME}, {SMX_P2, 1, FRAME}}},
        {"MA1", 4, {{SMX_P1, 466, 0}, {SMX_P3, 2254, 743}}, 1, SMX_MODE_MA1,
         {{SMX_PIDS, 0, PAIR}, {SMX_P1, 0, PAIR}, {SMX_P3, 0, FRAME}, {SMX_P3, 1, FRAME}}},
        {"MA3", 5, {{SMX_P1, 400, 66}, {SMX_P3, 3747, 0}}, 2, SMX_MODE_MA3,
         {{SMX_PIDS, 0, PAIR}, {SMX_P1, 0, PAIR}, {SMX_P1, 1, PAIR}, {SMX_P3, 0, FRAME}}},
        {"MA5", 6, {{SMX_P1, 560, 0}}, 4, SMX_MODE_MA5, {{SMX_PIDS, 0, PAIR}, {SMX_P1, 0, PAIR}}},
    };
    // The schedule, not the audio, is under test: the double takes every allocation.
    codecDouble::reset();
    for (const auto& m : modes) {
        SCOPED_TRACE(m.name);
        const bool am = m.cfg >= 4;
        services.mpsIndications.clear();
        services.sisIndications.clear();
        coreSession session;
        ASSERT_EQ(session.init(smxImage(m.cfg, m.alloc)), 1);
        uint32_t pidsAnswers = 0;
        uint16_t dataSeq = 0;
        std::map<int32_t, uint16_t> indSeq;
        for (uint32_t call = 1; call <= 48; ++call) {
            SCOPED_TRACE("block " + std::to_string(call));
            const uint32_t blockNum = call % 16;
            const uint32_t frame = startAlfn + call / 16;
            const size_t mpsBefore = services.mpsIndications.size();
            const size_t sisBefore = services.sisIndications.size();
            coreIoBuilder in;
            in.add(EEXPX_TO_EXPORTER, EEXPX_CORE_MSG_STROBE).add(EEXPX_TO_EXPORTER, EEXPX_CORE_MSG_STROBE);
            ASSERT_EQ(session.call(in), 1);
            const std::vector<coreMsg> out = session.messages();

            std::set<int32_t> mpsDue, importerDue, chanDue;
            bool pidsDue = false;
            for (const asked& s : m.sources) {
                if (!askedOn(s.rate, blockNum)) continue;
                chanDue.insert(s.chan);
                if (s.chan == SMX_PIDS) {
                    pidsDue = true;
                } else {
                    (s.source == 0 ? mpsDue : importerDue).insert(s.chan);
                }
            }
            ASSERT_EQ(services.sisIndications.size(), sisBefore + (pidsDue ? 1 : 0));
            if (pidsDue) {
                const SMX_CHAN_IND_t& pids = services.sisIndications.back();
                EXPECT_EQ(pids.chanId, SMX_PIDS);
                EXPECT_EQ(pids.blockCount, static_cast<int32_t>(am ? blockNum / 2 : blockNum)) << "AM counts block pairs";
                EXPECT_EQ(pids.alfn, static_cast<int32_t>(frame));
                EXPECT_EQ(pids.frameCount, static_cast<int32_t>(frame));
                ++pidsAnswers;
            }
            std::set<int32_t> mpsSent;
            for (size_t i = mpsBefore; i < services.mpsIndications.size(); ++i) {
                const SMX_CHAN_IND_t& ind = services.mpsIndications[i];
                mpsSent.insert(ind.chanId);
                EXPECT_EQ(ind.blockCount, static_cast<int32_t>(blockNum));
                for (const smxChanAlloc& c : m.alloc) {
                    if (c.chan == ind.chanId) {
                        EXPECT_EQ(ind.size, c.mps);
                    }
                }
            }
            EXPECT_EQ(mpsSent, mpsDue);
            std::set<int32_t> importerSent;
            for (const importerIndication& i : importerIndications(out)) {
                importerSent.insert(i.ind.chanId);
                EXPECT_EQ(i.seq, indSeq[i.ind.chanId]++) << "a sequence per channel";
                for (const smxChanAlloc& c : m.alloc) {
                    if (c.chan == i.ind.chanId) {
                        EXPECT_EQ(i.ind.size, c.aas);
                    }
                }
            }
            EXPECT_EQ(importerSent, importerDue);

            const coreMsg* data = findDataCmd(out);
            if (chanDue.empty()) {
                EXPECT_EQ(data, nullptr) << "nothing due, no data message";
            } else {
                ASSERT_NE(data, nullptr);
                const dataCmd d = readDataCmd(*data);
                EXPECT_EQ(d.msgId, am ? 6u : 4u);
                EXPECT_EQ(d.seq, dataSeq++);
                EXPECT_EQ(d.priSrvMode, m.srvMode);
                EXPECT_EQ(d.secSrvMode, 0);
                EXPECT_EQ(d.anlgType, 3);
                EXPECT_EQ(d.anlgAudioLen, 0);
                EXPECT_EQ(d.blockCount, static_cast<int32_t>((pidsAnswers - 1) % (am ? 8 : 16)));
                for (uint32_t c = 0; c < SMX_NUM_CHANNELS; ++c) {
                    EXPECT_EQ(d.chanLen[c], chanDue.count(static_cast<int32_t>(c)) ? chanSize[m.mode][c] : 0) << c;
                }
            }
            EXPECT_EQ(out.size(), 1 + importerSent.size() + (data ? 1 : 0)) << "the timing message and these";
            // The importer answers each indication before the next block.
            for (const importerIndication& i : importerIndications(out)) {
                coreIoBuilder answer;
                answer.add(EEXPX_TO_IMPORTER_DATA, EEXPX_SMX_MSG_CHAN_DATA_RSP_ID,
                           smxRspBody(i.ind, {{1, std::vector<uint8_t>(static_cast<size_t>(i.ind.size), 0x5A)}}));
                ASSERT_EQ(session.call(answer), 1);
                EXPECT_TRUE(session.messages().empty());
            }
        }
    }
}

// Block 0 of an MP1 frame: the frame's P1 PDU, from a short MPS answer, and the PIDS
// PDU, in a message marked 15 (the data messages count the PIDS answers, one behind).
TEST_F(blockFlow, goldenMp1Block) {
    services.mpsStreamBytes = 20;
    ASSERT_EQ(core.init(smxImage(1, {})), 1);
    for (int call = 1; call < 16; ++call) ASSERT_EQ(block(), 1);
    ASSERT_EQ(block(), 1);
    ASSERT_EQ(core.messages().size(), 2u);
    const uint8_t* record = reinterpret_cast<const uint8_t*>(core.out()) + EEXPX_IO_HDR_SIZE;
    const uint32_t first = 36;  // the timing message's record
    ASSERT_EQ(core.out()->bLen, first + 8 + 18358 + 2);

    std::vector<uint8_t> golden = hexBytes(
        "02000000 B6470000"                          // outputTo 2, msgLen 18358
        "1000000F 00000004 000047AA"                 // CL: SEQ 15, id 4, LEN 18346
        "01000000 00000000 0F000000 03000000"        // MP1, no secondary mode, block 15, analog type 3
        "00000000"                                   // no analog audio
        "60470000 00000000 00000000 00000000 0A000000 00000000 00000000 00000000 00000000 00000000 00000000"
        "D7F61534537291B0CFEE0D2C4B6A89A8C7E60524");  // P1: the MPS's 20 bytes
    golden.resize(golden.size() + 14502, 0x22);     // fill up to the control word's region
    // From byte 14522 every 156th byte starts with a bit of 0xCB1B1C (least significant
    // first); behind each, the fill runs on pushed one bit further: 0x22 11 88 44 ...
    const std::vector<uint8_t> codeBytes = hexBytes("11 08 C4 A2 91 08 44 22 91 88 44 A2 91 08 44 22 91 88 44 A2 11 08 C4 A2");
    const uint8_t pushed[4] = {0x22, 0x11, 0x88, 0x44};
    for (size_t j = 0; j < 24; ++j) {
        golden.push_back(codeBytes[j]);
        golden.resize(golden.size() + (j == 23 ? 161 : 155), pushed[(j + 1) % 4]);
    }
    const std::vector<uint8_t> pids = hexBytes("D1 00 D6 26 20 24 D6 26 20 24");  // block 0 of ALFN 606086870
    golden.insert(golden.end(), pids.begin(), pids.end());
    golden.resize(golden.size() + 2, 0xEE);  // the record's padding, not written
    EXPECT_EQ(std::vector<uint8_t>(record + first, record + core.out()->bLen), golden);
}

// The control word found again at its bit positions, and the PDU behind it exactly as
// the service sent it, with the word that says what the PDU holds.
TEST_F(blockFlow, controlWordAndContentPerPdu) {
    const struct {
        const char* name;
        uint32_t cfg;
        uint32_t chan;
        int32_t size;
        bool mpsAnswers;
        uint32_t word;
    } cases[] = {
        {"MP1 P1 from the MPS", 1, SMX_P1, 18272, true, 0xCB1B1C},
        {"MP5 P1 from the MPS", 2, SMX_P1, 576, true, 0xCB1B1C},
        {"MA1 P1 from the MPS", 4, SMX_P1, 469, true, 0xCB1B1C},
        {"MP5 P1 unanswered", 2, SMX_P1, 576, false, 0xC732C6},
        {"MA3 P1 unanswered", 5, SMX_P1, 469, false, 0xC732C6},
    };
    coreLogCapture capture;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        capture.clear();
        services.mpsIndications.clear();
        services.mpsAnswers = c.mpsAnswers;
        coreSession session;
        ASSERT_EQ(session.init(smxImage(c.cfg, {})), 1);
        std::vector<uint8_t> pdu;
        for (int call = 0; call < 32 && pdu.empty(); ++call) {
            coreIoBuilder in;
            in.add(EEXPX_TO_EXPORTER, EEXPX_CORE_MSG_STROBE).add(EEXPX_TO_EXPORTER, EEXPX_CORE_MSG_STROBE);
            ASSERT_EQ(session.call(in), 1);
            if (const coreMsg* m = findDataCmd(session.messages())) {
                dataCmd d = readDataCmd(*m);
                if (d.pdus.count(c.chan)) pdu = d.pdus[c.chan];
            }
        }
        ASSERT_EQ(pdu.size(), static_cast<size_t>(c.size));
        ASSERT_FALSE(services.mpsIndications.empty());
        const pciFound found = pciDeinsert(pdu);
        EXPECT_EQ(found.word, pciWordBits(c.word, pdu.size())) << std::hex << found.word;
        const int32_t mpsBytes = services.mpsIndications.back().size;
        std::vector<uint8_t> sent = c.mpsAnswers ? coreResponders::mpsStream(services.mpsIndications.back(),
                                                                             static_cast<uint32_t>(mpsBytes))
                                                 : std::vector<uint8_t>();
        sent.resize(found.data.size(), 0x22);
        EXPECT_EQ(found.data, sent);
        EXPECT_EQ(capture.has("No response received from exporter for ch 0 indication, default data will be sent"),
                  !c.mpsAnswers);
    }
}

TEST_F(blockFlow, importerContentWords) {
    const std::vector<uint8_t> streamA(100, 0xA1), streamB(50, 0xB2), rls(20, 0xC3);
    const struct {
        const char* name;
        std::vector<importerStream> streams;
        std::vector<uint8_t> rls;
        uint32_t word;
    } cases[] = {
        {"streams", {{1, streamA}, {2, streamB}}, {}, 0xCB1B1C},
        {"streams and RLS", {{1, streamA}, {2, streamB}}, rls, 0x32C6C7},
        {"RLS alone", {}, rls, 0x732C6C},
        {"nothing", {}, {}, 0xC732C6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        coreSession session;
        // P3 of MP3 collects 8 answers (a frame of block pairs) before it uses them.
        ASSERT_EQ(session.init(smxImage(1, {{SMX_P1, 18011, 0}, {SMX_P3, 0, 573}})), 1);
        // The ninth P3 PDU is the first with an answer in it.
        std::vector<uint8_t> pdu;
        int p3Pdus = 0;
        for (int call = 0; call < 40 && p3Pdus < 9; ++call) {
            coreIoBuilder in;
            in.add(EEXPX_TO_EXPORTER, EEXPX_CORE_MSG_STROBE).add(EEXPX_TO_EXPORTER, EEXPX_CORE_MSG_STROBE);
            ASSERT_EQ(session.call(in), 1);
            const std::vector<coreMsg> out = session.messages();
            if (const coreMsg* m = findDataCmd(out)) {
                dataCmd d = readDataCmd(*m);
                if (d.pdus.count(SMX_P3) && ++p3Pdus == 9) pdu = d.pdus[SMX_P3];
            }
            for (const importerIndication& i : importerIndications(out)) {
                coreIoBuilder answer;
                answer.add(EEXPX_TO_IMPORTER_DATA, EEXPX_SMX_MSG_CHAN_DATA_RSP_ID, smxRspBody(i.ind, c.streams, c.rls));
                ASSERT_EQ(session.call(answer), 1);
            }
        }
        ASSERT_EQ(pdu.size(), 576u);
        const pciFound found = pciDeinsert(pdu);
        EXPECT_EQ(found.word, c.word) << std::hex << found.word;
        // Streams from the start, fill, the RLS bytes ending 3 bytes before the PDU's end.
        std::vector<uint8_t> expected(573, 0x22);
        size_t at = 0;
        for (const importerStream& s : c.streams) {
            std::copy(s.bytes.begin(), s.bytes.end(), expected.begin() + static_cast<long>(at));
            at += s.bytes.size();
        }
        std::copy(c.rls.begin(), c.rls.end(), expected.end() - static_cast<long>(c.rls.size()));
        EXPECT_EQ(found.data, expected);
    }
}

// P3 of MP3 with a depth of 2 frames: 16 answers are held before the first is used; after
// an underflow the channel waits for 16 again.
TEST_F(blockFlow, importerBuffering) {
    ASSERT_EQ(core.init(smxImage(1, {{SMX_P1, 18011, 0}, {SMX_P3, 0, 573}}, 2)), 1);
    coreLogCapture capture;
    const auto answered = [](int n) { return n <= 30 || n > 50; };  // indications 31 to 50 go unanswered
    int indication = 0;
    std::vector<int> carried;  // per P3 PDU: the answer it carries, 0 for fill
    while (indication < 70) {
        ASSERT_EQ(block(), 1);
        const std::vector<coreMsg> out = core.messages();
        if (const coreMsg* m = findDataCmd(out)) {
            dataCmd d = readDataCmd(*m);
            if (d.pdus.count(SMX_P3)) {
                const pciFound found = pciDeinsert(d.pdus[SMX_P3]);
                carried.push_back(found.data[0] == 0x22 ? 0 : found.data[0] - 100);
                if (found.data[0] != 0x22) {
                    EXPECT_EQ(found.word, 0xCB1B1Cu);
                }
            }
        }
        for (const importerIndication& i : importerIndications(out)) {
            if (!answered(++indication)) continue;
            feed(smxRspBody(i.ind, {{1, std::vector<uint8_t>(100, static_cast<uint8_t>(100 + indication))}}));
        }
    }
    ASSERT_EQ(carried.size(), 70u);
    for (int m = 1; m <= 70; ++m) {
        int expected = 0;
        if (m >= 17 && m <= 46) expected = m - 16;  // answers 1 to 30, each 16 indications later
        if (m >= 67) expected = m - 16;             // answers 51 on, after 16 new ones
        EXPECT_EQ(carried[static_cast<size_t>(m - 1)], expected) << "P3 PDU " << m;
    }
    EXPECT_TRUE(capture.has("Waiting for chan 2 buffering : have 15 need 16"));
    EXPECT_EQ(capture.count("No importer data available for Channel (2) default data will be sent"), 1u);
    EXPECT_EQ(capture.count("missing or delayed ind-rsp for P3"), 20u) << "indications 32 to 51 find it late";
}

TEST_F(blockFlow, importerAnswersTakenOrRefused) {
    ASSERT_EQ(core.init(smxImage(1, {{SMX_P1, 18011, 0}, {SMX_P3, 0, 573}})), 1);
    ASSERT_EQ(block(), 1);
    ASSERT_EQ(block(), 1);  // block 2: P3 is asked
    const std::vector<importerIndication> asked = importerIndications(core.messages());
    ASSERT_EQ(asked.size(), 1u);
    const SMX_CHAN_IND_t ind = asked[0].ind;
    EXPECT_EQ(smx().indFlag[SMX_P3][SMX_SRC_EXTERNAL], 4) << "the block went out without the answer";
    coreLogCapture capture;

    // Too large for P3's 573 bytes: discarded, the source stays late.
    feed(smxRspBody(ind, {{1, std::vector<uint8_t>(574, 1)}}));
    EXPECT_TRUE(capture.has("Received AAS response size 574 exceeding the size of its allocation  573  discarding"));
    EXPECT_EQ(smx().impFifo[SMX_P3].count, 0u);
    EXPECT_EQ(smx().indFlag[SMX_P3][SMX_SRC_EXTERNAL], 4);
    ASSERT_EQ(block(), 1);
    ASSERT_EQ(block(), 1);
    EXPECT_TRUE(capture.has("missing or delayed ind-rsp for P3"));

    // Late: it still counts, and the source is ready again.
    feed(smxRspBody(ind, {{1, std::vector<uint8_t>(10, 2)}}));
    EXPECT_EQ(smx().impFifo[SMX_P3].count, 1u);
    EXPECT_EQ(smx().indFlag[SMX_P3][SMX_SRC_EXTERNAL], 1);
    EXPECT_TRUE(capture.has("Received ind-rsp from Importer id = 2"));

    // Unsolicited: noted, and queued all the same.
    capture.clear();
    const std::vector<uint8_t> unsolicited = smxRspBody(ind, {{1, std::vector<uint8_t>(100, 3)}});
    feed(unsolicited);
    EXPECT_TRUE(capture.has("got unexpected message id 33619970  of size -> 196 :: chan  2 at alfn  606086869 and "
                            "block count 2"));
    EXPECT_EQ(smx().impFifo[SMX_P3].count, 2u);

    // For a channel without importer bytes, or none at all: refused.
    SMX_CHAN_IND_t other = ind;
    other.chanId = SMX_P1;
    feed(smxRspBody(other, {{1, std::vector<uint8_t>(10, 4)}}));
    EXPECT_TRUE(capture.has("got resp message of size 106 for 0 length channel 0"));
    other.chanId = 11;
    feed(smxRspBody(other, {}));
    EXPECT_TRUE(capture.has("got resp message for channel 11, no such channel"));
    EXPECT_EQ(smx().impFifo[SMX_P1].count, 0u);
    EXPECT_EQ(smx().impFifo[SMX_P3].count, 2u);
}

// Importer answers come from the network: what they declare is checked against what came
// before anything is read by it.
TEST_F(blockFlow, importerLengthsCheckedAgainstTheBody) {
    ASSERT_EQ(core.init(smxImage(1, {{SMX_P1, 18011, 0}, {SMX_P3, 0, 573}})), 1);
    ASSERT_EQ(block(), 1);
    ASSERT_EQ(block(), 1);
    const SMX_CHAN_IND_t ind = importerIndications(core.messages()).at(0).ind;
    const std::vector<uint8_t> good = smxRspBody(ind, {{1, std::vector<uint8_t>(100, 7)}}, std::vector<uint8_t>(8, 9));
    const auto with = [&good](size_t at, int32_t value) {
        std::vector<uint8_t> body = good;
        memcpy(body.data() + at, &value, 4);
        return body;
    };
    const struct {
        const char* name;
        std::vector<uint8_t> body;
    } cases[] = {
        {"no whole header", std::vector<uint8_t>(good.begin(), good.begin() + 95)},
        {"stream past the body", with(20, 101)},
        {"RLS past the body", with(84, 9)},
        {"PIDS bytes past the body", with(16, 1)},
        {"a later stream past the body", with(24, 1)},
        {"negative stream", with(20, -1)},
        {"negative RLS", with(84, -8)},
        {"negative total", with(92, -1)},
        {"lengths that wrap", with(24, 0x7FFFFFFF)},
        {"cut short", std::vector<uint8_t>(good.begin(), good.end() - 1)},
    };
    coreLogCapture capture;
    for (const auto& c : cases) {
        capture.clear();
        feed(c.body);
        EXPECT_TRUE(capture.has("Received importer response of " + std::to_string(c.body.size()) +
                                " bytes whose lengths exceed its body, discarding"))
            << c.name;
        EXPECT_EQ(smx().impFifo[SMX_P3].count, 0u) << c.name;
        EXPECT_EQ(smx().indFlag[SMX_P3][SMX_SRC_EXTERNAL], 4) << c.name;
    }
    feed(good);
    EXPECT_EQ(smx().impFifo[SMX_P3].count, 1u) << "the well-formed answer is taken";
}

// Timing indications put in place of the core timing's.
std::vector<coreTimingInd_t> injected;
int injectIndications(eexpxState_t* state, EEXPX_IO_t* out) {
    for (const coreTimingInd_t& ind : injected) {
        uint8_t body[CORE_TIMING_IND_SIZE];
        coreTimingInd_store(body, ind);
        EXPECT_EQ(eexpc_queueDerivedMsg(&state->smx.timingQueue, INT_MSG_TIMING_IND, CORE_TIMING_IND_SIZE, body), 1);
    }
    injected.clear();
    return smxtx_processState(state, out);
}

TEST_F(blockFlow, blockSequenceGaps) {
    const struct {
        const char* name;
        uint32_t cfg;
        std::vector<uint32_t> blocks;  // of one frame, in the order they come
        std::vector<bool> accepted;
        const char* trace;
    } cases[] = {
        {"FM skip", 1, {1, 2, 3, 5, 6, 7}, {true, true, true, false, true, true}, "problem with the smx indFlag"},
        {"FM repeat", 1, {1, 2, 2, 3}, {true, true, false, true}, "problem with the smx indFlag"},
        {"FM back", 1, {3, 4, 2, 3}, {true, true, false, true}, "problem with the smx indFlag"},
        {"AM skip", 4, {2, 3, 5, 6, 7, 8}, {true, true, false, true, true, true},
         "problem with the smx indFlag, seq mismatch - exp = 1107455316  act = 1107455317"},
    };
    override.modules.steps[2] = injectIndications;
    coreLogCapture capture;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        coreSession session;
        ASSERT_EQ(session.init(smxImage(c.cfg, {})), 1);
        capture.clear();
        const uint32_t am = c.cfg >= 4 ? 1 : 0;
        for (size_t i = 0; i < c.blocks.size(); ++i) {
            const uint32_t b = c.blocks[i];
            const size_t before = services.sisIndications.size();
            injected = {coreTimingInd_t{startAlfn, b, startAlfn, am, c.cfg}};
            const int result = session.callEmpty();
            const bool pidsBlock = am == 0 || b % 2 == 0;
            if (c.accepted[i]) {
                EXPECT_EQ(result, 1) << b;
                EXPECT_EQ(services.sisIndications.size(), before + (pidsBlock ? 1 : 0)) << b;
            } else {
                EXPECT_EQ(result, 2) << b;
                EXPECT_EQ(session.onlyError().code, 11u);
                EXPECT_EQ(services.sisIndications.size(), before) << "nothing sent for block " << b;
                EXPECT_TRUE(capture.has(c.trace));
                EXPECT_TRUE(capture.has("problem with the smx_setInds"));
            }
        }
    }
}

TEST_F(blockFlow, unansweredServices) {
    coreLogCapture capture;
    {
        // Before any answer nothing goes out, and the PIDS indication stays outstanding:
        // the next block finds the SIS not ready.
        services.sisAnswers = false;
        coreSession session;
        ASSERT_EQ(session.init(smxImage(1, {})), 1);
        coreIoBuilder in;
        in.add(EEXPX_TO_EXPORTER, EEXPX_CORE_MSG_STROBE).add(EEXPX_TO_EXPORTER, EEXPX_CORE_MSG_STROBE);
        ASSERT_EQ(session.call(in), 1);
        EXPECT_EQ(session.messages().size(), 1u) << "the timing message only";
        EXPECT_EQ(session.call(in), 2);
        EXPECT_EQ(session.onlyError().code, 11u);
        EXPECT_TRUE(capture.has("problem with the smx indFlag"));
        services.sisAnswers = true;
    }
    ASSERT_EQ(core.init(smxImage(2, {})), 1);  // MP5: P1 once a block pair
    ASSERT_EQ(block(), 1);
    ASSERT_EQ(block(), 1);
    dataCmd before = readDataCmd(*findDataCmd(core.messages()));
    EXPECT_EQ(before.blockCount, 1);

    // One block without the SIS: PIDS goes out as fill and the block count stays.
    services.sisAnswers = false;
    capture.clear();
    ASSERT_EQ(block(), 1);
    dataCmd d = readDataCmd(*findDataCmd(core.messages()));
    EXPECT_EQ(d.pdus[SMX_PIDS], std::vector<uint8_t>(10, 0x22));
    EXPECT_EQ(d.blockCount, 1);
    EXPECT_TRUE(capture.has("No response received from exporter for ch 4 indication, default data will be sent"));
    services.sisAnswers = true;

    // An MPS answer longer than the channel's MPS bytes is discarded: P1 goes out as fill.
    services.mpsStreamBytes = 574;
    capture.clear();
    ASSERT_EQ(block(), 1);
    d = readDataCmd(*findDataCmd(core.messages()));
    EXPECT_TRUE(capture.has("Received MPS response size 574 exceeding its allocated size  573  discarding"));
    EXPECT_EQ(pciDeinsert(d.pdus.at(SMX_P1)).word, 0xC732C6u);
    EXPECT_EQ(d.pdus.at(SMX_PIDS), coreResponders::pidsBytes(services.sisIndications.back()));
    EXPECT_EQ(d.blockCount, 2);

    // The sources are ready again at the next pair.
    services.mpsStreamBytes = -1;
    ASSERT_EQ(block(), 1);
    ASSERT_EQ(block(), 1);
    d = readDataCmd(*findDataCmd(core.messages()));
    EXPECT_EQ(pciDeinsert(d.pdus.at(SMX_P1)).word, 0xCB1B1Cu);
}

TEST_F(blockFlow, nothingDueSendsNothing) {
    ASSERT_EQ(core.init(smxImage(4, {})), 1);  // MA1: odd blocks ask nothing
    ASSERT_EQ(block(), 1);
    EXPECT_EQ(core.messages().size(), 1u);
    ASSERT_EQ(block(), 1);
    EXPECT_NE(findDataCmd(core.messages()), nullptr);
    ASSERT_EQ(block(), 1);
    EXPECT_EQ(core.messages().size(), 1u) << "an odd AM block has no PDU";
    ASSERT_EQ(core.callEmpty(), 1);
    EXPECT_TRUE(core.messages().empty());
}

// The analog audio of the AM modes rides in passes that took in an answer, or when a
// second message waits; before output starts only the newest is kept.
TEST_F(blockFlow, analogAudioRides) {
    ASSERT_EQ(core.init(smxImage(4, {})), 1);
    coreLogCapture capture;
    const auto audio = [](int n) { return std::vector<uint8_t>(8 + n, static_cast<uint8_t>(n)); };
    services.queueAnalog(0, audio(0));
    services.queueAnalog(1, audio(1));
    ASSERT_EQ(block(), 1);  // block 1: nothing goes out yet; the first message gives way
    EXPECT_EQ(core.messages().size(), 1u);
    std::vector<int> rode;
    for (int n = 2; n <= 9; ++n) {
        services.queueAnalog(n < 7 ? n : n + 1, audio(n));  // numbered 2 to 6, then 8 on
        ASSERT_EQ(block(), 1);
        const coreMsg* m = findDataCmd(core.messages());
        ASSERT_NE(m, nullptr) << "every block sends, one message behind";
        const dataCmd d = readDataCmd(*m);
        EXPECT_EQ(d.anlgAudioLen, static_cast<int32_t>(d.analog.size()));
        EXPECT_EQ(d.pdus.empty(), n % 2 == 1) << "odd blocks carry the audio alone";
        rode.push_back(d.analog.empty() ? -1 : d.analog[0]);
        EXPECT_EQ(d.analog, audio(rode.back()));
    }
    EXPECT_EQ(rode, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(capture.count("Sequence number mismatch for analog audio : Expected - 7 Received - 8"), 1u);
    EXPECT_EQ(capture.texts().end(),
              std::find_if(capture.texts().begin(), capture.texts().end(),
                           [](const std::string& t) { return t.find("Sequence number mismatch") != std::string::npos &&
                                                             t.find("Expected - 7") == std::string::npos; }));
}

// A pending shrink of P1's MPS bytes completes with the first MPS answer that fits.
TEST_F(blockFlow, mpsAnswerCompletesAResize) {
    ASSERT_EQ(core.init(smxImage(1, {})), 1);
    const auto ack = [this] {
        coreIoBuilder in;
        in.add(EEXPX_TO_EXPORTER, EEXPX_SMX_MSG_SET_BIT_RATE_CFG_ACK_ID);
        EXPECT_EQ(core.call(in), 1);
        return bodyWord(core.messages().at(0).body, 0);
    };
    coreIoBuilder request;
    std::vector<uint8_t> body(16);
    const int32_t entry[4] = {1, SMX_P1, 17000, 0};
    memcpy(body.data(), entry, 16);
    request.add(EEXPX_TO_EXPORTER, EEXPX_SMX_MSG_SET_BIT_RATE_CFG_ID, body);
    ASSERT_EQ(core.call(request), 1);
    EXPECT_EQ(ack(), 3);
    ASSERT_EQ(services.reinits.size(), 1u) << "the MPS takes it in the next pass";

    nextPdu(SMX_P1);  // answered with the 18011 bytes asked for
    EXPECT_EQ(services.mpsIndications.back().size, 18011);
    EXPECT_EQ(ack(), 3);
    services.mpsStreamBytes = 17000;
    nextPdu(SMX_P1);
    EXPECT_EQ(ack(), 1);
    EXPECT_EQ(smx().curState.smxCfg[SMX_P1].mpsSize, 17000);
    nextPdu(SMX_P1);
    EXPECT_EQ(services.mpsIndications.back().size, 17000);
}

// INIT refuses such allocations; the lists keep their limits all the same.
TEST_F(blockFlow, indicationLimits) {
    const struct {
        const char* name;
        std::vector<smxChanAlloc> alloc;  // at INIT
        std::vector<smxChanAlloc> added;  // put in force afterwards
        const char* trace;
    } cases[] = {
        {"three MPS channels", {{SMX_P1, 18011, 0}}, {{SMX_P3, 100, 0}, {SMX_P4, 100, 0}},
         "problem with the smx_mpsInd, isMpsSupported"},
        {"four importer channels", {{SMX_P1, 18000, 10}}, {{SMX_P2, 0, 10}, {SMX_P3, 0, 10}, {SMX_P4, 0, 10}},
         "problem with the smx_externInd, externLogChans"},
    };
    coreLogCapture capture;
    for (const auto& c : cases) {
        coreSession session;
        ASSERT_EQ(session.init(smxImage(1, c.alloc)), 1) << c.name;
        ASSERT_EQ(session.callEmpty(), 1);
        for (const smxChanAlloc& a : c.added) smx().curState.smxCfg[a.chan] = smxChanCfg_t{a.mps, a.aas};
        coreIoBuilder in;
        in.add(EEXPX_TO_EXPORTER, EEXPX_CORE_MSG_STROBE).add(EEXPX_TO_EXPORTER, EEXPX_CORE_MSG_STROBE);
        EXPECT_EQ(session.call(in), 2) << c.name;
        EXPECT_EQ(session.onlyError().code, 11u) << c.name;
        EXPECT_TRUE(capture.has(c.trace)) << c.name;
        EXPECT_EQ(session.callEmpty(), 1) << "the SIS takes its indication, so that CLOSE finds nothing left";
    }
}

}  // namespace
