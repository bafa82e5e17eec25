// The real qmCU.x as a process in the sandbox: copied into a run directory of its own, a
// configuration master "qmMn.x" forked from the test on the queues of that directory,
// and the real shared status memory written by the test. Switches and exit statuses, the
// panel menu's child on a simulated panel, items by name from a shell without a terminal,
// and the line console fed by a pipe.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cfgMasterProcess.h"
#include "config/cfgQueueLink.h"
#include "config/cfgTypes.h"
#include "config/videvi_config.h"
#include "controlUnitRun.h"
#include "exporterRig.h"
#include "forkedPeer.h"
#include "hardware/sim/simFrontPanel.h"
#include "masterConfig.h"
#include "recorders.h"
#include "sandbox.h"
#include "serialPortBind.h"
#include "services/ipcMsgNames.h"
#include "services/qmSharedMem.h"
#include "tmuxPane.h"
#include "workingDir.h"

namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

size_t occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// A client of the master in a process of its own: it registers by a raw message and then
// reads, blocked, whatever comes for it, so that the master finds it alive and reading.
class readingClient {
public:
    readingClient(int toMaster, int fromMaster) : pid_(fork()) {
        if (pid_ != 0) return;
        struct {
            long type;
            int32_t words[4];
            char name[8];
        } request{static_cast<long>(getpid()), {IPC_REGISTRATION_REQUEST, 0, 0, 0}, "raw"};
        // Kind, value and send time, the name with its zero and the 4 bytes behind it.
        if (msgsnd(toMaster, &request, 12 + 4 + 4, 0) != 0) _exit(1);
        struct {
            long type;
            char text[20000];
        } message;
        for (;;) msgrcv(fromMaster, &message, sizeof message.text, getpid(), MSG_NOERROR);
    }
    ~readingClient() {
        kill(pid_, SIGKILL);
        awaitChildEnd(pid_, 5000);
    }
    readingClient(const readingClient&) = delete;
    readingClient& operator=(const readingClient&) = delete;

private:
    pid_t pid_;
};

class controlUnitProcess : public testing::Test {
protected:
    void SetUp() override {
        QM_REQUIRE_SANDBOX();
        char pattern[] = "/mnt/controlUnitXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        std::filesystem::copy_file(QM_CU_PROGRAM, dir + "/qmCU.x");
        errTrcSetName(&log, (dir + "/qmCU.x").c_str());
    }
    void TearDown() override {
        master.reset();
        for (const int id : {0x41, 0xBE, 0x68, 0x97}) msgctl(msgget(queueKey(id), 0660), IPC_RMID, nullptr);
        std::filesystem::remove_all(dir);
    }
    key_t queueKey(int id) const { return static_cast<key_t>(static_cast<uint32_t>(ftok(dir.c_str(), id)) + 99u); }
    void withStatusMemory() { ASSERT_EQ(shm.initSharedMem(&log, true), 0); }
    void withMaster() { master = std::make_unique<cfgMasterProcess>(dir); }
    // Messages waiting on a queue of the directory, -1 when it does not exist.
    long waiting(int id) const {
        msqid_ds state{};
        const int q = msgget(queueKey(id), 0660);
        return q < 0 || msgctl(q, IPC_STAT, &state) != 0 ? -1 : static_cast<long>(state.msg_qnum);
    }

    std::string dir;
    recordingSyslog sink;
    ErrTrcLog log{&sink};
    sharedStatusMem shm;
    std::unique_ptr<cfgMasterProcess> master;
};

TEST_F(controlUnitProcess, switchesAndExitStatuses) {
    struct switchCase {
        const char* what;
        std::vector<std::string> args;
        bool statusMemory;
        int status;
        std::vector<std::string> printed;
    };
    const switchCase cases[] = {
        // Plain lines: a switch's line starts with the switch, not a time stamp.
        {"help", {"-h"}, false, 0,
         {"USAGE: ", "Without switches: the menu on the front panel", "\n    -mc [nRows [nCols]] :",
          "\n     -v Data Name :"}},
        {"an invalid switch", {"-zz"}, false, 1, {"Invalid switch: -zz", "USAGE: "}},
        {"help and an invalid switch", {"-h", "-zz"}, false, 1, {"Invalid switch: -zz", "USAGE: "}},
        {"no shared memory", {"-mc"}, false, 1, {"20001", "Could not initialize shared memory"}},
        {"no master", {"-mc", "2", "20", "-T", "2"}, true, 1,
         {"Cfg Init 1", "Cfg Init 2", "Cfg Init 3", "Cfg Init 4", "Cfg Init Fail", "20002"}},
        // The sandbox has no serial port: no panel answers.
        {"no panel", {"-i"}, true, 1, {"Error(s) initializing LCD display module"}},
    };
    for (const switchCase& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.statusMemory) withStatusMemory();
        controlUnitRun unit(dir, c.args);
        EXPECT_EQ(unit.exitStatus(60000), c.status);
        for (const std::string& part : c.printed) EXPECT_TRUE(contains(unit.output(), part)) << part << "\n" << unit.output();
    }
}

// The process ids of the programs started from the directory's qmCU.x.
std::vector<pid_t> controlUnitPids(const std::string& dir) {
    std::vector<pid_t> pids;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const pid_t pid = std::atoi(entry.path().filename().c_str());
        if (pid <= 0) continue;
        const std::string cmdline = fileText(entry.path().string() + "/cmdline");
        if (cmdline.rfind(dir + "/qmCU.x", 0) == 0) pids.push_back(pid);
    }
    return pids;
}

TEST_F(controlUnitProcess, withoutSwitchesTheParentEndsAndTheChildRunsUntilSigterm) {
    withStatusMemory();
    withMaster();
    // A panel for the child to find: without one it ends once its search is over.
    simFrontPanel panel;
    ASSERT_TRUE(panel.valid());
    ASSERT_TRUE(bindOverFirstSerialPort(panel.portPath()));
    controlUnitRun unit(dir, {});
    EXPECT_EQ(unit.exitStatus(), 0);
    const auto initShown = [](const simFrontPanel::state& shown) {
        return std::any_of(shown.screen.begin(), shown.screen.end(),
                           [](const std::string& row) { return contains(row, "LCD UI Init"); });
    };
    ASSERT_TRUE(panel.serveUntil(initShown, 30000)) << panel.render() << unit.output();
    const std::vector<pid_t> children = controlUnitPids(dir);
    ASSERT_EQ(children.size(), 1u) << "the child runs the panel menu";
    const pid_t child = children[0];
    EXPECT_NE(child, unit.pid());
    // Not our child: it is reaped by the sandbox's init, so its end shows as its absence.
    EXPECT_EQ(kill(child, SIGTERM), 0);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (kill(child, 0) == 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_NE(kill(child, 0), 0) << "SIGTERM ends it";
}

// It asks for the console link and, with no grant, withdraws its request and ends having
// sent nothing more: a run leaves no message behind in the queue. How long it waits for
// the grant is the console wait's own test, on a simulated clock.
TEST_F(controlUnitProcess, killWaitsForTheConsoleGrantAndLeavesNothingBehind) {
    withStatusMemory();
    controlUnitRun unit(dir, {"-kill", "-T", "1"});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (waiting(0x97) < 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(waiting(0x97), 1) << "its request waits for a grant";
    EXPECT_EQ(unit.exitStatus(), 0);
    EXPECT_TRUE(contains(unit.output(), "Failed to connect with configuration master")) << unit.output();
    EXPECT_EQ(waiting(0x97), 0) << "neither its request nor a Goodbye";
}

// A console killed in its wait for the grant leaves its request on the queue, where only
// the link's master, which owns the queue, may take it off: the next console leaves it, and
// the request of a console still waiting, where they lie. A queue the requests of killed
// consoles have filled takes no request more: the console says so and ends as without a
// grant, and every request stays.
TEST_F(controlUnitProcess, aConsoleLeavesTheRequestsOfOtherConsolesAlone) {
    withStatusMemory();
    const int requests = msgget(queueKey(0x97), IPC_CREAT | 0660);
    const auto requestOf = [requests](long type) {
        long probe = 0;
        return msgrcv(requests, &probe, 0, type, IPC_NOWAIT) < 0 && errno == E2BIG;
    };
    const auto awaitRequestOf = [&requestOf](long type) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!requestOf(type) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return requestOf(type);
    };

    controlUnitRun killed(dir, {"-kill", "-i"});
    ASSERT_TRUE(awaitRequestOf(killed.pid()));
    ASSERT_EQ(kill(killed.pid(), SIGKILL), 0);
    EXPECT_EQ(killed.exitStatus(), 128 + SIGKILL);
    EXPECT_TRUE(requestOf(killed.pid())) << "left behind by the killed console";
    struct {
        long type;
        int32_t words[4];
    } request{static_cast<long>(getpid()), {IPC_REGISTRATION_REQUEST, 0, 0, 0}};
    ASSERT_EQ(msgsnd(requests, &request, sizeof request.words, IPC_NOWAIT), 0);

    controlUnitRun next(dir, {"-kill"});
    ASSERT_TRUE(awaitRequestOf(next.pid()));
    EXPECT_TRUE(requestOf(killed.pid())) << "the killed console's request stays";
    EXPECT_TRUE(requestOf(getpid())) << "a console still waiting keeps its request";
    ASSERT_EQ(kill(next.pid(), SIGKILL), 0);
    EXPECT_EQ(next.exitStatus(), 128 + SIGKILL);

    // Requests of consoles killed long ago, under ids no process holds, until a send would
    // block.
    for (request.type = 4000000; msgsnd(requests, &request, sizeof request.words, IPC_NOWAIT) == 0; ++request.type) {
    }
    ASSERT_EQ(errno, EAGAIN) << "the queue is full";
    const long full = waiting(0x97);
    controlUnitRun unit(dir, {"-kill"});
    EXPECT_EQ(unit.exitStatus(), 0);
    EXPECT_TRUE(contains(unit.output(), "Error submitting registration message")) << unit.output();
    EXPECT_EQ(waiting(0x97), full) << "no request lost";
    EXPECT_TRUE(requestOf(killed.pid()));
}

TEST_F(controlUnitProcess, itemsByNameFromAShellWithoutATerminal) {
    withStatusMemory();
    // The master comes up while the control unit is in its attempts.
    controlUnitRun early(dir, {"-v", "StationNameShort"});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (waiting(0xBE) < 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GE(waiting(0xBE), 1) << "its first request for the configuration waits\n" << early.output();
    withMaster();
    EXPECT_EQ(early.exitStatus(), 0);
    EXPECT_TRUE(contains(early.output(), "StationNameShort=")) << early.output();

    struct itemCase {
        std::vector<std::string> args;
        std::string printed;
        int32_t item;
        std::string value;  // the master's afterwards; "" unchecked
        int status;
    };
    const std::string longValue(2000, 'y');
    const itemCase cases[] = {
        {{"-s", "SisScheduleB3PL2", "5"}, "Block 3 Payload 2\n", 161, "5", 0},
        {{"-s", "Slogan", "a, b"}, "Slogan=a, b\n", 141, "a, b", 0},
        {{"-s", "OstrelIp", "10.0.0.300"},
         "ERROR: OstrelIp takes four numbers 0 to 255 as 10.10.10.100; \"10.0.0.300\" not stored.\n", 6, "", 1},
        {{"-s", "OstrelIp", "10.1.2.3"}, "OstrelIp=10.1.2.3\n", 6, "10.1.2.3", 0},
        {{"-s", "MPSRUQMode", "4"}, "MPSRUQMode=4\n", 308, "4", 0},
        {{"-s", "Slogan", longValue}, "ERROR: Name and value longer than 1023 characters.\n", 141, "a, b", 1},
        {{"-s", "StationNameShort", "KABCDEF"}, "ERROR: StationNameShort takes 1 to 4 characters", 135, "", 1},
        {{"-v", "NoSuchItem"}, "ERROR: Item NoSuchItem not found.\n", 0, "", 1},
        {{"-v", "OperatingMode", "-kill"}, "OperatingMode=FM MP1-MP3 Dynamic\nOperatingMode=1\n", 77, "1", 0},
    };
    for (const itemCase& c : cases) {
        SCOPED_TRACE(c.args[1]);
        controlUnitRun unit(dir, c.args);
        EXPECT_EQ(unit.exitStatus(), c.status);
        EXPECT_TRUE(contains(unit.output(), c.printed)) << unit.output();
        if (!c.value.empty()) {
            EXPECT_EQ(master->get(c.item), c.value);
        }
    }
}

// What an item cannot hold as given is refused: exit 1, one line on standard error that
// names the item and what it takes, and the master's value as it was. Nothing is clamped,
// cut, read in part, replaced or matched by its first letters.
TEST_F(controlUnitProcess, valuesAndNamesAnItemCannotTakeAreRefusedAndStoreNothing) {
    withStatusMemory();
    withMaster();
    master->setText(125, "2.5");  // a refused value would have stored 0
    struct refusal {
        std::vector<std::string> args;
        int32_t item;         // whose value must stay; -1 none
        std::string errorPart;  // in the one line on standard error
    };
    const refusal cases[] = {
        {{"-s", "OperatingMode", "99"}, 77, "OperatingMode takes one of 1 (FM MP1-MP3 Dynamic), 2"},
        {{"-s", "OperatingMode", "0"}, 77, "OperatingMode takes one of 1 (FM MP1-MP3 Dynamic)"},
        {{"-s", "E2xPort", "-5"}, 7, "E2xPort takes a whole number from 0 to 65535; \"-5\""},
        {{"-s", "E2xPort", "12abc"}, 7, "E2xPort takes a whole number from 0 to 65535; \"12abc\""},
        {{"-s", "E2xPort", "99999999"}, 7, "E2xPort takes a whole number from 0 to 65535; \"99999999\""},
        {{"-s", "E2xPort", ""}, 7, "E2xPort takes a whole number from 0 to 65535"},
        {{"-s", "DiversityDelay", "abc"}, 125, "DiversityDelay takes a number from 0 to 20; \"abc\""},
        {{"-s", "DiversityDelay", "25"}, 125, "DiversityDelay takes a number from 0 to 20"},
        {{"-s", "UseGpsTime", "maybe"}, 17, "UseGpsTime takes yes, no or a whole number"},
        {{"-v", "AntennaLatitudeXYZ"}, -1, "Item AntennaLatitudeXYZ not found"},
        {{"-s", "AntennaLatGarbage", "12.5"}, 148, "Item AntennaLatGarbage not found"},
        {{"-s", "AntennaLat", "12.5"}, 148, "AntennaLat takes N or S and degrees 0 to 90 in 10 characters, as N038.89000"},
        {{"-v", "Eth1StatusXYZ"}, -1, "Item Eth1StatusXYZ not found"},
        {{"-s", "SoftwareVersion", "5"}, -1, "SoftwareVersion is a status"},
        {{"-s", "StationNameShort", ""}, 135, "StationNameShort takes 1 to 4 characters of"},
        {{"-s", "StationNameShort", "K@#!"}, 135, "StationNameShort takes 1 to 4 characters of"},
        {{"-s", "MPSRUQMode", "3"}, 308, "MPSRUQMode takes one of 1 (mono), 2 (stereo), 4 (parametric stereo)"},
        {{"-s", "SisScheduleB16PL1", "5"}, 199, "SisScheduleB16PL1 takes blocks 0 to 15"},
        {{"-s", "SisScheduleB3PL2x", "5"}, 161, "Item SisScheduleB3PL2x not found"},
        {{"-s", "SisScheduleB3PL2", "10"}, 161, "SisScheduleB3PL2 takes one of -1"},
        {{"-v", "StationNameShort", "-T", "42"}, -1, "-T 42: the trace level is a whole number from 0 to 9"},
    };
    for (const refusal& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1] + " " + (c.args.size() > 2 ? c.args[2] : ""));
        const std::string before = c.item >= 0 ? master->get(c.item) : "";
        controlUnitRun unit(dir, c.args);
        EXPECT_EQ(unit.exitStatus(), 1);
        const std::string error = unit.standardError();
        EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 1) << error;
        EXPECT_TRUE(contains(error, c.errorPart)) << error;
        if (c.item >= 0) {
            EXPECT_EQ(master->get(c.item), before);
        }
    }
}

TEST_F(controlUnitProcess, valuesAnItemTakesAreStoredAndPrintedAsStored) {
    withStatusMemory();
    withMaster();
    struct accepted {
        std::vector<std::string> args;
        std::string printed;  // all of standard output
        int32_t item;
        std::string stored;
    };
    const accepted cases[] = {
        {{"-s", "E2xPort", "9100"}, "E2xPort=9100\n", 7, "9100"},
        {{"-s", "E2xPort", "0"}, "E2xPort=0\n", 7, "0"},
        {{"-s", "DiversityDelay", "1.25"}, "DiversityDelay= 1.250000\n", 125, ""},
        {{"-s", "UseGpsTime", "no"}, "UseGpsTime=no\n", 17, "0"},
        {{"-s", "UseGpsTime", "7"}, "UseGpsTime=yes\n", 17, "1"},
        {{"-s", "UseGpsTime", "0"}, "UseGpsTime=no\n", 17, "0"},
        {{"-s", "AntennaLat", "S012.50000"}, "AntennaLat=S012.50000\n", 148, "S012.50000"},
        {{"-s", "StationNameShort", "WGN"}, "StationNameShort=WGN\n", 135, "WGN"},
        {{"-s", "StationNameShort", "KABC"}, "StationNameShort=KABC\n", 135, "KABC"},
        {{"-s", "TimeZoneOffset", "-800"}, "TimeZoneOffset=-800\n", 16, "-800"},
        {{"-s", "MPSRUQMode", "1"}, "MPSRUQMode=1\n", 308, "1"},
        {{"-s", "SisScheduleB3PL2", "-1"}, "Block 3 Payload 2\n", 161, "-1"},
        {{"-s", "OperatingMode", "4"}, "OperatingMode=AM MA1\nOperatingMode=4\n", 77, "4"},
        {{"-v", "StationNameShort", "-T", "0"}, "StationNameShort=KABC\n", -1, ""},
    };
    for (const accepted& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1] + " " + c.args[2]);
        controlUnitRun unit(dir, c.args);
        EXPECT_EQ(unit.exitStatus(), 0);
        EXPECT_EQ(unit.standardError(), "");
        if (c.args[1].rfind("SisSchedule", 0) == 0) {
            EXPECT_TRUE(contains(unit.standardOutput(), c.printed)) << unit.standardOutput();
        } else {
            EXPECT_EQ(unit.standardOutput(), c.printed);
        }
        if (c.item >= 0 && !c.stored.empty()) {
            EXPECT_EQ(master->get(c.item), c.stored);
        }
    }
}

// The mode's text and number are one reading: after a set, and after the master changed
// the mode under a view.
TEST_F(controlUnitProcess, theOperatingModeIsPrintedAsOneAnswer) {
    withStatusMemory();
    withMaster();
    controlUnitRun set(dir, {"-s", "OperatingMode", "2"});
    EXPECT_EQ(set.exitStatus(), 0);
    EXPECT_EQ(set.standardOutput(), "OperatingMode=FM MP5 Dynamic\nOperatingMode=2\n");
    master->set(77, 5);
    ASSERT_EQ(master->get(77), "5");
    controlUnitRun view(dir, {"-v", "OperatingMode"});
    EXPECT_EQ(view.exitStatus(), 0);
    EXPECT_EQ(view.standardOutput(), "OperatingMode=AM MA3\nOperatingMode=5\n");
    // Both switches: the name of -v with the value of -s.
    controlUnitRun both(dir, {"-v", "OperatingMode", "-s", "OperatingMode", "3"});
    EXPECT_EQ(both.exitStatus(), 0);
    EXPECT_EQ(both.standardOutput(), "OperatingMode=FM MP6 Dynamic\nOperatingMode=3\n");
}

// A set prints the value the master answers, however late: the master holds once it has
// applied the change and is let go only when the control unit's next message waits for
// it, or when the control unit has ended without one.
TEST_F(controlUnitProcess, aSetPrintsTheMastersValueHoweverLateItAnswers) {
    withStatusMemory();
    withMaster();
    master->set(308, 1);
    master->holdAfterNextChange();
    controlUnitRun unit(dir, {"-s", "MPSRUQMode", "2"});
    ASSERT_TRUE(master->heldAfterChange(20000)) << unit.output();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (waiting(0xBE) < 1 && !unit.ended() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    master->release();
    EXPECT_EQ(unit.exitStatus(), 0);
    EXPECT_TRUE(contains(unit.output(), "MPSRUQMode=2\n")) << unit.output();
    EXPECT_EQ(master->get(308), "2");
}

// Without the master's answer for the item after the change there is no value to print,
// though the master may have taken the change: the master holds once it has applied it and
// is let go only when the control unit has ended.
TEST_F(controlUnitProcess, aSetTheMasterDoesNotAnswerForIsNotConfirmed) {
    withStatusMemory();
    withMaster();
    master->set(308, 1);
    master->holdAfterNextChange();
    controlUnitRun unit(dir, {"-s", "MPSRUQMode", "2"});
    ASSERT_TRUE(master->heldAfterChange(20000)) << unit.output();
    EXPECT_EQ(unit.exitStatus(), 1);
    EXPECT_EQ(unit.standardOutput(), "");
    EXPECT_EQ(unit.standardError(), "ERROR: the exporter's configuration did not answer after the change; "
                                    "MPSRUQMode \"2\" was sent but is not confirmed.\n");
    master->release();
    EXPECT_EQ(master->get(308), "2") << "the change itself was taken";
}

// A "-v" stopped in its start (a shell's job paused with Ctrl-Z) past its wait for the values,
// and forgotten by the master meanwhile: continued, it finds the master's note, registers
// anew, asks again and prints the value. The master is paused while the test plays the part
// of the one that grants the unit and then forgets it.
TEST_F(controlUnitProcess, aViewToldInItsStartToRegisterAnewAnswers) {
    withStatusMemory();
    withMaster();
    ASSERT_TRUE(master->paused(20000));
    const int toMaster = msgget(queueKey(0xBE), 0660);
    const int fromMaster = msgget(queueKey(0x41), 0660);
    // The kind of the unit's next message, 0 when none came.
    const auto next = [toMaster](pid_t unit) {
        struct {
            long type;
            int32_t words[2000];
        } message{};
        waitFor([&] { return msgrcv(toMaster, &message, sizeof message.words, unit, IPC_NOWAIT | MSG_NOERROR) >= 12; },
                20000);
        return message.words[0];
    };
    const auto tell = [fromMaster](pid_t unit, int32_t kind) {
        struct {
            long type;
            int32_t words[4];
        } message{unit, {kind, 0, 0, 0}};
        return msgsnd(fromMaster, &message, sizeof message.words, IPC_NOWAIT);
    };

    controlUnitRun view(dir, {"-v", "StationNameShort"});
    ASSERT_EQ(next(view.pid()), IPC_REGISTRATION_REQUEST);
    ASSERT_EQ(tell(view.pid(), IPC_REGISTRATION_GRANT), 0);
    ASSERT_EQ(next(view.pid()), IPC_CONFIG_LIST);
    ASSERT_EQ(kill(view.pid(), SIGSTOP), 0);
    // Its wait runs on its own clock: only time passing runs it out.
    std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(cfgQueueLink::responseWait * 1000) + 1000));
    ASSERT_EQ(tell(view.pid(), IPC_REGISTRATION_TERMINATED), 0);
    master->release();
    ASSERT_EQ(kill(view.pid(), SIGCONT), 0);
    EXPECT_EQ(view.exitStatus(), 0) << view.output();
    EXPECT_EQ(view.standardOutput(), "StationNameShort=KQVR\n");
}

// The master serves a bounded number of clients: a "-v" past them, all alive and reading
// (each reads the master's check), is refused with the master's reason, which its line
// gives, and prints nothing on standard output. Once a client has ended, its place goes to
// the next "-v".
TEST_F(controlUnitProcess, aUnitPastTheMastersClientsIsToldWhy) {
    withStatusMemory();
    withMaster();
    const int toMaster = msgget(queueKey(0xBE), 0660);
    const int fromMaster = msgget(queueKey(0x41), 0660);
    std::vector<std::unique_ptr<readingClient>> clients;
    for (int n = 0; n < cfgQueueLink::maxClients; ++n)
        clients.push_back(std::make_unique<readingClient>(toMaster, fromMaster));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (waiting(0xBE) != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(master->get(135), "KQVR") << "every registration taken";

    controlUnitRun refused(dir, {"-v", "StationNameShort"});
    EXPECT_EQ(refused.exitStatus(), 1);
    EXPECT_EQ(refused.standardOutput(), "");
    const std::string err = refused.standardError();
    const std::string reason = "the configuration serves " + std::to_string(cfgQueueLink::maxClients) +
                               " clients, the most it takes";
    EXPECT_TRUE(contains(err, "ERROR: the exporter's configuration refused this control unit: " + reason +
                                  "; StationNameShort not read.\n"))
        << err;
    EXPECT_EQ(occurrences(err, "Registration denied: " + reason), 1u) << "asked once: " << err;

    clients.back().reset();
    controlUnitRun next(dir, {"-v", "StationNameShort"});
    EXPECT_EQ(next.exitStatus(), 0);
    EXPECT_EQ(next.standardOutput(), "StationNameShort=KQVR\n");
}

TEST_F(controlUnitProcess, theLineConsoleOverAPipe) {
    withStatusMemory();
    withMaster();
    controlUnitRun unit(dir, {"-kill", "-i"});
    ASSERT_TRUE(unit.waitForOutput("cfg->", 15000)) << unit.output();
    unit.type("c\nu\nu\ntst\nc 31m\nc 31m\nc\nu\ngetAll\ngv 5\nscrpt x\nsv SIS_SlgnUnvNme \"a, b\"\n");
    ASSERT_TRUE(unit.waitForOutput("Console function not available")) << unit.output();
    unit.type("-t 12\nsv PrmryCarrierCfg 99\nsv 313 unit7\n");
    ASSERT_TRUE(unit.waitForOutput("cmd done: time = ")) << unit.output();
    EXPECT_EQ(master->get(141), "a, b") << "the quoted value reaches the master whole";
    EXPECT_EQ(master->get(313), "unit7") << "an item's number is sent as its name";
    EXPECT_TRUE(contains(unit.output(), "ERROR: PrmryCarrierCfg takes one of 1 (FM MP1-MP3 Dynamic)")) << unit.output();
    EXPECT_EQ(master->get(77), "1") << "a mode beyond the modes is not clamped into one";
    // Numbers are read whole: a refused one leaves the console where it was.
    unit.type("-t 1x\new 5 abc\n");
    ASSERT_TRUE(unit.waitForOutput("ERROR: ew takes a whole number from -2147483648 to 2147483647; \"abc\" refused.\n"))
        << unit.output();
    EXPECT_TRUE(contains(unit.output(), "ERROR: -t takes a whole number from -2147483648 to 2147483647; \"1x\" refused.\n"))
        << unit.output();
    unit.type("x\n");
    EXPECT_EQ(unit.exitStatus(), 0);
    const std::string out = unit.output();
    EXPECT_TRUE(contains(out, "cfg->dta->cfg->cfg->tst->")) << out;
    EXPECT_TRUE(contains(out, "\x1b[31m<here now1>\n")) << out;
    EXPECT_TRUE(contains(out, "\x1b[31m<here now2>\n")) << out;
    EXPECT_TRUE(contains(out, "options....\nfor single paramter <esc>+[ will be output followed by the data specified\n"));
}

// The console's sv is confirmed as -s is: nothing more is printed when the master gives the
// value sent back, the value it holds when its reaction to the change keeps another, and
// -s's line when it does not answer within 3 s.
TEST_F(controlUnitProcess, theLineConsolesSetSaysWhatTheMasterDidNotConfirmOrHoldsInstead) {
    withStatusMemory();
    withMaster();
    controlUnitRun unit(dir, {"-kill", "-i"});
    ASSERT_TRUE(unit.waitForOutput("cfg->", 15000)) << unit.output();
    enum class reaction { takes, keeps, holds };
    struct setCase {
        const char* line;
        reaction master;
        const char* printed;
    };
    const setCase cases[] = {
        {"sv 313 unit9\n", reaction::takes, ""},
        {"sv 308 2\n", reaction::keeps, "RUQC_CHANNEL_MODE_CORE=1\n"},
        {"sv 134 5001\n", reaction::holds,
         "ERROR: the exporter's configuration did not answer after the change; SIS_FccId \"5001\" was sent but is "
         "not confirmed.\n"},
    };
    for (const setCase& c : cases) {
        SCOPED_TRACE(c.line);
        if (c.master == reaction::keeps) master->keepAfterNextChange(308, 1);
        if (c.master == reaction::holds) master->holdAfterNextChange();
        const size_t from = unit.standardOutput().size();
        unit.type(c.line);
        // The next prompt comes once the set has come to an end.
        size_t prompt = std::string::npos;
        EXPECT_TRUE(waitFor([&] { return (prompt = unit.standardOutput().find("cfg->", from)) != std::string::npos; },
                            20000))
            << unit.output();
        EXPECT_EQ(unit.standardOutput().substr(from, prompt - from), c.printed);
        if (c.master == reaction::holds) {
            EXPECT_TRUE(master->heldAfterChange(20000));
            master->release();
        }
    }
    EXPECT_EQ(master->get(313), "unit9");
    EXPECT_EQ(master->get(308), "1");
    EXPECT_EQ(master->get(134), "5001") << "the change itself was taken";
    unit.type("x\n");
    EXPECT_EQ(unit.exitStatus(), 0);
}

// The console ends at the end of its input as at x: a last line without its line end is
// run or refused first.
TEST_F(controlUnitProcess, theLineConsoleEndsAtTheEndOfItsInput) {
    withStatusMemory();
    withMaster();
    const struct {
        const char* input;
        const char* stored;   // item 313 afterwards
        const char* printed;  // among the output
    } cases[] = {
        {"sv 313 lastA\n", "lastA", "cfg->cfg->"},
        {"sv 313 lastB", "lastB", "cfg->cfg->"},
        {"zz", "lastB", "cfg->Invalid command\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        controlUnitRun unit(dir, {"-kill", "-i"});
        ASSERT_TRUE(unit.waitForOutput("cfg->", 15000)) << unit.output();
        unit.type(c.input);
        unit.endInput();
        EXPECT_EQ(unit.exitStatus(), 0);
        EXPECT_TRUE(contains(unit.standardOutput(), c.printed)) << unit.output();
        EXPECT_EQ(master->get(313), c.stored);
    }
}

// One spelling meets one verdict on every road: a primary file laid out with tabs and
// yes/no read at the master's start, a flash record's body, a change request, the line
// console's sv and -s. Each road starts from the defaults; a value refused keeps the
// item's default.
TEST_F(controlUnitProcess, oneSpellingMeetsOneVerdictOnEveryRoad) {
    withStatusMemory();
    struct spelling {
        const char* key;        // the item's name in files and requests
        const char* setName;    // its name for -s
        std::string fileLine;   // as the primary file holds it
        std::string value;      // as -s, sv and the change request give it
        const char* held;       // what the item holds afterwards; null: refused
    };
    const spelling cases[] = {
        {"Exctr_MAC_Enbl", "OstrelMacEnable", "Exctr_MAC_Enbl: yes", "yes", "1"},
        {"UseGPSTime", "UseGpsTime", "UseGPSTime:\tNo", "No", "0"},
        {"Bypass_Enbl", "AnalogAudioBypass", "\tBypass_Enbl\t:\tYES\t", "YES", "1"},
        {"DvrstyDly_Anlg_Enbl", "DelayRampUpDown", "DvrstyDly_Anlg_Enbl: 7", "7", "1"},
        {"INVERT_ANALOG", "InvertAnalog", "INVERT_ANALOG: yes # an item of No and Yes", "yes", "1"},
        {"ENABLE_IP_FORWARD", "EnableIpForwarding", "ENABLE_IP_FORWARD: maybe", "maybe", nullptr},
        {"SIS_FccId", "FccId", "SIS_FccId:\t22", "\t22", "22"},
        {"DNS_SERVER", "DNSServer", "DNS_SERVER: 8.8.8.8\t", "8.8.8.8\t", "8.8.8.8"},
        {"SIS_StnMsgPrrty", "StationMessagePriority", "SIS_StnMsgPrrty: 1\t", "1\t", "1"},
        {"SIS_CNTRY_CD_ASCII", "CountryCode", "SIS_CNTRY_CD_ASCII\t: CA", "CA", "CA"},
        {"SIS_SlgnStd", "StationNameLong", "SIS_SlgnStd:\tLong Name", "Long Name", "Long Name"},
        {"SIS_SlgnUnvNme", "Slogan", "SIS_SlgnUnvNme: Rock\tRadio", "Rock\tRadio", nullptr},
        {"SIS_CsStdNme", "StationNameShort", "SIS_CsStdNme: kabc", "kabc", nullptr},
        {"SYSTEM_NAME", "SystemName", "SYSTEM_NAME: unit\xff", "unit\xff", nullptr},
    };
    masterConfig defaults;
    const auto expected = [&](const spelling& c) {
        const int32_t id = defaults.cfg.registry().findItem(c.key)->itmId();
        char text[512] = {};
        defaults.cfg.getItemText(id, text, sizeof text);
        return std::pair<int32_t, std::string>(id, c.held ? c.held : text);
    };
    const auto isText = [&](const spelling& c) {
        return defaults.cfg.registry().findItem(c.key)->itmDataType() == cfgType::stringItem;
    };
    const auto heldIn = [](videvi_config& cfg, int32_t id) {
        char text[512] = {};
        cfg.getItemText(id, text, sizeof text);
        return std::string(text);
    };

    std::string file;
    std::string record = std::string(17, ' ') + "\n";
    for (const spelling& c : cases) {
        file += c.fileLine + "\n";
        record += c.fileLine + "\n";
    }
    std::ofstream(dir + "/qmPrimeConfig.cfg") << file;
    withMaster();
    for (const spelling& c : cases) {
        SCOPED_TRACE(c.fileLine + " from the file");
        const auto [id, held] = expected(c);
        EXPECT_EQ(master->get(id), held);
    }
    master.reset();
    std::filesystem::remove(dir + "/qmPrimeConfig.cfg");
    {
        masterConfig fromRecord;
        fromRecord.cfg.setFileFlag(true);
        fromRecord.cfg.sendConfigBlob(record.data(), static_cast<int>(record.size()));
        fromRecord.cfg.setFileFlag(false);
        masterConfig fromRequests;
        for (const spelling& c : cases) {
            const auto [id, held] = expected(c);
            EXPECT_EQ(heldIn(fromRecord.cfg, id), held) << c.fileLine << " from a record";
            EXPECT_EQ(fromRequests.cfg.sendChangeRequest(c.key, c.value.c_str(), isText(c)), c.held ? 0 : 1)
                << c.value << " as a change request";
            EXPECT_EQ(heldIn(fromRequests.cfg, id), held) << c.value << " as a change request";
        }
    }

    withMaster();
    for (const spelling& c : cases) {
        SCOPED_TRACE(std::string("-s ") + c.setName + " " + c.value);
        controlUnitRun unit(dir, {"-s", c.setName, c.value});
        EXPECT_EQ(unit.exitStatus(), c.held ? 0 : 1) << unit.output();
        EXPECT_EQ(master->get(expected(c).first), expected(c).second);
    }

    master.reset();
    withMaster();
    controlUnitRun unit(dir, {"-kill", "-i"});
    ASSERT_TRUE(unit.waitForOutput("cfg->", 15000)) << unit.output();
    for (const spelling& c : cases) {
        // A value with a blank or a tab among its bytes is one argument in quotes.
        const bool quoted = c.value.find_first_of(" \t") != std::string::npos;
        const std::string line = std::string("sv ") + c.key + " " + (quoted ? "\"" + c.value + "\"" : c.value) + "\n";
        SCOPED_TRACE(line);
        const size_t from = unit.standardOutput().size();
        unit.type(line);
        EXPECT_TRUE(waitFor([&] { return unit.standardOutput().find("cfg->", from) != std::string::npos; }, 20000))
            << unit.output();
        EXPECT_EQ(contains(unit.standardOutput().substr(from), "ERROR"), c.held == nullptr) << unit.output();
        EXPECT_EQ(master->get(expected(c).first), expected(c).second);
    }
    unit.type("x\n");
    EXPECT_EQ(unit.exitStatus(), 0);
}

TEST_F(controlUnitProcess, theConsoleEndsWhenTheMasterShutsTheClientDown) {
    withStatusMemory();
    withMaster();
    controlUnitRun unit(dir, {"-kill", "-i"});
    ASSERT_TRUE(unit.waitForOutput("cfg->", 15000)) << unit.output();
    master.reset();
    EXPECT_EQ(unit.exitStatus(), 0);
}

// The main menu's header shows the station's name the master holds when the menu starts,
// and follows it as the master changes it, without a key pressed. The master holds the
// control unit's version as an earlier menu left it, so that no change comes at the start.
TEST_F(controlUnitProcess, theMenuHeaderFollowsTheStationName) {
    withStatusMemory();
    withMaster();
    master->set(0, 0x01080003);
    master->setText(135, "WXYZ");
    ASSERT_EQ(master->get(135), "WXYZ");
    tmuxPane pane("cd " + dir + " && env TERM=xterm ./qmCU.x -mc", 80, 10);
    ASSERT_TRUE(pane.started());
    ASSERT_TRUE(pane.waitForText(0, 6, "MAIN MENU")) << testing::PrintToString(pane.screen());
    ASSERT_TRUE(pane.waitFor([](const std::vector<std::string>& rows) { return contains(rows[0], "WXYZ-"); }))
        << testing::PrintToString(pane.screen());
    master->setText(135, "KABC");
    EXPECT_TRUE(pane.waitFor([](const std::vector<std::string>& rows) { return contains(rows[0], "KABC-"); }))
        << testing::PrintToString(pane.screen());
}

// The exporter killed and another started under the menu: once the new one writes its
// status, the menu registers with its configuration and shows what that holds, without a
// key pressed.
TEST_F(controlUnitProcess, theMenuFollowsTheConfigurationOfTheNextExporter) {
    withStatusMemory();
    withMaster();
    tmuxPane pane("cd " + dir + " && env TERM=xterm ./qmCU.x -mc", 80, 10);
    ASSERT_TRUE(pane.started());
    ASSERT_TRUE(pane.waitFor([](const std::vector<std::string>& rows) { return contains(rows[0], "KQVR-"); }))
        << testing::PrintToString(pane.screen());

    master->kill();
    // The next exporter makes its status memory, then its configuration, and writes its
    // status once its loop runs.
    sharedStatusMem next;
    ASSERT_EQ(next.initSharedMem(&log, true), 0);
    withMaster();
    master->setText(135, "KEBB");
    ASSERT_EQ(master->get(135), "KEBB");
    uint8_t* slot = nullptr;
    ASSERT_EQ(next.shmNextWriteSlot(7, &slot), 0);
    ASSERT_EQ(next.shmCommitWrite(7), 0);
    EXPECT_TRUE(pane.waitFor([](const std::vector<std::string>& rows) { return contains(rows[0], "KEBB-"); }))
        << testing::PrintToString(pane.screen());
}

// The terminal menu runs on the types the terminal database knows with cursor addressing
// (tmux's own among them); on any other it says so and ends with status 1.
TEST_F(controlUnitProcess, theTerminalMenuTakesTheTypesItCanDrawOn) {
    withStatusMemory();
    withMaster();
    struct terminalCase {
        const char* environment;
        bool drawn;
    };
    const terminalCase cases[] = {
        {"TERM=tmux-256color", true}, {"TERM=xterm-256color", true}, {"TERM=screen", true},
        {"TERM=vt100", true},         {"TERM=dumb", false},          {"TERM=nosuchterminal", false},
        {"-u TERM", false},
    };
    for (const terminalCase& c : cases) {
        SCOPED_TRACE(c.environment);
        tmuxPane pane("cd " + dir + " && env " + c.environment + " ./qmCU.x -mc", 80, 10);
        ASSERT_TRUE(pane.started());
        if (c.drawn) {
            EXPECT_TRUE(pane.waitForText(0, 6, "MAIN MENU")) << testing::PrintToString(pane.screen());
        } else {
            int status = -1;
            ASSERT_TRUE(pane.waitForEnd(&status)) << testing::PrintToString(pane.screen());
            EXPECT_EQ(status, 1);
            const std::vector<std::string> rows = pane.screen();
            EXPECT_TRUE(std::any_of(rows.begin(), rows.end(),
                                    [](const std::string& row) { return contains(row, " not supported"); }))
                << testing::PrintToString(rows);
        }
    }
}

TEST_F(controlUnitProcess, aMiniDisplayBeyondItsLimitsIsTwoRowsOfEightyColumns) {
    withStatusMemory();
    withMaster();
    tmuxPane pane("cd " + dir + " && env TERM=xterm ./qmCU.x -mc 1 200", 100, 10);
    ASSERT_TRUE(pane.started());
    ASSERT_TRUE(pane.waitForText(1, 6, "->Edit Settings")) << testing::PrintToString(pane.screen());
    const std::vector<std::string> rows = pane.screen();
    EXPECT_EQ(rows[0].substr(6, 9), "MAIN MENU");
    EXPECT_EQ(rows[0].size(), 6u + 80u) << "the header spans 80 columns: " << rows[0];
    EXPECT_EQ(rows[0].substr(6 + 78), "FM");
    for (const std::string& row : rows) EXPECT_EQ(row.find("View Status"), std::string::npos) << "one body line only";
}

}  // namespace
