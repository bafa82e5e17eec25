// Which requests the core answers, as the PSD port relies on it: the routing's list
// against what the command handlers of a running core do with each command id, one
// request at a time as a sender's RCC request reaches it.
#include <gtest/gtest.h>

#include <vector>

#include "radioCore/eexpc.h"
#include "coreHarness.h"

namespace {

// Whether the core's output holds an answer of the id to the RCC sender.
bool answered(const std::vector<coreMsg>& out, uint32_t msgId) {
    for (const coreMsg& m : out) {
        if (m.outputTo == EEXPX_TO_RCC && m.msgId == msgId) return true;
    }
    return false;
}

TEST(coreAnswers, theListNamesTheCommandsTheHandlersAnswer) {
    coreSession core;
    ASSERT_EQ(core.init(), 1);
    // The command ids of every group, known and unknown, and one far past the known ones;
    // each request with an empty body, which the setting commands refuse in their answer.
    std::vector<uint32_t> ids;
    for (uint32_t group = 0; group <= 5; ++group) {
        for (uint32_t low = 0; low <= 0x12; ++low) ids.push_back(group << 24 | MSG_TYPE_CMD << 16 | low);
        ids.push_back(group << 24 | MSG_TYPE_CMD << 16 | 0xfff0);
    }
    int answeredIds = 0;
    for (const uint32_t id : ids) {
        coreIoBuilder in;
        in.add(EEXPX_TO_RCC, id);
        ASSERT_EQ(core.call(in), 1) << std::hex << id;
        EXPECT_EQ(eexpc_answersRequest(id), answered(core.messages(), id)) << std::hex << id;
        if (answered(core.messages(), id)) ++answeredIds;
    }
    EXPECT_EQ(answeredIds, 24) << "2 core, 5 SMX, 13 SIS and 4 MPS commands";
    EXPECT_FALSE(eexpc_answersRequest(EEXPX_MPS_MSG_ID3_PSD_ID)) << "data gets no answer";
}

}  // namespace
