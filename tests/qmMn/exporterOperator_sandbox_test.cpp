// How an operator ends the running exporter: the built qmMn.x started as the run command
// starts it (in the foreground with its console, without the capabilities to set the clock
// or to reboot) and the built qmCU.x beside it in the run directory, as a second terminal
// reaches it. A SIGTERM ends the wait for the halt that a change of the operating mode
// brings; Ctrl-C and a hang-up end the exporter as SIGTERM does, but not one started with
// them ignored (by nohup, or as a script's background job).
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "controlUnitRun.h"
#include "exporterPeers.h"
#include "exporterRig.h"
#include "sandbox.h"
#include "workingDir.h"

namespace {

constexpr const char* amMode = "4";  // PrmryCarrierCfg: MA1

// The built programs in the run directory, the exciter on loopback as the run command
// configures it, and the operating mode.
struct builtUnit {
    explicit builtUnit(const char* mode) : run("", QM_EXPORTER_PROGRAM) {
        std::filesystem::copy_file(QM_CU_PROGRAM, runDir + "/qmCU.x");
        std::ofstream(runDir + "/qmPrimeConfig.cfg", std::ios::app) << "PrmryCarrierCfg: " << mode << "\n";
    }
    void start(stopSignals signals = stopSignals::terminal) { run.start({"-fg", "-i"}, false, signals); }
    exporterRun run;
    const size_t haltsBefore = callsOf("halt");
};

TEST(exporterOperator, aSigtermEndsTheWaitForTheHaltThatAModeChangeBrings) {
    QM_REQUIRE_SANDBOX();
    quietExciter exciter;
    ASSERT_TRUE(exciter.bound);
    builtUnit unit("1");
    exporterRun& run = unit.run;
    unit.start();
    ASSERT_TRUE(run.inLoop()) << run.err();
    const controlUnitResult set = runControlUnit({"-s", "OperatingMode", amMode});
    EXPECT_EQ(set.status, 0) << set.output();
    ASSERT_TRUE(waitFor([&] { return callsOf("halt") > unit.haltsBefore; }, startDeadlineMs))
        << "the new mode restarts the unit\n" << run.err();
    ASSERT_TRUE(run.running()) << "waiting for the halt";

    const auto sent = std::chrono::steady_clock::now();
    run.signal(SIGTERM);
    const int status = run.exitStatus();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - sent;
    EXPECT_EQ(status, 0) << "still running " << took.count() << " s after SIGTERM\n" << run.err();
    if (status >= 0) std::printf("qmMn ended %.2f s after SIGTERM in its wait for the halt\n", took.count());
    EXPECT_TRUE(contains(run.err(), "SIGTERM event received")) << run.err();
}

// An operator's Ctrl-C or Ctrl-\ on the exporter in the foreground, and the hang-up of its
// terminal, end it as SIGTERM does: bypass, links stopped, the configuration flushed to
// flash, the shared status memory closed, status 0, and no halt.
TEST(exporterOperator, ctrlCCtrlBackslashAndAHangUpEndTheExporterAsSigtermDoes) {
    QM_REQUIRE_SANDBOX();
    quietExciter exciter;
    ASSERT_TRUE(exciter.bound);
    const struct {
        int number;
        const char* received;
        const char* systemName;
    } cases[] = {
        {SIGINT, "SIGINT event received", "Interrupted7"},
        {SIGHUP, "SIGHUP event received", "HungUp7"},
        {SIGQUIT, "SIGQUIT event received", "Quit7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.received);
        builtUnit unit("1");
        exporterRun& run = unit.run;
        unit.start();
        ASSERT_TRUE(run.inLoop()) << run.err();
        // A setting kept in the flash, changed just before the signal.
        const controlUnitResult set = runControlUnit({"-s", "SystemName", c.systemName});
        EXPECT_EQ(set.status, 0) << set.output();
        run.signal(c.number);
        EXPECT_EQ(run.exitStatus(), 0) << run.err();
        const std::string err = run.err();
        EXPECT_TRUE(contains(err, c.received)) << err;
        EXPECT_TRUE(contains(err, "NOTE: Interface watchdog NOT disabled!")) << err;
        EXPECT_TRUE(contains(fileText(runDir + "/flash.bin"), std::string("SYSTEM_NAME: ") + c.systemName + "\n"));
        EXPECT_FALSE(fileExists("/dev/shm/qmMainStatusShare")) << "closed on the way out";
        EXPECT_EQ(callsOf("halt"), unit.haltsBefore);
    }
}

// Started with Ctrl-C, Ctrl-\ and a hang-up ignored, the exporter keeps them ignored: sent
// first, none ends it, and the SIGTERM after them is the stop signal it names.
TEST(exporterOperator, aStopSignalIgnoredAtTheStartStaysIgnored) {
    QM_REQUIRE_SANDBOX();
    quietExciter exciter;
    ASSERT_TRUE(exciter.bound);
    builtUnit unit("1");
    exporterRun& run = unit.run;
    struct sigaction ignore {}, interrupt{}, quit{}, hangUp{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGINT, &ignore, &interrupt);
    sigaction(SIGQUIT, &ignore, &quit);
    sigaction(SIGHUP, &ignore, &hangUp);
    unit.start(stopSignals::inherited);
    sigaction(SIGINT, &interrupt, nullptr);
    sigaction(SIGQUIT, &quit, nullptr);
    sigaction(SIGHUP, &hangUp, nullptr);
    ASSERT_TRUE(run.inLoop()) << run.err();
    run.signal(SIGINT);
    run.signal(SIGQUIT);
    run.signal(SIGHUP);
    run.signal(SIGTERM);
    EXPECT_EQ(run.exitStatus(), 0) << run.err();
    const std::string err = run.err();
    EXPECT_TRUE(contains(err, "SIGTERM event received")) << err;
    EXPECT_FALSE(contains(err, "SIGINT event received")) << err;
    EXPECT_FALSE(contains(err, "SIGQUIT event received")) << err;
    EXPECT_FALSE(contains(err, "SIGHUP event received")) << err;
}

}  // namespace
