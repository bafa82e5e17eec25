// The product's handlers with the real core behind the core library: the INIT request
// creates the instance, a schedule change is accepted with the block count of the service
// mode, the SMX status request is answered without reaching a link, and the core's SMX
// state update reaches the configuration items.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "hardware/exporterAbstractLib.h"
#include "coreLink/eexCoreLib.h"
#include "processorRig.h"
#include "recordingLinks.h"

namespace {

constexpr auto patience = std::chrono::seconds(20);

struct coreRig {
    explicit coreRig(int32_t mode) {
        eexIO.initPciStage2();
        EXPECT_EQ(lib.init(nullptr, &rig.cfg, &links, &eexIO, nullptr, nullptr), 0);
        rig.cfg.setIntValue(77, mode);
        testing::internal::CaptureStdout();
        lib.resetSmxBandwidthAllocations();
        testing::internal::GetCapturedStdout();
        rig.proc.pollChangedItems();
        rig.cfg.changedItems().clear();
        while (rig.proc.nextDirtyHandler() != nullptr) {
        }
        memDescriptor* init = nullptr;
        EXPECT_EQ(rig.proc.createRequestByType(0x01010002, &init, nullptr, 0, 0), REQ_OK);
        transact(init);
    }
    // The core is one per process: each rig closes its instance.
    ~coreRig() {
        memDescriptor* close = nullptr;
        testing::internal::CaptureStdout();  // a closed core fails every further call
        if (rig.proc.createRequestByType(0x01010005, &close, nullptr, 0, 0) == REQ_OK) transact(close);
        lib.stopCoreThread();
        testing::internal::GetCapturedStdout();
    }

    // Runs the main loop's part until done says so or the patience ends.
    bool serviceUntil(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + patience;
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            lib.service();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return done();
    }
    // Submits the request, waits for its answer and evaluates it; the answer's print.
    std::string transact(memDescriptor* request) {
        EXPECT_EQ(eexIO.eexSubmitRequest(request), 0);
        EXPECT_TRUE(serviceUntil([this] { return eexIO.eexRequestDone(); }));
        memDescriptor* done = eexIO.ioGetEex();
        std::ostringstream out;
        exciterDescriptorQueue exciter;
        rig.proc.evaluateResponse(out, 0, 3, done, &exciter);
        for (memDescriptor* d : exciter) rig.mem.memDescRelease(&d);
        rig.mem.memDescReleasePair(&done);
        return out.str();
    }
    // Sends every dirty handler's request; the answers' prints.
    std::string sendDirty() {
        std::string answers;
        while (eexMsgHndl_Base* h = rig.proc.nextDirtyHandler()) {
            memDescriptor* request = nullptr;
            EXPECT_EQ(rig.proc.createRequest(h, &request, nullptr, 0, 0), REQ_OK) << h->msgHandlerName();
            if (request) answers += transact(request);
        }
        return answers;
    }
    int32_t item(int32_t id) const {
        int32_t v = -1;
        rig.cfg.getIntValue(id, &v);
        return v;
    }

    processorRig rig{nullptr, true};
    recordingLinks links{100};
    exporterAbstractLib eexIO;
    eexCoreLib lib;
};

TEST(msgHandlersCore, scheduleChangeIsTakenWithTheModesBlockCount) {
    for (int32_t mode : {1, 5}) {
        SCOPED_TRACE(mode);
        coreRig core(mode);
        ASSERT_EQ(core.lib.getCoreHandle(), 1) << "the INIT created the instance";
        EXPECT_TRUE(core.rig.proc.initDone());
        EXPECT_EQ(core.rig.proc.handlerByType(0x01010002)->stats().ErrorQty, 0u);

        core.rig.cfg.changeValue(153, "1");  // block 1: the short name
        core.rig.cfg.changeValue(154, "1");
        core.rig.proc.pollChangedItems();
        EXPECT_EQ(core.rig.proc.stateData()->scheduleBlocks, mode == 1 ? 16 : 8);
        const std::string answers = core.sendDirty();
        EXPECT_NE(answers.find("---- data for EEXPX_SIS_MSG_SET_PL_SCHEDULE response --------\n retCode: 1\n"),
                  std::string::npos)
            << answers;
        EXPECT_EQ(core.rig.proc.handlerByType(0x01010002)->stats().ErrorQty, 0u);
        EXPECT_EQ(core.rig.proc.handlerByType(0x03020004)->stats().ErrorQty, 0u) << "no core error answered it";
    }
}

TEST(msgHandlersCore, smxRequestsAndTheStateUpdate) {
    coreRig core(1);
    ASSERT_EQ(core.lib.getCoreHandle(), 1);
    // The status answer goes to the exporter and is dropped there, silently.
    int passes = 0;
    testing::internal::CaptureStdout();
    EXPECT_EQ(core.lib.smxStatusRequest(), 1);
    core.serviceUntil([&] { return ++passes > 200; });  // about 0.4 s of routing
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed.find("Invalid EEXPX_TO_EXPORTER"), std::string::npos) << printed;
    for (const auto& sent : core.links.sent()) EXPECT_NE(sent.msgId(), 0x02020001u);

    // A buffer read makes the core send its SMX state, which overwrites the items.
    core.rig.cfg.setIntValue(103, 999);  // channel 4's MPS size
    core.rig.cfg.setIntValue(102, 0);
    EXPECT_EQ(core.lib.smxConfigRequest(), 1);
    alignas(4) uint8_t getBuffer[24] = {};
    storeHost32(getBuffer, 3);
    storeHost32(getBuffer + 4, 16);
    getBuffer[8] = 0x10;
    storeBe32(getBuffer + 12, 0x02020003);
    storeBe32(getBuffer + 16, 4);
    ASSERT_EQ(core.lib.putInputMsg(reinterpret_cast<const EEXPX_MSG_t*>(getBuffer), true), 0);
    EXPECT_TRUE(core.serviceUntil([&] { return core.item(103) == 10; })) << "MPS size " << core.item(103);
    EXPECT_EQ(core.item(102), 1) << "active by its size";
}

}  // namespace
