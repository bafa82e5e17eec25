// qmMn's SIGPIPE handler only raises its flag: a write to a pipe whose reader has gone
// fails with EPIPE, the process lives on, and the loop sees the SIGPIPEs once.
#include "qmMn/exporterSignals.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace {

TEST(exporterSignals, aBrokenPipeOnlyRaisesItsFlag) {
    installSigpipeHandler();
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
    signal(SIGPIPE, SIG_DFL);
}

}  // namespace
