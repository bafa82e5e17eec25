// The built qmCU.x beside the built qmMn.x in the run directory, as the run command starts
// the exporter and a second terminal the control unit: "-v" and "-s" print nothing on
// standard output after a refusal, or when the exporter's configuration does not answer
// (the exporter waits for its halt, or it was killed and its shared status memory stayed
// behind), settings and status alike.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "controlUnitRun.h"
#include "exporterConsoleLine.h"
#include "exporterPeers.h"
#include "exporterRig.h"
#include "sandbox.h"

namespace {

class itemByNameBesideExporter : public testing::Test {
protected:
    void SetUp() override {
        QM_REQUIRE_SANDBOX();
        std::filesystem::copy_file(QM_CU_PROGRAM, runDir + "/qmCU.x");
        run.start({"-fg", "-i"});
        ASSERT_TRUE(run.inLoop()) << run.err();
    }

    quietExciter exciter;
    exporterRun run{"", QM_EXPORTER_PROGRAM};
};

// A refusal's one line is all a script finds: nothing on standard output, status 1. Without
// the master's answer there is no value to print: each of the unreached cases ends with
// status 1 after its attempts, prints nothing on standard output and says on standard
// error that the configuration did not answer; a set stores nothing, and the status the
// exporter published last is not shown as current.
TEST_F(itemByNameBesideExporter, noValueIsPrintedAfterARefusalOrWithoutTheConfigurationsAnswer) {
    const controlUnitResult current = runControlUnit({"-v", "SystemStatus"});
    EXPECT_EQ(current.status, 0) << current.err;
    EXPECT_NE(current.out, "") << "the answering exporter's status";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-s", "CountryCode", "us"}, {"-s", "OperatingMode", "99"}}) {
        SCOPED_TRACE(args[1]);
        const controlUnitResult refused = runControlUnit(args);
        EXPECT_EQ(refused.status, 1);
        EXPECT_EQ(refused.out, "");
        EXPECT_EQ(refused.err.rfind("ERROR: " + args[1] + " takes ", 0), 0u) << refused.err;
        EXPECT_TRUE(endsWith(refused.err, " not stored.\n")) << refused.err;
        EXPECT_EQ(lines(refused.err).size(), 1u) << refused.err;
    }
    EXPECT_EQ(viewSetting("CountryCode"), "CountryCode=US\n");

    struct unreachedCase {
        std::vector<std::string> args;
        std::string said;
    };
    const unreachedCase cases[] = {
        {{"-v", "E2xPort"}, "ERROR: the exporter's configuration does not answer; E2xPort not read.\n"},
        {{"-v", "StationNameShort"},
         "ERROR: the exporter's configuration does not answer; StationNameShort not read.\n"},
        {{"-s", "E2xPort", "9100"}, "ERROR: the exporter's configuration does not answer; E2xPort \"9100\" not stored.\n"},
        {{"-v", "SystemStatus"}, "ERROR: the exporter's configuration does not answer; SystemStatus not read.\n"},
        {{"-v", "SoftwareVersion"},
         "ERROR: the exporter's configuration does not answer; SoftwareVersion not read.\n"},
        {{"-v", "GPSStatus"}, "ERROR: the exporter's configuration does not answer; GPSStatus not read.\n"},
    };
    const auto checkAll = [&](const char* state) {
        // Side by side: each waits out the attempts the master's answer is given.
        std::vector<std::unique_ptr<controlUnitRun>> units;
        for (const unreachedCase& c : cases) units.push_back(std::make_unique<controlUnitRun>(runDir, c.args));
        for (size_t i = 0; i < units.size(); ++i) {
            SCOPED_TRACE(std::string(state) + ": " + cases[i].args[0] + " " + cases[i].args[1]);
            controlUnitRun& unit = *units[i];
            EXPECT_EQ(unit.exitStatus(60000), 1) << unit.output();
            EXPECT_EQ(unit.standardOutput(), "");
            const std::string err = unit.standardError();
            EXPECT_TRUE(contains(err, "Configuration initialization failure")) << err;
            EXPECT_TRUE(endsWith(err, cases[i].said)) << err;
        }
    };

    // A new operating mode restarts the unit: the exporter serves only the time keeper and
    // the board while it waits for the halt.
    const size_t haltsBefore = callsOf("halt");
    ASSERT_EQ(runControlUnit({"-s", "OperatingMode", "4"}).status, 0);
    ASSERT_TRUE(waitFor([&] { return callsOf("halt") > haltsBefore; }, 10000)) << run.err();
    ASSERT_TRUE(run.running());
    checkAll("waiting for the halt");

    run.signal(SIGKILL);
    EXPECT_EQ(run.exitStatus(), 128 + SIGKILL);
    ASSERT_TRUE(fileExists("/dev/shm/qmMainStatusShare")) << "left behind";
    checkAll("killed");
}

}  // namespace
