// The built qmCU.x beside the built qmMn.x in the run directory, as the run command starts
// the exporter and a second terminal the control unit: "-v" and "-s" print nothing on
// standard output after a refusal, or when the exporter's configuration does not answer
// (the exporter waits for its halt, or it was killed and its shared status memory stayed
// behind), settings and status alike; a status is printed only once the exporter has
// written it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/msg.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "config/cfgQueueLink.h"
#include "config/videvi_config.h"
#include "controlUnitRun.h"
#include "exporterConsoleLine.h"
#include "exporterPeers.h"
#include "exporterRig.h"
#include "sandbox.h"
#include "services/ipcKernelMsg.h"
#include "services/ipcMsgNames.h"

namespace {

class itemByNameBesideExporter : public testing::Test {
protected:
    void SetUp() override {
        QM_REQUIRE_SANDBOX();
        std::filesystem::copy_file(QM_CU_PROGRAM, runDir + "/qmCU.x");
    }

    quietExciter exciter;
    exporterRun run{"", QM_EXPORTER_PROGRAM};
};

// Asks "-v" of each status in turn, again and again, until each has answered with its
// status. Every answer is the status, not blank, with exit status 0, or one failure line
// with 1 and nothing on standard output: the exporter not started yet (no shared memory,
// no configuration's answer) or not yet done with the status.
void askUntilEachAnswers(const std::vector<std::string>& names) {
    std::vector<bool> answered(names.size(), false);
    const auto askRound = [&] {
        for (size_t i = 0; i < names.size(); ++i) {
            SCOPED_TRACE(names[i]);
            const controlUnitResult asked = runControlUnit({"-v", names[i]});
            if (asked.status == 0) {
                EXPECT_NE(asked.out.find_first_not_of(" \n"), std::string::npos) << "a blank status as current";
                answered[i] = true;
                continue;
            }
            EXPECT_EQ(asked.status, 1) << asked.output();
            EXPECT_EQ(asked.out, "");
            const std::vector<std::string> said = lines(asked.err);
            const std::string last = said.empty() ? "" : said.back();
            EXPECT_TRUE(last == "ERROR: the exporter has not yet published " + names[i] + "; not read." ||
                        last == "ERROR: the exporter's configuration does not answer; " + names[i] + " not read." ||
                        contains(last, "Could not initialize shared memory"))
                << asked.err;
        }
        return std::find(answered.begin(), answered.end(), false) == answered.end() || testing::Test::HasFailure();
    };
    ASSERT_TRUE(waitFor(askRound, 90000));
}

// From the exporter's very start: its statuses are not yet written while its
// configuration already answers.
TEST_F(itemByNameBesideExporter, aStatusIsPrintedOnlyOnceTheExporterHasWrittenIt) {
    shm_unlink("/qmMainStatusShare");  // as a clean stop leaves it
    run.start({"-fg", "-i"});
    askUntilEachAnswers({"SystemStatus", "SoftwareVersion", "AudioStatus", "GPSStatus"});
    EXPECT_TRUE(run.running()) << run.err();
}

// A refusal's one line is all a script finds: nothing on standard output, status 1. Without
// the master's answer there is no value to print: each of the unreached cases ends with
// status 1 after its attempts, prints nothing on standard output and says on standard
// error that the configuration did not answer; a set stores nothing, and the status the
// exporter published last is not shown as current.
TEST_F(itemByNameBesideExporter, noValueIsPrintedAfterARefusalOrWithoutTheConfigurationsAnswer) {
    run.start({"-fg", "-i"});
    ASSERT_TRUE(run.inLoop()) << run.err();
    askUntilEachAnswers({"SystemStatus"});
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

// A payload of the SIS schedule set by name is told against what the exporter's schedule
// holds after its validation, from the default schedule each time (and the sets before it,
// each stored): a type the validation rewrote ends with status 1, the reason and nothing on
// standard output; every other payload the validation changed is named, each with the
// corrections that changed it, for the causes that decided them; a pair the compatibility
// table allows is stored as asked. The view that follows shows what the exporter holds.
TEST_F(itemByNameBesideExporter, aScheduleSetTheValidationRewritesIsToldWithItsReasons) {
    run.start({"-fg", "-i"});
    ASSERT_TRUE(run.inLoop()) << run.err();
    struct scheduleCase {
        int block, payload, value;
        int status;
        std::string err;
        std::vector<std::string> rows;  // of the schedule print, by block
        std::vector<std::pair<std::string, std::string>> before;  // sets made first
    };
    const auto row = [](int block, const char* first, const char* second) {
        char text[128];
        std::snprintf(text, sizeof text, "%2d: %-35s %-35s", block, first, second);
        return std::string(text);
    };
    const scheduleCase cases[] = {
        {0, 2, 7, 1,
         "ERROR: SisScheduleB0PL2 \"7\" not stored as asked: block 0 payload 2 holds none instead of STATION "
         "MESSAGE, as STATION MESSAGE may not follow STATION NAME SHORT in a block.\n",
         {row(0, "STATION NAME SHORT", " ")},
         {}},
        {3, 1, 5, 1,
         "ERROR: SisScheduleB3PL1 \"5\" not stored as asked: block 3 payload 1 holds STATION NAME SHORT instead of "
         "UNIVERSAL STATION NAME SHORT, as a schedule carries only one of the two and the first met is STATION NAME "
         "SHORT, in block 0 payload 1.\n",
         {row(3, "STATION NAME SHORT", " ")},
         {}},
        {4, 1, 2, 1,
         "ERROR: SisScheduleB4PL1 \"2\" not stored as asked: block 4 payload 1 holds SLOGAN (RECOMMENDED FORMAT) "
         "instead of STN NAME LONG (LEGACY SLOGAN), as a schedule carries only one of the two and the first met is "
         "SLOGAN (RECOMMENDED FORMAT), in block 3 payload 1.\n"
         "Also changed by the schedule's validation: block 4 payload 2 holds none instead of STATION ID, as STATION "
         "ID may not follow SLOGAN (RECOMMENDED FORMAT) in a block.\n",
         {row(4, "SLOGAN (RECOMMENDED FORMAT)", " "), row(11, "SLOGAN (RECOMMENDED FORMAT)", " ")},
         {}},
        {0, 2, 3, 0, "", {row(0, "STATION NAME SHORT", "STATION TIME")}, {}},
        // Block 1's long name is met before the slogans of blocks 3 and 11, which take it;
        // then the block's first payload does not allow it.
        {1, 2, 2, 1,
         "ERROR: SisScheduleB1PL2 \"2\" not stored as asked: block 1 payload 2 holds none instead of STN NAME LONG "
         "(LEGACY SLOGAN), as STN NAME LONG (LEGACY SLOGAN) may not follow STATION PARAMETER in a block.\n"
         "Also changed by the schedule's validation: block 3 payload 1 holds STN NAME LONG (LEGACY SLOGAN) instead "
         "of SLOGAN (RECOMMENDED FORMAT), as a schedule carries only one of the two and the first met is STN NAME "
         "LONG (LEGACY SLOGAN), in block 1 payload 2.\n"
         "Also changed by the schedule's validation: block 11 payload 1 holds STN NAME LONG (LEGACY SLOGAN) instead "
         "of SLOGAN (RECOMMENDED FORMAT), as a schedule carries only one of the two and the first met is STN NAME "
         "LONG (LEGACY SLOGAN), in block 1 payload 2.\n",
         {row(1, "STATION PARAMETER", " "), row(3, "STN NAME LONG (LEGACY SLOGAN)", " "),
          row(11, "STN NAME LONG (LEGACY SLOGAN)", " ")},
         {{"SisScheduleB1PL1", "9"}}},
        // With the universal short name in block 0, the short name asked becomes it, which
        // a service message does not allow.
        {1, 2, 1, 1,
         "ERROR: SisScheduleB1PL2 \"1\" not stored as asked: block 1 payload 2 holds none instead of STATION NAME "
         "SHORT, as a schedule carries only one of the two and the first met is UNIVERSAL STATION NAME SHORT, in "
         "block 0 payload 1, and UNIVERSAL STATION NAME SHORT may not follow SERVICE MESSAGE in a block.\n",
         {row(0, "UNIVERSAL STATION NAME SHORT", " "), row(1, "SERVICE MESSAGE", " ")},
         {{"SisScheduleB0PL1", "5"}}},
    };
    for (const scheduleCase& c : cases) {
        const std::string name = "SisScheduleB" + std::to_string(c.block) + "PL" + std::to_string(c.payload);
        SCOPED_TRACE(name + " " + std::to_string(c.value));
        ASSERT_EQ(runControlUnit({"-s", "SetDefaultSchedule", "1"}).status, 0);
        for (const auto& [before, value] : c.before) ASSERT_EQ(runControlUnit({"-s", before, value}).status, 0);
        const controlUnitResult set = runControlUnit({"-s", name, std::to_string(c.value)});
        EXPECT_EQ(set.status, c.status) << set.output();
        EXPECT_EQ(set.err, c.err);
        if (c.status != 0) {
            EXPECT_EQ(set.out, "");
        }
        const std::vector<std::string> held = lines(viewSetting("SisSchedule"));
        ASSERT_EQ(held.size(), 16u);
        for (const std::string& expected : c.rows)
            EXPECT_EQ(held[static_cast<size_t>(std::stoi(expected.substr(0, 2)))], expected);
    }

    // The asked type stored, the validation's other changes named: status 0. With block 3
    // carrying the short name, the long name in block 4 is met before block 11's slogan.
    ASSERT_EQ(runControlUnit({"-s", "SetDefaultSchedule", "1"}).status, 0);
    ASSERT_EQ(runControlUnit({"-s", "SisScheduleB3PL1", "1"}).status, 0);
    const controlUnitResult set = runControlUnit({"-s", "SisScheduleB4PL1", "2"});
    EXPECT_EQ(set.status, 0) << set.output();
    EXPECT_EQ(set.err,
              "Also changed by the schedule's validation: block 4 payload 2 holds none instead of STATION ID, as "
              "STATION ID may not follow STN NAME LONG (LEGACY SLOGAN) in a block.\n"
              "Also changed by the schedule's validation: block 11 payload 1 holds STN NAME LONG (LEGACY SLOGAN) "
              "instead of SLOGAN (RECOMMENDED FORMAT), as a schedule carries only one of the two and the first met is "
              "STN NAME LONG (LEGACY SLOGAN), in block 4 payload 1.\n");
    const std::vector<std::string> printed = lines(set.out);
    ASSERT_EQ(printed.size(), 17u) << set.out;
    EXPECT_EQ(printed[0], "Block 4 Payload 1");
    EXPECT_EQ(printed[5], row(4, "STN NAME LONG (LEGACY SLOGAN)", " "));
    EXPECT_EQ(printed[12], row(11, "STN NAME LONG (LEGACY SLOGAN)", " "));
}

// A control unit whose process runs but reads nothing (stopped, SIGSTOP): it registers by a
// raw message of its id, and sends its subscription list when one is given, as a menu
// stopped in its start has. What the exporter sends it lies unread on the queue to the
// clients, unless the test takes it, as a unit that stood still only after its start read it.
class stoppedUnit {
public:
    stoppedUnit(int toExporter, const std::string& list) : pid_(fork()) {
        if (pid_ == 0) {
            for (;;) pause();
        }
        kill(pid_, SIGSTOP);
        send(toExporter, IPC_REGISTRATION_REQUEST, std::string("qmCU.x") + '\0');
        if (!list.empty()) send(toExporter, IPC_CONFIG_LIST, list);
    }
    ~stoppedUnit() {
        kill(pid_, SIGKILL);
        awaitChildEnd(pid_, 5000);
    }
    stoppedUnit(const stoppedUnit&) = delete;
    stoppedUnit& operator=(const stoppedUnit&) = delete;
    pid_t pid() const { return pid_; }
    bool sent = true;

    // The kind of the next message the exporter sent the unit, taken off the queue; 0 when
    // none came within the deadline.
    int32_t take(int toClients, int deadlineMs) {
        std::vector<char> message(sizeof(long) + 9000);
        int32_t kind = 0;
        waitFor(
            [&] {
                if (msgrcv(toClients, message.data(), 9000, pid_, IPC_NOWAIT | MSG_NOERROR) < 12) return false;
                std::memcpy(&kind, message.data() + sizeof(long), sizeof kind);
                return true;
            },
            deadlineMs);
        return kind;
    }

private:
    // Kind, value and send time, the payload and the 4 bytes behind it, under the unit's id.
    void send(int queue, int32_t kind, const std::string& payload) {
        std::vector<char> message(sizeof(long) + 12 + payload.size() + 4, '\0');
        const long type = pid_;
        std::memcpy(message.data(), &type, sizeof type);
        std::memcpy(message.data() + sizeof type, &kind, sizeof kind);
        std::memcpy(message.data() + sizeof type + 12, payload.data(), payload.size());
        sent = sent && msgsnd(queue, message.data(), 12 + payload.size() + 4, 0) == 0;
    }

    pid_t pid_;
};

// The subscription list of every item, as a control unit sends it.
std::string subscriptionList() {
    videvi_config items;
    items.addAllConfigItems();
    std::string list;
    for (int32_t id = 0; id < 320; ++id)
        if (items.isItemDefined(id)) list += std::to_string(id) + "," + items.getItemName(id) + "\n";
    return list + '\0';
}

// The exporter's queues to and from its control units.
int queueOf(int id) { return msgget(static_cast<key_t>(static_cast<uint32_t>(ftok(runDir.c_str(), id)) + 99u), 0); }
int toExporterQueue() { return queueOf(0xBE); }
int toClientsQueue() { return queueOf(0x41); }

// Asks "-v" of a setting: it is answered.
void expectAnswered(controlUnitRun& probe) {
    EXPECT_EQ(probe.exitStatus(60000), 0) << probe.output();
    EXPECT_EQ(probe.standardOutput(), "StationNameShort=KQVR\n");
}

// Four units stopped just after sending their subscription lists, their answers unread,
// fill the exporter's queue to its clients: no other answer has room there. They shut no one
// out: a "-v" from a shell that comes then, and every one after it, is answered (room is
// made of those that have stood still a second when it is needed).
TEST_F(itemByNameBesideExporter, unitsThatStandStillShutNoOtherOut) {
    run.start({"-fg", "-i"});
    ASSERT_TRUE(run.inLoop()) << run.err();
    ASSERT_TRUE(waitFor([] { return runControlUnit({"-v", "StationNameShort"}).status == 0; }, 60000));
    const int toClients = toClientsQueue();
    const std::string list = subscriptionList();
    std::vector<std::unique_ptr<stoppedUnit>> stopped;
    for (int n = 0; n < 4; ++n) {
        stopped.push_back(std::make_unique<stoppedUnit>(toExporterQueue(), list));
        ASSERT_TRUE(stopped.back()->sent);
    }
    msqid_ds full{};
    ASSERT_TRUE(waitFor(
        [&] { return msgctl(toClients, IPC_STAT, &full) == 0 && full.msg_qnum == 8; }, 20000))
        << "a grant and an answer for each";
    const unsigned long answerBytes = (full.msg_cbytes - 4 * ipcHeaderSize) / 4;
    ASSERT_LT(full.msg_qbytes - full.msg_cbytes, answerBytes) << "no room for another answer";

    // Two side by side while the units' answers are fresh, then one after another.
    controlUnitRun first(runDir, {"-v", "StationNameShort"});
    controlUnitRun second(runDir, {"-v", "StationNameShort"});
    expectAnswered(first);
    expectAnswered(second);
    for (int n = 0; n < 4; ++n) {
        SCOPED_TRACE(n);
        controlUnitRun next(runDir, {"-v", "StationNameShort"});
        expectAnswered(next);
    }
    EXPECT_TRUE(run.running()) << run.err();
}

// The exporter's table of control units full of units that stand still with nothing sent to
// them (menus and consoles paused with Ctrl-Z after their start): a "-v" from a shell is
// answered within its attempts. Each unit was checked, and, not reading within a second,
// forgotten and told.
TEST_F(itemByNameBesideExporter, aTableFullOfUnitsThatStandStillShutsNoOneOut) {
    run.start({"-fg", "-i"});
    ASSERT_TRUE(run.inLoop()) << run.err();
    ASSERT_TRUE(waitFor([] { return runControlUnit({"-v", "StationNameShort"}).status == 0; }, 60000));
    const int toClients = toClientsQueue();
    std::vector<std::unique_ptr<stoppedUnit>> units;
    for (int n = 0; n < cfgQueueLink::maxClients; ++n) {
        units.push_back(std::make_unique<stoppedUnit>(toExporterQueue(), ""));
        ASSERT_TRUE(units.back()->sent);
        ASSERT_EQ(units.back()->take(toClients, 20000), IPC_REGISTRATION_GRANT) << "granted, and read";
    }

    controlUnitRun probe(runDir, {"-v", "StationNameShort"});
    expectAnswered(probe);
    for (auto& unit : units) {
        EXPECT_EQ(unit->take(toClients, 0), IPC_REGISTRATION_TERMINATED) << "told it was forgotten";
        EXPECT_EQ(unit->take(toClients, 0), 0) << "and only that";
    }
    EXPECT_TRUE(run.running()) << run.err();
}

}  // namespace
