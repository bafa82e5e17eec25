// The OS abstraction's trace lines: each is a line of its own, whether or not its text ends
// with the newline, and numbered lines print only up to the shared level.
#include <gtest/gtest.h>

#include "capturedOutput.h"
#include "osAbstraction/osaTrace.h"

TEST(osaTrace, everyTraceEndsItsLineAndFollowsTheLevel) {
    traceLevel level{3};
    osaSetTraceLevel(&level);
    const capturedOutput printed = captureOutput([] {
        OSA_TRACE(0, "TCP client is now connected (select)");
        OSA_TRACE(0, "Opening socket in %s mode\n", "blocking");
        OSA_TRACE(3, "%s", "");
        OSA_TRACE(4, "above the level");
        OSA_TRACE(9, "Socket connection in progress");
    });
    osaSetTraceLevel(nullptr);
    EXPECT_EQ(printed.out, "T0: TCP client is now connected (select)\nT0: Opening socket in blocking mode\nT3: \n");
}
