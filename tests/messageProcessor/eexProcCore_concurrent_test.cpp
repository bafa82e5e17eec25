// The message processor with the real core behind the core library: the INIT image filled
// from the default configuration creates the core instance, and the core's first ALFN is
// the frame of the clock's date and time when the image was filled; an INIT the core refuses
// is said with its cause.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "radioCore/coreHost.h"
#include "hardware/exporterAbstractLib.h"
#include "coreLink/eexCoreLib.h"
#include "coreHarness.h"
#include "fakeClock.h"
#include "processorRig.h"
#include "recordingLinks.h"

namespace {

constexpr auto patience = std::chrono::seconds(20);

// 1 March 2024, 12:00:00 UTC: 1393329600 s after the frames' start on 6 January 1980, or
// 937589040.53 frames of 65536 / 44100 s; the frame that starts next is the first.
constexpr int64_t filledAtSeconds = 1709294400;
constexpr uint32_t firstFrame = 937589041;

TEST(eexProcCore, initFromTheDefaultConfigurationCreatesTheInstance) {
    std::unique_ptr<processorRig> filled;
    {
        const fakeClock at(1000000, filledAtSeconds);  // the date and time the image is filled with
        filled = std::make_unique<processorRig>();
    }
    processorRig& rig = *filled;
    recordingLinks links(100);
    exporterAbstractLib eexIO;
    eexIO.initPciStage2();
    eexCoreLib lib;
    ASSERT_EQ(lib.init(nullptr, nullptr, &links, &eexIO, nullptr, nullptr), 0);

    memDescriptor* request = nullptr;
    ASSERT_EQ(rig.proc.createRequestByType(0x01010002, &request, nullptr, 0, 0), 0);
    const uint8_t* image = request->memDescData() + 32;
    const std::vector<uint8_t> fixed(image + 804, image + 818);
    EXPECT_EQ(fixed, (std::vector<uint8_t>{0x00, 0x07, 0x04, 0x04, 0x00, 0x01, 0x03, 0x00, 0x08, 0x01, 0x47, 0x47,
                                           0x00, 0x01}));
    EXPECT_EQ(loadHost32(image + 832), 4u);

    coreTraceFlag = 1;
    testing::internal::CaptureStdout();
    ASSERT_EQ(eexIO.eexSubmitRequest(request), 0);
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!eexIO.eexRequestDone() && std::chrono::steady_clock::now() < deadline) {
        lib.service();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    coreTraceFlag = 0;
    const std::string coreTrace = testing::internal::GetCapturedStdout();
    ASSERT_EQ(eexIO.eexMsgProcessStatus(), TX_PASS);
    memDescriptor* done = eexIO.ioGetEex();
    ASSERT_EQ(done, request);
    std::ostringstream quiet;
    exciterDescriptorQueue exciter;
    EXPECT_EQ(rig.proc.evaluateResponse(quiet, 0, 0, done, &exciter), 3);
    EXPECT_EQ(rig.proc.coreHandle(), 1u);
    EXPECT_TRUE(rig.proc.initDone());
    EXPECT_EQ(rig.proc.handlerByType(0x01010002)->stats().ErrorQty, 0u);
    EXPECT_EQ(lib.getCoreHandle(), 1);
    rig.mem.memDescReleasePair(&done);

    const std::string mark = "Start ALFN --> ";
    const size_t at = coreTrace.find(mark);
    ASSERT_NE(at, std::string::npos) << coreTrace.substr(0, 2000);
    EXPECT_EQ(strtoul(coreTrace.c_str() + at + mark.size(), nullptr, 10), firstFrame);

    lib.stopCoreThread();
    EXPECT_EQ(coreSession().close(), 1) << "the core is one per process: the next case starts without it";
}

// An INIT the core refuses is one line of the error log, with the core's error and, where
// the core names a field that an item fills, the item and the value it holds.
TEST(eexProcCore, anInitTheCoreRefusesIsOneLineNamingTheItemThatCausedIt) {
    const struct {
        int32_t item;
        int32_t value;
        std::string line;  // after "Err #11012 in eexProc::reportRefusedInit(): "
    } cases[] = {
        {80, 1024,
         "The core refused its INIT: error 1 (INPUT_TO_STATE) \"Could not sync state (initialize) correctly: "
         "unsupported audioSamplesPerStrobe 1024 (INIT byte 12)\", from the item AudSmplPrStrb \"1024\""},
        {97, 100,
         "The core refused its INIT: error 1 (INPUT_TO_STATE) \"Could not sync state (initialize) correctly: smxtx "
         "init: chanId 2 has no PDU in MP1 [mps 100 : aas 0] (INIT byte 76)\", from the item MpsSize_02 \"100\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.item);
        processorRig rig(nullptr, true);
        // Set by the program's own road, which no operator's value takes.
        rig.cfg.setIntValue(c.item, c.value);
        rig.proc.updateItem(c.item);
        recordingLinks links(100);
        exporterAbstractLib eexIO;
        eexIO.initPciStage2();
        eexCoreLib lib;
        ASSERT_EQ(lib.init(nullptr, nullptr, &links, &eexIO, nullptr, nullptr), 0);
        memDescriptor* request = nullptr;
        ASSERT_EQ(rig.proc.createRequestByType(0x01010002, &request, nullptr, 0, 0), 0);
        ASSERT_EQ(eexIO.eexSubmitRequest(request), 0);
        const auto deadline = std::chrono::steady_clock::now() + patience;
        while (!eexIO.eexRequestDone() && std::chrono::steady_clock::now() < deadline) {
            lib.service();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_TRUE(eexIO.eexRequestDone());
        memDescriptor* done = eexIO.ioGetEex();
        std::ostringstream quiet;
        exciterDescriptorQueue exciter;
        rig.proc.evaluateResponse(quiet, 0, 0, done, &exciter);
        rig.mem.memDescReleasePair(&done);
        lib.stopCoreThread();
        EXPECT_EQ(lib.getCoreHandle(), 0);
        EXPECT_EQ(rig.sink.reports(), std::vector<std::string>{"Err #11012 in eexProc::reportRefusedInit(): " + c.line});
    }
}

}  // namespace
