// scripts/run's options at the edges of their ranges: a value out of range is refused in one
// line with status 2 before anything is done, and one in range is taken, the run then going
// on to its next step (here a build tree without programs, which ends it with status 1).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>
#include <sys/wait.h>

namespace {

const std::string emptyTree = std::string(QM_TEST_BIN_DIR) + "/runOptions_emptyTree";
const std::string toneRange = "the tone is a frequency in Hz from 20 to 9000 in FM (-M 1-3), to 5000 in AM (-M 4, 5)";
const std::string runTimeRange = "the run time is a whole number of seconds up to 999999999, 0 for no limit";

struct optionCase {
    const char* name;
    std::string options;
    std::string said;  // all the run printed
    int status;
};

void PrintTo(const optionCase& c, std::ostream* out) { *out << c.name; }

const std::string taken = "not built: " + emptyTree + "/qmMn.x\n";

const optionCase optionCases[] = {
    // A sine at half the sampling rate is sampled at its zeros: silence.
    {"aToneAtTheNyquistFrequency", "-t 22050", "scripts/run: -t 22050: " + toneRange + "\n", 2},
    {"aToneBelowHearing", "-t 19.9", "scripts/run: -t 19.9: " + toneRange + "\n", 2},
    {"theLowestTone", "-t 20", taken, 1},
    {"theHighestToneInFm", "-M 3 -t 9000", taken, 1},
    {"aToneAboveFmsCoreBand", "-t 9000.5", "scripts/run: -t 9000.5: " + toneRange + "\n", 2},
    {"theHighestToneInAm", "-M 4 -t 5000", taken, 1},
    {"aToneAboveAmsCoreBand", "-M 5 -t 5001", "scripts/run: -t 5001: " + toneRange + "\n", 2},
    // bash would read it as an octal number, which 8 is not, once the run had begun.
    {"aRunTimeWithALeadingZero", "-s 08", taken, 1},
    {"theLongestRunTime", "-s 999999999", taken, 1},
    // Beyond it the run's arithmetic would overflow.
    {"aRunTimeBeyondItsRange", "-s 1000000000", "scripts/run: -s 1000000000: " + runTimeRange + "\n", 2},
};

class runOptions : public testing::TestWithParam<optionCase> {};

TEST_P(runOptions, areTakenOrRefusedInOneLine) {
    std::filesystem::create_directories(emptyTree);
    const std::string command =
        std::string(QM_SOURCE_DIR) + "/scripts/run -n -b " + emptyTree + " " + GetParam().options + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string said;
    char buffer[512];
    while (fgets(buffer, sizeof buffer, pipe)) said += buffer;
    const int status = pclose(pipe);
    ASSERT_TRUE(WIFEXITED(status)) << said;
    EXPECT_EQ(WEXITSTATUS(status), GetParam().status) << said;
    EXPECT_EQ(said, GetParam().said);
}

INSTANTIATE_TEST_SUITE_P(cases, runOptions, testing::ValuesIn(optionCases),
                         [](const testing::TestParamInfo<optionCase>& info) { return info.param.name; });

}  // namespace
