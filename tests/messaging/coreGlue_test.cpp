// The core's trace sink and log-level stub.
#include <gtest/gtest.h>

#include <string>

#include "core/coreHost.h"
#include "coreHarness.h"

namespace {

TEST(coreLog, silentWhileTheFlagIsOff) {
    ASSERT_EQ(coreTraceFlag.load(), 0) << "the flag starts at 0";
    testing::internal::CaptureStdout();
    // Even level 0 and the highest possible level print nothing, so the flag alone decides here.
    for (uint32_t level : {0u, 1u, 7u, 0xFFFFFFFFu}) EXPECT_EQ(coreLog(1, "x", level, "text %d", 5), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(coreLog, printsOneLineOnStandardOutput) {
    // The flag is shared by the whole process, so each test that sets it puts it back to 0; the
    // test above relies on that.
    coreTraceFlag = 3;
    testing::internal::CaptureStdout();
    EXPECT_EQ(coreLog(12, "eexpx", 0, "msg %s %d", "a", 7), 0);
    const std::string printed = testing::internal::GetCapturedStdout();
    coreTraceFlag = 0;
    EXPECT_EQ(printed, "msg a 7\n");
}

TEST(coreLog, cutsLongTextsTo1023Characters) {
    coreLogCapture capture;
    const std::string longText(2000, 'x');
    coreLog(1, "f", 2, "%s", longText.c_str());
    // The capture switches tracing on by itself, as the flag is 0 here. It receives the text
    // without the newline that standard output gets.
    ASSERT_EQ(capture.texts().size(), 1u);
    EXPECT_EQ(capture.texts()[0], std::string(1023, 'x'));
}

TEST(coreLog, captureRestoresTheSinkAndTheFlag) {
    {
        // The inner block ends the capture's life, and its destructor does the restoring checked
        // below.
        coreLogCapture capture;
        coreLog(1, "f", 2, "seen");
        EXPECT_TRUE(capture.has("seen"));
    }
    EXPECT_EQ(coreTraceFlag.load(), 0);
    coreTraceFlag = 1;
    testing::internal::CaptureStdout();
    coreLog(1, "f", 2, "back on stdout");
    const std::string printed = testing::internal::GetCapturedStdout();
    coreTraceFlag = 0;
    EXPECT_EQ(printed, "back on stdout\n");
}

TEST(coreInvalidValue, isTheMarkerWhateverTheArguments) {
    const uint32_t level = 4;
    // Level given or null, the result is the same.
    EXPECT_EQ(coreInvalidValue(0, &level), 0xBAD00001u);
    EXPECT_EQ(coreInvalidValue(1, nullptr), 0xBAD00001u);
}

}  // namespace
