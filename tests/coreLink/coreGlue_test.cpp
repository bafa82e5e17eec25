// The core's trace sink and log-level stub.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "coreHarness.h"
#include "coreLink/coreGlue.h"

namespace {

TEST(coreLog, silentWhileTheFlagIsOff) {
    // The flag is global to the process, so this also relies on the other tests putting it back to
    // 0 when they are done.
    ASSERT_EQ(coreTraceFlag.load(), 0) << "the flag starts at 0";
    testing::internal::CaptureStdout();
    for (uint32_t level : {0u, 1u, 7u, 0xFFFFFFFFu}) EXPECT_EQ(coreLog(1, "x", level, "text %d", 5), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(coreLog, printsOneLineOnStandardOutput) {
    coreTraceFlag = 3;
    testing::internal::CaptureStdout();
    // Level 0 is printed and the call returns 0, just as it does when nothing is printed; the
    // result does not tell the two apart. The line end comes from the sink, not from the format.
    EXPECT_EQ(coreLog(12, "eexpx", 0, "msg %s %d", "a", 7), 0);
    const std::string printed = testing::internal::GetCapturedStdout();
    // Reset before the comparison, so that the flag is off again whatever the outcome.
    coreTraceFlag = 0;
    EXPECT_EQ(printed, "msg a 7\n");
}

TEST(coreLog, cutsLongTextsTo1023Characters) {
    coreLogCapture capture;
    const std::string longText(2000, 'x');
    coreLog(1, "f", 2, "%s", longText.c_str());
    ASSERT_EQ(capture.texts().size(), 1u);
    // The captured text has no line end, unlike the same text on standard output.
    EXPECT_EQ(capture.texts()[0], std::string(1023, 'x'));
}

TEST(coreLog, captureRestoresTheSinkAndTheFlag) {
    {
        coreLogCapture capture;
        coreLog(1, "f", 2, "seen");
        EXPECT_TRUE(capture.has("seen"));
    }
    EXPECT_EQ(coreTraceFlag.load(), 0);
    // A flag back at 0 would hide a sink that was not restored, so it is switched on again to see
    // where the text goes.
    coreTraceFlag = 1;
    testing::internal::CaptureStdout();
    coreLog(1, "f", 2, "back on stdout");
    const std::string printed = testing::internal::GetCapturedStdout();
    coreTraceFlag = 0;
    EXPECT_EQ(printed, "back on stdout\n");
}

TEST(coreInvalidValue, isTheMarkerWhateverTheArguments) {
    const uint32_t level = 4;
    EXPECT_EQ(coreInvalidValue(0, &level), 0xBAD00001u);
    EXPECT_EQ(coreInvalidValue(1, nullptr), 0xBAD00001u);
}

// The four edge cases of the glue, one row each.
TEST(coreGlue, edgeCases) {
    struct edgeCase {
        const char* name;
        std::function<void()> check;
    };
    const edgeCase cases[] = {
        {"flag 0: nothing printed whatever the level",
         [] {
             testing::internal::CaptureStdout();
             for (uint32_t level : {0u, 3u, 0xFFFFFFFFu}) coreLog(1, "f", level, "quiet %u", level);
             EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
         }},
        {"2000 characters print as the first 1023 and a line end",
         [] {
             std::string text(2000, 'y');
             // Index 1022 is the last character kept. Marking it proves that the cut falls right
             // behind it, which a run of equal letters shows only by its length.
             text[1022] = 'z';
             coreTraceFlag = 1;
             testing::internal::CaptureStdout();
             coreLog(1, "f", 0, "%s", text.c_str());
             const std::string printed = testing::internal::GetCapturedStdout();
             coreTraceFlag = 0;
             EXPECT_EQ(printed, std::string(1022, 'y') + "z\n");
         }},
        {"tee letters",
         [] {
             // Characters without a channel of their own, here the zero character and the digit 2,
             // give 3, the same as x.
             const std::pair<char, int32_t> letters[] = {{'e', 2}, {'E', 2}, {'x', 3}, {'d', 0}, {'D', 0},
                                                         {'a', 1}, {'A', 1}, {'\0', 3}, {'2', 3}};
             for (const auto& [letter, channel] : letters) EXPECT_EQ(teeChannelFromLetter(letter), channel) << letter;
         }},
        {"dump filter in CL byte order",
         [] {
             setCoreDumpFilter(0x03020004);
             const uint32_t stored = coreDumpFilter.load();
             uint8_t bytes[4];
             memcpy(bytes, &stored, sizeof bytes);
             // The most significant byte comes first in memory whatever the host's order; a
             // little-endian host therefore stores the number 0x04000203.
             const uint8_t expected[4] = {0x03, 0x02, 0x00, 0x04};
             EXPECT_EQ(memcmp(bytes, expected, sizeof bytes), 0);
             // The filter is global, so it goes back to 0 for the tests that follow.
             setCoreDumpFilter(0);
         }},
    };
    for (const edgeCase& c : cases) {
        SCOPED_TRACE(c.name);
        c.check();
    }
}

}  // namespace
