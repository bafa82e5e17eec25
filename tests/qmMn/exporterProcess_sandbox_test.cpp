// qmMn as a process, each case in a fresh run directory of the sandbox: the program (as
// tests/qmMn builds it), the simulated card with its receiver and board, a flash image
// and the console FIFOs. The process runs without the capabilities to set the clock or to
// reboot; its peers are real: a configuration client on the message queues, a reader of
// the shared status memory and the simulated interface board on its pseudo-terminal.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/cfgQueueLink.h"
#include "config/exporterConfigFlash.h"
#include "config/videvi_config.h"
#include "controlUnitRun.h"
#include "dataMessagePids.h"
#include "forkedPeer.h"
#include "fullShm.h"
#include "sandbox.h"
#include "services/errTrcLog.h"
#include "exporterPeers.h"
#include "exporterRig.h"
#include "hardware/sim/simPlatform.h"
#include "outputText.h"
#include "sisTestDecoder.h"
#include "statusReader.h"
#include "testExciter.h"
#include "workingDir.h"

namespace {

// A stream's blocks come at the card's pace once qmMn is in its loop; a starved machine's
// qmMn takes longer, never this long.
constexpr int streamDeadlineMs = 60000;

TEST(exporterProcess, switchesHelpAndBadLinesEndAtOnce) {
    QM_REQUIRE_SANDBOX();
    const struct {
        std::vector<std::string> args;
        const char* inOutput;
        const char* inErrors;
    } cases[] = {
        {{"-h"}, "Core Velmor Zovaravu Vuvedoda Software Process.", ""},
        {{"-fg", "-zz"}, "", "Err #10008 in qmMn::main() - line "},
        {{"-fg", "-FG"}, "", "Command line process error: Duplicated switch"},
        {{"-fg", "-T"}, "", "Command line process error: Parameter quantity error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        exporterRun run;
        run.start(c.args);
        EXPECT_EQ(run.exitStatus(), 0);
        EXPECT_TRUE(contains(run.out(), c.inOutput)) << run.out();
        EXPECT_TRUE(contains(run.err(), c.inErrors)) << run.err();
        EXPECT_FALSE(fileExists("/dev/shm/qmMainStatusShare"));
    }
}

TEST(exporterProcess, inTheBackgroundTheParentEndsAtOnceAndTheChildRuns) {
    QM_REQUIRE_SANDBOX();
    exporterRun run;
    run.start({"-T", "5", "-t3", "7"});
    EXPECT_EQ(run.exitStatus(), 0) << "the parent does not wait for its child";
    ASSERT_TRUE(run.inLoop()) << run.err();
    std::vector<pid_t> children;
    ASSERT_TRUE(waitFor([&] { return (children = exporterPids()).size() == 1; }, startDeadlineMs)) << children.size();
    kill(children.front(), SIGTERM);
    EXPECT_TRUE(waitFor([] { return exporterPids().empty(); }, startDeadlineMs));
}

TEST(exporterProcess, withoutACardTheStartFails) {
    QM_REQUIRE_SANDBOX();
    exporterRun run("cards = 0\n");
    run.start({"-fg"});
    EXPECT_EQ(run.exitStatus(), 1);
    EXPECT_TRUE(contains(run.err(), "Err #16002 in exporterAbstractLib::initPciStage1()")) << run.err();
    EXPECT_TRUE(contains(run.err(), "Err #10010 in qmMn::main() - line ")) << run.err();
}

// A /dev/shm without room for the status memory's pages: the start ends with status 1, the
// reason said, and no name left behind for a control unit to open.
TEST(exporterProcess, withoutRoomForTheStatusMemoryTheStartFails) {
    QM_REQUIRE_SANDBOX();
    exporterRun run;
    fullShm noRoom;
    ASSERT_TRUE(noRoom.covered());
    run.start({"-fg"});
    EXPECT_EQ(run.exitStatus(), 1);
    EXPECT_TRUE(contains(run.err(), "Shared memory allocation (posix_fallocate) failure: No space left on device"))
        << run.err();
    EXPECT_TRUE(contains(run.err(), "Err #10001 in qmMn::main() - line ")) << run.err();
    EXPECT_FALSE(fileExists("/dev/shm/qmMainStatusShare"));
}

// Another process holds the card model's flash image (the platform opened from the run
// directory's "cardsim.cfg" as qmMn opens its own): the card does not open, and qmMn
// stops at its start instead of running on a flash whose writes reach nobody. The model
// waits for no release of the image, which this holder never gives.
TEST(exporterProcess, withTheCardsFlashHeldElsewhereTheStartFails) {
    QM_REQUIRE_SANDBOX();
    exporterRun run("flash.releaseMs = 0\n");
    forkedPeer holder([] {
        std::vector<std::string> errors;
        auto platform = std::make_shared<simPlatform>(
            parseSimPlatformConfig(fileText(runDir + "/cardsim.cfg"), runDir, errors));
        return [platform](const std::string&) { return std::string("held"); };
    });
    ASSERT_EQ(holder.ask("hold"), "held");
    run.start({"-fg"});
    EXPECT_EQ(run.exitStatus(), 1);
    EXPECT_TRUE(contains(run.err(), "card model: flash image /mnt/run/flash.bin cannot be used (another process holds "
                                    "it): the card cannot be opened"))
        << run.err();
    EXPECT_TRUE(contains(run.err(), "Err #16002 in exporterAbstractLib::initPciStage1()")) << run.err();
}

// Started again beside the running exporter, qmMn finds the card taken and ends with
// status 1 without making or removing anything under a fixed name: the status memory and
// the card model's control socket stay the running one's, and a reader that opens the
// status afterwards reads what the running exporter goes on writing.
TEST(exporterProcess, aSecondStartBesideARunningOneTakesNothingOfIt) {
    QM_REQUIRE_SANDBOX();
    quietExciter exciter;
    ASSERT_TRUE(exciter.bound);
    exporterRun running("flash.releaseMs = 0\n");
    running.start({"-fg"});
    ASSERT_TRUE(running.inLoop()) << running.err();
    const std::string names[] = {"/dev/shm/qmMainStatusShare", runDir + "/cardsim.sock"};
    const auto identity = [](const std::string& name) {
        struct stat st {};
        return stat(name.c_str(), &st) == 0 ? std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) : "none";
    };
    std::vector<std::string> before;
    for (const std::string& name : names) before.push_back(identity(name));

    exporterRun second{exporterRun::besideTag{}};
    second.start({"-fg"});
    EXPECT_EQ(second.exitStatus(), 1);
    EXPECT_TRUE(contains(second.err(), "Err #16002 in exporterAbstractLib::initPciStage1()")) << second.err();
    for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(identity(names[i]), before[i]) << names[i];

    statusReader reader;
    ASSERT_TRUE(reader.opened);
    const uint32_t count = reader.shared.shmUpdateCount();
    EXPECT_TRUE(waitFor([&] { return reader.shared.shmUpdateCount() != count; }, startDeadlineMs))
        << "written by the running one";
    EXPECT_TRUE(reader.shared.shmWritten(1)) << "its audio status";
    EXPECT_TRUE(running.running());
}

TEST(exporterProcess, publishesVersionAndFaultsAndEndsCleanOnSigterm) {
    QM_REQUIRE_SANDBOX();
    quietExciter exciter;
    ASSERT_TRUE(exciter.bound);
    exporterRun run;
    run.start({"-fg"});
    ASSERT_TRUE(run.inLoop()) << run.err();
    EXPECT_TRUE(contains(run.err(), exporterConfigFlash::noStoredConfigNotice)) << "a fresh flash:\n" << run.err();
    {
        statusReader reader;
        ASSERT_TRUE(reader.opened);
        char faultText[4097] = {};
        ASSERT_TRUE(reader.read(7, faultText, sizeof faultText));
        EXPECT_TRUE(contains(faultText, "== Status ")) << faultText;
        uint8_t version[288] = {};
        ASSERT_TRUE(reader.read(5, version, sizeof version));
        EXPECT_STREQ(reinterpret_cast<const char*>(version), "WOBR:     4. 4. 7. 0");
        EXPECT_STREQ(reinterpret_cast<const char*>(version + 96), "Marovane:  1. 8. 0. 3");

        // No version of the control unit yet: the block and the file are rewritten every
        // second until both versions are known.
        configClient client;
        ASSERT_TRUE(client.ready());
        // The audio and importer groups are healthy from the start, and their items say so
        // rather than holding their defaults (the importer's is a warning) until a fault
        // changes.
        for (int32_t level : {57, 61}) EXPECT_EQ(client.item(level), 0) << "group level item " << level << "\n" << faultText;
        EXPECT_TRUE(reader.read(5, version, sizeof version)) << "rewritten while incomplete";
        ASSERT_TRUE(client.set("USER_IF_VERSION", "16909060"));
        ASSERT_TRUE(client.set("HEADPHONE_VOL", "17"));  // a setting kept in the flash
        // Complete once the simulated board has told its version as well.
        std::vector<std::string> lines;
        const auto complete = [&lines] {
            lines.clear();
            std::ifstream file(runDir + "/version.txt");
            for (std::string line; std::getline(file, line);) lines.push_back(line);
            return lines.size() == 9u && lines[3] == "User If:  1. 2. 3. 4" && lines[4] != "Ext If:   0. 0";
        };
        EXPECT_TRUE(waitFor(complete, 20000)) << fileText(runDir + "/version.txt");
        ASSERT_EQ(lines.size(), 9u);
        EXPECT_EQ(lines[0], "Marovane:  1. 8. 0. 3");
        EXPECT_EQ(lines[3], "User If:  1. 2. 3. 4");
        EXPECT_NE(lines[4], "Ext If:   0. 0") << "the simulated board told its version";
        reader.read(5, version, sizeof version);
        EXPECT_FALSE(reader.shared.shmReadNew(5, version, sizeof version) == 1 &&
                     reader.read(5, version, sizeof version))
            << "complete: no more rewrites";
        // A SIGPIPE only raises a flag: the loop goes on publishing.
        run.signal(SIGPIPE);
        run.signal(SIGPIPE);
        EXPECT_TRUE(reader.read(7, faultText, sizeof faultText));
        EXPECT_TRUE(run.running());
    }
    run.signal(SIGTERM);
    EXPECT_EQ(run.exitStatus(), 0) << run.err();
    const std::string err = run.err();
    const size_t stopped = err.find("SIGTERM event received");
    ASSERT_NE(stopped, std::string::npos) << err;
    EXPECT_FALSE(contains(err.substr(stopped), "Sample loss")) << "no block is lost on the way out:\n" << err;
    EXPECT_FALSE(fileExists("/dev/shm/qmMainStatusShare")) << "unlinked on the way out";
    EXPECT_EQ(callsOf("halt"), 0u);

    // The flushed record is applied at the next start.
    run.start({"-fg"});
    ASSERT_TRUE(run.inLoop()) << run.err();
    configClient again;
    ASSERT_TRUE(again.ready());
    EXPECT_EQ(again.item(40), 17);
    EXPECT_FALSE(contains(run.err(), exporterConfigFlash::noStoredConfigNotice)) << run.err();
    run.signal(SIGTERM);
    EXPECT_EQ(run.exitStatus(), 0);
}

TEST(exporterProcess, powerAndRestartCommandsTellTheBoardFlushAndHaltEveryTwoSeconds) {
    QM_REQUIRE_SANDBOX();
    const struct {
        const char* name;
        const char* value;
        const char* boardAction;
        bool setDefaultSmx;
    } cases[] = {
        {"POWEROFF_CMD", "1", "power off", false},
        {"SYSRESTART_CMD", "1", "restart", false},
        {"PrmryCarrierCfg", "2", "restart", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        boardedRun unit;
        exporterRun& run = unit.run;
        ASSERT_TRUE(unit.started) << run.err();
        boardProcess& board = *unit.board;
        statusReader reader;
        uint8_t record[28] = {};
        reader.shared.shmReadNew(3, record, sizeof record);
        {
            configClient client;
            ASSERT_TRUE(client.ready());
            ASSERT_TRUE(client.set(c.name, c.value));
            EXPECT_TRUE(
                waitFor([&] { return reader.shared.shmReadNew(3, record, sizeof record) == 1; }, startDeadlineMs));
            EXPECT_EQ(record[0], 1) << "the shutdown record says a shutdown was initiated";
        }
        EXPECT_TRUE(waitFor([&] { return contains(board.said(), c.boardAction); }, startDeadlineMs)) << board.said();
        EXPECT_TRUE(contains(board.said(), "heard 10\n")) << board.said();
        EXPECT_TRUE(waitFor([&] { return callsOf("halt") >= unit.haltsBefore + 3; }, startDeadlineMs))
            << "halt again every 2 s";
        EXPECT_TRUE(run.running()) << "the halt path never returns";
        const std::string flash = fileText(runDir + "/flash.bin");
        EXPECT_EQ(contains(flash, "SET_DEF_SMX: 1\n"), c.setDefaultSmx) << "flushed before the halt";
    }
}

TEST(exporterProcess, aFatalDmaConditionAsksForARestartEveryPassThenHalts) {
    QM_REQUIRE_SANDBOX();
    boardedRun unit;
    exporterRun& run = unit.run;
    ASSERT_TRUE(unit.started) << run.err();
    boardProcess& board = *unit.board;
    const std::string control = std::string(QM_CARDSIMCTL) + " -s " + runDir + "/cardsim.sock fatal-dma";
    ASSERT_EQ(std::system(control.c_str()), 0);
    const std::string entry = "Fatal PCI Interrupt detected ... issuing system restart!";
    EXPECT_TRUE(waitFor([&] {
        const std::string err = run.err();
        return err.find(entry) != err.rfind(entry);
    }, startDeadlineMs)) << "logged again on the next pass";
    EXPECT_TRUE(waitFor([&] { return contains(board.said(), "restart"); }, startDeadlineMs)) << board.said();
    EXPECT_TRUE(waitFor([&] { return callsOf("halt") >= unit.haltsBefore + 2; }, startDeadlineMs)) << "the halt path";
    EXPECT_TRUE(run.running());
}

// The call sign and the country code the PIDS PDUs carried last among the packets, or "".
struct identityOnAir {
    std::string callSign;
    std::string country;
};
identityOnAir identityHeard(testExciter& exciter) {
    identityOnAir heard;
    for (const exciterPacket& p : exciter.packets()) {
        const uint8_t* pids = dataMessagePids(p);
        if (!pids) continue;
        const sisTestPdu pdu = sisTestDecode(pids);
        if (!pdu.crcOk) continue;
        for (const sisTestMsg& m : pdu.messages) {
            if (m.msgId == SIS_TEST_SHORT_NAME) heard.callSign = sisTestShortName(m);
            if (m.msgId == SIS_TEST_STATION_ID) heard.country = sisTestCountry(m);
        }
    }
    return heard;
}

// Whether the exciter's stream goes on block after block: 55 blocks, five seconds at the
// card's pace of 10.8 a second after the first, each a timing message in order with its data
// message, all whole (an exporter whose core never opened sends none). The pace they came
// at is printed: a loaded machine may slow it, no fault of the exporter's.
bool streamsBlocks(testExciter& exciter) {
    constexpr uint64_t blocks = 55;
    if (!waitFor([&] { return exciter.counts().timing >= blocks; }, streamDeadlineMs)) return false;
    std::vector<int64_t> at;
    for (const exciterPacket& p : exciter.packets())
        if (p.wellFormed && p.clMsg == exciterTimingMsg) at.push_back(p.arrivalUs);
    std::printf("%zu blocks at %.2f a second\n", at.size(),
                static_cast<double>(at.size() - 1) * 1e6 / static_cast<double>(at.back() - at.front()));
    const exciterCounts n = exciter.counts();
    return n.malformed + n.crcFailures + n.aflSeqBreaks + n.timingOutOfOrder + n.dataPerBlockFaults +
               n.startsWithoutTiming ==
           0;
}

// A primary file edited by hand after its exciter lines, with a call sign in lower case, an
// exciter address with a field beyond a byte and a country code of one letter, which the
// core's INIT would refuse: the exporter starts on what the items held before those lines,
// on a fresh flash, so that it streams to the exciter named before and puts the default
// call sign and country on air, and each refused value is one line of the
// error log.
TEST(exporterProcess, fileValuesTheItemsCannotHoldAreRefusedAtTheStartInOneLineEach) {
    QM_REQUIRE_SANDBOX();
    std::unique_ptr<testExciter> exciter = testExciter::udp("127.0.0.1", 9000);
    ASSERT_TRUE(exciter);
    exporterRun run;
    std::ofstream(runDir + "/qmPrimeConfig.cfg", std::ios::app)
        << "SIS_CsStdNme: kqvr\nExctr_IP_Addr: 127.0.0.300\nSIS_CNTRY_CD_ASCII: C\n";
    run.start({"-fg"});
    ASSERT_TRUE(run.inLoop()) << run.err();
    EXPECT_TRUE(streamsBlocks(*exciter)) << run.err();
    identityOnAir onAir;
    EXPECT_TRUE(waitFor([&] { return !(onAir = identityHeard(*exciter)).callSign.empty() && !onAir.country.empty(); },
                        20000))
        << "no identity heard at 127.0.0.1:9000\n" << run.err();
    EXPECT_EQ(onAir.callSign, "KQVR");
    EXPECT_EQ(onAir.country, "US");
    const std::string err = run.err();
    for (const char* refusal :
         {"SIS_CsStdNme takes 1 to 4 characters of \"ABCDEFGHIJKLMNOPQRSTUVWXYZ \", not all blank; \"kqvr\" refused, "
          "the item keeps \"KQVR\"",
          "Exctr_IP_Addr takes four numbers 0 to 255 as 10.10.10.100; \"127.0.0.300\" refused, the item keeps "
          "\"127.0.0.1\"",
          "SIS_CNTRY_CD_ASCII takes 2 characters of \"ABCDEFGHIJKLMNOPQRSTUVWXYZ\", not all blank; \"C\" refused, "
          "the item keeps \"US\""})
        EXPECT_EQ(occurrences(err, refusal), 1u) << refusal << "\n" << err;
    run.signal(SIGTERM);
    EXPECT_EQ(run.exitStatus(), 0);
}

// A strobe of 0 samples, which the core's INIT refuses, is refused at the line console's
// "sv" and in a change request alike, and nothing of it reaches the flash: after a clean
// stop, the next start on the same flash streams.
TEST(exporterProcess, aStrobeTheCoreCannotRunIsRefusedAndTheNextStartStreams) {
    QM_REQUIRE_SANDBOX();
    std::unique_ptr<testExciter> exciter = testExciter::udp("127.0.0.1", 9000);
    ASSERT_TRUE(exciter);
    exporterRun run;
    std::filesystem::copy_file(QM_CU_PROGRAM, runDir + "/qmCU.x");
    run.start({"-fg"});
    ASSERT_TRUE(run.inLoop()) << run.err();
    {
        controlUnitRun console(runDir, {"-kill", "-i"});
        ASSERT_TRUE(console.waitForOutput("cfg->")) << console.output();
        console.type("sv 80 0\nx\n");
        EXPECT_EQ(console.exitStatus(), 0);
        EXPECT_TRUE(contains(console.output(),
                             "ERROR: AudSmplPrStrb takes 2048, the samples a strobe the core runs; \"0\" not stored.\n"))
            << console.output();
    }
    configClient client;
    ASSERT_TRUE(client.ready());
    // The change request meets the verdict where it is asked: nothing goes to the master.
    EXPECT_FALSE(client.set("AudSmplPrStrb", "0"));
    run.signal(SIGTERM);
    ASSERT_EQ(run.exitStatus(), 0) << run.err();

    exciter->clear();
    run.start({"-fg"});
    ASSERT_TRUE(run.inLoop()) << run.err();
    EXPECT_FALSE(contains(run.err(), exporterConfigFlash::noStoredConfigNotice)) << "the flushed record applied";
    EXPECT_TRUE(streamsBlocks(*exciter)) << run.err();
    run.signal(SIGTERM);
    EXPECT_EQ(run.exitStatus(), 0);
}

TEST(exporterProcess, theConsoleFifoStaysOpenWhenStartedWithoutStandardInput) {
    QM_REQUIRE_SANDBOX();
    exporterRun run;
    run.start({"-fg"}, true);
    ASSERT_TRUE(run.inLoop()) << run.err();
    bool fifoAboveStreams = false;
    const std::string fds = "/proc/" + std::to_string(run.pid()) + "/fd";
    for (const auto& entry : std::filesystem::directory_iterator(fds)) {
        std::error_code e;
        const std::string target = std::filesystem::read_symlink(entry.path(), e).string();
        const int fd = std::atoi(entry.path().filename().c_str());
        if (target == runDir + "/stdin") fifoAboveStreams = fd > 2;
    }
    EXPECT_TRUE(fifoAboveStreams);
    run.signal(SIGTERM);
    EXPECT_EQ(run.exitStatus(), 0);
}

}  // namespace
