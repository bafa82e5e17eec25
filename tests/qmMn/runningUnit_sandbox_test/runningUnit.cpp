// The running unit of the process checks, started and stopped once by the program's
// environment.
#include "runningUnit.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "exporterErrorLog.h"
#include "linkPackets.h"
#include "longRuns.h"
#include "loopback.h"
#include "outputText.h"
#include "sandbox.h"
#include "services/clock.h"

const std::string stationMessageSet = "NEWS AT NINE";

namespace {

constexpr const char* amMode = "4";  // PrmryCarrierCfg: MA1
constexpr uint8_t coreEndpoint = 5;

std::unique_ptr<runningUnit> theUnit;

class runningUnitEnvironment : public testing::Environment {
public:
    void SetUp() override {
        if (!inSandbox()) return;
        theUnit = std::make_unique<runningUnit>();
        runningUnit& u = *theUnit;
        ASSERT_TRUE(u.exciter.ready());
        u.run.start({"-fg", "-i"});
        u.waits.start(u.run.pid());
        u.boardPort = boardPty(u.run);
        ASSERT_FALSE(u.boardPort.empty()) << u.run.err();
        u.board = std::make_unique<boardProcess>(u.boardPort);
        ASSERT_TRUE(u.run.inLoop()) << u.run.err();
        u.stationMessageSetUs = monotonicUs();
        u.stationMessageSetting = runControlUnit({"-s", "StationMessage", stationMessageSet});
        u.console = std::make_unique<consoleLine>();
        ASSERT_TRUE(u.console->open_()) << u.run.err();
        u.console->ask("stdout");
        ASSERT_TRUE(waitFor([] { return udpPortTaken(psdPortNumber); }, startDeadlineMs));
        ASSERT_TRUE(waitFor([&] { return u.exciter.blocks() >= 20; }, 3 * startDeadlineMs)) << "the stream flows";
    }
    // A SIGTERM ends it as it ends any run.
    void TearDown() override {
        if (!theUnit) return;
        theUnit->run.signal(SIGTERM);
        EXPECT_EQ(theUnit->run.exitStatus(), 0) << theUnit->run.err();
        theUnit.reset();
    }
};

testing::Environment* const environment = testing::AddGlobalTestEnvironment(new runningUnitEnvironment);

}  // namespace

runningUnit::runningUnit() : run("interface.board = pty\n", QM_EXPORTER_PROGRAM) {
    std::filesystem::copy_file(QM_CU_PROGRAM, runDir + "/qmCU.x");
    std::ofstream(runDir + "/qmPrimeConfig.cfg", std::ios::app)
        << "PrmryCarrierCfg: " << amMode << "\nAntennaLongitude: W181.00000\n";
}

runningUnit& unit() { return *theUnit; }

int counterGrowth(const std::string& before, const std::string& after, const std::string& label) {
    const int now = labelledNumber(after, label);
    return now < 0 ? -1 : now - std::max(labelledNumber(before, label), 0);
}

void expectStreamNeverStalled(const std::vector<int>& blocks, const std::string& what) {
    // A block is 4096 samples of the card's 44.1 kHz clock: 10 or 11 reach the exciter each
    // second while the stream keeps to that clock (the test command runs no more tests held
    // to real time than there are cores). A second with fewer than half of them is a stream
    // that stalled; a loaded machine's dip of a block or two is not.
    constexpr int floor = 5;
    std::printf("blocks the exciter received in each second %s:", what.c_str());
    for (const int n : blocks) std::printf(" %d", n);
    std::printf("\n");
    for (size_t second = 0; second < blocks.size(); ++second) {
        EXPECT_GE(blocks[second], floor) << "second " << second << " " << what;
    }
}

void expectLatenessOnlyFromStarvation(const std::vector<std::string>& entries, int64_t checkStartUs) {
    const starvation late = starvationIn(entries);
    // A late release is judged by its whole road: its span is not followed here.
    const struct {
        size_t count;
        const char* kind;
        const std::vector<std::string>& servedBy;
        double holdMs;
    } kinds[] = {{late.captureLosses, "capture losses", qmMnRoad::captures(), cardCaptureHoldMs()},
                 {late.lateDmaRecoveries, "late DMA recoveries", qmMnRoad::captures(), cardCaptureHoldMs()},
                 {late.lateReleases, "late timing releases", qmMnRoad::whole(), lateReleaseHoldMs()}};
    const int64_t nowUs = monotonicUs();
    for (const auto& [count, kind, servedBy, holdMs] : kinds) {
        const roadWaits waited =
            unit().waits.waitedBetween(checkStartUs, nowUs, static_cast<int64_t>(2 * holdMs * 1000), servedBy);
        const realTimeVerdict verdict = judgeRealTime(count, kind, waited, holdMs);
        if (verdict.fault == realTimeFault::none) continue;
        std::printf("%s\n", verdict.text.c_str());
        if (!underSanitizer()) {
            EXPECT_NE(verdict.fault, realTimeFault::productFault) << verdict.text;
        }
    }
}

bool sendDatagram(const uniqueFd& from, const sockaddr_in& to, const std::vector<uint8_t>& bytes) {
    return sendto(from.get(), bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) ==
           static_cast<ssize_t>(bytes.size());
}

std::vector<uint8_t> coreRequest(uint8_t source, uint32_t clMsg) {
    return wirePacket({source, coreEndpoint, 0, clMsg}, std::vector<uint8_t>(16, 0x5A));
}

std::vector<uint8_t> rccRequest(uint32_t clMsg) { return coreRequest(rccSource, clMsg); }
