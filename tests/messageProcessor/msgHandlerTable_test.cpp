// Every handler the processor registers by default against a transcription of the message
// types' tables (id, sizes, flags, long name, quick row), and the fixed words of the
// requests that carry one.
#include <gtest/gtest.h>

#include <vector>

#include "processorRig.h"

namespace {

// A row joins these with |: S | R stands for a type with both directions, and 0 for one with
// neither, which createRequest() answers with REQ_NOT_SENDABLE.
constexpr uint32_t S = MSG_FLAG_SEND, R = MSG_FLAG_RECV;
// Each trait is a bit of its own, so one int can hold several: needsData | longer is 3, and
// masking that with longer gives 2. A further trait has to take the next free bit, 16.
constexpr int needsData = 1, longer = 2, closes = 4, placeholder = 8;
constexpr const char* unnamed = "Un-named handler.";

// The rows fill these fields by position, so a field added or moved here means editing every row;
// neighbouring ints that change places would still compile.
struct expectedHandler {
    uint32_t id;
    uint32_t number;  // 0: no quick row
    const char* quickName;
    const char* longName;
    // Sizes count body bytes only. The request header adds 32 more, so a row with 4 here belongs
    // to a request of 36 bytes.
    int request;
    int response;
    int extra;
    uint32_t flags;
    // An OR of the trait bits above. With 0 the handler must report that it has its data, must not
    // accept a longer body and must not close the core.
    int traits;
};

// Transcribed from the message types' tables.
const expectedHandler expected[] = {
    {0x01010001, 0x10, "cstr", "EEXPX_CORE_MSG_STROBE", 4, 0, 0, S, needsData},
    {0x01010002, 0x11, "ci", "EEXPX_CORE_MSG_INIT", 852, 0, 0, S, 0},
    {0x01010003, 0x12, "cer", "EEXPX_CORE_MSG_ERROR_ID", 0, 260, 0, R, 0},
    {0x01010004, 0x13, "ceu", "EEXPX_CORE_MSG_ESTATE_UPDATE", 48, 0, 0, S | R, 0},
    {0x01010005, 0x14, "cc", "EEXPX_CORE_MSG_CLOSE", 4, 0, 0, S, closes},
    {0x01020001, 0x20, "csm", "EEXPX_CORE_MSG_SERVICE_MODE_ID", 0, 0, 0, 0, 0},
    {0x01020002, 0x21, "csi", "EEXPX_CORE_MSG_STATUS_ID", 0, 0, 0, S | R, 0},
    {0x01020003, 0x22, "cll", "EEXPX_CORE_MSG_SET_LOG_LVL_ID", 12, 4, 0, S | R, 0},
    {0x01020004, 0x23, "cssi", "EEXPX_CORE_MSG_EMB_EXP_STATUS", 4, 0, 0, S | R, 0},
    {0x01020005, 0x24, "cstei", "EEXPX_CORE_MSG_EMB_EXP_STATE_ID", 4, 856, 0, S, 0},
    {0x01020006, 0x25, "cgl", "EEXPX_CORE_MSG_ALFN_GPS_LOCKED_ID", 28, 4, 0, S | R, 0},
    {0x7F0100FF, 0x999, "dmy", "EEXPX_DUMMY_RESP_ID", 4, 0, 0, R, 0},
    {0x04010001, 0x30, "mip", "EEXPX_MPS_MSG_ID3_PSD_ID", 4, 0, 0, S, 0},
    {0x04010002, 0x31, "mxp", "EEXPX_MPS_MSG_XML_PSD_ID", 4, 0, 0, S, needsData | longer},
    {0x04010003, 0x32, "mdef", "EEXPX_MPS_MSG_DEF_PSD_ID", 4, 0, 0, S, needsData | longer},
    {0x04010004, 0x33, "map", "EEXPX_MPS_MSG_AUDIO_ANLG_PCM_ID", 32, 32, 0, S, needsData | longer},
    {0x04010005, 0x34, "mdp", "EEXPX_MPS_MSG_AUDIO_DIG_PCM_ID", 32, 32, 0, S, needsData | longer},
    {0x04010006, 0x35, "mbp", "EEXPX_MPS_MSG_AUDIO_BOTH_PCM_ID", 32, 32, 0, S, needsData | longer},
    {0x04010007, 0x36, "mah", "EEXPX_MPS_MSG_AUDIO_ANLG_RUQ_ID", 32, 32, 0, S, needsData | longer},
    {0x04010008, 0x37, "mdh", "EEXPX_MPS_MSG_AUDIO_DIG_RUQ_ID", 32, 32, 0, S, needsData | longer},
    {0x04010009, 0x38, "mbh", "EEXPX_MPS_MSG_AUDIO_BOTH_RUQ_ID", 32, 32, 0, S, needsData | longer},
    {0x0401000A, 0x39, "mahc", "EEXPX_MPS_MSG_AUDIO_ANLG_RUQC_ID", 32, 32, 0, S, needsData | longer},
    {0x0401000B, 0x3A, "mdhc", "EEXPX_MPS_MSG_AUDIO_DIG_RUQC_ID", 32, 32, 0, S, needsData | longer},
    {0x0401000C, 0x3B, "mbhc", "EEXPX_MPS_MSG_AUDIO_BOTH_RUQC_ID", 32, 32, 0, S, needsData | longer},
    {0x0401000D, 0x3C, "meu", "EEXPX_MPS_MSG_ESTATE_UPDATE", 0, 28, 0, R, 0},
    {0x04020001, 0x40, "msi", "EEXPX_MPS_MSG_SET_INFO", 4, 4, 688, S | R, 0},
    {0x04020002, 0x41, "mgi", "EEXPX_MPS_MSG_GET_INFO", 4, 8, 0, S | R, 0},
    {0x04020003, 0x42, "ms", "EEXPX_MPS_MSG_STATUS", 4, 1300, 0, S | R, 0},
    {0x04020004, 0x43, "mrh", "EEXPX_MPS_MSG_REINIT_RUQ", 4, 4, 0, S | R, 0},
    {0x04020005, 0, "", "msg_EEXPX_MPS_MSG_CHANMODE", 8, 4, 20, S | R, 0},
    {0x03010001, 0x50, "seu", "EEXPX_SIS_MSG_ESTATE_UPDATE", 668, 4, 688, S, 0},
    {0x03020001, 0x60, "sgsi", "EEXPX_SIS_MSG_GET_STATION_INFO", 4, 420, 0, S | R, 0},
    {0x03020002, 0x61, "sssi", "EEXPX_SIS_MSG_SET_STATION_INFO", 416, 8, 688, S | R, 0},
    {0x03020003, 0x62, "sgpl", "EEXPX_SIS_MSG_GET_PL_SCHEDULE", 4, 200, 0, S | R, 0},
    {0x03020004, 0x63, "sspl", "EEXPX_SIS_MSG_SET_PL_SCHEDULE", 196, 8, 688, S | R, 0},
    {0x03020005, 0x64, "sga", "EEXPX_SIS_MSG_GET_STATION_ALL_SERVICE_INFO", 4, 436, 0, S | R, 0},
    {0x03020006, 0x65, "ssa", "EEXPX_SIS_MSG_SET_STATION_ALL_SERVICE_INFO", 432, 4, 0, S | R, 0},
    {0x03020007, 0x66, "sst", unnamed, 0, 0, 0, 0, placeholder},
    {0x03020008, 0x67, "ssi", "EEXPX_SIS_MSG_STATUS", 4, 40, 0, S | R, 0},
    {0x02010001, 0x70, "xcdi", unnamed, 0, 0, 0, 0, placeholder},
    {0x02010002, 0x71, "xcdr", "EEXPX_SMX_MSG_CHAN_DATA_RSP_ID", 0, 0, 0, S, 0},
    {0x02010003, 0x72, "xeu", unnamed, 0, 0, 0, 0, placeholder},
    {0x02020001, 0x80, "xxi", "EEXPX_SMX_MSG_STATUS", 4, 276, 0, S | R, 0},
    {0x02020002, 0x81, "xsbi", unnamed, 0, 0, 0, 0, placeholder},
    {0x02020003, 0x82, "xgbi", unnamed, 0, 0, 0, 0, placeholder},
    {0x02020004, 0x83, "xsbr", unnamed, 0, 0, 0, 0, placeholder},
    {0x02020005, 0x84, "xgbr", unnamed, 0, 0, 0, 0, placeholder},
};

// The loop runs from the table to the processor, so a newly registered handler is compared only
// once it has a row in the table.
TEST(msgHandlers, everyTypeAsTheTablesGiveIt) {
    processorRig rig(nullptr, true);
    EXPECT_EQ(rig.initErrors, 0) << "every quick reference finds its handler";
    // Guards against a row that gets lost or doubled while the table is edited; adding a handler
    // means raising this count as well.
    ASSERT_EQ(sizeof expected / sizeof expected[0], 47u);
    for (const expectedHandler& e : expected) {
        SCOPED_TRACE(e.longName);
        // The lookup uses the id from the row, which also works for placeholders although they
        // report another id themselves.
        eexMsgHndl_Base* h = rig.proc.handlerByType(e.id);
        ASSERT_NE(h, nullptr) << std::hex << e.id;
        // A placeholder is registered under its id but reports 0: the lookup of 0x02020004
        // succeeds, and msgId() of the handler found is 0.
        EXPECT_EQ(h->msgId(), (e.traits & placeholder) ? 0u : e.id);
        EXPECT_STREQ(h->msgHandlerName(), e.longName);
        EXPECT_EQ(h->requestBodySize(), e.request);
        EXPECT_EQ(h->responseBodySize(), e.response);
        EXPECT_EQ(h->extraResponseSize(), e.extra);
        EXPECT_EQ(h->sendRecvFlags(), e.flags);
        // The trait is the negation of hasMsgData() on a fresh rig, where nothing has been handed
        // to a handler yet. The two types that take a pool packet, 0x04010001 and 0x02010002, have
        // no needsData bit, so they must answer true even without a packet.
        EXPECT_EQ(!h->hasMsgData(), (e.traits & needsData) != 0);
        EXPECT_EQ(h->acceptsLongerBody(), (e.traits & longer) != 0);
        EXPECT_EQ(h->closesCore(), (e.traits & closes) != 0);
        // 0x04020005 is the one row without a quick reference, so its number must be 0 and its
        // quick name empty.
        EXPECT_EQ(h->quickRefId(), e.number);
        EXPECT_EQ(h->quickName(), e.quickName);
    }
}

// Calls createMsgSpecific() directly, without createRequest(), so just the body is written and no
// header comes before it.
TEST(msgHandlers, fixedRequestWords) {
    processorRig rig(nullptr, true);
    const struct {
        uint32_t id;
        std::vector<uint32_t> words;
    } cases[] = {
        {0x01010001, {123456}}, {0x01010005, {123456}}, {0x01020004, {123456}}, {0x01020005, {909}},
        {0x01020003, {8, 2, 0}}, {0x04020002, {123}},   {0x04020003, {123}},    {0x04020004, {123}},
        {0x03020001, {123}},    {0x03020003, {123}},    {0x03020005, {123}},    {0x03020008, {123}},
        {0x02020001, {123}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.id);
        // The filler 0xEE makes stray writes visible. The longest case has three words, so the
        // byte behind the body, at index 12, is still well inside the 64.
        std::vector<uint8_t> body(64, 0xEE);
        eexMsgHndl_Base* h = rig.proc.handlerByType(c.id);
        const uint8_t* end = h->createMsgSpecific(body.data());
        // The returned pointer marks the end of what was written: three words give 12, the request
        // size that the table holds for 0x01020003. A wrong length stops the test here, because
        // the checks below take their indexes from the expected words.
        ASSERT_EQ(end - body.data(), static_cast<long>(4 * c.words.size()));
        // Body words are in host byte order, unlike the length in the request header, which is
        // big-endian.
        for (size_t i = 0; i < c.words.size(); ++i) EXPECT_EQ(loadHost32(body.data() + 4 * i), c.words[i]);
        EXPECT_EQ(body[4 * c.words.size()], 0xEE) << "nothing written behind the body";
    }
    // The status request of the core module carries no body at all.
    uint8_t untouched[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    // Getting the same pointer back means a body of 0 bytes, which agrees with the request size 0
    // in the table.
    EXPECT_EQ(rig.proc.handlerByType(0x01020002)->createMsgSpecific(untouched), untouched);
    EXPECT_EQ(untouched[0], 0xEE);
}

// Placeholders and types without a direction are found by name or number but never sent;
// an answer with a placeholder's id fails the id check and names the unnamed handler.
TEST(msgHandlers, placeholdersAreFoundButNotSent) {
    processorRig rig(nullptr, true);
    rig.giveHandle();
    // The list holds the seven placeholders and csm, which has a name and an id but no direction.
    // The last entry is a quick number given as text and read as hexadecimal: 0x83 is xsbr again,
    // while decimal 83 would be 0x53, which no row has.
    for (const char* name : {"xsbr", "xcdi", "xeu", "xsbi", "xgbi", "xgbr", "sst", "csm", "83"}) {
        SCOPED_TRACE(name);
        eexMsgHndl_Base* h = rig.proc.findHandlerByName(name);
        ASSERT_NE(h, nullptr);
        memDescriptor* request = nullptr;
        EXPECT_EQ(rig.proc.createRequest(h, &request, nullptr, 0, 0), REQ_NOT_SENDABLE);
    }
    eexMsgHndl_Base* sbr = rig.proc.findHandlerByName("xsbr");
    std::ostringstream out;
    int result = -1;
    // The id passed is the very one the handler is registered under. The check still fails,
    // because the handler reports 0 as its own id and 0 is not 0x02020004.
    sbr->printMsgExchange(out, &result, nullptr, 0x02020004, 0, MSG_KIND_RESPONSE, 3);
    EXPECT_EQ(result, MSG_CHECK_BAD_ID);
    EXPECT_NE(out.str().find("(Un-named handler.)"), std::string::npos) << out.str();
}

}  // namespace
