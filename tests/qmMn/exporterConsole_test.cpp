// The console's processing states in simulated time, over a real pipe: a core request
// queued for the pump and taken back when its answer is in, a lost answer given up after
// 2 s, the display and trace levels set by their commands, stored items set only from a
// line taken whole, numbers refused outside what each command takes, and the audio
// settings shown.
#include "qmMn/exporterConsole.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "capturedOutput.h"
#include "hardware/exporterAbstractLib.h"
#include "hardware/noCardPciKit.h"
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
        targets.eexIO = &eexIO;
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
    noCardPciKit noCard;  // the test mode is read back; the card itself is not needed
    exporterAbstractLib eexIO{noCard};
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

// Every command that takes a number refuses a non-number, trailing text and a value
// outside its range in one line, and changes nothing: no stored item, no audio setting,
// no digital test mode, no request; a refused argument count is said alone. The ranges
// are what the target holds: the card's DMA time-out field 4 bits, the digital test mode
// the modes it lists and the frequency and scale it would otherwise clamp; a message is
// named by either name ml lists or by its number in hexadecimal digits alone.
TEST(exporterConsole, aNumberACommandDoesNotTakeIsRefusedInOneLineAndChangesNothing) {
    consoleRig c;
    const std::string dac = "a whole number from 0 to 65535 (SYNC_10MHZ_DAC_VALUE holds 4096 times it)";
    const std::string anyInt = "a whole number from -2147483648 to 2147483647";
    const std::string flag = anyInt + " (0 off, any other on)";
    const std::string volume = "a whole number from -8 to 7 (dB)";
    const std::string blend = "a whole number from 0 to 2 (0 disabled, 1 select, 2 enabled)";
    const std::string samples = "a whole number from 0 to 24987 (stereo pairs of one audio message)";
    const std::string hex = "a hexadecimal number from 0 to FFFFFFFF";
    const std::string message = hex + " (a message's number or name, as ml lists them)";
    const std::string mode = "a whole number from 0 to 2 (0 Digital off, 1 Digital normal, 2 Digital Sinwave Bare)";
    const std::string frequency = "a decimal number from 20 to 20000 (Hz; digits with at most one point)";
    const std::string scale = "a decimal number from 0.1 to 1 (of full scale; digits with at most one point)";
    const struct {
        const char* line;
        std::string takes;  // empty: the refusal printed is the console's own
        const char* value;
    } cases[] = {
        {"setdac abc", dac, "abc"},
        {"setdac 1048577", dac, "1048577"},
        {"setdac -1", dac, "-1"},
        {"setdac 65536", dac, "65536"},
        {"setdac 4096.5", dac, "4096.5"},
        {"intpps abc", flag, "abc"},
        {"tannounce xyz", flag, "xyz"},
        {"tannounce 1x", flag, "1x"},
        {"vol 99999999999999999999", volume, "99999999999999999999"},
        {"vol abc", volume, "abc"},
        {"vol 8", volume, "8"},
        {"blnd -5", blend, "-5"},
        {"blnd x", blend, "x"},
        {"blnd 3", blend, "3"},
        {"ta ssi 1073741824", samples, "1073741824"},
        {"ta ssi 50000000", samples, "50000000"},
        {"ta ssi 24988", samples, "24988"},
        {"ta ssi -1", samples, "-1"},
        {"ta nosuch 1073741824", samples, "1073741824"},
        {"ddrop -1", "a whole number from 0 to 2147483647 (data packets)", "-1"},
        {"ddrop 2x", "a whole number from 0 to 2147483647 (data packets)", "2x"},
        {"dma 16", "a whole number from 0 to 15", "16"},
        {"dma 256", "a whole number from 0 to 15", "256"},
        {"dma -1", "a whole number from 0 to 15", "-1"},
        {"eexprint zz", hex, "zz"},
        {"dlc 1 x", anyInt, "x"},
        {"dlm 3000000000", anyInt, "3000000000"},
        {"t 12x", anyInt, "12x"},
        {"tx 3 x", anyInt, "x"},
        {"ff x", anyInt, "x"},
        {"ftt 1.5", anyInt, "1.5"},
        {"ec x", flag, "x"},
        {"lp x", flag, "x"},
        {"stdout x", flag, "x"},
        {"outtest x", flag, "x"},
        {"digmd 2 1e3 0.5 10", frequency, "1e3"},
        {"digmd 99 1000 0.5 10", mode, "99"},
        {"digmd -1 1000 0.5 10", mode, "-1"},
        {"digmd 3 1000 0.5 10", mode, "3"},
        {"digmd 1 1 0.5 10", frequency, "1"},
        {"digmd 1 19.99 0.5 10", frequency, "19.99"},
        {"digmd 1 20000.5 0.5 10", frequency, "20000.5"},
        {"digmd 1 1000 -0.5 10", scale, "-0.5"},
        {"digmd 1 1000 0.09 10", scale, "0.09"},
        {"digmd 1 1000 1.01 10", scale, "1.01"},
        {"digmd 1 1000 0.5 -1", "a whole number from 0 to 2147483647 (stereo pairs)", "-1"},
        {"m +80", message, "+80"},
        {"m -FFFFFF80", message, "-FFFFFF80"},
        {"m -FFFFFFFF", message, "-FFFFFFFF"},
        {"m 0x", message, "0x"},
        {"m 100000080", message, "100000080"},
        {"ta -FFFFFFCC", message, "-FFFFFFCC"},
        {"ta +34 16", message, "+34"},
        {"ms +67", message, "+67"},
        {"ms -FFFFFF99", message, "-FFFFFF99"},
        {"vol 1 2", "", " Too many arguments (maximum=1)\n"},
        {"m", "", " Too few arguments (minimum=1)\n"},
        {"ff", "", " Too few arguments (minimum=1)\n"},
        {"h h h", "", " Too many arguments (maximum=1)\n"},
        {"nosuch 1", "", "Invalid command\n"},
    };
    const int32_t items[] = {129, 130, 131};
    int32_t before[3] = {};
    for (int i = 0; i < 3; ++i) ASSERT_EQ(c.rig.cfg.getIntValue(items[i], &before[i]), 0);
    const int32_t volumeBefore = c.rig.proc.volumeAdjust();
    const int32_t blendBefore = c.rig.proc.blendControl();
    const int traceBefore = c.globalTrace.load();
    const std::string modeBefore = c.run("digmd");
    for (const auto& k : cases) {
        SCOPED_TRACE(k.line);
        int result = 0;
        const std::string refusal =
            k.takes.empty() ? k.value : "ERROR: " + std::string(k.line, std::strcspn(k.line, " ")) + " takes " + k.takes +
                                            "; \"" + k.value + "\" refused.\n";
        EXPECT_EQ(c.run(k.line, &result), "eex->" + refusal);
        EXPECT_EQ(result, 1);
    }
    for (int i = 0; i < 3; ++i) {
        int32_t after = 0;
        ASSERT_EQ(c.rig.cfg.getIntValue(items[i], &after), 0);
        EXPECT_EQ(after, before[i]) << items[i];
    }
    EXPECT_EQ(c.rig.proc.volumeAdjust(), volumeBefore);
    EXPECT_EQ(c.rig.proc.blendControl(), blendBefore);
    EXPECT_EQ(c.globalTrace.load(), traceBefore);
    EXPECT_EQ(c.run("digmd"), modeBefore);
    EXPECT_TRUE(c.coreRequests.empty());
    EXPECT_EQ(c.console.processingState(), exporterConsole::idle);

    // The largest audio message is sent, and a message named by its number or by either
    // of the names ml lists; the highest multiple of 4096 the item holds is stored; the
    // ends of the test mode's ranges are taken as typed.
    const struct {
        const char* line;
        const char* name;
    } sent[] = {
        {"ta ssi 24987", "EEXPX_SIS_MSG_STATUS"},
        {"m 67", "EEXPX_SIS_MSG_STATUS"},
        {"m 0x80", "EEXPX_SMX_MSG_STATUS"},
        {"m EEXPX_SMX_MSG_STATUS", "EEXPX_SMX_MSG_STATUS"},
        {"ta 34 16", "EEXPX_MPS_MSG_AUDIO_DIG_PCM"},
        {"ta EEXPX_MPS_MSG_AUDIO_DIG_PCM 16", "EEXPX_MPS_MSG_AUDIO_DIG_PCM"},
    };
    for (const auto& k : sent) {
        SCOPED_TRACE(k.line);
        EXPECT_NE(c.run(k.line).find(std::string("Sending request for 0 / ") + k.name + "\n"), std::string::npos);
        ASSERT_EQ(c.coreRequests.size(), 1u);
        c.coreRequests.clear();
        c.consoleRequests.front()->status = 1;
        int result = 0;
        c.serve(&result);
        EXPECT_EQ(c.console.processingState(), exporterConsole::idle) << "the answer taken";
    }
    for (const char* line : {"ms 67", "ms ssi", "ms EEXPX_SIS_MSG_STATUS"}) {
        const std::string stats = c.run(line);
        EXPECT_EQ(stats.rfind("eex-> ## SendQuant", 0), 0u) << line << "\n" << stats;
        EXPECT_NE(stats.find("\n 67 "), std::string::npos) << line << "\n" << stats;
    }
    EXPECT_EQ(c.run("digmd 1 20000 1 0"), "eex->DigMode:1 (Digital normal) freq:20000 scale:1 samplesRemaining:0\n");
    EXPECT_EQ(c.run("digmd 0 20 0.1 2147483647"),
              "eex->DigMode:0 (Digital off) freq:20 scale:0.1 samplesRemaining:2147483647\n");
    EXPECT_EQ(c.run("setdac 65535"), "eex->");
    int32_t stored = 0;
    ASSERT_EQ(c.rig.cfg.getIntValue(129, &stored), 0);
    EXPECT_EQ(stored, 268431360);
}

// "vol" and "blnd" alone print what they hold; a value in range is applied.
TEST(exporterConsole, volumeAndBlendPrintWhatTheyHoldWithoutAnArgument) {
    consoleRig c;
    const struct {
        const char* line;
        const char* printed;
    } cases[] = {
        {"vol", "Volume adjust = 0\n"},
        {"vol -8", "New volume adjust = -8\n"},
        {"vol", "Volume adjust = -8\n"},
        {"blnd", "Blend = 2 (ENABLED)\n"},
        {"blnd 0", "New blend = 0 (DISABLED)\n"},
        {"blnd", "Blend = 0 (DISABLED)\n"},
    };
    for (const auto& k : cases) EXPECT_EQ(c.run(k.line), "eex->" + std::string(k.printed)) << k.line;
}

}  // namespace
