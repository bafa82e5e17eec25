// What an operator meets on the running exporter: the built qmMn.x started as the run
// command starts it (in the foreground with its console, without the capabilities to set
// the clock or to reboot) and the built qmCU.x beside it in the run directory, as a
// second terminal reaches it. A SIGTERM ends the wait for the halt that a change of the
// operating mode brings; Ctrl-C and a hang-up end the exporter as SIGTERM does; in MA1
// the station message and the station parameters reach the exciter; an antenna position
// left unset is said in the error log and in the system status.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "controlUnitRun.h"
#include "exporterPeers.h"
#include "exporterRig.h"
#include "forkedPeer.h"
#include "sandbox.h"
#include "sisTestDecoder.h"
#include "testExciter.h"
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
    void start() { run.start({"-fg", "-i"}); }
    exporterRun run;
    const size_t haltsBefore = callsOf("halt");
};

// qmCU.x with the arguments in the run directory, as a second terminal starts it.
controlUnitResult controlUnit(const std::vector<std::string>& args) { return runControlUnit(runDir, args, 10000); }

TEST(exporterOperator, aSigtermEndsTheWaitForTheHaltThatAModeChangeBrings) {
    QM_REQUIRE_SANDBOX();
    quietExciter exciter;
    ASSERT_TRUE(exciter.bound);
    builtUnit unit("1");
    exporterRun& run = unit.run;
    unit.start();
    ASSERT_TRUE(run.inLoop()) << run.err();
    const controlUnitResult set = controlUnit({"-s", "OperatingMode", amMode});
    EXPECT_EQ(set.status, 0) << set.output();
    ASSERT_TRUE(waitFor([&] { return callsOf("halt") > unit.haltsBefore; }, 10000))
        << "the new mode restarts the unit\n" << run.err();
    ASSERT_TRUE(run.running()) << "waiting for the halt";

    const auto sent = std::chrono::steady_clock::now();
    run.signal(SIGTERM);
    const int status = run.exitStatus(10000);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - sent;
    EXPECT_EQ(status, 0) << "still running " << took.count() << " s after SIGTERM\n" << run.err();
    if (status >= 0) std::printf("qmMn ended %.2f s after SIGTERM in its wait for the halt\n", took.count());
    EXPECT_TRUE(contains(run.err(), "SIGTERM event received")) << run.err();
}

// An operator's Ctrl-C on the exporter in the foreground, and the hang-up of its terminal,
// end it as SIGTERM does: bypass, links stopped, the configuration flushed to flash, the
// shared status memory closed, status 0, and no halt.
TEST(exporterOperator, ctrlCAndAHangUpEndTheExporterAsSigtermDoes) {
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
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.received);
        builtUnit unit("1");
        exporterRun& run = unit.run;
        unit.start();
        ASSERT_TRUE(run.inLoop()) << run.err();
        // A setting kept in the flash, changed just before the signal.
        const controlUnitResult set = controlUnit({"-s", "SystemName", c.systemName});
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

// The texts the PIDS PDUs of the exciter's data messages carry.
class stationTexts {
public:
    explicit stationTexts(testExciter& exciter) {
        exciter.onArrival([this](const exciterPacket& p) { take(p); });
    }
    std::string stationMessage() {
        std::lock_guard<std::mutex> hold(lock_);
        return texts_.stationMsg;
    }
    bool heard(uint32_t msgId) {
        std::lock_guard<std::mutex> hold(lock_);
        return ids_.count(msgId) != 0;
    }

private:
    static int32_t word(const uint8_t* p) {
        int32_t v = 0;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    // A data message (CL MSG 4 in FM, 6 in AM): 64 bytes of host-order words, the analog
    // samples, the channels before PIDS, then the 10 PIDS bytes.
    void take(const exciterPacket& p) {
        constexpr size_t headerBytes = 64, pidsBytes = 10;
        constexpr int pidsChannel = 4;
        if (!p.wellFormed || (p.clMsg != 4 && p.clMsg != 6) || p.clLen < headerBytes) return;
        const uint8_t* body = p.payload();
        size_t offset = headerBytes + static_cast<size_t>(std::max(word(body + 16), 0));
        for (int c = 0; c < pidsChannel; ++c) offset += static_cast<size_t>(std::max(word(body + 20 + 4 * c), 0));
        if (word(body + 20 + 4 * pidsChannel) != static_cast<int32_t>(pidsBytes) || offset + pidsBytes > p.clLen) return;
        const sisTestPdu pdu = sisTestDecode(body + offset);
        if (!pdu.crcOk) return;
        std::lock_guard<std::mutex> hold(lock_);
        for (const sisTestMsg& m : pdu.messages) {
            texts_.take(m);
            ids_.insert(m.msgId);
        }
    }

    std::mutex lock_;
    sisTestTexts texts_;
    std::set<uint32_t> ids_;
};

TEST(exporterOperator, inMa1TheStationMessageReachesTheExciterAndTheBuiltInLocationIsSaid) {
    QM_REQUIRE_SANDBOX();
    std::unique_ptr<testExciter> exciter = testExciter::udp("127.0.0.1", 9000);
    ASSERT_TRUE(exciter);
    stationTexts station(*exciter);
    builtUnit unit(amMode);
    exporterRun& run = unit.run;
    unit.start();
    ASSERT_TRUE(run.inLoop()) << run.err();

    const std::string message = "NEWS AT NINE";
    const auto sent = std::chrono::steady_clock::now();
    const controlUnitResult set = controlUnit({"-s", "StationMessage", message});
    EXPECT_EQ(set.status, 0) << set.output();
    const bool aired = waitFor([&] { return station.stationMessage() == message; }, 30000);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - sent;
    EXPECT_TRUE(aired) << "heard \"" << station.stationMessage() << "\"";
    if (aired) std::printf("the station message reached the exciter %.2f s after the setting\n", took.count());
    EXPECT_TRUE(station.heard(SIS_TEST_PARAMETER)) << "the station parameters go on air too";

    // No antenna position: the station information sends the core's built-in location.
    const std::string builtIn = "Antenna position not configured";
    EXPECT_TRUE(contains(run.err(), builtIn)) << run.err();
    controlUnitResult status = controlUnit({"-v", "SystemStatus"});
    EXPECT_EQ(status.status, 0);
    EXPECT_TRUE(contains(status.output(), builtIn)) << status.output();
    // Once the operator sets one, the status no longer says it.
    EXPECT_EQ(controlUnit({"-s", "AntennaLat", "N045.50000"}).status, 0);
    EXPECT_TRUE(waitFor([&] { return !contains((status = controlUnit({"-v", "SystemStatus"})).output(), builtIn); },
                        10000))
        << status.output();

    run.signal(SIGTERM);
    EXPECT_EQ(run.exitStatus(), 0) << run.err();
}

}  // namespace
