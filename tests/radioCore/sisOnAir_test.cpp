// Station information on air: over two frames of a running core (every module its own),
// with the multiplexer's block flow asking for the PIDS bytes of every block, the data
// messages for the exciter carry the configured station data, read back with the
// test-side decoder: the station message's ISO-8859-1 characters as their own codes, with
// the checksum a receiver computes of them. A text encoding the air cannot take is said
// once, and the text that follows it goes out as a new one.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "radioCore/siscpdParse.h"
#include "radioCore/sistcm.h"
#include "radioCore/smxChanMsgs.h"
#include "radioCore/sistx.h"
#include "coreHarness.h"
#include "coreResponders.h"
#include "sisTestDecoder.h"
#include "sisTestRecords.h"

namespace {

constexpr uint32_t startAlfn = 606086869;  // the harness image's time

// The PIDS bytes of a data message: behind the header, the analog audio and channels P1
// to P4.
std::vector<uint8_t> pidsOf(const coreMsg& m) {
    const std::vector<uint8_t>& body = m.body;
    if (body.size() < EEX_DATA_CMD_HDR_SIZE) return {};
    size_t at = EEX_DATA_CMD_HDR_SIZE + wordAt(body, 16);
    for (int32_t c = SMX_P1; c < SMX_PIDS; ++c) at += wordAt(body, 20 + 4 * static_cast<size_t>(c));
    const size_t length = wordAt(body, 20 + 4 * SMX_PIDS);
    if (length != SMX_PIDS_BYTES || at + length > body.size()) return {};
    return std::vector<uint8_t>(body.begin() + static_cast<long>(at), body.begin() + static_cast<long>(at + length));
}

TEST(sisOnAir, twoFramesCarryTheConfiguredStation) {
    coreSession core;

    coreInitImage image;
    image.byte(coreInitImage::SIS_SLOGAN_BOTH, 0);  // the long-name message carries the long name
    image.u32(coreInitImage::MPS_PROG_TYPE, 7);       // the main programme's type in the service list
    image.text(coreInitImage::SIS_MSG, 196, "Caf\xE9 \xDCn\xEF");  // ISO-8859-1, as the exporter gives it
    const struct {
        int32_t n, first, second;
    } schedule[8] = {{2, 1, 0}, {1, 2, -1}, {1, 3, -1}, {2, 4, 8}, {1, 7, -1}, {2, 9, 0}, {1, 2, -1}, {1, 7, -1}};
    for (uint32_t block = 0; block < 16; ++block) {
        const auto& e = schedule[block % 8];
        setSisEntry(image, block, e.n, e.first, e.second);
    }
    ASSERT_EQ(core.init(image), 1);

    sisTestTexts texts;
    std::vector<uint32_t> kinds(10, 0);
    for (uint32_t k = 1; k <= 32; ++k) {
        SCOPED_TRACE(k);
        coreIoBuilder in;
        in.add(EEXPX_TO_EXPORTER, EEXPX_CORE_MSG_STROBE).add(EEXPX_TO_EXPORTER, EEXPX_CORE_MSG_STROBE);
        ASSERT_EQ(core.call(in), 1);
        const coreMsg* data = findDataCmd(core.messages());
        ASSERT_NE(data, nullptr);
        const std::vector<uint8_t> pids = pidsOf(*data);
        ASSERT_EQ(pids.size(), 10u);
        const sisTestPdu pdu = sisTestDecode(pids.data());
        EXPECT_TRUE(pdu.crcOk);
        EXPECT_EQ(pdu.type, 0u);
        EXPECT_TRUE(pdu.paddingZero);
        // The core's block k: block k mod 16 of the frame start + k / 16.
        const uint32_t block = k % 16;
        const uint32_t alfn = startAlfn + k / 16;
        EXPECT_EQ(pdu.alfnBits, (alfn >> (2 * block)) & 3u);
        std::vector<uint32_t> ids;
        for (const sisTestMsg& m : pdu.messages) {
            ids.push_back(m.msgId);
            ++kinds[m.msgId];
            texts.take(m);
            if (m.msgId == SIS_TEST_STATION_ID) {
                EXPECT_EQ(sisTestCountry(m), "US");
                EXPECT_EQ(sisTestFccId(m), 0x1234u);
            } else if (m.msgId == SIS_TEST_SHORT_NAME) {
                EXPECT_EQ(sisTestShortName(m), "WXYZ");
            } else if (m.msgId == SIS_TEST_ALFN) {
                EXPECT_EQ(m.field(0, 32), alfn);
            } else if (m.msgId == SIS_TEST_SERVICE && m.field(0, 2) == 0) {
                EXPECT_EQ(m.field(3, 6), 0u) << "the main programme";
                EXPECT_EQ(m.field(9, 8), 7u);
            }
        }
        const auto& e = schedule[block % 8];
        std::vector<uint32_t> expected;
        const uint32_t msgIdOf[] = {0, 1, 2, 3, 4, 8, 8, 5, 6, 7};
        expected.push_back(msgIdOf[e.first]);
        if (e.n == 2) expected.push_back(msgIdOf[e.second]);
        EXPECT_EQ(ids, expected);
    }
    EXPECT_EQ(texts.longName, "Zovaravu Radio");
    EXPECT_EQ(texts.stationMsg, "Caf\u00E9 \u00DCn\u00EF") << "the characters typed";
    EXPECT_EQ(texts.stationMsgCodes, (std::vector<uint32_t>{'C', 'a', 'f', 0xE9, ' ', 0xDC, 'n', 0xEF}));
    EXPECT_TRUE(texts.stationMsgChecksumOk);
    EXPECT_EQ(kinds[SIS_TEST_LOCATION], 4u);
    EXPECT_EQ(kinds[SIS_TEST_SERVICE], 4u);
    EXPECT_EQ(kinds[SIS_TEST_PARAMETER], 4u);
}

// One block of the running core (two strobes): the PIDS PDU of its data message.
std::vector<uint8_t> nextBlockPids(coreSession& core) {
    coreIoBuilder in;
    in.add(EEXPX_TO_EXPORTER, EEXPX_CORE_MSG_STROBE).add(EEXPX_TO_EXPORTER, EEXPX_CORE_MSG_STROBE);
    EXPECT_EQ(core.call(in), 1);
    const coreMsg* data = findDataCmd(core.messages());
    return data ? pidsOf(*data) : std::vector<uint8_t>{};
}

// A host may hand the core a text encoding it cannot send (an INIT image, or an importer's
// station information): the station message and the slogan then go out as zero bits, and
// each is said once over the blocks, whatever the trace flag. The station information that
// follows with encode 0 puts the texts on air, read back by the core's own reader as sent,
// the station message under a new sequence number: not the zero bits' 0.
TEST(sisOnAir, anEncodeTheAirCannotTakeIsSaidOnceAndTheTextThatFollowsIsNew) {
    coreNoticeCapture notices;
    coreSession core;
    coreInitImage image;
    image.u32(coreInitImage::SIS_MSG_ENCODE, 1).u32(coreInitImage::SIS_SLOGAN_ENCODE, 1);
    for (uint32_t block = 0; block < 16; ++block) setSisEntry(image, block, 1, block % 2 ? 7 : 6);
    ASSERT_EQ(core.init(image), 1);
    for (int k = 0; k < 16; ++k) {
        const std::vector<uint8_t> pids = nextBlockPids(core);
        ASSERT_EQ(pids.size(), 10u);
        const sisTestPdu pdu = sisTestDecode(pids.data());
        ASSERT_EQ(pdu.messages.size(), 1u);
        EXPECT_EQ(pdu.messages[0].payload, 0u) << "zero bits in place of the text";
    }
    const char* const refusals[] = {
        "the station message goes on air empty: text encode type (1) is not supported, only 0 (8 bits) and 4 (16 bits)",
        "the slogan goes on air empty: text encode type (1) is not supported, only 0 (8 bits) and 4 (16 bits)"};
    for (const char* refusal : refusals) EXPECT_EQ(notices.count(refusal), 1u) << refusal;
    EXPECT_EQ(notices.texts().size(), 2u);

    stationInfo_t info{};
    memcpy(info.countryCode, "US", 2);
    info.fccId = 0x1234;
    memcpy(info.stnNameShort.name, "WXYZ", 4);
    memcpy(info.unvStnNameShort.name, "WXYZ-FM", 7);
    info.slogan.enableBothSloganFormats = 1;
    memcpy(info.slogan.name, "Ol\xE9 valley", 10);
    memcpy(info.stationMsg.msg, "Caf\xE9 \xDCn\xEF", 8);
    memcpy(info.stnNameLong, "Zovaravu Radio", 14);
    coreIoBuilder command;
    command.add(EEXPX_TO_IMPORTER_ADMIN, EEXPX_SIS_MSG_SET_STATION_INFO, bytesOf(info));
    ASSERT_EQ(core.call(command), 1);

    siscpd_parseReset();
    std::string message, slogan;
    uint32_t messageSeq = 99;
    for (int k = 0; k < 32 && (message.empty() || slogan.empty()); ++k) {
        const std::vector<uint8_t> pids = nextBlockPids(core);
        ASSERT_EQ(pids.size(), 10u);
        const sisTestPdu pdu = sisTestDecode(pids.data());
        ASSERT_EQ(pdu.messages.size(), 1u);
        if (pdu.messages[0].msgId == SIS_TEST_STATION_MSG && messageSeq == 99) {
            messageSeq = sisTestStationMsgFrame(pdu.messages[0]).seq;
        }
        siscpdRecord_t read;
        ASSERT_EQ(siscpd_parse(pids.data(), &read), 1);
        if (read.stationMsg.msg[0] != 0) message = read.stationMsg.msg;
        if (read.slogan.name[0] != 0) slogan = read.slogan.name;
    }
    EXPECT_EQ(message, "Caf\xE9 \xDCn\xEF");
    EXPECT_EQ(slogan, "Ol\xE9 valley");
    EXPECT_NE(messageSeq, 0u) << "a receiver holds 0 from the zero bits";
    EXPECT_EQ(siscpd_parseStats().errors, 0u);
    EXPECT_EQ(notices.texts().size(), 2u) << "nothing more to say";
}

}  // namespace
