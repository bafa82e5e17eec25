// The message processor: registration and quick references, requests and their exact
// bytes, the sequence counter, the dirty list, evaluation of crafted answers with core
// errors and exciter frames, audio preparation and the console's listings.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "radioCore/eexpxIo.h"
#include "fakeClock.h"
#include "messageProcessor/eexQuickRef.h"
#include "config/data_itm_Base.h"
#include "processorRig.h"

namespace {

// A body sits behind 32 bytes of headers: 12 for the IO header, 8 for the record and 12 for the CL
// header. A request of this type is therefore 36 bytes long and its answer 308, which many numbers
// below rest on.
constexpr uint32_t statusId = 0x02020001;  // request body 4 (A0..A3), response 276

// Copies count bytes starting at from without comparing them to the descriptor's size, so the
// caller must name a range that lies inside it.
std::vector<uint8_t> bytesOf(const memDescriptor* d, uint32_t from, uint32_t count) {
    const uint8_t* data = d->memDescData() + from;
    return std::vector<uint8_t>(data, data + count);
}

// The CL header starts at byte 20, behind the IO header (12) and the record (8). Its first two
// bytes are 0x10 and 0x00, so the big-endian sequence number is found at 22.
uint16_t sequenceOf(const memDescriptor* request) { return loadBe16(request->memDescData() + 22); }

// A handler can be looked up by short name, full name or hexadecimal number, and the three must
// agree. Of the table's 46 rows 32 have no handler, which leaves 14; the channel mode, registered
// by id without a row, is the fifteenth.
TEST(eexProc, registrationAndNames) {
    processorRig rig;
    // 15 handlers registered; the other 32 rows of the table have none (11002 each).
    EXPECT_EQ(rig.initErrors, 32);
    EXPECT_TRUE(rig.reported().count(11002));
    eexProc& p = rig.proc;
    EXPECT_EQ(p.findHandlerByName("cstr"), p.handlerByType(0x01010001));
    EXPECT_EQ(p.findHandlerByName("EEXPX_CORE_MSG_STROBE"), p.handlerByType(0x01010001)) << "the full name ml lists";
    EXPECT_EQ(p.findHandlerByName("10"), p.handlerByType(0x01010001));
    // The digits are read as hexadecimal, so this finds the row numbered 0x999, the dummy answer,
    // and not decimal 999.
    EXPECT_EQ(p.findHandlerByName("999"), p.handlerByType(0x7F0100FF));
    EXPECT_EQ(p.findHandlerByName("4020005"), nullptr) << "the channel mode has no number";
    // A number is hexadecimal digits alone, as the console's hex reader takes them: a sign
    // or digits beyond 32 bits would name 0x10 once wrapped.
    EXPECT_EQ(p.findHandlerByName("0x10"), p.handlerByType(0x01010001));
    // Wrapped to 32 bits, the last two would both become 0x10: 2^32 less 0xFFFFFFF0 is 0x10, and
    // 0x1000000010 keeps 0x10 in its low 32 bits. Without the strict check they would find the
    // strobe handler.
    for (const char* other : {"+10", "-FFFFFFF0", "1000000010"}) EXPECT_EQ(p.findHandlerByName(other), nullptr) << other;
    EXPECT_NE(p.handlerByType(0x04020005), nullptr) << "but it is registered by id";
    // A handler without a table row answers 0 here, so 0 must not be used as the number of a row.
    EXPECT_EQ(p.handlerByType(0x04020005)->quickRefId(), 0u);
    EXPECT_EQ(p.findHandlerByName("sspl")->quickRefId(), 0x63u);
    // Result 1 means that the lookup found no handler. No descriptor is produced in that case,
    // which is why a null pointer can be passed for it.
    EXPECT_EQ(p.createRequestByName("nothing", nullptr, nullptr, 0, 0), 1);
    EXPECT_EQ(p.createRequestByType(0x05010001, nullptr, nullptr, 0, 0), 1);
    EXPECT_FALSE(p.isDirty()) << "no handler is dirty after initEexProc, though every item was read";
}

// The table's numbers group the types: the first hex digit follows the module and kind
// bytes of the id (core, MPS, SIS, SMX; data before commands), the dummy answer aside.
TEST(eexQuickRef, numbersGroupTheTypes) {
    // A set drops duplicates, so comparing its size with the row count at the end shows whether an
    // id, a number or a name occurs twice.
    std::set<uint32_t> ids;
    std::set<uint32_t> numbers;
    std::set<std::string> names;
    size_t rows = 0;
    // Index 0 is filler, as modules and kinds count from 1. Example: 0x03020004 has module 3 and
    // kind 2, which gives group 6; its low 16 bits less 1 give 3, so its number is 0x63, the
    // schedule message.
    const uint32_t groupOf[5][3] = {{0, 0, 0}, {0, 1, 2}, {0, 7, 8}, {0, 5, 6}, {0, 3, 4}};  // [module][kind]
    // A row whose msgId is 0 ends the table; the walk has no other limit.
    for (const eexQuickRefRow* row = eexQuickRefTable; row->msgId != 0; ++row) {
        ++rows;
        ids.insert(row->msgId);
        numbers.insert(row->number);
        names.insert(row->name);
        EXPECT_LE(strlen(row->name), 5u) << row->name;
        if (row->msgId == 0x7F0100FF) {
            EXPECT_EQ(row->number, 0x999u);
            continue;
        }
        const uint32_t module = row->msgId >> 24;
        const uint32_t kind = (row->msgId >> 16) & 0xFF;
        // This has to be an ASSERT, since module and kind index groupOf right below and a value
        // out of range would read outside the array.
        ASSERT_TRUE(module >= 1 && module <= 4 && kind >= 1 && kind <= 2) << std::hex << row->msgId;
        EXPECT_EQ(row->number >> 4, groupOf[module][kind]) << std::hex << row->msgId;
        // The second digit has room for 16 types in a group; a type numbered above 16 could not
        // satisfy this.
        EXPECT_EQ(row->number & 0xF, (row->msgId & 0xFFFF) - 1) << std::hex << row->msgId;
    }
    EXPECT_EQ(rows, 46u);
    EXPECT_EQ(ids.size(), 46u);
    EXPECT_EQ(numbers.size(), 46u);
    EXPECT_EQ(names.size(), 46u);
    EXPECT_EQ(ids.count(0x04020005), 0u) << "the channel mode has no row";
}

// A plain arrow marks a type that is only sent, a double one a type that is also received. Twelve
// rows are sent; eight of them are received too, which with 0x12 and 0x999 makes ten. All rows
// together are 14, because the channel mode has no number to be listed under.
TEST(eexProc, handlerTableOfSentTypes) {
    processorRig rig;
    std::ostringstream out;
    EXPECT_EQ(rig.proc.printHandlerTable(out, 's'), 12);
    EXPECT_EQ(out.str(),
              "  10 : cstr   -> EEXPX_CORE_MSG_STROBE\n"
              "  11 : ci     -> EEXPX_CORE_MSG_INIT\n"
              "  13 : ceu   <-> EEXPX_CORE_MSG_ESTATE_UPDATE\n"
              "  14 : cc     -> EEXPX_CORE_MSG_CLOSE\n"
              "  34 : mdp    -> EEXPX_MPS_MSG_AUDIO_DIG_PCM\n"
              "  40 : msi   <-> EEXPX_MPS_MSG_SET_INFO\n"
              "  50 : seu   <-> EEXPX_SIS_MSG_ESTATE_UPDATE\n"
              "  61 : sssi  <-> EEXPX_SIS_MSG_SET_STATION_INFO\n"
              "  63 : sspl  <-> EEXPX_SIS_MSG_SET_PL_SCHEDULE\n"
              "  65 : ssa   <-> EEXPX_SIS_MSG_SET_STATION_ALL_SERVICE_INFO\n"
              "  67 : ssi   <-> EEXPX_SIS_MSG_STATUS\n"
              "  80 : xxi   <-> EEXPX_SMX_MSG_STATUS\n");
    std::ostringstream received;
    EXPECT_EQ(rig.proc.printHandlerTable(received, 'r'), 10);
    // The send-all walk: ascending numbers, only the types that have their data.
    std::vector<uint32_t> ready;
    // The first argument restarts the walk and false continues it, so the position is kept inside
    // the processor between calls. A second walk started in between would disturb this one. The
    // last argument skips types that wait for caller data, here 0x10 and 0x34.
    for (eexMsgHndl_Base* h = rig.proc.nextHandler(true, MSG_FLAG_SEND, true); h;
         h = rig.proc.nextHandler(false, MSG_FLAG_SEND, true)) {
        ready.push_back(h->quickRefId());
    }
    EXPECT_EQ(ready, (std::vector<uint32_t>{0x11, 0x13, 0x14, 0x40, 0x50, 0x61, 0x63, 0x65, 0x67, 0x80}));
    // Once the walk has reached its end it stays there: asking again gives null rather than
    // starting over.
    EXPECT_EQ(rig.proc.nextHandler(false, MSG_FLAG_SEND, true), nullptr);
    EXPECT_EQ(rig.proc.nextHandler(true, MSG_FLAG_RECV, false)->quickRefId(), 0x12u);
    std::ostringstream all;
    EXPECT_EQ(rig.proc.printHandlerTable(all, 'a'), 14);
}

// Follows a request from the header bytes to the counters. The lengths nest: the IO total counts
// record, CL header and body but not the IO header itself (8 + 12 + 4 = 24), the record's length
// counts CL header and body (16), and the CL length counts the body alone (4).
TEST(eexProc, requestBytes) {
    processorRig rig;
    rig.giveHandle();
    memDescriptor* request = nullptr;
    ASSERT_EQ(rig.proc.createRequestByType(statusId, &request, nullptr, 0, 0), 0);
    // Host order is little-endian on this machine; the CL header is big-endian.
    const std::vector<uint8_t> golden = {
        0x01, 0x00, 0x00, 0x00, 0x18, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,  // IO: 1 message, 24 bytes, handle 1
        0x03, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00,                          // to the exporter, 16 bytes
        0x10, 0x00, 0x00, 0x01, 0x02, 0x02, 0x00, 0x01, 0x00, 0x00, 0x00, 0x04,  // CL: sequence 1, id, 4 bytes
        0xA0, 0xA1, 0xA2, 0xA3,
    };
    EXPECT_EQ(bytesOf(request, 0, 36), golden);
    EXPECT_EQ(request->role, 1);
    // Request and response are created together and point at one another; the roles 1 and 2 tell
    // them apart. That link is what lets memDescReleasePair give both back through the request's
    // pointer.
    ASSERT_NE(request->partner, nullptr);
    EXPECT_EQ(request->partner->role, 2);
    EXPECT_EQ(request->partner->partner, request);
    // The response must hold the 32 header bytes and the body the handler expects. The comparison
    // is not for equality because the pool may hand out a larger descriptor.
    EXPECT_GE(request->partner->memDescSize(), 32u + 276u);
    // The response starts out as an IO header without messages that already carries the current
    // handle, so a buffer that was never filled reads as an empty answer.
    EXPECT_EQ(bytesOf(request->partner, 0, 12), (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}));
    EXPECT_EQ(rig.proc.numRespMsgs(request), 0u);
    EXPECT_EQ(rig.proc.numRespMsgs(request->partner), 0u);
    EXPECT_TRUE(rig.reported().count(11008)) << "only a request tells its answer's count";
    EXPECT_EQ(rig.plainHandler(statusId)->stats().SendQuant, 1u);
    rig.mem.memDescReleasePair(&request);

    ASSERT_EQ(rig.proc.createRequestByName("xxi", &request, nullptr, 0, 0), 0);
    // The counter belongs to the processor and not to a handler: a different type carries on with
    // 2 after the status request took 1.
    EXPECT_EQ(sequenceOf(request), 2);
    rig.mem.memDescReleasePair(&request);

    // Caller data replaces the handler's body and sets the length.
    const uint8_t data[6] = {1, 2, 3, 4, 5, 6};
    ASSERT_EQ(rig.proc.createRequestByType(0x01010001, &request, data, sizeof data, 0), 0);
    // With 6 bytes of caller data the nested lengths become 8 + 12 + 6 = 26, 12 + 6 = 18 and 6.
    EXPECT_EQ(loadHost32(request->memDescData() + 4), 26u);
    EXPECT_EQ(loadHost32(request->memDescData() + 16), 18u);
    EXPECT_EQ(loadBe32(request->memDescData() + 28), 6u);
    EXPECT_EQ(bytesOf(request, 32, 6), std::vector<uint8_t>(data, data + 6));
    rig.mem.memDescReleasePair(&request);

    // The empty request: an IO header alone, with the current handle.
    ASSERT_EQ(rig.proc.createEmptyRequest(&request, 50000), 0);
    EXPECT_EQ(bytesOf(request, 0, 12), (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}));
    EXPECT_GE(request->partner->memDescSize(), 50000u);
    rig.mem.memDescReleasePair(&request);
}

// INIT is built before there is a handle and carries sequence 1 each time, and the first request
// after the handle arrives has 1 as well. Building CLOSE takes the next number and drops the
// handle at once, without waiting for an answer, so the following request is refused with 8.
TEST(eexProc, sequenceCounterAroundInitAndClose) {
    processorRig rig;
    memDescriptor* first = nullptr;
    memDescriptor* second = nullptr;
    ASSERT_EQ(rig.proc.createRequestByType(0x01010002, &first, nullptr, 0, 0), 0);
    ASSERT_EQ(rig.proc.createRequestByType(0x01010002, &second, nullptr, 0, 0), 0);
    EXPECT_EQ(sequenceOf(first), 1);
    EXPECT_EQ(sequenceOf(second), 1);
    EXPECT_EQ(loadHost32(first->memDescData() + 8), 0u) << "INIT carries no handle";
    rig.mem.memDescReleasePair(&first);
    rig.mem.memDescReleasePair(&second);
    rig.giveHandle();
    memDescriptor* request = nullptr;
    ASSERT_EQ(rig.proc.createRequestByType(statusId, &request, nullptr, 0, 0), 0);
    EXPECT_EQ(sequenceOf(request), 1);
    rig.mem.memDescReleasePair(&request);
    ASSERT_EQ(rig.proc.createRequestByType(0x01010005, &request, nullptr, 0, 0), 0);
    EXPECT_EQ(sequenceOf(request), 2);
    EXPECT_EQ(loadHost32(request->memDescData() + 8), 1u) << "CLOSE carries the handle it closes";
    rig.mem.memDescReleasePair(&request);
    EXPECT_EQ(rig.proc.coreHandle(), 0u);
    EXPECT_EQ(rig.proc.createRequestByType(statusId, &request, nullptr, 0, 0), 8);
}

// Result codes other than 0 must leave the caller's pointer null and both descriptors in the pool.
// With just two descriptors there, one that is not given back shows up at once.
TEST(eexProc, createRequestResultsAndWhatIsGivenBack) {
    processorRig rig;
    limitedMemory& mem = rig.mem;
    // One descriptor each of 64 and 1000 bytes, and no more.
    mem.createMemDesc(1, 64);
    mem.createMemDesc(1, 1000);
    // Without this the pool could create further descriptors, and results 3 and 5 would not occur.
    mem.growing = false;
    testMsgHandler* status = rig.plainHandler(statusId);
    memDescriptor* request = nullptr;
    // The refusal comes before the send counter is touched, as the next line checks.
    EXPECT_EQ(rig.proc.createRequest(status, &request, nullptr, 0, 0), 8) << "no core handle yet";
    EXPECT_EQ(status->stats().SendQuant, 0u);
    rig.giveHandle();

    struct resultCase {
        const char* what;
        uint32_t id;
        uint32_t extraSize;
        uint32_t extraResponse;
        bool zeroRequest;
        bool zeroResponse;
        int result;
    };
    // As long as the largest extraSize in the table. With its 32 header bytes that request needs
    // 2032, more than the 1000 the larger descriptor has.
    const uint8_t data[2000] = {};
    const resultCase cases[] = {
        {"built", statusId, 0, 0, false, false, 0},
        {"request size 0", statusId, 0, 0, true, false, 2},
        {"no request descriptor that large", 0x03010001, 2000, 0, false, false, 3},
        {"response size 0", statusId, 0, 0, false, true, 4},
        {"no response descriptor that large", statusId, 0, 5000, false, false, 5},
        {"only received", 0x7F0100FF, 0, 0, false, false, 6},
        {"needs caller data", 0x01010001, 0, 0, false, false, 7},
    };
    // In the cases with results 4 and 5 the request side can already be satisfied when the
    // response fails, so these are the ones where a request descriptor could be left behind.
    for (const resultCase& c : cases) {
        // The cast holds only for ids that the rig registers with a testMsgHandler; an id added to
        // the table must be one of these.
        auto* handler = static_cast<testMsgHandler*>(rig.proc.handlerByType(c.id));
        handler->zeroRequestSize = c.zeroRequest;
        handler->zeroResponseSize = c.zeroResponse;
        request = nullptr;
        EXPECT_EQ(rig.proc.createRequest(handler, &request, c.extraSize ? data : nullptr, c.extraSize,
                                         c.extraResponse),
                  c.result)
            << c.what;
        // The status handler serves several cases, so its switches go back to false before the
        // next one runs.
        handler->zeroRequestSize = false;
        handler->zeroResponseSize = false;
        if (c.result == 0) {
            ASSERT_NE(request, nullptr);
            // Request and response are both out, 36 bytes in one descriptor and 308 in the other,
            // until the pair is released.
            EXPECT_FALSE(mem.hasFree(64));
            EXPECT_FALSE(mem.hasFree(1000));
            mem.memDescReleasePair(&request);
        } else {
            EXPECT_EQ(request, nullptr) << c.what;
        }
        EXPECT_TRUE(mem.hasFree(64)) << c.what << ": the request descriptor is back";
        EXPECT_TRUE(mem.hasFree(1000)) << c.what;
    }
}

// The list keeps the order in which handlers first became dirty. A repeated call adds no second
// entry and does not move the first; at trace level 1 it prints a line instead. An id without a
// handler is reported as 11005 and leaves the list alone.
TEST(eexProc, dirtyList) {
    processorRig rig;
    eexProc& p = rig.proc;
    testing::internal::CaptureStdout();
    rig.level = 1;
    p.makeDirty(0x03020002);
    p.makeDirty(0x03020006);
    p.makeDirty(0x03020002);
    rig.level = 0;
    const std::string traced = testing::internal::GetCapturedStdout();
    EXPECT_NE(traced.find("Message #3020002 (EEXPX_SIS_MSG_SET_STATION_INFO) is already dirty\n"), std::string::npos);
    p.makeDirty(0x05000000);
    EXPECT_TRUE(rig.reported().count(11005));
    EXPECT_TRUE(p.isDirty());
    std::ostringstream out;
    p.printDirtyList(out);
    EXPECT_EQ(out.str(),
              "Dirty List status ( 2 elements / dirty flag is set )\n"
              "1: EEXPX_SIS_MSG_SET_STATION_INFO\n"
              "2: EEXPX_SIS_MSG_SET_STATION_ALL_SERVICE_INFO\n");
    // Taking a handler removes it from the list and clears its own flag. The processor's flag
    // stays up while entries remain and falls with the last one, after which the call gives null.
    EXPECT_EQ(p.nextDirtyHandler()->msgId(), 0x03020002u);
    EXPECT_TRUE(p.isDirty());
    eexMsgHndl_Base* last = p.nextDirtyHandler();
    EXPECT_EQ(last->msgId(), 0x03020006u);
    EXPECT_FALSE(last->dirty());
    EXPECT_FALSE(p.isDirty());
    EXPECT_EQ(p.nextDirtyHandler(), nullptr);
}

// ---- evaluation ----------------------------------------------------------------------------

class evaluation : public testing::Test {
protected:
    void SetUp() override { rig.giveHandle(); }
    // Builds a request with its response and sets status 1, the value with which evaluation
    // records no transfer error. A test that wants a failed transfer overwrites it.
    memDescriptor* request(uint32_t id = statusId) {
        memDescriptor* r = nullptr;
        EXPECT_EQ(rig.proc.createRequestByType(id, &r, nullptr, 0, 0), 0);
        r->status = 1;
        return r;
    }
    // The first number selects how the request is printed, the second how the response is; 0
    // prints nothing, 1 the long header form and 2 the short one. Result 3 leaves the pair to the
    // caller, result 2 leaves just the request, because the response has been queued or given
    // back.
    int evaluate(memDescriptor* r, int a = 0, int b = 0) { return rig.proc.evaluateResponse(out, a, b, r, &exciter); }

    processorRig rig;
    std::ostringstream out;
    // Holds pointers to framed descriptors. Whoever takes them from the queue must release them,
    // as the tests do.
    exciterDescriptorQueue exciter;
};

TEST_F(evaluation, answerWithoutMessagesOnlyTakesTheHandle) {
    memDescriptor* r = request();
    coreIoBuilder reply(5);
    // Puts the built bytes into the response that belongs to r, as if the core had answered.
    rig.answer(r, reply);
    EXPECT_EQ(evaluate(r), 3);
    // The handle is taken from the IO header, even from an answer without messages: 5 replaces the
    // 1 the rig had given.
    EXPECT_EQ(rig.proc.coreHandle(), 5u);
    EXPECT_TRUE(exciter.empty());
    EXPECT_EQ(rig.plainHandler(statusId)->stats().RecvQuant, 0u);
    rig.mem.memDescReleasePair(&r);
}

// A failed transfer does not stop evaluation: the body still reaches the handler and counts as
// received, while status 3 is recorded as the error number on that same handler.
TEST_F(evaluation, answerIsAbsorbedAndFailedStatusRecorded) {
    memDescriptor* r = request();
    r->status = 3;  // time-out
    coreIoBuilder reply(1);
    reply.add(EEXPX_TO_EXPORTER, statusId, std::vector<uint8_t>(276, 0x5A));
    rig.answer(r, reply);
    EXPECT_EQ(evaluate(r), 3);
    testMsgHandler* status = rig.plainHandler(statusId);
    ASSERT_EQ(status->kept.size(), 1u);
    EXPECT_EQ(status->kept[0], std::vector<uint8_t>(276, 0x5A));
    EXPECT_EQ(status->stats().RecvQuant, 1u);
    EXPECT_EQ(status->stats().ErrorQty, 1u);
    EXPECT_EQ(status->stats().LastErrNum, 3u);
    EXPECT_EQ(status->stats().LastErrMsg, "-no error text available-");
    rig.mem.memDescReleasePair(&r);
}

TEST_F(evaluation, coreErrorIsRecordedOnTheRequestsHandler) {
    memDescriptor* r = request();
    // The error body is a host-order number followed by 256 bytes of text. Starting from zeros
    // gives the 18 copied characters their terminator.
    std::vector<uint8_t> error(260, 0);
    storeHost32(error.data(), 7);
    memcpy(error.data() + 4, "sis process failed", 18);
    coreIoBuilder reply(1);
    reply.add(EEXPX_TO_EXPORTER, 0x01010003, error);
    rig.answer(r, reply);
    EXPECT_EQ(evaluate(r, 2, 2), 3);
    // The error is charged to the type that was asked for, here the status request, while the core
    // error type merely counts one more received message.
    const msgHandlerStats& stats = rig.plainHandler(statusId)->stats();
    EXPECT_EQ(stats.ErrorQty, 1u);
    EXPECT_EQ(stats.LastErrNum, 7u);
    EXPECT_EQ(stats.LastErrMsg, "sis process failed");
    EXPECT_EQ(rig.proc.handlerByType(0x01010003)->stats().RecvQuant, 1u);
    // The reserved byte is printed as a character, so a zero byte appears in the text. It is added
    // as a one-character string because a string literal would end at it. The total 280 is 8 + 12
    // + 260.
    EXPECT_EQ(out.str(),
              "Request:MsgQ:1 TLen:24 Hndl:1\n"
              "    O/P to: 3 Len:16   MsgID:02020001\n SeqNum:1\n Rsrved:" + std::string(1, '\0') + "\nBodyLen:4\n"
              "Response:MsgQ:1 TLen:280 Hndl:1\n"
              "    O/P to: 3 Len:272   MsgID:01010003\n SeqNum:0\n Rsrved:" + std::string(1, '\0') + "\nBodyLen:260\n"
              "    Err#:7 (SIS_PROCESS) : sis process failed\n");
    rig.mem.memDescReleasePair(&r);
}

TEST_F(evaluation, longFormHeaders) {
    memDescriptor* r = request();
    coreIoBuilder reply(1);
    reply.add(EEXPX_TO_EXCITER, 12, {1, 2, 3, 4}).add(EEXPX_TO_EXPORTER, statusId, std::vector<uint8_t>(276), 7, 'R');
    rig.answer(r, reply);
    EXPECT_EQ(evaluate(r, 0, 1), 3);
    // Total length 320 is both records with their contents: 8 + 16 for the exciter message and 8 +
    // 288 for the status answer. The exciter message has no id or sequence lines, just its
    // destination.
    EXPECT_EQ(out.str(),
              "-------- RESPONSE MESSAGE START---------------\n"
              "MsgQuantity: 2\nTotal Length: 320\n      Handle: 1\n"
              "   Output to: 2\n      Length: 16 (hex:10)\n Destination: Exciter/Ostrel\n"
              "   Output to: 3\n      Length: 288 (hex:120)\n  Message ID: 02020001(hex)\nSequence Num: 7\n"
              "    Reserved: R\n Body Length: 276\n");
    // The exciter message came first and was copied, so the queue owns a descriptor besides the
    // pair and both releases are needed.
    rig.mem.memDescReleasePair(&r);
    rig.mem.memDescRelease(&exciter.front());
}

// A type without a handler ends the walk through the answer: the valid status message behind it is
// not absorbed either. The result is still 3, so the caller releases the pair as usual.
TEST_F(evaluation, answerWithoutHandlerStops) {
    memDescriptor* r = request();
    coreIoBuilder reply(1);
    reply.add(EEXPX_TO_EXPORTER, 0x05010001, {1, 2, 3, 4}).add(EEXPX_TO_EXPORTER, statusId, std::vector<uint8_t>(276));
    rig.answer(r, reply);
    EXPECT_EQ(evaluate(r, 0, 3), 3);
    EXPECT_NE(out.str().find("------- ABORTING -----  No handler available for message type 5010001\n"),
              std::string::npos);
    EXPECT_TRUE(rig.plainHandler(statusId)->kept.empty());
    rig.mem.memDescReleasePair(&r);
}

// The last message is framed where it lies. Its CL header starts 8 bytes into the record and the
// template needs 14 bytes before it, so the frame begins 6 bytes ahead of the record, at 302. That
// overwrites the tail of the status body, which therefore has to be absorbed first.
TEST_F(evaluation, lastExciterMessageIsFramedInPlace) {
    memDescriptor* r = request();
    coreIoBuilder reply(1);
    reply.add(EEXPX_TO_EXPORTER, statusId, std::vector<uint8_t>(276)).add(EEXPX_TO_EXCITER, 12, {1, 2, 3, 4, 5, 6, 7, 8});
    rig.answer(r, reply);
    memDescriptor* response = r->partner;
    EXPECT_EQ(evaluate(r), 2);
    ASSERT_EQ(exciter.size(), 1u);
    EXPECT_EQ(exciter.front(), response);
    const uint32_t message = 12 + 8 + 288;  // behind the IO header and the first record
    EXPECT_EQ(response->offset, message - 6);
    // CL header 12, body 8, and 16 more for the 14 bytes of template and the 2 of the CRC. The CRC
    // bytes are still 0 at this point.
    EXPECT_EQ(response->usedLength, 12 + 8 + 16);
    const std::vector<uint8_t> frame = {
        0x41, 0x46, 0x00, 0x00, 0x00, 0x11, 0x23, 0xCE, 0x90, 0x69, 0x10, 0x00, 0x05, 0x03,  // header template
        0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x00, 0x00, 0x00, 0x08,              // CL header
        1, 2, 3, 4, 5, 6, 7, 8, 0, 0,                                                        // body, CRC place
    };
    EXPECT_EQ(bytesOf(response, response->offset, 36), frame);
    EXPECT_EQ(rig.proc.exciterCounts().at(0), 1);
    // The response now travels in the exciter queue, so the two are released one by one; releasing
    // the pair and the queue entry would give the response back twice.
    rig.mem.memDescRelease(&r);
    rig.mem.memDescRelease(&exciter.front());
}

// A message that is not the last is copied, since the response still has to be read behind it. The
// frame then starts at offset 0 and the result is 3, which leaves the response with the request.
TEST_F(evaluation, earlierExciterMessageGetsADescriptorOfItsOwn) {
    memDescriptor* r = request();
    coreIoBuilder reply(1);
    reply.add(EEXPX_TO_EXCITER, 6, {9, 8, 7}).add(EEXPX_TO_EXPORTER, statusId, std::vector<uint8_t>(276));
    rig.answer(r, reply);
    EXPECT_EQ(evaluate(r), 3);
    ASSERT_EQ(exciter.size(), 1u);
    memDescriptor* frame = exciter.front();
    EXPECT_NE(frame, r->partner);
    EXPECT_GE(frame->memDescSize(), 15u + 16u + 10u);
    EXPECT_EQ(frame->usedLength, 15 + 16);
    EXPECT_EQ(frame->offset, 0u);
    // Starts behind the 14 template bytes: CL header with id 6 and length 3, the body, and two
    // zero bytes for the CRC.
    EXPECT_EQ(bytesOf(frame, 14, 17),
              (std::vector<uint8_t>{0x10, 0, 0, 0, 0, 0, 0, 6, 0, 0, 0, 3, 9, 8, 7, 0, 0}));
    EXPECT_EQ(rig.plainHandler(statusId)->kept.size(), 1u);
    rig.mem.memDescReleasePair(&r);
    rig.mem.memDescRelease(&frame);
}

// A response descriptor that ends with the last exciter message has no room for the two
// bytes of the CRC behind it: the frame goes to a descriptor of its own, and the response
// goes back (the caller keeps only the request when the result is 2).
TEST_F(evaluation, exciterMessageAtTheDescriptorsEndIsCopied) {
    rig.mem.createMemDesc(1, 40);  // exactly the answer below: IO header, one record of 28 bytes
    memDescriptor* r = nullptr;
    ASSERT_EQ(rig.proc.createRequestByType(0x04020005, &r, nullptr, 0, 4), 0);  // response 32 + 4 + 4
    r->status = 1;
    // The case depends on the exact size. Framed in place, the 36 bytes would begin at 12 - 6 = 6
    // and end at 42, two bytes past the descriptor. In a larger one the frame would fit and no
    // copy would be made.
    ASSERT_EQ(r->partner->memDescSize(), 40u);
    coreIoBuilder reply(1);
    reply.add(EEXPX_TO_EXCITER, 12, {1, 2, 3, 4, 5, 6, 7, 8});
    rig.answer(r, reply);
    EXPECT_EQ(evaluate(r), 2);
    ASSERT_EQ(exciter.size(), 1u);
    memDescriptor* frame = exciter.front();
    EXPECT_EQ(frame->usedLength, 36);
    EXPECT_EQ(bytesOf(frame, 26, 10), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 0, 0}));
    EXPECT_EQ(r->partner, nullptr) << "the response went back: nothing travels in it";
    rig.mem.memDescRelease(&r);
    rig.mem.memDescRelease(&frame);
}

TEST_F(evaluation, malformedAnswersAreNotReadBeyondTheDescriptor) {
    memDescriptor* r = request();
    coreIoBuilder reply(1);
    reply.add(EEXPX_TO_EXPORTER, statusId, std::vector<uint8_t>(276));
    reply.setNumMsg(9);  // more messages claimed than there are
    rig.answer(r, reply);
    // Byte 16 is the length field of the first record. It is changed after the answer is in place,
    // so the descriptor holds a length that its size contradicts; the message is then not handed
    // to the handler.
    storeHost32(r->partner->memDescData() + 12 + 4, 0x7FFFFFF0);  // and a length beyond the buffer
    EXPECT_EQ(evaluate(r, 3, 3), 3);
    EXPECT_TRUE(rig.plainHandler(statusId)->kept.empty());
    rig.mem.memDescReleasePair(&r);
}

TEST(eexProcStats, messageStatsTable) {
    // The table prints local time, so the zone is fixed to UTC; tzset makes the change take
    // effect. Both stay in force for later tests in the same process.
    setenv("TZ", "UTC", 1);
    tzset();
    // Microseconds since the epoch: two days and one hour, which the table shows as day 03,
    // 01:00:00.
    fakeClock clock((2 * 86400 + 3600) * int64_t{1000000});
    processorRig rig;
    rig.giveHandle();
    memDescriptor* r = nullptr;
    ASSERT_EQ(rig.proc.createRequestByType(statusId, &r, nullptr, 0, 0), 0);
    r->status = 1;
    coreIoBuilder reply(1);
    reply.add(EEXPX_TO_EXPORTER, statusId, std::vector<uint8_t>(276)).add(EEXPX_TO_EXCITER, 12, {1, 2, 3, 4});
    rig.answer(r, reply);
    std::ostringstream quiet;
    exciterDescriptorQueue exciter;
    rig.proc.evaluateResponse(quiet, 0, 0, r, &exciter);
    rig.proc.countExported();
    std::ostringstream out;
    // Without a name the flag picks the rows, here the ten received types, and the exciter totals
    // follow. With a name, as further down, one row is printed without totals. An unknown name
    // gives 1 and prints nothing, not even the heading.
    EXPECT_EQ(rig.proc.printMessageStats(out, nullptr, MSG_FLAG_RECV), 0);
    EXPECT_EQ(out.str(),
              " ## SendQuant RecvQuant ErrorQty  LastMsgTime  LastErrTime LastErrNum LastErrMsg\n"
              " 12        0         0        0  \n"
              " 13        0         0        0  \n"
              " 40        0         0        0  \n"
              " 50        0         0        0  \n"
              " 61        0         0        0  \n"
              " 63        0         0        0  \n"
              " 65        0         0        0  \n"
              " 67        0         0        0  \n"
              " 80        1         1        0   03 01:00:00\n"
              "999        0         0        0  \n"
              "Ostrel message   0 rx count:      1\n"
              "Messages exported to Ostrel:      1\n");
    std::ostringstream one;
    EXPECT_EQ(rig.proc.printMessageStats(one, "xxi", 0), 0);
    EXPECT_EQ(one.str(),
              " ## SendQuant RecvQuant ErrorQty  LastMsgTime  LastErrTime LastErrNum LastErrMsg\n"
              " 80        1         1        0   03 01:00:00\n");
    std::ostringstream none;
    EXPECT_EQ(rig.proc.printMessageStats(none, "nothing", 0), 1);
    EXPECT_EQ(none.str(), "");
    rig.mem.memDescRelease(&r);
    rig.mem.memDescRelease(&exciter.front());
}

// ---- audio ---------------------------------------------------------------------------------

// The volume adjust takes what its item holds.
TEST(eexProcAudio, theVolumeRangeIsItsItems) {
    processorRig rig;
    // Ties the processor's constants to the limits of configuration item 3, so that changing one
    // of them alone is noticed.
    const data_itm_Base* item = rig.cfg.getItem(3);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->itmMinLimit(), static_cast<float>(eexProc::volumeAdjustLowest));
    EXPECT_EQ(item->itmMaxLimit(), static_cast<float>(eexProc::volumeAdjustHighest));
}

TEST(eexProcAudio, capturedAudioBecomesARequestInPlace) {
    processorRig rig;
    rig.giveHandle();
    testing::internal::CaptureStdout();
    // A value outside a setting's range leaves it as it was.
    rig.proc.setBlendControl(3);
    rig.proc.setBlendControl(-5);
    rig.proc.setBlendControl(1);
    rig.proc.setVolumeAdjust(-3);
    rig.proc.setVolumeAdjust(8);
    rig.proc.setVolumeAdjust(-9);
    // Every call prints the value in force afterwards, also when it refused the new one: 3 and -5
    // leave the blend at 2, and 8 and -9 leave the volume at -3.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "New blend = 2 (ENABLED)\nNew blend = 2 (ENABLED)\nNew blend = 1 (SELECT)\nNew volume adjust = -3\n"
              "New volume adjust = -3\nNew volume adjust = -3\n");

    // The first 64 bytes are kept free for the headers: 32 for IO header, record and CL header,
    // and 32 for the audio header. The samples stay where they were captured, and the message is
    // built around them without copying.
    memDescriptor* captured = rig.mem.buffGetBySize(64 + 8192);
    const int32_t samples[] = {8192};
    ASSERT_EQ(captured->memDescSetSegments(1, 64, samples), 0);
    captured->dataType = 512;
    rig.proc.prepDigInForProcessing(captured);
    // Data type 512 marks captured audio, and 514 shows that the request is complete.
    EXPECT_EQ(captured->dataType, 514);
    const uint8_t* d = captured->memDescData();
    EXPECT_EQ(loadHost32(d), 1u);
    EXPECT_EQ(loadHost32(d + 4), 32u + 8192u + 20u);
    EXPECT_EQ(loadHost32(d + 8), 1u);
    EXPECT_EQ(loadHost32(d + 12), 3u);
    EXPECT_EQ(loadHost32(d + 16), 32u + 8192u + 12u);
    EXPECT_EQ(loadBe32(d + 24), 0x04010005u);
    EXPECT_EQ(loadBe32(d + 28), 32u + 8192u);
    // The sample count comes from the segment length, at 4 bytes a sample: 8192 / 4 = 2048.
    EXPECT_EQ(loadHost32(d + 32), 2048u);
    EXPECT_EQ(static_cast<int32_t>(loadHost32(d + 36)), 1);
    EXPECT_EQ(static_cast<int32_t>(loadHost32(d + 40)), -3);
    EXPECT_EQ(loadHost32(d + 44), 0u);
    ASSERT_NE(captured->partner, nullptr);
    EXPECT_GE(captured->partner->memDescSize(), 1000u);
    // This path does not go through createRequest, yet the message has to be counted as sent all
    // the same.
    EXPECT_EQ(rig.proc.handlerByType(0x04010005)->stats().SendQuant, 1u);
    rig.mem.memDescReleasePair(&captured);

    // Another transfer state, or samples at another offset, are left alone.
    memDescriptor* other = rig.mem.buffGetBySize(64 + 8192);
    // With samples from byte 60 on, 64 bytes of headers would run over the first four bytes of
    // audio.
    ASSERT_EQ(other->memDescSetSegments(1, 60, samples), 0);
    other->dataType = 513;
    rig.proc.prepDigInForProcessing(other);
    EXPECT_EQ(other->dataType, 513);
    EXPECT_TRUE(rig.reported().count(11006));
    other->dataType = 100;
    rig.proc.prepDigInForProcessing(other);
    EXPECT_EQ(other->partner, nullptr);
    rig.mem.memDescRelease(&other);
}

}  // namespace
