// The data link manager's core input messages: what each carries from a received packet,
// and that the manager's lock is free whenever a message goes to the core library.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <vector>

#include "osAbstraction/byteOrder.h"
#include "hdpLib/hdpPacket.h"
#include "coreLink/coreInputMessage.h"
#include "links/dataLinkManager.h"
#include "coreLink/eexCoreLib.h"

namespace {

// A packet from a link: TAL source, CL sequence and id, and a payload of counting bytes.
std::unique_ptr<hdpPacket> linkPacket(uint8_t source, uint16_t clSeq, uint32_t clMsg, uint32_t payloadBytes) {
    // The 64 bytes are only a start: the resize makes room for payloads of up to 32769 bytes used
    // below, and has to come before the payload is written.
    auto packet = std::make_unique<hdpPacket>(64);
    packet->resizeHdpBuffer(payloadBytes, 0);
    packet->setTalSrc(source);
    packet->setClSeq(clSeq);
    packet->setClMsg(clMsg);
    packet->setClLen(payloadBytes);
    for (uint32_t i = 0; i < payloadBytes; ++i) packet->getPayload()[i] = static_cast<uint8_t>(i);
    return packet;
}

// The two record fields and the CL header of a message side by side. The expected values are
// written as plain brace lists, so the order of the fields is the order of the numbers in every
// list below.
struct recordView {
    uint32_t route, length;
    uint8_t clVer, clRsr;
    uint16_t clSeq;
    uint32_t clMsg, clLen;
};

// Route and length are read as they stand in the record, while the CL header is taken apart byte
// by byte: version at 0, reserved at 1, then big-endian sequence at 2, id at 4 and length at 8.
recordView view(const coreInputMessage& m) {
    const uint8_t* cl = m.clHeader();
    return {m.record()->outputTo, m.record()->msgLen, cl[0], cl[1], loadBe16(cl + 2), loadBe32(cl + 4),
            loadBe32(cl + 8)};
}

void expectRecord(const coreInputMessage& m, const recordView& want, const char* name) {
    const recordView got = view(m);
    EXPECT_EQ(got.route, want.route) << name;
    EXPECT_EQ(got.length, want.length) << name;
    EXPECT_EQ(got.clVer, want.clVer) << name;
    EXPECT_EQ(got.clRsr, want.clRsr) << name;
    EXPECT_EQ(got.clSeq, want.clSeq) << name;
    EXPECT_EQ(got.clMsg, want.clMsg) << name;
    EXPECT_EQ(got.clLen, want.clLen) << name;
}

// One message object is filled again and again, so each check also shows that nothing of the
// previous packet is left in the header. The record's length is the 12 CL bytes plus the payload:
// 37 + 12 = 49.
TEST(coreInputMessage, importerMessagesCarryThePacketsCl) {
    // Before the first fill the record already has the length of a full body, 32768 + 12 = 32780,
    // though its CL length is still 0.
    coreInputMessage admin(EEXPX_TO_IMPORTER_ADMIN, 32780, 0, 0, coreInputMessage::importerBodyBytes);
    expectRecord(admin, {1, 32780, 0x10, 0, 0, 0, 0}, "initial admin");
    std::unique_ptr<hdpPacket> packet = linkPacket(6, 0x1234, 0x01020304, 37);
    ASSERT_EQ(admin.fillFromImporterPacket(EEXPX_TO_IMPORTER_ADMIN, *packet), 0);
    expectRecord(admin, {1, 49, 0x10, 0, 0x1234, 0x01020304, 37}, "admin");
    EXPECT_EQ(memcmp(admin.body(), packet->getPayload(), 37), 0);

    std::unique_ptr<hdpPacket> full = linkPacket(7, 1, 2, coreInputMessage::importerBodyBytes);
    ASSERT_EQ(admin.fillFromImporterPacket(EEXPX_TO_IMPORTER_DATA, *full), 0);
    expectRecord(admin, {0, 32780, 0x10, 0, 1, 2, 32768}, "full body");
    // One byte over the body. Sequence and id are 9 so that a header written before the length
    // check would show.
    std::unique_ptr<hdpPacket> tooLong = linkPacket(7, 9, 9, coreInputMessage::importerBodyBytes + 1);
    EXPECT_EQ(admin.fillFromImporterPacket(EEXPX_TO_IMPORTER_DATA, *tooLong), -1);
    expectRecord(admin, {0, 32780, 0x10, 0, 1, 2, 32768}, "unchanged after a refusal");
}

// RCC and EAS payloads go into the body as they are, under the packet's own id. A PSD payload
// loses its 12 lead bytes, gets a 4-byte count in front and goes out under the fixed PSD id.
TEST(coreInputMessage, psdPortMessagesByTheirSource) {
    struct psdCase {
        const char* name;
        uint8_t source;
        uint32_t payloadBytes;
        int32_t result;
        recordView want;  // CL SEQ is the count of messages filled so far
    };
    // RCC: 21 bytes are padded to a CL length of 24, and 24 + 12 = 36. PSD: 100 - 12 = 88 data
    // bytes, + 4 for the count = 92, + 12 = 104. The largest PSD payload is 1036: 1024 + 4 = 1028.
    // Refused rows repeat the row before them, sequence 4 included, because a refusal neither
    // changes the message nor counts.
    const psdCase cases[] = {
        {"rcc", 8, 21, 0, {EEXPX_TO_RCC, 36, 0x10, 0, 1, 0xAABBCCDD, 24}},
        {"eas", 9, 20, 0, {EEXPX_TO_EAS, 32, 0x10, 0, 2, 0xAABBCCDD, 20}},
        {"psd", 3, 100, 0, {EEXPX_TO_EXCITER, 104, 0x10, 0, 3, EEXPX_MPS_MSG_ID3_PSD_ID, 92}},
        {"psd filling the body", 3, 1036, 0, {EEXPX_TO_EXCITER, 1040, 0x10, 0, 4, EEXPX_MPS_MSG_ID3_PSD_ID, 1028}},
        {"psd too long", 3, 1037, -1, {EEXPX_TO_EXCITER, 1040, 0x10, 0, 4, EEXPX_MPS_MSG_ID3_PSD_ID, 1028}},
        {"psd shorter than its lead", 3, 11, -1, {EEXPX_TO_EXCITER, 1040, 0x10, 0, 4, EEXPX_MPS_MSG_ID3_PSD_ID, 1028}},
        {"rcc too long", 8, 1029, -1, {EEXPX_TO_EXCITER, 1040, 0x10, 0, 4, EEXPX_MPS_MSG_ID3_PSD_ID, 1028}},
    };
    coreInputMessage psd(EEXPX_TO_EXCITER, 1040, EEXPX_MPS_MSG_ID3_PSD_ID, 1028, coreInputMessage::psdBodyBytes);
    expectRecord(psd, {2, 1040, 0x10, 0, 0, EEXPX_MPS_MSG_ID3_PSD_ID, 1028}, "initial psd");
    for (const psdCase& c : cases) {
        // The packet's own sequence 0x7777 must not turn up in the record, which carries the
        // message's count instead.
        std::unique_ptr<hdpPacket> packet = linkPacket(c.source, 0x7777, 0xAABBCCDD, c.payloadBytes);
        ASSERT_EQ(psd.fillFromPsdPacket(*packet), c.result) << c.name;
        expectRecord(psd, c.want, c.name);
        if (c.result != 0) continue;
        if (c.source == 8 || c.source == 9) {
            EXPECT_EQ(memcmp(psd.body(), packet->getPayload(), c.payloadBytes), 0) << c.name;
        } else {
            // The count in front of the data is in host byte order, unlike the CL header: 88 for
            // the payload of 100.
            EXPECT_EQ(loadHost32(psd.body()), c.payloadBytes - 12) << c.name;
            EXPECT_EQ(memcmp(psd.body() + 4, packet->getPayload() + 12, c.payloadBytes - 12), 0) << c.name;
        }
    }
}

// A core library that records what it is given and checks, from another thread with a
// deadline, that the data link manager's lock can be taken while the message is handed over.
class lockCheckingCore : public eexCoreLib {
public:
    // The probes use the manager by reference, so it has to outlive this object; the test declares
    // it first for that reason.
    explicit lockCheckingCore(dataLinkManager& dlm) : dlm_(dlm) {}
    // The asking is done on another thread, since a lock held by the caller itself need not stop
    // the caller. A lock still held shows as a false entry after 20 seconds, not as a hanging
    // test. The async policy matters: a deferred probe would never be ready.
    int32_t putInputMsg(const EEXPX_MSG_t* record, bool lock) override {
        // The probe outlives the call: were the lock held, its end comes after the return.
        probes_.push_back(std::async(std::launch::async, [this] { return dlm_.lpDataFlag(); }));
        lockFree.push_back(probes_.back().wait_for(std::chrono::seconds(20)) == std::future_status::ready);
        routes.push_back(record->outputTo);
        locked.push_back(lock);
        return result;
    }
    std::vector<bool> lockFree;
    std::vector<uint32_t> routes;
    std::vector<bool> locked;
    // What the core answers to each message; -1 plays a full input queue.
    int32_t result = 0;

private:
    dataLinkManager& dlm_;
    // A future from std::async waits for its thread when destroyed. Kept here, that wait falls
    // after the call has returned and the manager could let go of its lock; as a local it could
    // block for good.
    std::vector<std::future<bool>> probes_;
};

TEST(dataLinkManager, messagesGoToTheCoreWithTheManagersLockFree) {
    dataLinkManager dlm;
    lockCheckingCore core(dlm);
    dlm.initDataLinkManager({}, nullptr, &core, nullptr, nullptr, false);
    std::unique_ptr<hdpPacket> admin = linkPacket(6, 1, 0x10, 8);
    std::unique_ptr<hdpPacket> data = linkPacket(7, 2, 0x20, 8);
    std::unique_ptr<hdpPacket> psd = linkPacket(3, 3, 0x30, 40);
    EXPECT_EQ(dlm.forwardAdminToCore(*admin), 0);
    EXPECT_EQ(dlm.forwardImporterDataToCore(*data), 0);
    EXPECT_EQ(dlm.forwardPsdToCore(*psd), 0);
    core.result = -1;  // the core's input queue full: the message is lost and that is told
    EXPECT_EQ(dlm.forwardPsdToCore(*psd), -1);
    // Four entries for four calls: the message answered with -1 was handed over as well, and only
    // its result differs.
    EXPECT_EQ(core.routes, (std::vector<uint32_t>{EEXPX_TO_IMPORTER_ADMIN, EEXPX_TO_IMPORTER_DATA,
                                                  EEXPX_TO_EXCITER, EEXPX_TO_EXCITER}));
    EXPECT_EQ(core.locked, std::vector<bool>(4, true));
    EXPECT_EQ(core.lockFree, std::vector<bool>(4, true));

    // Four bytes are less than the 12 lead bytes of a PSD payload, so the fill refuses it and the
    // core is not called: the count of routes stays at 4.
    std::unique_ptr<hdpPacket> tooShort = linkPacket(3, 4, 0x40, 4);
    EXPECT_EQ(dlm.forwardPsdToCore(*tooShort), -1);
    EXPECT_EQ(core.routes.size(), 4u);
}

TEST(dataLinkManager, noCoreNoForwarding) {
    dataLinkManager dlm;
    dlm.initDataLinkManager({}, nullptr, nullptr, nullptr, nullptr, false);
    std::unique_ptr<hdpPacket> data = linkPacket(7, 2, 0x20, 8);
    // The same kind of packet is accepted in the test above, so the refusal comes from the lacking
    // core alone.
    EXPECT_EQ(dlm.forwardImporterDataToCore(*data), -1);
}

}  // namespace
