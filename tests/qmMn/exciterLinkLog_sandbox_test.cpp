// The exciter link's loss and recovery in the error log of the built qmMn.x, started as
// the run command starts it: a TCP exciter (a process of its own) killed mid-stream and
// started again is one line at the loss and one at the recovery on qmMn's standard error,
// however many openings failed between them (their trace on the console tells when they
// have); no other line names the exciter link but a late release a loaded machine made,
// and no error report of the exporter's own stands beside them. The card model's interface board falls silent for the outage, as a
// starved machine makes it late: the board link's missed answers are the exporter's right
// report of that, and no line about the exciter link.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "exporterConsoleLine.h"
#include "exporterErrorLog.h"
#include "exporterRig.h"
#include "forkedPeer.h"
#include "sandbox.h"
#include "testExciter.h"

namespace {

constexpr uint16_t exciterPort = 9000;
constexpr int streamDeadlineMs = 20000;
// The openings that fail during the outage (one a second), each a line of the link's trace.
constexpr int failedOpenings = 2;
const std::string failedOpening = "unable to connect E2X socket";

// A granting TCP exciter on loopback in a process of its own: "packets" answers how many
// packets have arrived.
std::unique_ptr<forkedPeer> exciterProcess() {
    return std::make_unique<forkedPeer>([] {
        std::shared_ptr<testExciter> exciter = testExciter::tcp(exciterAnswer::grant, "", "127.0.0.1", exciterPort);
        return [exciter](const std::string&) {
            return exciter ? std::to_string(exciter->packets().size()) : std::string("none");
        };
    });
}

// The card model's interface board answers nothing while silent; false when the model did
// not take the command.
bool silenceBoard(bool silent) {
    const std::string control =
        std::string(QM_CARDSIMCTL) + " -s " + runDir + "/cardsim.sock board silent " + (silent ? "on" : "off");
    return std::system(control.c_str()) == 0;
}

bool streams(forkedPeer& exciter, size_t packets) {
    return waitFor([&] { return std::atol(exciter.ask("packets").c_str()) >= static_cast<long>(packets); },
                   streamDeadlineMs);
}

TEST(exciterLinkLog, aKilledAndRestartedTcpExciterIsOneLineAtTheLossAndOneAtTheRecovery) {
    QM_REQUIRE_SANDBOX();
    exporterRun run("", QM_EXPORTER_PROGRAM);
    std::ofstream(runDir + "/qmPrimeConfig.cfg")
        << "Excter_Prtcl: 1\nExctr_IP_Addr: 127.0.0.1\nEXCITER_PORT: " << exciterPort << "\n";
    std::unique_ptr<forkedPeer> exciter = exciterProcess();
    run.start({"-fg"});
    ASSERT_TRUE(run.inLoop()) << run.err();
    ASSERT_TRUE(streams(*exciter, 40)) << run.err();

    ASSERT_TRUE(silenceBoard(true));
    kill(exciter->pid(), SIGKILL);
    exciter.reset();
    const auto linkLines = [&] { return entriesStartingWith(errorLogEntries(run.err()), "exciter link: "); };
    ASSERT_TRUE(waitFor([&] { return !linkLines().empty(); }, streamDeadlineMs)) << run.err();
    // The outage lasts while the link fails its openings, which nothing outside sees but
    // the trace on the console.
    consoleLine console;
    ASSERT_TRUE(console.open_());
    console.ask("stdout");
    for (int failed = 0; failed < failedOpenings; ++failed) {
        ASSERT_TRUE(contains(console.readUntil(failedOpening, streamDeadlineMs), failedOpening)) << run.err();
    }
    EXPECT_EQ(linkLines().size(), 1u) << "the failed openings of the outage are counted, not logged:\n" << run.err();
    ASSERT_TRUE(waitFor(
        [&] {
            const std::vector<std::string> entries = errorLogEntries(run.err());
            return std::any_of(entries.begin(), entries.end(), boardMissedAnswers);
        },
        streamDeadlineMs))
        << "the silent board's missed answers are reported\n" << run.err();
    ASSERT_TRUE(silenceBoard(false));

    exciter = exciterProcess();
    ASSERT_TRUE(streams(*exciter, 40)) << run.err();
    ASSERT_TRUE(waitFor([&] { return linkLines().size() >= 2; }, streamDeadlineMs)) << run.err();
    const std::vector<std::string> lines = linkLines();
    ASSERT_EQ(lines.size(), 2u) << run.err();
    const std::string recovery = "exciter link: sending again after ";
    ASSERT_EQ(lines[1].rfind(recovery, 0), 0u) << lines[1];
    EXPECT_GT(std::strtoul(lines[1].c_str() + recovery.size(), nullptr, 10), static_cast<unsigned long>(failedOpenings))
        << "the loss and every failed opening are counted: " << lines[1];
    const std::vector<std::string> entries = errorLogEntries(run.err());
    // A release a loaded machine made late is told as such, and is no line of the loss.
    std::vector<std::string> namingTheLink;
    for (const std::string& e : entriesNaming(entries, {"exciter", "E2X"}))
        if (latenessOf(e) != latenessKind::lateRelease) namingTheLink.push_back(e);
    EXPECT_EQ(namingTheLink, lines) << "the loss is the link's line alone";
    EXPECT_EQ(errorReports(entries), "") << "no fault of the exporter's own";
}

}  // namespace
