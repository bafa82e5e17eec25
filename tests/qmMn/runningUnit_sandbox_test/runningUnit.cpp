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
#include "latenessSaid.h"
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
        ASSERT_TRUE(waitFor([&] { return u.exciter.blocks() >= 20; }, unitDeadlineMs)) << "the stream flows";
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

void printBlocksPerSecond(const std::vector<int>& blocks, const std::string& what) {
    std::printf("blocks the exciter received in each second %s:", what.c_str());
    for (const int n : blocks) std::printf(" %d", n);
    std::printf("\n");
}

namespace {

// The card model's losses so far; none where it did not answer.
cardLosses cardLossesNow() {
    cardLosses losses;
    const uniqueFd connection = cardControlConnect(runDir + "/cardsim.sock");
    std::string reply;
    if (connection.valid() && cardCountersReply(connection.get(), reply, startDeadlineMs)) cardLossesFrom(reply, losses);
    return losses;
}

// How long qmMn may take to tell a loss the card counted: its interrupt thread serves the
// card at once, so this only bounds a broken run.
constexpr int toldDeadlineMs = 60000;

}  // namespace

latenessTold::latenessTold(runningUnit& u) : u_(u), logBefore_(u.run.err().size()), before_(cardLossesNow()) {
    u_.exciter.checkReleases(runDir + "/cardsim.sock");
}

void latenessTold::expectAllTold(const std::string& what) {
    const timingReleaseCheck::summary seen = u_.exciter.endReleaseCheck();
    const cardLosses now = cardLossesNow();
    cardLosses lost;
    for (int input = 0; input < 2; ++input)
        lost.captureLosses[input] = now.captureLosses[input] - std::min(now.captureLosses[input], before_.captureLosses[input]);
    std::printf("%s: released early %llu of %llu (lateness %d to %d samples, %llu unread), late %llu in %zu stretches; "
                "the card lost %llu/%llu captures (analog/digital)\n",
                what.c_str(), static_cast<unsigned long long>(seen.early), static_cast<unsigned long long>(seen.checked),
                seen.minLateness, seen.maxLateness, static_cast<unsigned long long>(seen.unread),
                static_cast<unsigned long long>(seen.late), seen.lateStretches.size(), lost.captureLosses[0],
                lost.captureLosses[1]);
    EXPECT_EQ(seen.early, 0u) << what << ": timing messages released before their target";
    // A loss the card counted is in the log once qmMn's interrupt thread has served it.
    const auto unsaidLosses = [&] { return captureLossesUnsaid(lost, errorLogEntries(u_.run.err().substr(logBefore_))); };
    waitFor([&] { return unsaidLosses().empty(); }, toldDeadlineMs);
    EXPECT_EQ(unsaidLosses(), "") << what;
    // The unit's one core numbers its timing messages from its start: its whole log tells
    // the episodes the stretches seen fall in.
    EXPECT_EQ(lateReleasesUnsaid(seen.lateStretches, lateEpisodesIn(errorLogEntries(u_.run.err()))), "") << what;
}

bool sendDatagram(const uniqueFd& from, const sockaddr_in& to, const std::vector<uint8_t>& bytes) {
    return sendto(from.get(), bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) ==
           static_cast<ssize_t>(bytes.size());
}

std::vector<uint8_t> coreRequest(uint8_t source, uint32_t clMsg) {
    return wirePacket({source, coreEndpoint, 0, clMsg}, std::vector<uint8_t>(16, 0x5A));
}

std::vector<uint8_t> rccRequest(uint32_t clMsg) { return coreRequest(rccSource, clMsg); }
