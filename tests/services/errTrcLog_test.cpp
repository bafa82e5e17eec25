// The error log's reports, the fallback without a log, and the trace gate.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <cstdarg>
#include <cstdio>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "fakeClock.h"
#include "forkedPeer.h"
#include "loopback.h"
#include "recorders.h"
#include "services/errTrcLog.h"
#include "services/trace.h"

namespace {

// Follows reports from the logging calls to the places they can end up: a recorded syslog,
// standard output when there is no log, standard error as a copy, and the console when that copy
// fails. Tests of the process-wide log install it through a scope and must leave none installed.
// Cases that replace a standard stream run in a forked child, which hands its output back through
// a pipe. The last tests cover the trace gate, with a fake clock for its time prefix.
TEST(errTrcLog, reportsByLevel) {
    recordingSyslog sink;
    {
        // The inner block ends the log's life before closes() is checked, because the closing
        // happens on destruction.
        ErrTrcLog log(&sink);
        EXPECT_EQ(sink.opens(), 0) << "syslog opens on the first report, not before";
        log_message2(&log, 3, 13005, "genericConfig", "setValue", 120, "item %d: %s", 7, "bad");
        EXPECT_FALSE(log.fatal);
        log_message2(&log, 6, 13006, "genericConfig", "setValue", 121, "quiet");
        EXPECT_FALSE(log.fatal);
        log_message(&log, 6, "information %d", 1);
        // The argument itself holds conversion signs; they must come out unchanged, which shows
        // that the finished text is not used as a format again.
        log_message(&log, 5, "100%% done %s", "%s%d");
        log_message2(&log, 0, 10001, "qmMn", "main", 9, "fatal");
        EXPECT_TRUE(log.fatal);

        const auto entries = sink.entries();
        // Of the five reports the two of level 6 stop short of syslog, which leaves levels 3, 5
        // and 0.
        ASSERT_EQ(entries.size(), 3u);
        // The priority joins the level with the facility the log was opened with: 3 | 8 is 11.
        EXPECT_EQ(entries[0].priority, 3 | 8);
        EXPECT_EQ(entries[0].text, "Err #13005 in genericConfig::setValue() - line 120: item 7: bad");
        EXPECT_EQ(entries[1].priority, 5 | 8);
        EXPECT_EQ(entries[1].text, "100% done %s%d");
        EXPECT_EQ(entries[2].priority, 0 | 8);
        EXPECT_EQ(sink.opens(), 1);
        EXPECT_EQ(sink.openFacility(), 8);
    }
    EXPECT_EQ(sink.closes(), 1);

    recordingSyslog unused;
    { ErrTrcLog log(&unused); }
    EXPECT_EQ(unused.closes(), 0) << "closed only when it was opened";
}

TEST(errTrcLog, textIsCutAtAThousandCharacters) {
    recordingSyslog sink;
    ErrTrcLog log(&sink);
    const std::string longText(1500, 'x');
    log_message(&log, 4, "%s", longText.c_str());
    ASSERT_EQ(sink.entries().size(), 1u);
    EXPECT_EQ(sink.entries()[0].text, std::string(1000, 'x'));
}

TEST(errTrcLog, reportWithoutLogGoesToStandardOutput) {
    testing::internal::CaptureStdout();
    QM_REPORT(nullptr, 3, 24001, "memManagerBase", "size %d", 5);
    const std::string out = testing::internal::GetCapturedStdout();
    // TestBody is the method that the TEST macro puts this code in. The line number after the
    // prefix moves with every edit, so only the start and the end of the text are compared.
    EXPECT_EQ(out.rfind("ERR #24001 in memManagerBase::TestBody() - line ", 0), 0u) << out;
    EXPECT_EQ(out.substr(out.size() - 8), ": size 5") << "no line end is added";
}

// reportErrorInV takes a va_list, so a variadic function is needed to build one. The attribute
// names the format as parameter 3 and its arguments from 4 on, which lets the compiler check the
// calls.
__attribute__((format(printf, 3, 4))) void reportWithoutLine(const char* source, const char* function,
                                                            const char* format, ...) {
    va_list args;
    va_start(args, format);
    reportErrorInV(stdout, source, function, noSourceLine, format, args);
    va_end(args);
}

// The line of the modules without error numbers: on standard output as it always was, and
// in the error log (without its line end) only while one is installed; a report without a
// line (the card code's) leaves the line part out.
TEST(errTrcLog, errorInLineReachesTheInstalledLog) {
    recordingSyslog sink;
    ErrTrcLog log(&sink);
    testing::internal::CaptureStdout();
    // Sent before the scope installs the log, so it shows on standard output but not among the
    // entries; the same goes for the report after the scope.
    reportErrorIn("dataLinkManager", "serviceE2xConnection", 12, "lost %s\n", "sync");
    {
        processLogScope installed(log);
        EXPECT_EQ(processLog(), &log);
        reportErrorIn("hdpLib/hdpPacket", "newHdpData", 34, "Only requested %d bytes, providing %d bytes", 2, 3);
        reportErrorIn("msgHandlers", "createMsgSpecific", 56, "globalDlm is not set\n");
        reportWithoutLine("dmaHandler", "dma_isr", "DMA %s\n", "not active");
    }
    EXPECT_EQ(processLog(), nullptr) << "uninstalled before the log goes";
    reportErrorIn("qmMn", "main", 78, "after\n");
    // The hdpPacket text has no line end and none is added, so the msgHandlers report follows on
    // the same line here. In the log the two are separate entries.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "ERROR in dataLinkManager::serviceE2xConnection() - line 12: lost sync\n"
              "ERROR in hdpLib/hdpPacket::newHdpData() - line 34: Only requested 2 bytes, providing 3 bytes"
              "ERROR in msgHandlers::createMsgSpecific() - line 56: globalDlm is not set\n"
              "ERROR in dmaHandler::dma_isr(): DMA not active\n"
              "ERROR in qmMn::main() - line 78: after\n");
    const auto entries = sink.entries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].priority, 3 | 8);
    EXPECT_EQ(entries[0].text,
              "ERROR in hdpLib/hdpPacket::newHdpData() - line 34: Only requested 2 bytes, providing 3 bytes");
    EXPECT_EQ(entries[1].text, "ERROR in msgHandlers::createMsgSpecific() - line 56: globalDlm is not set");
    EXPECT_EQ(entries[2].text, "ERROR in dmaHandler::dma_isr(): DMA not active");
    EXPECT_FALSE(log.fatal);
}

// A scope leaves a log that another has installed since.
TEST(errTrcLog, scopeUninstallsOnlyItsOwnLog) {
    ErrTrcLog first, second;
    {
        processLogScope outer(first);
        setProcessLog(&second);
    }
    EXPECT_EQ(processLog(), &second);
    // The pointer is process-wide and second dies with this test, so it has to be cleared by hand;
    // the scope has left it in place.
    setProcessLog(nullptr);
}

// What a forked child that runs the body writes on one of its streams, read to its end,
// with the child's id and status.
struct childRun {
    pid_t pid = -1;
    int status = -1;
    std::string text;
};
// The child puts the pipe's write end in place of the stream and runs the body, while the parent
// collects the text until the pipe ends or no data comes within the deadline. If the pipe cannot
// be made, the run comes back with its defaults, pid and status -1.
childRun childOutput(int stream, const std::function<void()>& body) {
    childRun run;
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return run;
    run.pid = fork();
    if (run.pid == 0) {
        dup2(pipeFds[1], stream);
        close(pipeFds[0]);
        body();
        // A pipe makes stdout fully buffered and _exit does not flush it, so printed text would be
        // lost without this call. _exit is used so that the child does not run the exit handlers
        // it inherited from the test program.
        fflush(stdout);
        _exit(0);
    }
    // As long as the parent holds a write end of its own, read never reports the end of the pipe.
    close(pipeFds[1]);
    char buffer[512];
    for (ssize_t n; waitReadable(pipeFds[0], forkedPeer::replyDeadlineMs) && (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;) {
        run.text.append(buffer, static_cast<size_t>(n));
    }
    close(pipeFds[0]);
    // Waiting comes after reading, because a child that fills the pipe would block and never end.
    run.status = awaitChildEnd(run.pid);
    return run;
}

TEST(errTrcLog, syslogCopyReachesStandardErrorFromAChild) {
    const childRun run = childOutput(STDERR_FILENO, [] {
        ErrTrcLog log;
        log_message2(&log, 3, 18002, "qmSharedMem", "initSharedMem", 77, "open failed: %s", "nope");
        log_message2(&log, 6, 18003, "qmSharedMem", "initSharedMem", 78, "not sent");
        // An expectation that fails in the child would not count in the parent, so the flag
        // travels back as the exit status.
        if (log.fatal) _exit(1);
    });
    EXPECT_EQ(WEXITSTATUS(run.status), 0);
    const std::string expected = "ErrTrcLog[" + std::to_string(run.pid) +
                                 "]: Err #18002 in qmSharedMem::initSharedMem() - line 77: open failed: nope";
    EXPECT_NE(run.text.find(expected), std::string::npos) << run.text;
    EXPECT_EQ(run.text.find("not sent"), std::string::npos) << run.text;
}

// Standard error on a full disk: the first failure is said on the console, with its reason,
// and the log knows how many of its entries the copy lost.
TEST(errTrcLog, aCopyThatCannotBeWrittenIsSaidOnTheConsoleOnce) {
    const std::string out = childOutput(STDOUT_FILENO, [] {
        // Every write to /dev/full fails with "No space left on device". The copy made by dup2
        // does not inherit O_CLOEXEC.
        dup2(open("/dev/full", O_WRONLY | O_CLOEXEC), STDERR_FILENO);
        ErrTrcLog log;
        log_message(&log, 5, "one");
        log_message2(&log, 3, 18002, "qmSharedMem", "initSharedMem", 77, "two");
        printf("%s\n", log.copyFailure().c_str());
    }).text;
    // The first line is the log's own message at the first failure; the second is printed by the
    // body and counts both entries as lost.
    EXPECT_EQ(out, "error log /dev/full: No space left on device\n"
                   "error log /dev/full: No space left on device, 2 lines lost\n");
}

TEST(errTrcLog, setNameStoresTheProgramDirectory) {
    recordingSyslog sink;
    ErrTrcLog log(&sink);
    EXPECT_EQ(errTrcSetName(&log, "/mnt/run/qmMn.x"), 0);
    EXPECT_STREQ(log.programDirectory, "/mnt/run");
    const std::string deep = "/" + std::string(300, 'd') + "/x";
    EXPECT_EQ(errTrcSetName(&log, deep.c_str()), 0);
    // The directory has 301 characters, the slash and 300 letters, and is cut to 199.
    EXPECT_EQ(strlen(log.programDirectory), 199u);
}

TEST(trace, gateAndPrefix) {
    fakeClock clock(123 * 1000000LL + 4567);
    // A trace shows when its number is below the level: with 2, numbers 1 and -1 pass and 2 does
    // not; with 0, number 0 is hidden too.
    traceLevel level{2};
    testing::internal::CaptureStdout();
    QM_TRACE(&level, 1, "shown %d\n", 1);
    QM_TRACE(&level, 2, "hidden\n");
    QM_TRACE(&level, -1, "at every level\n");
    // Without a level to compare with, the text is printed whatever its number, and a notice takes
    // the place of the time.
    QM_TRACE(nullptr, 8, "always %s\n", "printed");
    level = 0;
    QM_TRACE(&level, 0, "hidden\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "     123.004567: shown 1\n"
              "     123.004567: at every level\n"
              "pTraceLevel not defined. always printed\n");
}

TEST(trace, trcPrintfFollowsItsEnableBit) {
    recordingSyslog sink;
    ErrTrcLog log(&sink);
    testing::internal::CaptureStdout();
    trcPrintf(&log, "one %d\n", 1);
    log.traceEnable = 0;
    trcPrintf(&log, "two\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "one 1\n");
}

}  // namespace
