// Audio transport PDU assembly in a process that never set up the Reed-Solomon state:
// every assembly is refused.
#include <gtest/gtest.h>

#include <vector>

#include "radioCore/xprtasm.h"
#include "coreHarness.h"

namespace {

TEST(xprtasmNoRs, everyAssemblyIsRefused) {
    coreLogCapture log;
    xprtasm_t x{};
    xprtasm_init(&x, 16, 33, 125, 18011, 128, 3);
    xprtasm_setInfo(0, 0, 0, 0, 24, 4, &x);
    std::vector<uint8_t> pdu(18011, 0xEE);
    for (int n = 0; n < 2; ++n) {
        xprtasm_newPdu(&x);
        int complete = 0;
        const uint8_t packet[4] = {1, 2, 3, 4};
        ASSERT_EQ(xprtasm_addPacket(packet, 4, &x, pdu.data(), &complete), 1);
        EXPECT_EQ(xprtasm_assemblePdu(&x, nullptr, 0, nullptr, 0, pdu.data()), 2);
    }
    EXPECT_EQ(log.count("ERROR: Reed-Solomon encode structure not initialized"), 2u);
    EXPECT_EQ(pdu[0], 0xEE) << "no parity written";
}

}  // namespace
