// Station information on air: over two frames of a running core (every module its own),
// with the multiplexer's block flow asking for the PIDS bytes of every block, the data
// messages for the exciter carry the configured station data, read back with the
// test-side decoder: the station message's ISO-8859-1 characters as their own codes, with
// the checksum a receiver computes of them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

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

}  // namespace
