// The card object's request transaction: submission, the status and its copy into the
// descriptors, descriptors handed out again meanwhile, and the time in process.
#include <gtest/gtest.h>

#include <string>

#include "fakeClock.h"
#include "hardware/exporterAbstractLib.h"
#include "hardware/noCardPciKit.h"
#include "services/memManagerBase.h"

namespace {

class coreTransactionTest : public testing::Test {
protected:
    // Each test gets a new transaction object, taken through its second start stage before the
    // first request.
    void SetUp() override { eexIO.initPciStage2(); }

    // A request of 64 bytes with a response of 128.
    memDescriptor* newRequest() {
        // The two sizes differ so that a test can tell the request's area from the response's. The
        // partners are linked both ways, because the transaction is handed the request alone and
        // finds the response through it.
        memDescriptor* request = mem.buffGetBySize(64);
        memDescriptor* response = mem.buffGetBySize(128);
        request->partner = response;
        response->partner = request;
        return request;
    }
    // Hands the descriptor out again, as a release and a new get from its group would.
    void reassign(memDescriptor* descriptor) {
        // The release takes the address of a pointer, so it gets a copy, and the caller's own
        // pointer stays usable.
        memDescriptor* released = descriptor;
        ASSERT_EQ(mem.memDescRelease(&released), 0);
        // The assertion is needed: the tests depend on getting the very same descriptor back, now
        // under a new grant, and not another one of the same size.
        ASSERT_EQ(mem.buffGetBySize(static_cast<int32_t>(descriptor->size)), descriptor);
    }

    fakeClock clock;
    memManagerBase mem;
    // Declared before the transaction object, which is constructed over it.
    noCardPciKit noCard;  // these tests need no card
    exporterAbstractLib eexIO{noCard};
};

// Idle counts as done, so that a caller waiting for the end of a request does not hang when there
// is none.
TEST_F(coreTransactionTest, startsIdleAndDone) {
    EXPECT_EQ(eexIO.eexMsgProcessStatus(), TX_IDLE);
    EXPECT_TRUE(eexIO.eexRequestDone());
    EXPECT_EQ(eexIO.eexElapsed(), 0);
}

// The line is drawn at TX_IN_PROCESS. Before it a later submission takes the place of the earlier
// one; from it on the request belongs to the processing side and a submission is refused with 1.
TEST_F(coreTransactionTest, submissionWhileInProcessIsRefusedAndAPendingOneIsReplaced) {
    memDescriptor* first = newRequest();
    memDescriptor* second = newRequest();
    ASSERT_EQ(eexIO.eexSubmitRequest(first), 0);
    EXPECT_EQ(first->status, TX_NEW_COMMAND);
    // Submission marks both descriptors, the response through the partner link, though it is given
    // the request only.
    EXPECT_EQ(first->partner->status, TX_NEW_COMMAND);
    EXPECT_EQ(eexIO.eexSubmitRequest(second), 0) << "a request still waiting is replaced";
    uint32_t size = 0;
    EXPECT_EQ(eexIO.requestArea(&size), second->memDescData());
    EXPECT_EQ(eexIO.responseArea(&size), second->partner->memDescData());
    // The last call to write the size was the one for the response, hence 128 and not 64.
    EXPECT_EQ(size, 128u);

    // Plays the part of the side that processes requests and takes up the waiting one.
    eexIO.setTxStatus(TX_IN_PROCESS);
    memDescriptor* third = newRequest();
    EXPECT_EQ(eexIO.eexSubmitRequest(third), 1);
    EXPECT_EQ(eexIO.requestArea(&size), second->memDescData()) << "nothing changes";
    // A refused request is left untouched, its status included, so it can be submitted again
    // later.
    EXPECT_EQ(third->status, 0);
    EXPECT_EQ(eexIO.eexMsgProcessStatus(), TX_IN_PROCESS);
}

TEST_F(coreTransactionTest, requestDoneByStatus) {
    // Two states are not done: waiting and in process. The others are, failure and timeout among
    // them, since done means that nothing more will happen and not that it went well.
    const std::pair<int, bool> cases[] = {{TX_PASS, true},          {TX_FAILURE, true}, {TX_TIMEOUT, true},
                                          {TX_IDLE, true},          {TX_EMPTY, true},   {TX_IN_PROCESS, false},
                                          {TX_NEW_COMMAND, false}};
    for (const auto& [status, done] : cases) {
        eexIO.setTxStatus(status);
        EXPECT_EQ(eexIO.eexRequestDone(), done) << status;
    }
}

TEST_F(coreTransactionTest, aNewStatusIsCopiedIntoTheDescriptorsOnce) {
    memDescriptor* request = newRequest();
    ASSERT_EQ(eexIO.eexSubmitRequest(request), 0);
    eexIO.setTxStatus(TX_PASS);
    EXPECT_EQ(eexIO.eexMsgProcessStatus(), TX_PASS);
    EXPECT_EQ(request->status, TX_PASS);
    EXPECT_EQ(request->partner->status, TX_PASS);
    // The status is wiped by hand so that a second copy would be visible. It must stay 0, because
    // copying happens on a change of status and not on each query.
    request->status = request->partner->status = 0;
    EXPECT_EQ(eexIO.eexMsgProcessStatus(), TX_PASS);
    EXPECT_EQ(request->status, 0) << "the same status is written once";
    EXPECT_EQ(request->partner->status, 0);
    EXPECT_EQ(eexIO.ioGetEex(), request);
}

// A descriptor is recognised by its grant, which changes when it is handed out again, and not by
// its address, which stays the same. The transaction compares it with the grant at submission and
// keeps its hands off memory that now belongs to someone else.
TEST_F(coreTransactionTest, descriptorsHandedOutAgainAreLeftAloneAndReported) {
    memDescriptor* request = newRequest();
    memDescriptor* response = request->partner;
    ASSERT_EQ(eexIO.eexSubmitRequest(request), 0);
    // Must be read before the reassignment, as the message checked below names both the old and
    // the new value.
    const uint32_t grantAtSubmission = request->memDescGetGrant();
    reassign(request);
    reassign(response);
    // Cleared after both were handed out again, so that a status written into them by mistake
    // would show.
    request->status = response->status = 0;
    uint32_t size = 0;
    // Both areas are withheld and their size is given as 0, so a caller cannot write into the new
    // owner's buffer.
    EXPECT_EQ(eexIO.requestArea(&size), nullptr);
    EXPECT_EQ(eexIO.responseArea(&size), nullptr);
    EXPECT_EQ(size, 0u);

    eexIO.setTxStatus(TX_PASS);
    testing::internal::CaptureStdout();
    // The status itself is still reported correctly; it is just not copied into the two
    // descriptors.
    EXPECT_EQ(eexIO.eexMsgProcessStatus(), TX_PASS);
    EXPECT_EQ(eexIO.ioGetEex(), nullptr);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(request->status, 0);
    EXPECT_EQ(response->status, 0);
    // The messages are split around the source line number they contain, so that moving code in
    // the library does not break this.
    const std::string expected[] = {
        "ERR #16003 in exporterAbstractLib::eexMsgProcessStatus() - line ",
        ": Request memDescriptor (id " + std::to_string(request->memDescGetId()) + ") has been re-assigned",
        "ERR #16004 in exporterAbstractLib::eexMsgProcessStatus() - line ",
        ": Response memDescriptor (id " + std::to_string(response->memDescGetId()) + ") has been re-assigned",
        "ERR #16006 in exporterAbstractLib::ioGetEex() - line ",
        ": Descriptor #" + std::to_string(request->memDescGetId()) + " for response buffer has been re-assigned.  Prev val:" +
            std::to_string(grantAtSubmission) + "  Current:" +
            std::to_string(request->memDescGetGrant()),
    };
    for (const std::string& text : expected) EXPECT_NE(printed.find(text), std::string::npos) << text << " in:\n" << printed;
}

// Taking back a request when none was submitted gives null and a message of its own, different
// from the one for a reassigned descriptor.
TEST_F(coreTransactionTest, noRequestToTakeBack) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(eexIO.ioGetEex(), nullptr);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("ERR #16005 in exporterAbstractLib::ioGetEex() - line "), std::string::npos) << printed;
    EXPECT_NE(printed.find(": No request memory descriptor available"), std::string::npos) << printed;
}

// Counted from the submission while the request waits and while it is in process, so that
// a request never taken up still runs out of time.
TEST_F(coreTransactionTest, elapsedTimeCountsWhileWaitingAndInProcess) {
    ASSERT_EQ(eexIO.eexSubmitRequest(newRequest()), 0);
    clock.advanceUs(1500000);
    EXPECT_EQ(eexIO.eexElapsed(), 1500000);
    eexIO.setTxStatus(TX_IN_PROCESS);
    // The time goes on from the submission: 1500000 + 600000 = 2100000 microseconds. Being taken
    // up does not restart it.
    clock.advanceUs(600000);
    EXPECT_EQ(eexIO.eexElapsed(), 2100000);
    eexIO.setTxStatus(TX_PASS);
    // A finished request has no running time, so a late query cannot be mistaken for a timeout.
    EXPECT_EQ(eexIO.eexElapsed(), 0);
}

}  // namespace
