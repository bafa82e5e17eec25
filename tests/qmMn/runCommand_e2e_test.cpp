// The exporter end to end, on the road a person takes with the run command: the built
// qmMn.x on the simulated card in the sandbox, the GPS receiver and interface board as
// processes of their own, a tone as the programme, and the test exciter's once-a-second
// lines read back. Per case: qmMn ends with status 0 on SIGTERM; blocks arrive at
// 44100/4096 a second on average; no CRC failure, no sequence fault, one data message per block; the
// PIDS PDUs name the configured station; the audio transport joins into frames; the card
// model lost no captured block; qmMn's error log holds no error.
// The MP1 case runs a minute in the release tree (QM_E2E_SECONDS sets it, 600 for the
// ten-minute run) and a quarter of that under the sanitizers.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "longRuns.h"
#include "workingDir.h"

namespace {

struct runCase {
    const char* name;
    const char* mode;      // PrmryCarrierCfg
    const char* protocol;  // the run command's -P
    int seconds;           // 0: the long run's length
    bool ctrlC;            // ended by Ctrl-C (SIGINT to its process group), else by -s
};

const runCase cases[] = {
    {"MP1", "1", "udp", 0, false},
    {"MA1", "4", "udp", 20, false},
    {"MP1overTcpEndedByCtrlC", "1", "tcp", 15, true},
};

int longRunSeconds() {
    if (const char* seconds = getenv("QM_E2E_SECONDS")) return atoi(seconds);
    return static_cast<int>(longRun(60));
}

// One of the exciter's lines, as numbers.
struct exciterLine {
    long blocks = 0, data = 0, crc = 0, aflBreaks = 0, timingFaults = 0, dataFaults = 0, audioFaults = 0;
    std::string station;
    long frames = 0;  // stream 0
};

bool readLine(const std::string& text, exciterLine& line) {
    static const std::regex form(
        "blocks/s +(\\d+) +packets \\d+ +data messages (\\d+) +CRC failures (\\d+) +AFL SEQ breaks (\\d+) +"
        "timing out of order (\\d+) +blocks without one data message (\\d+) +ALFN (?:-|\\d+) +station \"([^\"]*)\""
        "(?: +stream 0 frames (\\d+) bytes \\d+)?.* audio faults (\\d+)");
    std::smatch m;
    if (!std::regex_search(text, m, form)) return false;
    line.blocks = std::stol(m[1]);
    line.data = std::stol(m[2]);
    line.crc = std::stol(m[3]);
    line.aflBreaks = std::stol(m[4]);
    line.timingFaults = std::stol(m[5]);
    line.dataFaults = std::stol(m[6]);
    line.station = m[7];
    line.frames = m[8].matched ? std::stol(m[8]) : 0;
    line.audioFaults = std::stol(m[9]);
    return true;
}

// Runs the command, its output and exit status.
std::string runCommand(const std::string& command, int& status) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return output;
    char buffer[4096];
    while (fgets(buffer, sizeof buffer, pipe)) output += buffer;
    const int raw = pclose(pipe);
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return output;
}

class runCommandE2e : public testing::TestWithParam<runCase> {};

TEST_P(runCommandE2e, streamsToTheExciterAndStopsCleanly) {
    const runCase& c = GetParam();
    const int seconds = c.seconds ? c.seconds : longRunSeconds();
    const std::string log = std::string(QM_TEST_BIN_DIR) + "/runCommand_" + c.name + ".err";
    // The deadline covers the run, qmMn's start and its shutdown flush.
    const std::string run = std::string(QM_SOURCE_DIR) + "/scripts/run -n -b " + QM_TEST_BIN_DIR + "/.. -t 1000 -M " +
                            c.mode + " -P " + c.protocol + " -l " + log;
    // As a terminal does: the run command leads a process group of its own, which Ctrl-C
    // signals whole.
    const std::string ended =
        c.ctrlC ? "sh -c 'setsid " + run + " & sleep " + std::to_string(seconds) + "; kill -INT -$!; wait $!'"
                : run + " -s " + std::to_string(seconds);
    const std::string command = "timeout -s KILL " + std::to_string(seconds + 90) + " " + ended + " 2>&1";
    int status = -1;
    const std::string output = runCommand(command, status);
    ASSERT_EQ(status, 0) << output;
    EXPECT_NE(output.find("qmMn.x ended with exit status 0"), std::string::npos) << output;

    std::vector<exciterLine> lines;
    std::istringstream text(output);
    for (std::string row; std::getline(text, row);) {
        exciterLine line;
        if (readLine(row, line)) lines.push_back(line);
    }
    ASSERT_GT(lines.size(), static_cast<size_t>(seconds / 2)) << output;

    // From the first second with blocks on, the blocks come at the card's pace (the
    // last second, cut short by the stop, aside).
    size_t first = 0;
    while (first < lines.size() && lines[first].blocks == 0) ++first;
    ASSERT_LT(first + 3, lines.size()) << output;
    long blocks = 0;
    for (size_t i = first + 1; i + 1 < lines.size(); ++i) blocks += lines[i].blocks;
    const double perSecond = static_cast<double>(blocks) / static_cast<double>(lines.size() - first - 2);
    EXPECT_NEAR(perSecond, 44100.0 / 4096.0, 0.5) << output;

    const exciterLine& last = lines.back();
    EXPECT_EQ(last.crc, 0);
    EXPECT_EQ(last.aflBreaks, 0);
    EXPECT_EQ(last.timingFaults, 0);
    EXPECT_EQ(last.dataFaults, 0);
    EXPECT_EQ(last.audioFaults, 0) << output;
    EXPECT_GT(last.data, 0);
    EXPECT_GT(last.frames, 0) << "no audio frame joined from the transport PDUs";
    EXPECT_EQ(last.station, "KQVR");

    // The card model's counters, printed before the stop. Under the sanitizers qmMn may
    // fall behind the real-time card on a loaded machine, so losses count only outside them.
    for (const char* input : {"analog", "digital"}) {
        const std::regex losses(std::string(input) + " blocks-captured (\\d+) .*capture-losses (\\d+)");
        std::smatch m;
        ASSERT_TRUE(std::regex_search(output, m, losses)) << output;
        EXPECT_GT(std::stol(m[1]), 0) << input;
        if (!underSanitizer()) {
            EXPECT_EQ(m[2], "0") << input << " capture losses";
        }
    }

    // Err #0 is the audio control's report of its free blocks, not an error; the board
    // link's missed answers (29004) concern the interface board, not the road to the exciter.
    std::istringstream errors(fileText(log));
    for (std::string row; std::getline(errors, row);) {
        const bool other = row.find("Err #0 ") != std::string::npos || row.find("Err #29004 ") != std::string::npos;
        EXPECT_TRUE(row.find("Err #") == std::string::npos || other) << row;
    }
}

INSTANTIATE_TEST_SUITE_P(modes, runCommandE2e, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<runCase>& info) { return std::string(info.param.name); });

}  // namespace
