// The signal handlers only raise flags: a write to a pipe whose reader has gone fails
// with EPIPE, the process lives on, and the loop sees the SIGPIPE once; Ctrl-C lets the
// process live on as SIGTERM does, for the loop to stop on the flag; a hang-up ignored
// when the process started stays ignored; a SIGTERM that comes while the stop signals are
// held, before the handler is in place, is taken once it is.
#include "qmMn/exporterSignals.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

namespace {

TEST(exporterSignals, aBrokenPipeAndAStopSignalOnlyRaiseTheirFlags) {
    // As nohup starts a program: a hang-up is not to end it; Ctrl-C as a terminal leaves
    // it, whatever this test program was started with.
    signal(SIGHUP, SIG_IGN);
    signal(SIGINT, SIG_DFL);
    installSigpipeHandler();
    installSigtermHandler();
    EXPECT_FALSE(takeSigpipe());
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    close(ends[0]);
    for (int i = 0; i < 3; ++i) {
        errno = 0;
        EXPECT_EQ(write(ends[1], "x", 1), -1);
        EXPECT_EQ(errno, EPIPE);
    }
    close(ends[1]);
    EXPECT_TRUE(takeSigpipe());
    EXPECT_FALSE(takeSigpipe()) << "taken once";

    raise(SIGHUP);
    EXPECT_FALSE(stopSignalSeen()) << "a hang-up ignored from the start stays ignored";
    EXPECT_STREQ(stopSignalName(), "");
    raise(SIGINT);
    EXPECT_TRUE(stopSignalSeen()) << "the process lives; the loop stops on the flag";
    EXPECT_STREQ(stopSignalName(), "SIGINT");
    raise(SIGTERM);
    EXPECT_STREQ(stopSignalName(), "SIGINT") << "the first stop signal is the one said";
    for (int number : {SIGPIPE, SIGTERM, SIGINT, SIGHUP}) signal(number, SIG_DFL);
}

// In a process of its own, started anew, whose flags and signal state start as a
// process's do.
TEST(exporterSignals, aSigtermBeforeTheHandlerIsTakenOnceItIsInPlace) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            signal(SIGTERM, SIG_DFL);
            holdStopSignals();
            raise(SIGTERM);
            if (stopSignalSeen()) _exit(2);
            installSigtermHandler();
            _exit(stopSignalSeen() && std::strcmp(stopSignalName(), "SIGTERM") == 0 ? 0 : 3);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
