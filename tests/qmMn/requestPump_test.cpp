// The exciter queue of the main loop: each descriptor taken off is given back to the
// memory manager, so that the pools do not drain while the unit runs.
#include "qmMn/requestPump.h"

#include <gtest/gtest.h>

#include "hardware/coreTransaction.h"
#include "messageProcessor/eexProc.h"
#include "services/memDescriptor.h"
#include "services/memManagerBase.h"

namespace {

TEST(requestPump, descriptorsTakenOffTheExciterQueueAreReleased) {
    memManagerBase memory;
    eexProc processor;
    coreTransaction transaction;
    descriptorQueue requests, console, exciter;
    requestPump pump(processor, transaction, memory, {requests, console, exciter}, nullptr, nullptr, nullptr);

    memDescriptor* first = memory.buffGetBySize(512);
    memDescriptor* second = memory.buffGetBySize(512);
    ASSERT_TRUE(first && second);
    exciter.push_back(first);
    exciter.push_back(second);

    pump.dropExciterDescriptor();
    ASSERT_EQ(exciter.size(), 1u);
    EXPECT_EQ(exciter.front(), second) << "one a pass, from the front";
    EXPECT_EQ(first->memDescGetGrant(), 0u) << "released";
    pump.dropExciterDescriptor();
    pump.dropExciterDescriptor();  // an empty queue is left alone
    EXPECT_TRUE(exciter.empty());
    EXPECT_EQ(second->memDescGetGrant(), 0u);

    // A soak of the same traffic reuses the two descriptors instead of making new ones.
    for (int pass = 0; pass < 10000; ++pass) {
        exciter.push_back(memory.buffGetBySize(512));
        pump.dropExciterDescriptor();
    }
    memDescriptor* again = memory.buffGetBySize(512);
    EXPECT_TRUE(again == first || again == second);
}

}  // namespace
