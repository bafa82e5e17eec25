// The console's processing states in simulated time, over a real pipe: a core request
// queued for the pump and taken back when its answer is in, a lost answer given up after
// 2 s, the display and trace levels set by their commands, stored items set only from a
// line taken whole.
#include "qmMn/exporterConsole.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "capturedOutput.h"
#include "manualClock.h"
#include "processorRig.h"
#include "qmMn/exporterSwitches.h"
#include "services/memDescriptor.h"

namespace {

struct consoleRig {
    consoleRig() {
        EXPECT_EQ(pipe(fds), 0);
        rig.giveHandle();  // requests go only to a core that exists
        targets.processor = &rig.proc;
        targets.cfg = &rig.cfg;
        targets.memory = &rig.mem;
        targets.coreRequests = &coreRequests;
        targets.consoleRequests = &consoleRequests;
        targets.log = &rig.log;
        targets.globalTrace = &globalTrace;
        targets.mainRequestLevel = &mainRequest;
        targets.mainResponseLevel = &mainResponse;
        targets.consoleEnabled = &enabled;
        EXPECT_EQ(console.createConsole(fds[0]), 0);
    }
    ~consoleRig() {
        close(fds[0]);
        close(fds[1]);
    }
    // Writes the line and serves until it has run; what it printed and the last result.
    std::string run(const std::string& line, int* result = nullptr) {
        EXPECT_EQ(write(fds[1], (line + "\n").data(), line.size() + 1), static_cast<ssize_t>(line.size() + 1));
        int last = 0;
        const capturedOutput printed = captureOutput([&] {
            for (int pass = 0; pass < 4 && last == 0; ++pass) last = console.console_service();
        });
        if (result) *result = last;
        return printed.out;
    }
    std::string serve(int* result) {
        return captureOutput([&] { *result = console.console_service(); }).out;
    }

    manualClock clock;
    processorRig rig;
    descriptorQueue coreRequests, consoleRequests;
    traceLevel globalTrace{1};
    int mainRequest = 0, mainResponse = 0;
    bool enabled = true;
    consoleTargets targets;
    exporterConsole console{targets};
    int fds[2] = {-1, -1};
};

TEST(exporterConsole, coreRequestIsQueuedForThePumpAndTakenBackWhenAnswered) {
    consoleRig c;
    int result = 0;
    const std::string sent = c.run("m ssi", &result);
    EXPECT_EQ(result, 1);
    EXPECT_NE(sent.find("\nSending request for 0 / EEXPX_SIS_MSG_STATUS\n"), std::string::npos) << sent;
    ASSERT_EQ(c.coreRequests.size(), 1u);
    ASSERT_EQ(c.consoleRequests.size(), 1u);
    memDescriptor* request = c.consoleRequests.front();
    EXPECT_EQ(request, c.coreRequests.front());
    EXPECT_EQ(request->status, 204);
    EXPECT_EQ(request->ownerID, 2);
    EXPECT_EQ(request->responseSize, 1024);
    EXPECT_EQ(c.console.processingState(), exporterConsole::waitingForCore);

    // While the transaction runs the console waits and reads nothing.
    c.coreRequests.clear();
    for (int32_t running : {204, 203, 202}) {
        request->status = running;
        EXPECT_EQ(c.serve(&result), "");
        EXPECT_EQ(result, 0);
    }
    request->status = 1;
    const std::string done = c.serve(&result);
    EXPECT_EQ(result, 1);
    EXPECT_NE(done.find("cmd done: time="), std::string::npos) << done;
    EXPECT_TRUE(c.consoleRequests.empty());
    EXPECT_EQ(request->memDescGetGrant(), 0u) << "released with its partner";
    EXPECT_EQ(c.console.processingState(), exporterConsole::idle);
}

TEST(exporterConsole, aLostAnswerTimesOutAfterTwoSecondsAndStaysQueued) {
    consoleRig c;
    c.run("m ssi");
    ASSERT_EQ(c.console.processingState(), exporterConsole::waitingForCore);
    int result = 0;
    c.clock.advanceUs(2000000);
    EXPECT_EQ(c.serve(&result), "");
    EXPECT_EQ(c.console.processingState(), exporterConsole::waitingForCore) << "not before 2 s";
    c.clock.advanceUs(1000);
    const std::string out = c.serve(&result);
    EXPECT_NE(out.find("timeout after 2.001"), std::string::npos) << out;
    EXPECT_EQ(c.console.processingState(), exporterConsole::idle);
    EXPECT_EQ(c.consoleRequests.size(), 1u) << "taken by the next waiting command";
    c.coreRequests.clear();
    c.consoleRequests.front()->status = 1;
    c.rig.mem.memDescReleasePair(&c.consoleRequests.front());
}

TEST(exporterConsole, anEmptyQueueWhileWaitingIsReportedAndEndsTheWait) {
    consoleRig c;
    c.run("m ssi");
    memDescriptor* request = c.consoleRequests.front();
    c.consoleRequests.clear();
    c.coreRequests.clear();
    int result = 0;
    c.serve(&result);
    EXPECT_EQ(c.console.processingState(), exporterConsole::idle);
    EXPECT_EQ(c.rig.reported().count(10007), 1u);
    c.rig.mem.memDescReleasePair(&request);
}

TEST(exporterConsole, anUnknownHandlerSendsNothingAndLeavesTheConsoleIdle) {
    consoleRig c;
    int result = 0;
    c.run("m NO_SUCH_MESSAGE", &result);
    EXPECT_EQ(result, 1);
    EXPECT_TRUE(c.coreRequests.empty());
    EXPECT_EQ(c.console.processingState(), exporterConsole::idle);
}

TEST(exporterConsole, levelsAndTraceCommands) {
    consoleRig c;
    const struct {
        const char* line;
        const char* printed;
        int request, response;  // console display levels afterwards
    } cases[] = {
        {"dlc", "Console display levels: Request=2 Response=2\n", 2, 2},
        {"dlc 7", "Console display levels: Request=4 Response=4\n", 4, 4},
        {"dlc 1 -3", "Console display levels: Request=1 Response=0\n", 1, 0},
        {"dlm 3", "Main display levels: Request=3 Response=3\n", 1, 0},
    };
    for (const auto& k : cases) {
        EXPECT_EQ(c.run(k.line), "eex->" + std::string(k.printed)) << k.line;
        EXPECT_EQ(c.console.requestLevel(), k.request) << k.line;
        EXPECT_EQ(c.console.responseLevel(), k.response) << k.line;
    }
    EXPECT_EQ(c.mainRequest, 3);
    EXPECT_EQ(c.mainResponse, 3);

    c.run("t 12");
    EXPECT_EQ(c.globalTrace.load(), 9);
    for (const moduleTraceRow& row : moduleTraceTable) EXPECT_EQ(row.level.load(), 9);
    c.run("tx 3 12");  // out of range: nothing changes
    EXPECT_EQ(moduleTraceTable[3].level.load(), 9);
    c.run("tx 3 5");
    EXPECT_EQ(moduleTraceTable[3].level.load(), 5);
    const std::string listed = c.run("tx 3");  // one argument lists
    EXPECT_NE(listed.find(" 03: "), std::string::npos) << listed;
    EXPECT_EQ(moduleTraceTable[3].level.load(), 5);
    c.run("t");
    EXPECT_EQ(c.globalTrace.load(), 0);
    for (const moduleTraceRow& row : moduleTraceTable) EXPECT_EQ(row.level.load(), 0);
}

// A NUL would end the number where it stands, a control byte or a byte dropped (0x80 and
// above) would make it another than typed: the item keeps its value, and the line says so.
TEST(exporterConsole, storedItemsAreSetOnlyFromALineTakenWhole) {
    consoleRig c;
    const std::string takes = " takes a line of at most 120 characters of printable 7-bit ASCII or tabs whose quotes "
                              "close (\\\" for a quote inside them).\n";
    const struct {
        std::string line;
        int32_t item;
        std::string refusal;
    } refused[] = {
        {std::string("setdac 1\0" "2", 10), 129, "ERROR: SYNC_10MHZ_DAC_VALUE not stored: setdac" + takes},
        {"setdac 1\x01" "2", 129, "ERROR: SYNC_10MHZ_DAC_VALUE not stored: setdac" + takes},
        {"setdac 1\x81" "2", 129, "ERROR: SYNC_10MHZ_DAC_VALUE not stored: setdac" + takes},
        {std::string("tannounce 1\0", 12), 131, "ERROR: SYNC_ENABLE_TIME_ANNOUNCE not stored: tannounce" + takes},
    };
    for (const auto& k : refused) {
        SCOPED_TRACE(testing::PrintToString(k.line));
        int32_t before = 0, after = 0;
        ASSERT_EQ(c.rig.cfg.getIntValue(k.item, &before), 0);
        EXPECT_EQ(c.run(k.line), "eex->" + k.refusal);
        ASSERT_EQ(c.rig.cfg.getIntValue(k.item, &after), 0);
        EXPECT_EQ(after, before);
    }
    int32_t value = 0;
    EXPECT_EQ(c.run("setdac 12"), "eex->");
    ASSERT_EQ(c.rig.cfg.getIntValue(129, &value), 0);
    EXPECT_EQ(value, 12 * 4096);
    EXPECT_EQ(c.run("tannounce 1"), "eex->");
    ASSERT_EQ(c.rig.cfg.getIntValue(131, &value), 0);
    EXPECT_EQ(value, 1);
}

}  // namespace
