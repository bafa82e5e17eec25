// setSystemDate runs the real command path (argument vector, PATH lookup, exit status)
// against the sandbox's stub date; a failure is a line in the error log.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "recorders.h"
#include "sandbox.h"
#include "services/dateTime.h"
#include "services/errTrcLog.h"

namespace {

TEST(setSystemDateSandbox, runsDateAndReportsItsStatus) {
    QM_REQUIRE_SANDBOX();
    recordingSyslog syslog;
    ErrTrcLog log{&syslog};
    processLogScope installed{log};
    EXPECT_EQ(setSystemDate("2024/09/08 07:06:05"), 0);
    setStubExit("date", 3);
    EXPECT_EQ(setSystemDate("2024/3/7 5:06:00"), 3);
    const auto calls = stubCalls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], "date 090807062024.05");
    EXPECT_EQ(calls[1], "date 030705062024.00");
    EXPECT_EQ(syslog.reports(), std::vector<std::string>{"setSystemDate: date 030705062024.00 ended with status 3"})
        << "a failure, and only that, reaches the error log";
}

}  // namespace
