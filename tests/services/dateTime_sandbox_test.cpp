// setSystemDate runs the real command path (argument vector, PATH lookup, exit status)
// against the sandbox's stub date.
#include <gtest/gtest.h>

#include "sandbox.h"
#include "services/dateTime.h"

namespace {

TEST(setSystemDateSandbox, runsDateAndReportsItsStatus) {
    QM_REQUIRE_SANDBOX();
    EXPECT_EQ(setSystemDate("2024/09/08 07:06:05"), 0);
    setStubExit("date", 3);
    EXPECT_EQ(setSystemDate("2024/3/7 5:06:00"), 3);
    const auto calls = stubCalls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], "date 090807062024.05");
    EXPECT_EQ(calls[1], "date 030705062024.00");
}

}  // namespace
