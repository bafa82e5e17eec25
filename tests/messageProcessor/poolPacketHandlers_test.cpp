// The handlers that build their body from a packet of the data link manager's pool (ID3
// PSD, channel data response): the body's bytes, the lengths refused, and every packet back
// in the pool afterwards.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "hdpLib/hdpPacket.h"
#include "links/dataLinkManager.h"
#include "messageProcessor/mpsMsgHandlers.h"
#include "messageProcessor/smxMsgHandlers.h"
#include "processorRig.h"

namespace {

// Joins a processor to a real packet pool. The handlers reach the pool through globalDlm, so the
// constructor points it at this rig's manager, and one poolRig at a time can be in use.
struct poolRig {
    poolRig() {
        dlm.initDataLinkManager({}, nullptr, nullptr, nullptr, nullptr, false);
        globalDlm = &dlm;
        rig.giveHandle();
    }
    // Runs before the members are destroyed, so globalDlm never points to a manager that is gone.
    ~poolRig() { globalDlm = nullptr; }

    // The packets free in the pool now.
    int freePackets() {
        // Empties the pool before giving anything back; returning each packet inside the first
        // loop would keep the pool from running dry, and the loop would not end. The pool is as
        // full afterwards as before.
        std::vector<hdpPacket*> taken;
        while (hdpPacket* p = dlm.getFreeHdpPacket(true)) taken.push_back(p);
        for (hdpPacket* p : taken) dlm.returnHdpPacket(p, true);
        return static_cast<int>(taken.size());
    }
    // A pool packet whose CL length is clLength, payload bytes 0, 1, 2, ...
    hdpPacket* packet(uint32_t payload, uint32_t clLength) {
        hdpPacket* p = dlm.getFreeHdpPacket(true);
        p->resizeHdpBuffer(payload, 0);
        // Set apart from the payload size, so a test can claim a length that the buffer does not
        // have.
        p->setClLen(clLength);
        for (uint32_t i = 0; i < payload; ++i) p->getPayload()[i] = static_cast<uint8_t>(i);
        return p;
    }
    // Builds the request of id; its result, and the request's body.
    int build(uint32_t id, std::vector<uint8_t>* body) {
        memDescriptor* request = nullptr;
        const int result = rig.proc.createRequestByType(id, &request, nullptr, 0, 0);
        // A refused request leaves the pointer null and the caller's body untouched, which is why
        // refused cases expect an empty vector.
        if (request) {
            const uint8_t* data = request->memDescData();
            // Bytes 28 to 31 of the header hold the body length in big-endian order: a body of 24
            // gives a used length of 56.
            EXPECT_EQ(request->usedLength, static_cast<int32_t>(32 + loadBe32(data + 28)));
            body->assign(data + 32, data + 32 + loadBe32(data + 28));
            rig.mem.memDescReleasePair(&request);
        }
        return result;
    }

    // Counts over the whole life of the rig, so a test with several cases has to add up its
    // expected refusals.
    int refusalsReported() const {
        int n = 0;
        for (const auto& e : rig.sink.entries()) n += e.text.find("Err #17002") != std::string::npos;
        return n;
    }

    processorRig rig{nullptr, true};
    dataLinkManager dlm;
};

TEST(poolPacketHandlers, id3BodyFromItsPacket) {
    poolRig pool;
    const int before = pool.freePackets();
    auto* id3 = static_cast<msg_EEXPX_MPS_MSG_ID3_PSD*>(pool.rig.proc.handlerByType(0x04010001));
    // The handler holds the packet from here until the build gives it back.
    id3->setPsdPacket(pool.packet(30, 30));
    std::vector<uint8_t> body;
    pool.rig.level = 1;
    testing::internal::CaptureStdout();
    ASSERT_EQ(pool.build(0x04010001, &body), REQ_OK);
    pool.rig.level = 0;
    const std::string traced = testing::internal::GetCapturedStdout();
    EXPECT_NE(traced.find("msg_EEXPX_MPS_MSG_ID3_PSD::msgSizeBodyOnly(): 24\n"), std::string::npos) << traced;
    // The first 12 of the 30 bytes are left out, 18 remain, and these are padded to 20. With the
    // length word in front the body has 24 bytes, and that word says 20.
    ASSERT_EQ(body.size(), 24u);
    EXPECT_EQ(loadHost32(body.data()), 20u);
    for (uint32_t i = 0; i < 18; ++i) EXPECT_EQ(body[4 + i], 12 + i) << i;
    EXPECT_EQ(id3->psdPacket(), nullptr);
    EXPECT_EQ(pool.freePackets(), before) << "the packet is back in the pool";
}

// Lengths from the network that would copy a negative count, or more than the core takes,
// build nothing and give the packet back.
TEST(poolPacketHandlers, id3RefusesLengthsItCannotCopy) {
    // The limits follow from the 12 bytes left out: 11 would leave -1, 12 leaves an empty text
    // with just the length word, 1036 leaves 1024 and is the longest taken, and 1037 is one too
    // many.
    const struct {
        uint32_t payload, clLength;
        int result;
        uint32_t body;
    } cases[] = {
        {0, 0, REQ_SIZE_ZERO, 0},       {11, 11, REQ_SIZE_ZERO, 0},     {12, 12, REQ_OK, 4},
        {1036, 1036, REQ_OK, 1028},     {1037, 1037, REQ_SIZE_ZERO, 0}, {5000, 5000, REQ_SIZE_ZERO, 0},
    };
    poolRig pool;
    const int before = pool.freePackets();
    auto* id3 = static_cast<msg_EEXPX_MPS_MSG_ID3_PSD*>(pool.rig.proc.handlerByType(0x04010001));
    int refusals = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.payload << "/" << c.clLength);
        id3->setPsdPacket(pool.packet(c.payload, c.clLength));
        std::vector<uint8_t> body;
        testing::internal::CaptureStdout();
        EXPECT_EQ(pool.build(0x04010001, &body), c.result);
        // Also ends the capture, which has to happen before the next case starts one.
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(body.size(), c.body);
        EXPECT_EQ(id3->psdPacket(), nullptr);
        EXPECT_EQ(pool.freePackets(), before);
        if (c.result != REQ_OK) ++refusals;
        EXPECT_EQ(pool.refusalsReported(), refusals);
    }
}

TEST(poolPacketHandlers, withoutTheManagerThePacketIsKept) {
    poolRig pool;
    globalDlm = nullptr;
    auto* id3 = static_cast<msg_EEXPX_MPS_MSG_ID3_PSD*>(pool.rig.proc.handlerByType(0x04010001));
    hdpPacket* packet = pool.packet(30, 30);
    id3->setPsdPacket(packet);
    std::vector<uint8_t> body;
    testing::internal::CaptureStdout();
    // The build succeeds even so; what fails is giving the packet back, and that is reported on
    // standard output.
    EXPECT_EQ(pool.build(0x04010001, &body), REQ_OK);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("ERROR in msgHandlers::createMsgSpecific() - line "), std::string::npos) << printed;
    EXPECT_NE(printed.find("globalDlm is not set\n"), std::string::npos);
    EXPECT_EQ(id3->psdPacket(), packet);
    // The handler could not return the packet, so the test does it through the manager itself.
    pool.dlm.returnHdpPacket(packet, true);
}

TEST(poolPacketHandlers, channelDataResponseCarriesThePayload) {
    poolRig pool;
    const int before = pool.freePackets();
    auto* rsp = static_cast<msg_EEXPX_SMX_MSG_CHAN_DATA_RSP*>(pool.rig.proc.handlerByType(0x02010002));
    rsp->setPacket(pool.packet(200, 200));
    // 32 header bytes and the whole payload of 200; unlike the ID3 body, nothing is cut off and no
    // length word is added. Asked before the build, which takes the packet away from the handler.
    EXPECT_EQ(rsp->requestSize(), 232);
    std::vector<uint8_t> body;
    ASSERT_EQ(pool.build(0x02010002, &body), REQ_OK);
    ASSERT_EQ(body.size(), 200u);
    for (uint32_t i = 0; i < 200; ++i) EXPECT_EQ(body[i], static_cast<uint8_t>(i));
    EXPECT_EQ(rsp->packet(), nullptr);
    EXPECT_EQ(pool.freePackets(), before) << "the pool keeps its size";
    // A CL length beyond the packet's buffer copies only what the buffer holds.
    hdpPacket* shortPacket = pool.packet(0, 0);
    shortPacket->setClLen(60000);
    rsp->setPacket(shortPacket);
    // The size must follow the buffer's capacity and not the claimed 60000.
    EXPECT_LE(rsp->requestSize(), 32 + shortPacket->capacity());
    ASSERT_EQ(pool.build(0x02010002, &body), REQ_OK);
    EXPECT_EQ(pool.freePackets(), before);
}

}  // namespace
