// The exporter's card object: its first start stage with and without a memory manager
// and a card, the digital input test mode and the console's prints.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "fakeClock.h"
#include "hardware/exporterAbstractLib.h"
#include "hardware/noCardPciKit.h"
#include "hardware/sim/simPciKit.h"
#include "services/memMgrQM.h"

namespace {

// Checks the card object without any capture running. The first test runs stage one with the card
// and the manager present or absent, and compares the returned error count and the printed report.
// The second sets the digital test mode with values inside and outside its limits, then compares
// the console text to the character. Standard output is captured around each print, so a capture
// must be closed before the next one opens.
struct stageCase {
    const char* name;
    bool card;
    bool manager;
    int errors;
    const char* reports;  // on standard output, without a log
};

// Failures add up instead of ending the stage: a missing manager gives 1, and a missing card as
// well gives 2.
TEST(exporterAbstractLib, stageOneCountsAndReportsEachFailureAndStillRuns) {
    const stageCase cases[] = {
        {"card and manager", true, true, 0, ""},
        {"no manager", true, false, 1,
         "ERR #16001 in exporterAbstractLib::initPciStage1() - line 176: "
         "Attempt to initialize exporterAbstractLib with NULL memory manager pointer"},
        {"no card, no manager", false, false, 2,
         "ERR #16002 in exporterAbstractLib::initPciStage1() - line 182: FPGA initialization failure"},
    };
    for (const stageCase& c : cases) {
        SCOPED_TRACE(c.name);
        fakeClock clock;
        simCard model;
        simPciKit withCard({&model});
        noCardPciKit withoutCard;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        int errors = -1;
        {
            // The object lives in an inner scope so that whatever it prints while being destroyed
            // still falls inside the capture.
            exporterAbstractLib eexIO(c.card ? static_cast<pciKit::driver&>(withCard) : withoutCard);
            memMgrQM manager;
            traceLevel level{0};
            errors = eexIO.initPciStage1(c.manager ? &manager : nullptr, &level, nullptr);
            // The flash size is known even in the case without a manager, which shows that the
            // card is brought up after that first failure.
            EXPECT_EQ(eexIO.flashSize(), c.card ? 0x400000u : 0u) << "the card was started";
        }
        const std::string printed = testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(errors, c.errors);
        EXPECT_NE(printed.find(c.reports), std::string::npos) << printed;
    }
}

TEST(exporterAbstractLib, digitalModeIsClampedAndPrinted) {
    noCardPciKit none;
    testing::internal::CaptureStdout();
    exporterAbstractLib eexIO(none);
    testing::internal::GetCapturedStdout();
    struct modeCase {
        int mode;
        float frequency;
        float scale;
        float storedFrequency;
        float storedScale;
    };
    // Frequency is held to 20 to 20000 and scale to 0.1 to 1.0: 5 Hz becomes 20, and a scale of
    // 0.01 becomes 0.1. The last row lies inside both ranges and is stored unchanged.
    const modeCase cases[] = {
        {1, 5.0f, 2.0f, 20.0f, 1.0f},
        {0, 30000.0f, 0.01f, 20000.0f, 0.1f},
        {1, 440.0f, 0.5f, 440.0f, 0.5f},
    };
    for (const modeCase& c : cases) {
        eexIO.setDigitalMode(c.mode, c.frequency, c.scale, 0);
        EXPECT_FLOAT_EQ(eexIO.digFreq, c.storedFrequency);
        EXPECT_FLOAT_EQ(eexIO.digScale, c.storedScale);
        EXPECT_EQ(eexIO.digMode, c.mode);
    }
    testing::internal::CaptureStdout();
    eexIO.setDigitalMode(2, 1000.0f, 0.5f, 44100);
    // rfind with position 0 matches only at the very start, so this is a prefix test.
    EXPECT_EQ(testing::internal::GetCapturedStdout().rfind(" Starting timer.... ", 0), 0u);

    std::ostringstream out;
    eexIO.digitalPacketsRx = 12;
    eexIO.digitalPacketsTx = 3;
    eexIO.analogPacketsRx = 7;
    eexIO.printPacketStats(out);
    exporterAbstractLib::printDigModeOptions(out);
    eexIO.printDigMode(out);
    EXPECT_EQ(out.str(),
              "Digital Packets:  Rx=12 Tx=3\n"
              "Analog  Packets:  Rx=7 Tx=0\n"
              "DigMode Options:\n 0: Digital off\n 1: Digital normal\n 2: Digital Sinwave Bare\n"
              "DigMode:2 (Digital Sinwave Bare) freq:1000 scale:0.5 samplesRemaining:44100\n");
}

}  // namespace
