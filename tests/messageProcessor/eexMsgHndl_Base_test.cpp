// The message handler base: the message check with its texts, the exchange print that
// still stores answers when silent, the statistics row, and the name tables.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "fakeClock.h"
#include "messageProcessor/coreErrorHandler.h"
#include "messageProcessor/msgHandlerNames.h"
#include "testMsgHandlers.h"

namespace {

// The audio and status specs differ in how strictly an answer's length is held: audio's 16 bytes
// are a minimum, so 16 + 8192 passes the check below and 15 does not, while status takes exactly
// 276 and refuses 280.
testHandlerSpec audioSpec() { return {0x04010005, "EEXPX_MPS_MSG_AUDIO_DIG_PCM", 32, 16, 1, true, true}; }
testHandlerSpec statusSpec() { return {0x02020001, "EEXPX_SMX_MSG_STATUS", 4, 276, 3}; }

// A handler's sizes count a 32-byte header plus the data its spec gives, so the plain base, with
// no data of its own, reports 32 both ways.
TEST(eexMsgHndl_Base, defaultsAndSizes) {
    eexMsgHndl_Base plain(nullptr, nullptr);
    EXPECT_STREQ(plain.msgHandlerName(), "Un-named handler.");
    EXPECT_EQ(plain.requestSize(), 32);
    EXPECT_EQ(plain.responseSize(), 32);
    EXPECT_TRUE(plain.hasMsgData());
    testHandlerSpec spec = statusSpec();
    // Extra response bytes add to the full size only: 32 + 276 + 688 = 996 for the answer, while
    // the request stays 32 + 4 = 36.
    spec.extraResponse = 688;
    testMsgHandler status(nullptr, nullptr, spec);
    EXPECT_EQ(status.requestSize(), 36);
    EXPECT_EQ(status.responseSize(), 32 + 276 + 688);
}

TEST(eexMsgHndl_Base, checkMsgResultsAndTexts) {
    testMsgHandler audio(nullptr, nullptr, audioSpec());
    testMsgHandler status(nullptr, nullptr, statusSpec());
    // One call of checkMsg and what it must give. Kind 1 is a request and 2 a response, and other
    // values are refused. The result is 0 for accepted, 1 for a wrong id, 2 for a wrong length, 3
    // for an unknown kind.
    struct checkCase {
        testMsgHandler* handler;
        uint32_t id;
        // Bytes of data without the header: a status request passes with 4 here although its
        // requestSize() is 36.
        uint32_t length;
        int kind;
        int verbosity;
        int result;
        const char* text;
    };
    // Verbosity picks the wording and does not change the result: 2 gives the short "ERR:" form,
    // while 1, 3 and 4 give the long "ERROR:" form with the handler's name. The texts mix bases:
    // the message's id is in hex, the handler's own in decimal, so 0x02020001 appears as 2020001
    // or as 33685505.
    const checkCase cases[] = {
        {&status, 0x02020001, 4, 1, 3, 0, ""},
        {&status, 0x02020001, 276, 2, 3, 0, ""},
        {&status, 0x02020002, 4, 1, 0, 1, ""},
        {&status, 0x02020002, 4, 1, 2, 1, "ERR: MsgID in data=2020002 HndlrID=33685505\n"},
        {&status, 0x02020002, 4, 1, 3,
         1, "ERROR: Message id in data is 2020002 this handler id 33685505 (EEXPX_SMX_MSG_STATUS)\n"},
        {&status, 0x02020001, 280, 2, 0, 2, ""},
        {&status, 0x02020001, 280, 2, 2, 2, "ERR: MsgID=2020001 resp len should be=276 actual=280\n"},
        {&status, 0x02020001, 3, 1, 1, 2,
         "ERROR: Message id 2020001 (EEXPX_SMX_MSG_STATUS) expected request length: 4 actual:3\n"},
        {&audio, 0x04010005, 16 + 8192, 2, 2, 0, ""},
        {&audio, 0x04010005, 15, 2, 2, 2, "ERR: MsgID=4010005 resp len should be=16 actual=15\n"},
        {&status, 0x02020001, 4, 0, 0, 3, ""},
        {&status, 0x02020001, 4, 7, 2, 3, "ERR: MsgID=2020001 Req/Resp type not specified\n"},
        {&status, 0x02020001, 4, 7, 4, 3,
         "ERROR: Message id 2020001 (EEXPX_SMX_MSG_STATUS) Request / Response type not specified\n"},
    };
    for (const checkCase& c : cases) {
        std::ostringstream out;
        EXPECT_EQ(c.handler->checkMsg(c.id, c.length, out, c.kind, c.verbosity), c.result)
            << std::hex << c.id << std::dec << " length " << c.length << " kind " << c.kind;
        EXPECT_EQ(out.str(), c.text);
        // A hex flag left set by the id's printing would turn this 255 into "ff".
        out << 255;
        EXPECT_EQ(out.str(), std::string(c.text) + "255") << "the stream is back to decimal";
    }
}

TEST(eexMsgHndl_Base, silentExchangeStillStoresTheAnswer) {
    msg_EEXPX_CORE_MSG_ERROR error(nullptr, nullptr);
    std::vector<uint8_t> body(260, 0);
    body[0] = 7;
    // Copies the 18 characters without a NUL; the zeroed body supplies it. The error number fills
    // the first 4 bytes and the text the remaining 256.
    memcpy(body.data() + 4, "SIS process failed", 18);
    std::ostringstream out;
    int result = -1;
    const uint8_t* next = error.printMsgExchange(out, &result, body.data(), 0x01010003, 260, MSG_KIND_RESPONSE, 0);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(out.str(), "");
    // The returned pointer stands just past the 260 bytes consumed, where a following message
    // would begin.
    EXPECT_EQ(next, body.data() + 260);
    EXPECT_EQ(error.lastErrorNumber(), 7);
    EXPECT_STREQ(error.lastErrorText(), "SIS process failed");

    // A text without its NUL is kept to 255 characters; a refused check stores nothing.
    std::vector<uint8_t> unterminated(260, 'x');
    // Error number 0, with all 256 text bytes left as 'x', so that no NUL ends the text inside the
    // body.
    memset(unterminated.data(), 0, 4);
    error.printMsgExchange(out, &result, unterminated.data(), 0x01010003, 260, MSG_KIND_RESPONSE, 2);
    EXPECT_EQ(strlen(error.lastErrorText()), 255u);
    EXPECT_EQ(out.str(), "    Err#:0 (NO_INIT_MSG) : " + std::string(255, 'x') + "\n");
    // 200 bytes instead of 260 fail the length check with result 2. This body carries number 7, so
    // the 0 still held from the exchange before shows that nothing was stored.
    error.printMsgExchange(out, &result, body.data(), 0x01010003, 200, MSG_KIND_RESPONSE, 0);
    EXPECT_EQ(result, 2);
    EXPECT_EQ(error.lastErrorNumber(), 0);
}

TEST(eexMsgHndl_Base, exchangeBannersAboveVerbosityTwo) {
    testMsgHandler status(nullptr, nullptr, statusSpec());
    const std::vector<uint8_t> body(276, 1);
    std::ostringstream out;
    int result = -1;
    // The line between the banners comes from the handler's own response printing; the base writes
    // the banners around it.
    status.printMsgExchange(out, &result, body.data(), 0x02020001, 276, MSG_KIND_RESPONSE, 3);
    EXPECT_EQ(out.str(),
              "---- data for EEXPX_SMX_MSG_STATUS response --------\n absorbed 276\n"
              "---- end data for EEXPX_SMX_MSG_STATUS response ----\n");
    std::ostringstream request;
    status.printMsgExchange(request, &result, body.data(), 0x02020001, 4, MSG_KIND_REQUEST, 2);
    EXPECT_EQ(request.str(), "") << "requests are printed only above verbosity 2";
    // The status handler has no request dump of its own, so the base's fallback line appears, with
    // the id in decimal.
    status.printMsgExchange(request, &result, body.data(), 0x02020001, 4, MSG_KIND_REQUEST, 3);
    EXPECT_EQ(request.str(),
              "---- data for EEXPX_SMX_MSG_STATUS request --------\n"
              "Request data dump not implemented for message type 33685505\n"
              "---- end data for EEXPX_SMX_MSG_STATUS request ----\n");
    // One answer and two requests have passed through, yet a single entry is kept.
    EXPECT_EQ(status.kept.size(), 1u);
}

TEST(eexMsgHndl_Base, statisticsRow) {
    // The row prints local time, so the zone is fixed before any time is formatted; otherwise the
    // expected hours would depend on the machine.
    setenv("TZ", "UTC", 1);
    tzset();
    // Monotonic 3 days, 4:05:06 after the epoch: day 4 of the month in UTC.
    fakeClock clock((3 * 86400 + 4 * 3600 + 5 * 60 + 6) * int64_t{1000000});
    testMsgHandler status(nullptr, nullptr, statusSpec());
    // Shown in hex in the row's first column, as 80.
    status.setQuickRefId(0x80);
    std::ostringstream out;
    eexMsgHndl_Base::printHandlerStatsHeader(out);
    status.printHandlerStats(out);
    // An error before any message raises ErrorQty to 1, but the row still leaves out the times,
    // number and text; they appear once the two message calls below have been made.
    status.recordMsgError(11, nullptr);
    status.printHandlerStats(out);
    EXPECT_EQ(status.stats().LastErrMsg, "-no error text available-");
    status.countMsgEventTimed();
    // Moves the clock from 04:05:06 to 04:06:07, so the third row can tell the times apart: the
    // last message has the new time, the error keeps the time it was recorded.
    clock.advanceUs(61 * 1000000);
    status.countMsgEvent();
    status.printHandlerStats(out);
    status.recordMsgError(202, "");
    status.printHandlerStats(out);
    EXPECT_EQ(out.str(),
              " ## SendQuant RecvQuant ErrorQty  LastMsgTime  LastErrTime LastErrNum LastErrMsg\n"
              " 80        0         0        0  \n"
              " 80        0         0        1  \n"
              " 80        1         1        1   04 04:06:07 04 04:05:06        11  -no error text available-\n"
              " 80        1         1        2   04 04:06:07 04 04:06:07       202  No error text available\n");
}

// Names are looked up by value, and a value outside the table gets a fixed text rather than a read
// past its end. The carrier table runs from 1 to 5, so both 0 and 6 are tried.
TEST(msgHandlerNames, tablesAndTheirLastTexts) {
    EXPECT_STREQ(carrierConfigName(1), "FM_HYBRID_MP1_TO_MP11");
    EXPECT_STREQ(carrierConfigName(5), "AM_ALL_DIGITAL");
    EXPECT_STREQ(carrierConfigName(0), "Invalid carrier config value");
    EXPECT_STREQ(carrierConfigName(6), "Invalid carrier config value");
    // The leading space and the parentheses belong to the name here and in sisErrorName, so a
    // caller can append it straight after a number; the other tables return bare names.
    EXPECT_STREQ(enableStateName(2), " (ENABLED)");
    EXPECT_STREQ(enableStateName(-1), " (INVALID)");
    EXPECT_STREQ(sisErrorName(2), " (Unv Std Callsign Sched)");
    EXPECT_STREQ(sisErrorName(3), " (Invalid error code)");
    EXPECT_STREQ(coreErrorName(14), "CORE_TIMING");
    EXPECT_STREQ(coreErrorName(15), "Undefined error code");
    EXPECT_STREQ(linkPartnerName(3), "Exporter/Exporter_Host");
    EXPECT_STREQ(linkPartnerName(5), "Unknown");
}

}  // namespace
