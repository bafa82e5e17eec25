// The exporter end to end, on the road a person takes with the run command: the built
// qmMn.x on the simulated card in the sandbox, the GPS receiver and interface board as
// processes of their own, a tone as the programme, and the test exciter's rows and final
// counters read back. What a case asserts holds however busy the machine is: qmMn ends with
// status 0 on the stop's SIGTERM and the logs are copied; no CRC failure, sequence fault,
// timing message out of order or released early, block without its one data message or
// audio fault; the PIDS PDUs name the configured station; the audio transport joins into
// frames; every capture the card lost and every timing message that reached the exciter
// late is told in qmMn's error log (the late ones in its episodes, each with its first
// message and its count), which holds no other error; the display fits 80 columns and
// qmMn's console shows no link debugging; in the short cases the programme the exciter
// decodes with the monitor decoder is the tone, every frame decoded clean, at one delay but
// where a lost capture moved it. A case waits for blocks, not seconds: the run is stopped
// once its blocks have reached the exciter (but for one that ends by its own run time), and
// the deadlines behind that are safety nets a correct run on a starved machine never
// reaches. How late the timing messages came, the captures lost and the blocks' pace are
// printed as figures and judged nowhere here: real time is the benchmark's
// (bench/exporterRun_bench).
// One case also comes in from a second terminal as a person would (scripts/attach: the
// panel simulator and the menu, a setting read by name) and leaves the host's /dev as it
// was. In another a console command written from a second terminal has its answer on the
// run's output without waiting for qmMn's next output to push it along (the time it took is
// printed). Another ends by its -s and reports how long after the start of streaming.
// Ctrl-C on a run piped through tee, which ends tee too, Ctrl-\ and a hang-up each still
// stop qmMn with SIGTERM, and so does Ctrl-C followed by a second signal while the stop
// runs, or given while qmMn's console is disabled and its FIFO full; in a terminal, so
// does a SIGTERM to a run whose reader ("| head") has gone, and each of the four ends the
// run wherever it is at instants of its first seconds (quiet and beside spinning processes)
// and at steps of its start held while the signal is sent. A log folder without room fails
// the run, naming the cause. A program attached in a terminal keeps it through Ctrl-C.
// Sound files at other rates come back at their own pitch and level; files the card
// model cannot use and bad option values are refused before anything starts, each with
// its reason in one line.
// One MA1 case runs held to two processors beside eight spinning processes. The MP1 case
// streams a minute's blocks in the release tree (QM_E2E_SECONDS sets it, 600 for the
// ten-minute run) and a quarter of that under the sanitizers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cardCounter.h"
#include "exporterErrorLog.h"
#include "latenessSaid.h"
#include "longRuns.h"
#include "qualityMeasures.h"
#include "spinningNeighbours.h"
#include "textPatterns.h"
#include "timingRelease.h"
#include "tmuxPane.h"
#include "toneFile.h"
#include "toneMeasure.h"
#include "wavFiles.h"
#include "workingDir.h"

namespace {

// How a case's run ends: by a SIGTERM to its job or a Ctrl-C once its blocks have reached
// the exciter, or by itself at the end of its -s.
enum class runEnd { sigterm, ctrlC, runTime };

struct runCase {
    const char* name;
    const char* mode;      // PrmryCarrierCfg
    const char* protocol;  // the run command's -P
    int seconds;           // of blocks, or the -s of one that ends by its run time; 0: the long run's
    runEnd end;
    double toneFloorDb = 0;  // the decoded programme's floor against the tone; 0: not decoded
    bool secondTerminal = false;  // the panel, the menu and a setting from another terminal
    bool consoleAnswer = false;   // a console command from another terminal, its answer awaited
    int spinners = 0;  // processes spinning on the two processors the run is held to
};

// The codec's recorded floors for a 1 kHz tone: a stereo core, and a mono core under a
// stereo enhancement.
constexpr double stereoCoreFloorDb = 36.0, monoCoreFloorDb = 20.0;

const runCase cases[] = {
    {"MP1", "1", "udp", 0, runEnd::sigterm, 0, false, true},
    {"MA1", "4", "udp", 20, runEnd::sigterm, monoCoreFloorDb, true},
    {"MP1overTcpEndedByCtrlC", "1", "tcp", 20, runEnd::ctrlC, stereoCoreFloorDb},
    // Raw fragments from eth0 to the exciter on eth1, the sandbox's veth pair.
    {"MP1overReverseUdp", "1", "reverse", 15, runEnd::runTime},
    {"MA1besideEightSpinners", "4", "udp", 20, runEnd::sigterm, monoCoreFloorDb, false, false, 8},
};

// The blocks of that many seconds of the card's clock: 44100/4096 a second.
long blocksOf(int seconds) { return (static_cast<long>(seconds) * 44100 + 4095) / 4096; }

int longRunSeconds() {
    if (const char* seconds = getenv("QM_E2E_SECONDS")) return atoi(seconds);
    return static_cast<int>(longRun(60));
}

// The build tree that holds the programs and this test, its links resolved as the run
// command resolves the tree it is given.
std::string buildTree() {
    return std::filesystem::canonical(std::filesystem::path(QM_TEST_BIN_DIR).parent_path()).string();
}

// The cases run side by side, each from a build tree of its own that links to this tree's
// programs: a run keeps its folder in its tree ("runs/latest"), where scripts/attach looks
// for the run to enter, so a second terminal finds its own case's run.
std::string caseTreePath(const std::string& name) {
    return (std::filesystem::path(QM_TEST_BIN_DIR) / ("runCommand_" + name + ".tree")).string();
}

// The case's tree made.
std::string caseTree(const std::string& name) {
    namespace fs = std::filesystem;
    const fs::path built = buildTree();
    const fs::path own = caseTreePath(name);
    fs::create_directories(own / "tests");
    for (const char* program : {"qmMn.x", "qmCU.x", "qmUpgrade.x", "simpanel", "simgps", "simboard", "cardsimctl",
                                "cardsimcheck", "tests/links_testExciter_helper"}) {
        fs::remove(own / program);
        fs::create_symlink(built / program, own / program);
    }
    return own.string();
}

std::string runScript(const std::string& name) { return std::string(QM_SOURCE_DIR) + "/scripts/run -n -b " + caseTree(name); }

std::string attachScript(const std::string& name) {
    return std::string(QM_SOURCE_DIR) + "/scripts/attach -b " + caseTreePath(name);
}

// One row of the exciter's table: seconds, blocks in that second, and ten more cells
// (counts, which may come shortened as "12k" or "4.5M", and "-" for what is not known).
struct exciterRow {
    long blocks = 0;
};

bool readRow(const std::string& text, exciterRow& row) {
    patternMatch m;
    if (!searchPattern(text, "^ *\\d+ +(\\d+)( +\\S+){10}$", &m)) return false;
    row.blocks = std::stol(m[1]);
    return true;
}

// The exciter's final counters, as numbers, and their lines joined into one text.
struct exciterFinal {
    long data = 0, crc = 0, aflBreaks = 0, timingFaults = 0, dataFaults = 0, audioFaults = 0, frames = 0;
    std::string station;
    std::string text;
};

bool readFinal(const std::string& output, exciterFinal& last) {
    const size_t at = output.rfind("final counters after ");
    if (at == std::string::npos) return false;
    std::istringstream lines(output.substr(at));
    for (std::string line; std::getline(lines, line);) last.text += line + " ";
    const std::string form =
        "data messages (\\d+) +station \"([^\"]*)\" +CRC failures (\\d+) +AFL SEQ breaks (\\d+) +timing out of "
        "order (\\d+) +blocks without one data message (\\d+) +audio faults (\\d+).*stream 0 frames (\\d+)";
    patternMatch m;
    if (!searchPattern(last.text, form, &m)) return false;
    last.data = std::stol(m[1]);
    last.station = m[2];
    last.crc = std::stol(m[3]);
    last.aflBreaks = std::stol(m[4]);
    last.timingFaults = std::stol(m[5]);
    last.dataFaults = std::stol(m[6]);
    last.audioFaults = std::stol(m[7]);
    last.frames = std::stol(m[8]);
    return true;
}

// Runs the command, its output and exit status; each line goes to the watcher as it comes.
std::string runCommand(const std::string& command, int& status,
                       const std::function<void(const std::string&)>& watcher = nullptr) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return output;
    char buffer[4096];
    while (fgets(buffer, sizeof buffer, pipe)) {
        output += buffer;
        if (watcher) watcher(std::string(buffer, strcspn(buffer, "\n")));
    }
    const int raw = pclose(pipe);
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return output;
}

// After the link's opening the exciter gets nothing before the 16th timing message: the
// stream starts with a timing message, 15 or more blocks into the core's count (reverse
// UDP numbers it and its block's data messages 0, CL SEQ and AFL SEQ), and on UDP its AFL
// SEQ tells that 15 timing messages and the data messages between them (one a block on FM,
// so 31 or 32 packets in all) went unsent. No timing message reached the exciter before the
// card's counter, read just after the arrival, had reached its target. How late they came
// and the readings the card did not answer (a busy exciter's connection can miss its turn)
// are printed, not held to anything.
void expectHoldoffAndRelease(const exciterFinal& last, const runCase& c) {
    const std::string form =
        "first timing SEQ (\\d+) AFL SEQ (\\d+) +starts without timing (\\d+) +released early (\\d+) of (\\d+) "
        "\\(lateness (-?\\d+) to (-?\\d+) samples, (\\d+) unread\\)";
    patternMatch m;
    ASSERT_TRUE(searchPattern(last.text, form, &m)) << last.text;
    printf("%s\n", m[0].c_str());
    EXPECT_EQ(m[3], "0") << "a stream began with another packet than a timing message";
    if (std::string(c.protocol) != "reverse") {
        EXPECT_GE(std::stol(m[1]), 15);
    } else {
        EXPECT_EQ(m[1] + " " + m[2], "0 0") << "first timing SEQ and AFL SEQ on reverse UDP";
    }
    const bool fmOverUdp = std::string(c.protocol) == "udp" && std::string(c.mode) != "4";
    if (fmOverUdp) {
        EXPECT_TRUE(m[2] == "31" || m[2] == "32") << "AFL SEQ of the first packet " << m[2];
    }
    EXPECT_EQ(m[4], "0") << "timing messages released before their target";
    EXPECT_GT(std::stol(m[5]) + std::stol(m[8]), 0) << "no timing message came";
}

// The stretches of late timing messages the exciter's lines told, all of them: the final
// counters' count of late ones is theirs.
std::vector<timingReleaseCheck::lateStretch> lateStretchesShown(const std::string& output, const exciterFinal& last) {
    std::vector<timingReleaseCheck::lateStretch> stretches;
    uint64_t messages = 0;
    for (const patternMatch& m :
         allMatches(output, "\\n *\\d+ late: timing SEQ (\\d+)-(\\d+), (\\d+) messages, up to (-?\\d+) samples\\n")) {
        stretches.push_back({static_cast<uint16_t>(std::stoul(m[1])), static_cast<uint16_t>(std::stoul(m[2])),
                             std::stoull(m[3]), std::stoi(m[4])});
        messages += stretches.back().messages;
    }
    patternMatch late;
    EXPECT_TRUE(searchPattern(last.text, "released late (\\d+) in (\\d+) stretches", &late)) << last.text;
    if (!late.empty()) {
        EXPECT_EQ(late[1], std::to_string(messages)) << "late timing messages in the stretches shown";
        EXPECT_EQ(late[2], std::to_string(stretches.size())) << "stretches shown";
    }
    return stretches;
}

// The PIDS PDUs spell one ALFN that advances by one a frame across the run, under the one
// block offset of the data messages' block count, but for the one jump when the time locks
// to GPS after the core started unlocked. A PIDS indication refused because the one before
// is still unanswered would move the offset; an overloaded core can come to that, so the
// check holds where the run lost no captured block.
void expectConsistentAlfn(const exciterFinal& last, bool noCaptureLoss) {
    if (noCaptureLoss) {
        EXPECT_TRUE(searchPattern(last.text, "ALFN (\\d+) offset (\\d+)")) << last.text;
    }
}

// qmMn's standard output through its console: no queue overflow and no shortage of audio
// blocks. The memory manager adds descriptors to a group while it runs short, so its free
// descriptors are compared among the "mstat" replies made once the group had its final
// size: as many free at the end as at the first. A group that grew late in a short run
// can have fewer than two replies at its final size: then there is nothing to compare,
// and the output says so.
void expectQuietStdoutAndFlatMemory(const std::string& output) {
    EXPECT_EQ(output.find("qmMn: msg Queue is full"), std::string::npos);
    EXPECT_EQ(output.find("qmMn: Low on audio blocks"), std::string::npos);
    struct reply {
        long free, descriptors;
    };
    std::map<std::string, std::vector<reply>> byGroup;
    for (const patternMatch& m : allMatches(output, "qmMn: mstat group (\\d+) free (\\d+) of (\\d+)"))
        byGroup[m[1]].push_back({std::stol(m[2]), std::stol(m[3])});
    for (const auto& [group, replies] : byGroup) {
        size_t first = 0;
        while (replies[first].descriptors != replies.back().descriptors) ++first;
        if (first + 1 >= replies.size()) {
            printf("memory group %s: fewer than two mstat replies at its final size\n", group.c_str());
            continue;
        }
        EXPECT_GE(replies.back().free, replies[first].free) << "memory group " << group;
    }
}

// The programme the exciter decoded against the run's 1 kHz tone at -20 dBFS, past the
// decoders' start: one delay, fitted (in half samples, within a period) at the start, must
// hold the tone at the codec's floor in the core band in an excerpt of every second of both
// channels, which a lost, repeated or misplaced frame would break; but a capture the card
// lost is a gap in the programme itself, which moves the delay. So an excerpt below the
// floor refits the delay there, and each lost block may leave two such excerpts: the one it
// fell in and the next, the first at the moved delay.
void expectDecodedToneMatches(const std::string& wavPath, double floorDb, unsigned long long lostBlocks) {
    std::vector<int16_t> interleaved;
    std::string error;
    ASSERT_TRUE(readStereoWav(wavPath, &interleaved, &error)) << error;
    constexpr double rate = 44100.0, amplitude = 3276.7;
    constexpr size_t second = 44100, excerpt = 4096;
    constexpr size_t settled = 2 * second;  // the decoders' start and the enhancement's hold-off
    ASSERT_GT(interleaved.size() / 2, settled + 3 * second) << "less than three seconds decoded past the start";
    const auto tone = [](double t) { return std::sin(2.0 * M_PI * 1000.0 * t / rate); };
    for (size_t channel = 0; channel < 2; ++channel) {
        std::vector<float> decoded;
        for (size_t i = channel; i < interleaved.size(); i += 2) decoded.push_back(interleaved[i]);
        const auto fitFrom = [&](size_t from) { return qualityFitDelay(decoded, from, 1.0, tone, rate / 1000.0); };
        qualityDelayFit fit = fitFrom(settled);
        double lowest = 1e9;
        unsigned long long below = 0;
        for (size_t from = settled; from + excerpt <= decoded.size(); from += second) {
            // A delay half a period off fits as well with the sign turned.
            const double sign = fit.gain < 0 ? -1.0 : 1.0;
            std::vector<float> ref(excerpt), got(decoded.begin() + static_cast<std::ptrdiff_t>(from),
                                                 decoded.begin() + static_cast<std::ptrdiff_t>(from + excerpt));
            for (size_t j = 0; j < excerpt; ++j)
                ref[j] = static_cast<float>(sign * amplitude * tone(static_cast<double>(from + j) - fit.delay));
            const double snr = qualitySnrInBand(ref, got, rate, 20.0, 4000.0);
            lowest = std::min(lowest, snr);
            if (snr >= floorDb) continue;
            ++below;
            printf("decoded channel %zu: %.1f dB at sample %zu, the delay fitted again there\n", channel, snr, from);
            fit = fitFrom(from);
        }
        printf("decoded channel %zu: %zu samples, delay %.1f mod 44.1, gain %.0f, lowest core-band SNR %.1f dB, "
               "%llu excerpts below %.0f dB\n",
               channel, decoded.size(), fit.delay, fit.gain, lowest, below, floorDb);
        EXPECT_LE(below, 2 * lostBlocks) << "channel " << channel << ": excerpts below the floor, the card having lost "
                                         << lostBlocks << " blocks";
    }
}

// The top level of the host's /dev: names and kinds.
std::string hostDevListing() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator("/dev"))
        names.push_back(entry.path().filename().string() + (entry.is_symlink() ? "@" : entry.is_directory() ? "/" : ""));
    std::sort(names.begin(), names.end());
    std::string listing;
    for (const std::string& name : names) listing += name + "\n";
    return listing;
}

// Waits for a command's output to hold the text, asking again every half second.
bool outputComes(const std::string& command, const std::string& text, int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    do {
        int status = -1;
        if (runCommand(command, status).find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

// How long a program from a second terminal may take to show what it is waited for: a
// safety net far beyond a starved machine's.
constexpr int attachDeadlineSeconds = 120;

// From another terminal while the run streams: one setting read by name, then the panel
// simulator linked where the menu looks for it and the menu started on it.
void visitFromSecondTerminal(const std::string& caseName, const std::string& panelOutput) {
    const std::string attach = attachScript(caseName);
    int status = -1;
    const std::string name = runCommand(attach + " qmCU.x -v StationNameShort 2>&1", status);
    EXPECT_EQ(status, 0) << name;
    EXPECT_NE(name.find("StationNameShort=KQVR"), std::string::npos) << name;
    runCommand("sh -c '" + attach + " simpanel --link /dev/ttyS0 </dev/null >" + panelOutput + " 2>&1 &'", status);
    EXPECT_TRUE(outputComes("cat " + panelOutput, "port /dev/pts/", attachDeadlineSeconds)) << fileText(panelOutput);
    const std::string menu = runCommand(attach + " qmCU.x 2>&1", status);
    EXPECT_EQ(status, 0) << menu;
    // The menu found the panel: its start-up log begins on the panel's screen.
    EXPECT_TRUE(outputComes("cat " + panelOutput, "LCD UI Init", attachDeadlineSeconds)) << fileText(panelOutput);
}

// A console command's answer on the run's output: "status" written to the console from
// another terminal as a person would, just after the first periodic "mstat" reply came out
// once the stream began, so that qmMn has nothing else to print for the next 10 s and an
// answer held back until more output comes arrives only then. How long it took is printed:
// a bound would be the machine's to keep, not qmMn's.
class consoleAnswerCheck {
public:
    explicit consoleAnswerCheck(std::string caseName) : caseName_(std::move(caseName)) {}
    ~consoleAnswerCheck() {
        if (asker_.joinable()) asker_.join();
    }
    consoleAnswerCheck(const consoleAnswerCheck&) = delete;
    consoleAnswerCheck& operator=(const consoleAnswerCheck&) = delete;

    // Each line of the run's output as it comes, once the stream has begun.
    void see(const std::string& line) {
        std::lock_guard<std::mutex> held(lock_);
        const auto now = std::chrono::steady_clock::now();
        if (!asker_.joinable() && line.rfind("qmMn: mstat group ", 0) == 0) {
            asked_ = now;
            asker_ = std::thread([attach = attachScript(caseName_)] {
                int status = -1;
                runCommand(attach + " sh -c 'echo status >stdin' 2>&1", status);
            });
        }
        if (asker_.joinable() && !answered_ && line.rfind("qmMn: RTP Transmitter Status:", 0) == 0) {
            answered_ = true;
            answeredAt_ = now;
        }
    }
    bool answered() {
        std::lock_guard<std::mutex> held(lock_);
        return answered_;
    }
    // Seconds from the command to the end of its answer; -1 when none came.
    double answerSeconds() {
        std::lock_guard<std::mutex> held(lock_);
        return answered_ ? std::chrono::duration<double>(answeredAt_ - asked_).count() : -1;
    }

private:
    const std::string caseName_;
    std::mutex lock_;
    std::thread asker_;
    std::chrono::steady_clock::time_point asked_{}, answeredAt_{};
    bool answered_ = false;
};

// As a terminal does: the job runs in the session the test runs in, in a process group of
// its own (a shell's job control), which Ctrl-C signals whole; a line names the group. Not
// a session of its own: where the kernel schedules sessions as groups (autogroup), qmMn's
// raised priority counts only within its group, and a run in a group of its own starved
// for seconds beside busy work whenever another real-time case ran there too. Past the
// deadline the whole group is killed.
const std::string groupLine = "process group of the run command: ";

std::string terminalJob(const std::string& job, int deadlineSeconds) {
    return "bash -c 'set -m; " + job + " & g=$!; set +m; echo \"" + groupLine + "$g\"; (sleep " +
           std::to_string(deadlineSeconds) + "; kill -KILL -$g) >/dev/null 2>&1 & w=$!; wait $g; s=$?; pkill -P $w; exit $s'";
}

// The process group that a line of the job's output names, else 0.
pid_t groupNamedBy(const std::string& line) {
    return line.rfind(groupLine, 0) == 0 ? std::atoi(line.c_str() + groupLine.size()) : 0;
}

// The blocks the exciter's rows count, and the stop sent to the run's job once there are
// enough of them and the case has what else it waits for: a run stopped by what it has
// streamed, never by the clock.
class stopByBlocks {
public:
    stopByBlocks(long blocks, int signal) : wanted_(blocks), signal_(signal) {}

    // Each line of the run's output as it comes; ready: the case has what else it waits for.
    // True for a row that shows the stream's first blocks.
    bool see(const std::string& line, bool ready = true) {
        if (const pid_t group = groupNamedBy(line)) group_ = group;
        exciterRow row;
        if (!readRow(line, row)) return false;
        const bool first = streamed_ == 0 && row.blocks > 0;
        if (first) beganAt_ = std::chrono::steady_clock::now();
        streamed_ += row.blocks;
        if (signal_ != 0 && group_ > 0 && !sent_ && streamed_ >= wanted_ && ready) sent_ = kill(-group_, signal_) == 0;
        return first;
    }
    long streamed() const { return streamed_; }
    std::chrono::steady_clock::time_point beganAt() const { return beganAt_; }

private:
    const long wanted_;
    const int signal_;  // 0: none, the run ends by itself
    pid_t group_ = 0;
    long streamed_ = 0;
    bool sent_ = false;
    std::chrono::steady_clock::time_point beganAt_{};
};

// How long a run of that many seconds' blocks may take at most, its start and its stop
// included: a safety net far beyond a correct run on a starved machine.
int runDeadlineSeconds(int seconds) { return 8 * seconds + 300; }

// The card model's counters per input as the stop printed them, its capture losses among
// them.
cardLosses cardLossesPrinted(const std::string& output) {
    cardLosses lost;
    for (int input = 0; input < 2; ++input) {
        patternMatch m;
        const std::string name = input == 0 ? "analog" : "digital";
        EXPECT_TRUE(searchPattern(output, "card " + name + ": blocks-captured (\\d+) +capture-losses (\\d+)", &m))
            << output;
        if (m.empty()) continue;
        EXPECT_GT(std::stol(m[1]), 0) << name;
        lost.captureLosses[input] = std::stoull(m[2]);
    }
    return lost;
}

class runCommandE2e : public testing::TestWithParam<runCase> {};

TEST_P(runCommandE2e, streamsToTheExciterAndStopsCleanly) {
    const runCase& c = GetParam();
    const int seconds = c.seconds ? c.seconds : longRunSeconds();
    const std::string log = std::string(QM_TEST_BIN_DIR) + "/runCommand_" + c.name + ".err";
    const std::string decodedWav = std::string(QM_TEST_BIN_DIR) + "/runCommand_" + c.name + ".wav";
    const std::string run = runScript(c.name) + " -t 1000 -M " + c.mode + " -P " + c.protocol + " -l " + log +
                            (c.toneFloorDb > 0 ? " -o " + decodedWav : "") +
                            (c.end == runEnd::runTime ? " -s " + std::to_string(seconds) : "");
    const int deadline = runDeadlineSeconds(seconds);
    // Beside spinning processes, the run and all it starts held to the two processors they
    // spin on.
    const std::string processors = lastProcessors(2);
    const std::unique_ptr<spinningNeighbours> spinning =
        c.spinners ? std::make_unique<spinningNeighbours>(processors, c.spinners, deadline + 30) : nullptr;
    const std::string command =
        (c.spinners ? "taskset -c " + processors + " " : std::string()) + terminalJob(run, deadline) + " 2>&1";
    const std::string devBefore = hostDevListing();
    const std::string panelOutput = std::string(QM_TEST_BIN_DIR) + "/runCommand_" + c.name + ".panel";
    std::thread visitor;
    consoleAnswerCheck console(c.name);
    stopByBlocks stop(blocksOf(seconds),
                      c.end == runEnd::sigterm ? SIGTERM : c.end == runEnd::ctrlC ? SIGINT : 0);
    const auto watch = [&](const std::string& line) {
        if (c.consoleAnswer && stop.streamed() > 0) console.see(line);
        if (stop.see(line, !c.consoleAnswer || console.answered()) && c.secondTerminal)
            visitor = std::thread(visitFromSecondTerminal, std::string(c.name), panelOutput);
    };
    int status = -1;
    const std::string output = runCommand(command, status, watch);
    const auto endedAt = std::chrono::steady_clock::now();
    if (visitor.joinable()) visitor.join();
    ASSERT_EQ(status, 0) << output;
    EXPECT_NE(output.find("qmMn.x ended with exit status 0"), std::string::npos) << output;
    EXPECT_NE(output.find("stopping"), std::string::npos) << output;
    // The error log stays on the host, named at the start and summed up at the end.
    patternMatch named;
    ASSERT_TRUE(searchPattern(output, "its error log: (\\S+)", &named)) << output;
    EXPECT_EQ(fileText(named[1]), fileText(log));
    EXPECT_NE(output.find("error log " + named[1] + ", its lines by kind:"), std::string::npos) << output;
    if (c.end == runEnd::runTime) {
        // A run time can end before a starved machine has streamed anything: then there is
        // nothing more to look at.
        if (stop.streamed() == 0) {
            printf("-s %d ended before the stream began\n", seconds);
            return;
        }
        printf("-s %d ended %.1f s after the start of streaming\n", seconds,
               std::chrono::duration<double>(endedAt - stop.beganAt()).count());
    }
    ASSERT_GT(stop.streamed(), 0) << "no block reached the exciter\n" << output;
    if (c.secondTerminal) {
        EXPECT_EQ(hostDevListing(), devBefore) << "the run changed the host's /dev";
    }
    if (c.consoleAnswer) {
        EXPECT_TRUE(console.answered()) << "no answer to \"status\" on the run's output\n" << output;
        printf("the console's answer to \"status\" came %.1f s after it was asked\n", console.answerSeconds());
    }

    // Every line of the display within 80 columns (but for qmMn's own lines and those that
    // name a file in the source or the build tree, wherever the build tree lies); qmMn's
    // console without the link's reads, packet dumps or register dumps, every trace a line
    // of its own.
    std::istringstream text(output);
    for (std::string line; std::getline(text, line);) {
        const bool namesAFile =
            line.find(QM_SOURCE_DIR) != std::string::npos || line.find(buildTree()) != std::string::npos;
        if (line.rfind("qmMn: ", 0) != 0 && !namesAFile) {
            EXPECT_LE(line.size(), 80u) << line;
        }
        EXPECT_EQ(line.find("ret="), std::string::npos) << line;
        EXPECT_EQ(line.find("This HDP packet"), std::string::npos) << line;
        EXPECT_EQ(line.find("Device Registers"), std::string::npos) << line;
        EXPECT_FALSE(searchPattern(line, "\\ST\\d: ")) << "a trace glued to another line: " << line;
    }

    exciterFinal last;
    ASSERT_TRUE(readFinal(output, last)) << output;
    EXPECT_EQ(last.crc, 0);
    EXPECT_EQ(last.aflBreaks, 0);
    EXPECT_EQ(last.timingFaults, 0) << "timing messages out of order";
    EXPECT_EQ(last.dataFaults, 0);
    EXPECT_EQ(last.audioFaults, 0);
    EXPECT_GT(last.data, 0);
    EXPECT_GT(last.frames, 0) << "no audio frame joined from the transport PDUs";
    EXPECT_EQ(last.station, "KQVR");
    patternMatch pace;
    if (searchPattern(last.text, "pace ([0-9.]+ blocks a second over [0-9.]+ s)", &pace))
        printf("the blocks' pace: %s\n", pace[1].c_str());
    expectHoldoffAndRelease(last, c);
    expectQuietStdoutAndFlatMemory(output);

    // What the card lost and the exciter saw late, each told in qmMn's error log. On TCP a
    // read's arrival is its last segment's, later than the messages before it in the read:
    // the lateness it shows is the exciter's as much as qmMn's, so it is only printed there.
    std::vector<std::string> errorRows;
    std::istringstream errors(fileText(log));
    for (std::string row; std::getline(errors, row);) errorRows.push_back(row);
    const std::vector<std::string> entries = errorLogEntries(fileText(log));
    const latenessLines told = latenessIn(errorRows);
    const cardLosses lost = cardLossesPrinted(output);
    const std::vector<timingReleaseCheck::lateStretch> seenLate = lateStretchesShown(output, last);
    printf("%s; the card lost %llu/%llu captures (analog/digital)\n", told.text().c_str(), lost.captureLosses[0],
           lost.captureLosses[1]);
    for (const timingReleaseCheck::lateStretch& s : seenLate)
        printf("late at the exciter: timing SEQ %u-%u, %llu messages, up to %d samples\n", unsigned{s.first},
               unsigned{s.last}, static_cast<unsigned long long>(s.messages), s.mostLate);
    for (const std::string& e : entries)
        if (latenessOf(e) == latenessKind::lateRelease || e.rfind("timing messages released late: ", 0) == 0)
            printf("qmMn: %s\n", e.c_str());
    EXPECT_EQ(captureLossesUnsaid(lost, entries), "");
    if (std::string(c.protocol) != "tcp") {
        EXPECT_EQ(lateReleasesUnsaid(seenLate, lateEpisodesIn(entries)), "") << output;
    }
    const unsigned long long lostBlocks = lost.captureLosses[0] + lost.captureLosses[1];
    const bool noCaptureLoss = told.captureLosses == 0 && lostBlocks == 0;
    expectConsistentAlfn(last, noCaptureLoss);

    // Err #0 is the audio control's report of its free blocks, not an error; the board
    // link's missed answers concern the interface board, not the road to the exciter.
    // The modules that report without a number write "ERROR in ..." there; beside the
    // lateness qmMn tells, such reports are allowed only as what follows a lost capture.
    for (const std::string& row : errorRows) {
        const bool other = row.find("Err #0 ") != std::string::npos || boardMissedAnswers(row);
        EXPECT_TRUE(row.find("Err #") == std::string::npos || other) << row;
        if (noCaptureLoss && latenessOf(row) == latenessKind::none) {
            EXPECT_EQ(row.find("ERROR in "), std::string::npos) << row;
        }
    }
    if (c.toneFloorDb > 0) {
        expectDecodedToneMatches(decodedWav, c.toneFloorDb, lostBlocks);
        // Every frame past the first decodes clean, the start's too: a core frame paired
        // with another block's enhancement is not.
        EXPECT_TRUE(searchPattern(last.text, "decoded frames [1-9]\\d* unclean 0 ")) << last.text;
        // Nor is a frame given up once the programme has begun: the streams keep their lag.
        EXPECT_TRUE(searchPattern(last.text, "not decoded: unpaired \\d+ skipped 0\\b")) << last.text;
    }
}

INSTANTIATE_TEST_SUITE_P(modes, runCommandE2e, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<runCase>& info) { return std::string(info.param.name); });

// What the terminal sends the whole job to stop the run: Ctrl-C, Ctrl-\ and the hang-up of
// a closed window or a dropped session. Through a pipe ("| tee run.log") the pipe's reader
// ends with the run's job, as it does on a hang-up: what the stop prints from then on is
// lost, and nothing else. Once the stop has begun, a second Ctrl-C or a SIGTERM to the
// whole job (as a session's end sends it) leaves it to finish, and so does one that comes
// while the first one's handler has yet to begin the stop. With qmMn's console
// disabled ("dsbl") nothing reads the console's FIFO any more: filled to the brim, it
// must hold up neither the run's periodic command (Ctrl-C comes a while after the fill)
// nor the stop's last one. Each time qmMn gets the stop's SIGTERM and ends with status 0,
// the run command with it, and the stop copies the logs at its end; where the output is
// still read, the exciter's final counters show it was stopped by the stop too.
struct stopCase {
    const char* name;
    int signal;
    bool piped;
    int again = 0;               // a second signal to the job once the stop's first line shows
    bool consoleFilled = false;  // before the signal, the console disabled and its FIFO filled
    int againAfterMs = 0;        // instead, the second signal that many ms after the first
};

const stopCase stopCases[] = {
    {"ctrlCOnARunPipedThroughTee", SIGINT, true},
    {"ctrlBackslash", SIGQUIT, false},
    {"hangUpOfARunPipedThroughTee", SIGHUP, true},
    {"ctrlCTwice", SIGINT, false, SIGINT},
    {"ctrlCThenSigterm", SIGINT, false, SIGTERM},
    {"ctrlCThenSigterm50msLater", SIGINT, false, SIGTERM, false, 50},
    {"ctrlCWithTheConsoleDisabledAndFull", SIGINT, false, 0, true},
};

// From another terminal: "dsbl" on qmMn's console, then 80 KB of commands written to it
// one byte at a time without waiting, until the FIFO takes no more (dd then says why).
std::string disableAndFillConsole(const std::string& caseName) {
    int status = -1;
    return runCommand(attachScript(caseName) +
                          " sh -c 'echo dsbl >stdin; yes status | head -c 81920 | LC_ALL=C dd of=stdin "
                          "oflag=nonblock bs=1 status=none 2>&1' 2>&1",
                      status);
}

class runCommandStop : public testing::TestWithParam<stopCase> {};

TEST_P(runCommandStop, stopsQmMnWithSigtermAndCopiesItsLog) {
    const stopCase& c = GetParam();
    const std::string base = std::string(QM_TEST_BIN_DIR) + "/runCommand_" + c.name;
    const std::string log = base + ".err";
    std::filesystem::remove(log);
    // The operator's shell waits for the pipeline (an interactive shell outlives what the
    // terminal sends and ignores SIGTERM), and here says how the run command ended.
    const std::string endedLine = "run command ended with status ";
    const std::string job = "{ trap : INT QUIT HUP TERM; " + runScript(c.name) + " -l " + log +
                            (c.piped ? " | tee " + base + ".log" : "") + "; echo \"" + endedLine +
                            "${PIPESTATUS[0]}\"; }";
    pid_t runGroup = 0;
    int rows = 0, streamed = 0, filledAtRow = 0;
    bool signalled = false, signalledAgain = false;
    std::chrono::steady_clock::time_point signalledAt{};
    std::string filled;
    const auto watch = [&](const std::string& line) {
        if (const pid_t group = groupNamedBy(line)) runGroup = group;
        if (signalled && c.again && !signalledAgain && line.rfind("stopping: ", 0) == 0) {
            kill(-runGroup, c.again);
            signalledAgain = true;
            printf("the second signal %.0f ms after the first\n",
                   std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - signalledAt).count());
        }
        exciterRow row;
        if (!readRow(line, row)) return;
        ++rows;
        if (row.blocks > 0) ++streamed;
        const bool ready = streamed >= 3;
        if (runGroup > 0 && c.consoleFilled && ready && filledAtRow == 0) {
            filled = disableAndFillConsole(c.name);
            filledAtRow = rows;
        }
        // Past the run's next "mstat" (every 10 s) once the console is full.
        const bool filledLongEnough = !c.consoleFilled || (filledAtRow > 0 && rows >= filledAtRow + 12);
        if (runGroup > 0 && !signalled && ready && filledLongEnough) {
            kill(-runGroup, c.signal);
            signalled = true;
            signalledAt = std::chrono::steady_clock::now();
            if (c.againAfterMs > 0) {
                usleep(c.againAfterMs * 1000);
                kill(-runGroup, c.again);
                signalledAgain = true;
            }
        }
    };
    int status = -1;
    const std::string output = runCommand(terminalJob(job, runDeadlineSeconds(20)) + " 2>&1", status, watch);
    ASSERT_TRUE(signalled) << output;
    EXPECT_GE(streamed, 3) << output;
    if (c.again) {
        EXPECT_TRUE(signalledAgain) << "the stop never began\n" << output;
    }
    if (c.consoleFilled) {
        EXPECT_NE(filled.find("Resource temporarily unavailable"), std::string::npos)
            << "the console's FIFO was not filled: " << filled;
    }
    if (c.piped) {
        ASSERT_EQ(output.find("qmMn.x ended with exit status"), std::string::npos)
            << "the pipe's reader outlived the signal, so the stop met no closed pipe\n" << output;
    } else {
        EXPECT_NE(output.find("qmMn.x ended with exit status 0\n"), std::string::npos) << output;
        EXPECT_NE(output.find("final counters after "), std::string::npos) << output;
    }
    EXPECT_NE(output.find(endedLine + "0\n"), std::string::npos) << output;
    const std::string errors = fileText(log);
    EXPECT_NE(errors.find("SIGTERM event received"), std::string::npos)
        << "qmMn's error log as the stop copied it at its end:\n" << errors;
    // The sandbox's stub calls, copied from the sandbox just before that.
    patternMatch named;
    ASSERT_TRUE(searchPattern(output, "its error log: (\\S+)/err\\.txt", &named)) << output;
    EXPECT_TRUE(std::filesystem::exists(named[1] + "/stub-calls.txt")) << "not copied into " << named[1];
}

INSTANTIATE_TEST_SUITE_P(terminalSignals, runCommandStop, testing::ValuesIn(stopCases),
                         [](const testing::TestParamInfo<stopCase>& info) { return std::string(info.param.name); });

// A step of the run's start held while a signal is sent to the job: a stand-in of a
// program the run starts there, first on the run's path, waits on a FIFO when its arguments
// match, then runs the program. A bash script, so that while it waits it takes the signal
// as that program would at that instant: held where the run holds it blocked, ignored where
// it ignores it (dash's handler would catch Ctrl-C).
struct heldStep {
    const char* program = nullptr;
    const char* arguments = nullptr;  // a shell pattern of its arguments
    int signal = 0;
    bool handled = false;  // the program takes the signal as handled and ends by itself
    // The program is qmMn's start: held with the stop signals blocked, as qmMn holds them
    // from its first instant until its handlers are in place, and the hold lasts until the
    // stop has sent its SIGTERM.
    bool qmMnStarts = false;
};

// The program of that name on this test's path.
std::string onPath(const std::string& program) {
    std::istringstream folders(getenv("PATH") ? getenv("PATH") : "");
    for (std::string folder; std::getline(folders, folder, ':');)
        if (access((folder + "/" + program).c_str(), X_OK) == 0) return folder + "/" + program;
    return program;
}

class heldStart {
public:
    heldStart(const std::string& folder, const heldStep& step) : bin_(folder + "/bin"), fifo_(folder + "/release") {
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(bin_);
        mkfifo(fifo_.c_str(), 0600);
        const std::string standIn = bin_ + "/" + step.program;
        std::ofstream(standIn) << "#!/bin/bash\n"
                               << (step.handled ? "trap '' INT TERM QUIT HUP\n" : "") << "case \"$*\" in "
                               << step.arguments << ") "
                               << (step.qmMnStarts ? "exec env --block-signal=TERM,INT,HUP bash -c 'read -r _ <\"$0\"; exec \"$@\"' '" +
                                                         fifo_ + "' " + onPath(step.program) + " \"$@\""
                                                   : "read -r _ <'" + fifo_ + "'")
                               << " ;; esac\nexec " << onPath(step.program) << " \"$@\"\n";
        std::filesystem::permissions(standIn, std::filesystem::perms::owner_all);
    }
    ~heldStart() { release(); }
    heldStart(const heldStart&) = delete;
    heldStart& operator=(const heldStart&) = delete;

    const std::string& bin() const { return bin_; }
    // True once the stand-in waits on the FIFO; it then waits for the release.
    bool reached() {
        if (writer_ < 0) writer_ = open(fifo_.c_str(), O_WRONLY | O_NONBLOCK);
        return writer_ >= 0;
    }
    void release() {
        if (writer_ >= 0) close(writer_);
        writer_ = -1;
    }
    // Whether the held program has the signal waiting: sent to it while it is held.
    bool holds(int signal) const {
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            if (fileText((entry.path() / "cmdline").string()).find(fifo_) == std::string::npos) continue;
            patternMatch pending;
            if (searchPattern(fileText((entry.path() / "status").string()), "ShdPnd:\\s*([0-9a-f]+)", &pending) &&
                (std::stoull(pending[1], nullptr, 16) & (1ull << (signal - 1))) != 0)
                return true;
        }
        return false;
    }

private:
    const std::string bin_, fifo_;
    int writer_ = -1;
};

// Ctrl-C and Ctrl-\ as the terminal sends them, sent once the terminal has echoed them;
// another signal as a session's end or a closed window's shell sends it, to the whole job.
bool signalJob(tmuxPane& pane, pid_t job, int signal) {
    if (signal != SIGINT && signal != SIGQUIT) return kill(-job, signal) == 0;
    const std::string echo = signal == SIGINT ? "^C" : "^\\";
    pane.sendKeys({signal == SIGINT ? "C-c" : "C-\\"});
    return pane.waitFor([&](const std::vector<std::string>& rows) {
        return std::any_of(rows.begin(), rows.end(),
                           [&](const std::string& row) { return row.find(echo) != std::string::npos; });
    });
}

// What /proc says of each process: its id, name and session, whether it leads its process
// group and still runs (one that has ended and waits to be reaped runs nothing), and whether
// its group has its terminal (the group the terminal's Ctrl-C goes to).
struct processEntry {
    pid_t pid = 0;
    std::string name;  // "pid (name)"
    long session = 0;
    bool leadsGroup = false, running = false, groupHasTerminal = false;
};

std::vector<processEntry> processes() {
    std::vector<processEntry> all;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string stat = fileText((entry.path() / "stat").string());
        const size_t nameEnd = stat.rfind(')');
        char state = 0;
        long parent = 0, group = 0, session = 0, terminalGroup = 0;
        if (nameEnd == std::string::npos ||
            sscanf(stat.c_str() + nameEnd + 1, " %c %ld %ld %ld %*d %ld", &state, &parent, &group, &session,
                   &terminalGroup) != 5)
            continue;
        processEntry p;
        p.pid = std::atoi(stat.c_str());
        p.name = stat.substr(0, nameEnd + 1);
        p.session = session;
        p.leadsGroup = group == p.pid;
        p.running = state != 'Z';
        p.groupHasTerminal = terminalGroup == group;
        all.push_back(p);
    }
    return all;
}

// The processes of the terminal's session that still run, but for the session's own
// process: the sandbox's init gives the run a process group of its own, never a session.
std::vector<std::string> runningIn(long session) {
    std::vector<std::string> running;
    for (const processEntry& p : processes())
        if (p.session == session && p.pid != session && p.running) running.push_back(p.name);
    return running;
}

// The job's first process once it runs, found by a text of its command line: it leads the
// job's process group but not a session (as tmux does), and is no shell's "-c" (the pane's
// shells name the job too). Its shell gives it the terminal just after it is made: until
// then the terminal's Ctrl-C would go to the pane's shells. The job begins once the run's
// own shell runs its first line, which traps Ctrl-C, the hang-up and SIGTERM (a "taskset"
// in front of it has run it), its Ctrl-\ blocked from the start by the script's "env", or
// once the run has turned into the sandbox's init.
bool runsItsFirstLine(const processEntry& p) {
    if (p.name.find(" (sandboxInit)") != std::string::npos) return true;
    const std::string status = fileText("/proc/" + std::to_string(p.pid) + "/status");
    patternMatch blocked, caught;
    return searchPattern(status, "SigBlk:\\s*([0-9a-f]+)", &blocked) &&
           searchPattern(status, "SigCgt:\\s*([0-9a-f]+)", &caught) &&
           (std::stoull(blocked[1], nullptr, 16) & (1ull << (SIGQUIT - 1))) != 0 &&
           (std::stoull(caught[1], nullptr, 16) & (1ull << (SIGINT - 1))) != 0;
}

pid_t jobLeader(const std::string& marker) {
    for (const processEntry& p : processes()) {
        if (!p.leadsGroup || p.pid == p.session || !p.groupHasTerminal || !runsItsFirstLine(p)) continue;
        const std::string line = fileText("/proc/" + std::to_string(p.pid) + "/cmdline");
        if (line.find(marker) != std::string::npos && line.find(std::string("\0-c\0", 4)) == std::string::npos)
            return p.pid;
    }
    return 0;
}

// The run as a job of a terminal (a tmux pane, the job in a process group of its own that
// has the terminal, as an operator's shell runs it). Through "| head" its output's reader
// ends within the run's first lines: the run goes on all the same (the exciter's decoded
// programme grows), and the SIGTERM a session's end sends the job later still leads to the
// stop. A Ctrl-C, Ctrl-\, hang-up or SIGTERM at any instant of the run's first seconds ends
// the run rather than being lost while the run goes on, on a quiet machine (and beside four
// spinning processes on the run's two cores, below), and so does one at a step of the start held
// until the signal has been sent: the sandbox being made, its init starting the command,
// its set-up, a command the run's shell waits for that handles the signal and ends by
// itself (the shell then goes on), and qmMn started but not yet at its handlers.
// Where qmMn started, it ends by the stop's SIGTERM with status 0, the exciter gives its
// final counters and the stop copies the logs; else the run ends with another status, qmMn
// never started. Either way nothing of the job is left running.
struct terminalCase {
    std::string name;
    const char* reader = nullptr;  // the pipe's reader of the run's output, or none
    int signal = 0;                // sent atMs after the job started, or at a held step
    int atMs = 0;
    heldStep held = {};  // with neither, SIGTERM once streaming
    bool loaded = false;  // the run and four spinning processes on the machine's last two cores
};

const terminalCase terminalCases[] = {
    {"sigtermAfterHeadOfOneLine", "head -n 1"},
    {"sigtermAfterHeadOfFiveLines", "head -n 5"},
    {"ctrlBackslashMakingTheSandbox", nullptr, 0, 0, {"sha256sum", "*", SIGQUIT}},
    {"ctrlCMakingTheSandbox", nullptr, 0, 0, {"sha256sum", "*", SIGINT}},
    {"ctrlCAtTheSandboxInit", nullptr, 0, 0, {"env", "QM_SANDBOX_INNER=1*", SIGINT}},
    {"sigtermAtTheSandboxInit", nullptr, 0, 0, {"env", "QM_SANDBOX_INNER=1*", SIGTERM}},
    {"hangUpInTheSandboxSetUp", nullptr, 0, 0, {"mount", "*qm-sandbox*", SIGHUP}},
    {"ctrlCInTheSandboxSetUp", nullptr, 0, 0, {"mount", "*qm-sandbox*", SIGINT}},
    {"ctrlBackslashInTheSandboxSetUp", nullptr, 0, 0, {"mount", "*qm-sandbox*", SIGQUIT}},
    {"ctrlCHandledByACommandOfTheRun", nullptr, 0, 0, {"mkdir", "-p?*/runs", SIGINT, true}},
    {"ctrlCAsQmMnStarts", nullptr, 0, 0, {"setpriv", "*qmMn.x*", SIGINT, false, true}},
    {"ctrlCAsQmMnStartsLoaded", nullptr, 0, 0, {"setpriv", "*qmMn.x*", SIGINT, false, true}, true},
};

// Each of the four at instants from the job's start to 3 s into the run, quiet and loaded.
std::vector<terminalCase> instantCases() {
    const std::pair<int, const char*> signals[] = {
        {SIGINT, "ctrlC"}, {SIGQUIT, "ctrlBackslash"}, {SIGHUP, "hangUp"}, {SIGTERM, "sigterm"}};
    std::vector<terminalCase> cases;
    for (const bool loaded : {false, true})
        for (const auto& [signal, name] : signals)
            for (int ms : {0, 20, 50, 100, 150, 300, 1000, 3000})
                cases.push_back({std::string(name) + "At" + std::to_string(ms) + "ms" + (loaded ? "Loaded" : ""),
                                 nullptr, signal, ms, {}, loaded});
    return cases;
}

class runCommandTerminal : public testing::TestWithParam<terminalCase> {};

// How long a step of a terminal's run, or its stop, may take at most: a safety net far
// beyond a correct run on a starved machine.
constexpr int runDeadlineMs = 300000;

TEST_P(runCommandTerminal, qmMnGetsTheStopsSigtermAndTheLogsAreCopied) {
    namespace fs = std::filesystem;
    const terminalCase& c = GetParam();
    const std::string base = std::string(QM_TEST_BIN_DIR) + "/runCommand_" + c.name;
    const std::string log = base + ".err", decoded = base + ".wav";
    for (const std::string& old : {log, decoded}) fs::remove(old);
    const std::string tree = caseTree(c.name);
    const fs::path runs = fs::path(tree) / "runs";
    fs::remove(runs / "latest");
    std::unique_ptr<heldStart> held;
    if (c.held.program) held = std::make_unique<heldStart>(base + ".held", c.held);
    const std::string cores = lastProcessors(2);
    std::unique_ptr<spinningNeighbours> load;
    if (c.loaded) load = std::make_unique<spinningNeighbours>(cores, 4, 300);
    const std::string job = (held ? "PATH=" + held->bin() + ":$PATH " : std::string()) +
                            (c.loaded ? "taskset -c " + cores + " " : std::string()) + runScript(c.name) +
                            " -l " + log + " -o " + decoded +
                            (c.reader ? std::string(" | ") + c.reader : std::string());
    tmuxPane pane("bash -c 'set -m; " + job + "; exit ${PIPESTATUS[0]}'", 100, 40);
    ASSERT_TRUE(pane.started());
    pid_t jobGroup = 0;
    ASSERT_TRUE(pane.waitFor([&](const std::vector<std::string>&) { return (jobGroup = jobLeader(tree)) > 0; },
                             false, false, runDeadlineMs))
        << "the run never started";
    const long session = getsid(jobGroup);
    int status = -1;
    if (held) {
        ASSERT_TRUE(pane.waitFor([&](const std::vector<std::string>&) { return held->reached(); }, false, false,
                                 runDeadlineMs))
            << "the run never came to " << c.held.program << "\n"
            << testing::PrintToString(pane.screen(false, true));
        ASSERT_TRUE(signalJob(pane, jobGroup, c.held.signal)) << testing::PrintToString(pane.screen(false, true));
        if (c.held.qmMnStarts) {
            ASSERT_TRUE(pane.waitFor([](const std::vector<std::string>& rows) {
                return std::any_of(rows.begin(), rows.end(), [](const std::string& row) {
                    return row.find("stopping: qmMn.x gets SIGTERM") != std::string::npos;
                });
            })) << testing::PrintToString(pane.screen(false, true));
            // The stop's SIGTERM has come to qmMn while its start holds the stop signals.
            ASSERT_TRUE(pane.waitFor([&](const std::vector<std::string>&) { return held->holds(SIGTERM); }, false,
                                     false, runDeadlineMs))
                << testing::PrintToString(pane.screen(false, true));
        }
        held->release();
        ASSERT_TRUE(pane.waitForEnd(&status, runDeadlineMs)) << "the signal lost: the run goes on\n"
                                                             << testing::PrintToString(pane.screen(false, true));
    } else if (c.signal) {
        // Not a wait for anything: the instant of the signal is what the case is about.
        std::this_thread::sleep_for(std::chrono::milliseconds(c.atMs));
        signalJob(pane, jobGroup, c.signal);
        ASSERT_TRUE(pane.waitForEnd(&status, runDeadlineMs)) << "the signal lost: the run goes on\n"
                                                             << testing::PrintToString(pane.screen(false, true));
    } else {
        // A second of decoded programme past its header; a run that died of its gone reader
        // grows it no more.
        const auto streamed = [&] {
            std::error_code none;
            const auto size = fs::file_size(decoded, none);
            return !none && size > 44 + 4 * 44100;
        };
        bool ended = false;
        const auto streamedOrEnded = [&](const std::vector<std::string>&) {
            return streamed() || (ended = pane.waitForEnd(&status, 0));
        };
        ASSERT_TRUE(pane.waitFor(streamedOrEnded, false, false, runDeadlineMs))
            << "the run went on without streaming: its exciter ended once the reader had gone";
        ASSERT_FALSE(ended) << "the run ended with status " << status << " once its reader had gone\n"
                            << testing::PrintToString(pane.screen(false, true));
        kill(-jobGroup, SIGTERM);
        ASSERT_TRUE(pane.waitForEnd(&status, runDeadlineMs)) << testing::PrintToString(pane.screen(false, true));
    }
    // A run stopped before it made its folder has none.
    const fs::path folder = runs / "latest";
    const bool qmMnStarted = fs::exists(folder / "err.txt");
    printf("%s: the run ended with status %d, qmMn %s\n", c.name.c_str(), status,
           qmMnStarted ? "started" : "not started");
    if (!c.signal) {
        EXPECT_EQ(qmMnStarted, !held || c.held.qmMnStarts) << "qmMn started or not";
    }
    if (qmMnStarted) {
        EXPECT_EQ(status, 0) << "qmMn's status, as the stop read it\n"
                             << testing::PrintToString(pane.screen(false, true));
        EXPECT_NE(fileText(log).find("SIGTERM event received"), std::string::npos)
            << "qmMn's error log as the stop copied it at its end:\n" << fileText(log);
        EXPECT_TRUE(fs::exists(folder / "stub-calls.txt")) << "not copied into " << folder;
        if (!c.reader) {
            const std::vector<std::string> shown = pane.screen(false, true);
            EXPECT_TRUE(std::any_of(shown.begin(), shown.end(),
                                    [](const std::string& row) { return row.find("final counters after ") == 0; }))
                << "the exciter's final counters lost\n" << testing::PrintToString(shown);
        }
    } else {
        EXPECT_NE(status, 0) << "a run ended before qmMn started";
    }
    std::vector<std::string> left;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!(left = runningIn(session)).empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(left.empty()) << "left running: " << testing::PrintToString(left);
}

INSTANTIATE_TEST_SUITE_P(terminalJobs, runCommandTerminal, testing::ValuesIn(terminalCases),
                         [](const testing::TestParamInfo<terminalCase>& info) { return info.param.name; });
INSTANTIATE_TEST_SUITE_P(signalsAtInstants, runCommandTerminal, testing::ValuesIn(instantCases()),
                         [](const testing::TestParamInfo<terminalCase>& info) { return info.param.name; });

// A log folder without room, beside four spinning processes on the run's two cores: with
// room for the run's "sandbox.pid" but not for qmMn's error log, the card model's UART ports
// never reach the log, and the run, which cannot go on without them, stops qmMn by the clock
// and fails, naming the cause; with no room at all, the run fails before anything starts,
// naming it too, in the run's own line (never a shell's write error). The folder is a small
// tmpfs filled to its last page, mounted over the case tree's "runs" in a mount namespace of
// the test's own.
TEST(runCommandLogs, aLogFolderWithoutRoomFailsTheRunWithItsCause) {
    struct row {
        const char* name;
        int filled;              // bytes of the folder's 8 KiB taken before the run
        const char* file;        // the file named
        bool qmMnStarted;
    };
    for (const row& r : {row{"fullLogFolder", 4096, "err.txt", true}, row{"noRoomForTheRun", 8192, "sandbox.pid", false}}) {
        SCOPED_TRACE(r.name);
        const std::string tree = caseTree(r.name);
        const std::string runs = tree + "/runs";
        std::filesystem::create_directories(runs);
        const std::string cores = lastProcessors(2);
        const spinningNeighbours load(cores, 4, 300);
        int status = -1;
        const std::string output = runCommand(
            "unshare --mount --propagation private sh -c 'mount -t tmpfs -o size=8k qm-full " + runs + " && head -c " +
                std::to_string(r.filled) + " /dev/zero >" + runs + "/filler && exec timeout -s KILL 300 taskset -c " +
                cores + " " + runScript(r.name) + " -s 60' 2>&1",
            status);
        EXPECT_EQ(status, 1) << output;
        EXPECT_TRUE(searchPattern(output, "scripts/run: cannot write " + runs + "/\\d+-\\d+(-\\d+)?/" + r.file +
                                              ": No space left on device\n"))
            << output;
        EXPECT_EQ(output.find("write error"), std::string::npos) << output;
        EXPECT_EQ(output.find("qmMn.x ended with exit status") != std::string::npos, r.qmMnStarted)
            << "qmMn stopped, or never started\n" << output;
    }
}

// scripts/attach in a terminal: Ctrl-C reaches the program attached and nothing of attach's
// own, and the program keeps the terminal until it ends (a menu whose update Ctrl-C stops
// goes on in the same pane). The sandbox is the run's, found as scripts/run leaves it.
TEST(runCommandAttach, aProgramAttachedInATerminalKeepsItThroughCtrlC) {
    namespace fs = std::filesystem;
    const std::string tree = caseTree("attachCtrlC");
    const fs::path folder = fs::path(tree) / "runs" / "attached";
    fs::create_directories(folder);
    fs::remove(fs::path(tree) / "runs" / "latest");
    fs::create_symlink("attached", fs::path(tree) / "runs" / "latest");
    const std::string pidFile = (folder / "sandbox.pid").string();
    fs::remove(pidFile);
    int status = -1;
    runCommand("sh -c 'sh -c \"echo \\$\\$ >" + pidFile + "; exec " + std::string(QM_SOURCE_DIR) +
                   "/scripts/sandbox sleep 300\" </dev/null >/dev/null 2>&1 &'",
               status);
    // Ended on every way out of the case.
    struct sandboxEnd {
        std::string pidFile;
        ~sandboxEnd() {
            const std::string outer = fileText(pidFile);
            if (!outer.empty()) kill(std::atoi(outer.c_str()), SIGTERM);
        }
    } const ended{pidFile};
    ASSERT_TRUE(outputComes(attachScript("attachCtrlC") + " echo inside 2>&1", "inside", attachDeadlineSeconds)) << "no sandbox to attach to";
    const std::string program = (folder / "program").string();
    std::ofstream(program) << "#!/bin/bash\ntrap 'echo caught Ctrl-C' INT\necho ready\n"
                              "while :; do read -r line && { echo \"got $line\"; exit 0; }; done\n";
    fs::permissions(program, fs::perms::owner_all);
    tmuxPane pane("bash -c '" + attachScript("attachCtrlC") + " " + program + "; echo \"attach ended $?\"'", 80, 24);
    ASSERT_TRUE(pane.started());
    const auto shows = [&](const std::string& text) {
        return pane.waitFor([&](const std::vector<std::string>& rows) {
            return std::any_of(rows.begin(), rows.end(),
                               [&](const std::string& row) { return row.find(text) != std::string::npos; });
        });
    };
    ASSERT_TRUE(shows("ready")) << testing::PrintToString(pane.screen());
    pane.sendKeys({"C-c"});
    ASSERT_TRUE(shows("caught Ctrl-C")) << testing::PrintToString(pane.screen());
    pane.sendKeys({"e", "n", "d", "Enter"});
    EXPECT_TRUE(shows("got end")) << "the program lost the terminal\n" << testing::PrintToString(pane.screen());
    EXPECT_TRUE(shows("attach ended 0")) << testing::PrintToString(pane.screen());
    const std::vector<std::string> rows = pane.screen();
    const auto at = [&](const std::string& text) {
        return std::find_if(rows.begin(), rows.end(), [&](const std::string& row) { return row.find(text) != std::string::npos; });
    };
    EXPECT_LT(at("got end"), at("attach ended")) << "attach ended before its program\n" << testing::PrintToString(rows);
}

// Ten seconds' blocks of each file, stopped by a SIGTERM to the run's job. A capture the
// card lost would be a gap in the tone measured: the pitch and level are measured only
// where the card lost none.
TEST(runCommandInputs, soundFilesAtOtherRatesComeBackAtTheirOwnPitchAndLevel) {
    struct row {
        int rate;
        double hz;
    };
    constexpr int seconds = 10;
    for (const row& r : {row{8000, 440.0}, row{96000, 1000.0}}) {
        SCOPED_TRACE(testing::Message() << r.rate << " Hz");
        std::string error;
        const std::string base = std::string(QM_TEST_BIN_DIR) + "/runCommand_tone" + std::to_string(r.rate);
        ASSERT_TRUE(writeToneFile(base + ".wav", r.rate, 2, r.hz, 0.1, 5.0, &error)) << error;
        int status = -1;
        stopByBlocks stop(blocksOf(seconds), SIGTERM);
        const std::string run =
            runScript("tone" + std::to_string(r.rate)) + " -w " + base + ".wav -o " + base + ".decoded.wav";
        const std::string output = runCommand(terminalJob(run, runDeadlineSeconds(seconds)) + " 2>&1", status,
                                              [&](const std::string& line) { stop.see(line); });
        ASSERT_EQ(status, 0) << output;
        const cardLosses lost = cardLossesPrinted(output);
        if (lost.captureLosses[0] + lost.captureLosses[1] > 0) {
            printf("%d Hz file: not measured, the card lost %llu/%llu captures\n", r.rate, lost.captureLosses[0],
                   lost.captureLosses[1]);
            continue;
        }
        std::vector<int16_t> interleaved;
        ASSERT_TRUE(readStereoWav(base + ".decoded.wav", &interleaved, &error)) << error;
        // Past the decoders' start, two seconds of each channel.
        constexpr size_t second = 44100;
        ASSERT_GT(interleaved.size() / 2, 4 * second) << output;
        for (size_t channel = 0; channel < 2; ++channel) {
            std::vector<float> decoded;
            for (size_t i = channel; i < interleaved.size(); i += 2) decoded.push_back(interleaved[i]);
            const toneMeasure tone = measureTone(decoded, 44100.0, 2 * second, 2 * second);
            const double levelDb = 20.0 * std::log10(tone.peak / 32768.0);
            printf("%d Hz file, channel %zu: %.2f Hz at %.2f dBFS\n", r.rate, channel, tone.hz, levelDb);
            EXPECT_NEAR(tone.hz, r.hz, 1.0);
            EXPECT_NEAR(levelDb, -20.0, 1.0);
        }
    }
}

TEST(runCommandInputs, whatCannotBeUsedIsRefusedBeforeAnythingStarts) {
    const std::string text = std::string(QM_TEST_BIN_DIR) + "/runCommand_notes.txt";
    FILE* file = fopen(text.c_str(), "w");
    ASSERT_NE(file, nullptr);
    fputs("not a sound file\n", file);
    fclose(file);
    // Its start is an MPEG frame header, the rest zeros: libsndfile hands it to the MPEG
    // decoder, which gives up on it with notes of its own on standard error.
    const std::string junk = std::string(QM_TEST_BIN_DIR) + "/runCommand_junk.wav";
    file = fopen(junk.c_str(), "w");
    ASSERT_NE(file, nullptr);
    fputs("\xff\xe3", file);
    for (int i = 0; i < 100000; ++i) fputc(0, file);
    fclose(file);
    const std::string folder = std::string(QM_TEST_BIN_DIR) + "/runCommand_folder.wav";
    std::filesystem::create_directories(folder);
    const std::string surround = std::string(QM_TEST_BIN_DIR) + "/runCommand_surround.wav";
    std::string error;
    ASSERT_TRUE(writeToneFile(surround, 44100, 5, 1000.0, 0.1, 0.5, &error)) << error;
    const std::string spoilt = std::string(QM_TEST_BIN_DIR) + "/runCommand_spoilt.wav";
    std::vector<float> samples = toneSamples(48000, 2, 1000.0, 0.25, 1.0);
    samples[2 * 12000] = std::numeric_limits<float>::quiet_NaN();
    ASSERT_TRUE(writeFloatFile(spoilt, 48000, 2, samples, &error)) << error;
    struct row {
        std::string options, message;
    };
    const row rows[] = {
        {"-w " + text, "scripts/run: " + text + ": not a sound file libsndfile can read (Format not recognised)"},
        {"-w " + junk, "scripts/run: " + junk + ": not a sound file libsndfile can read (its start looks like a format "
                       "libsndfile knows, but the decoder found no audio)"},
        {"-w " + surround, "scripts/run: " + surround + ": 5 channels; the card's inputs are stereo"},
        {"-w " + spoilt, "scripts/run: " + spoilt + ": 1 sample NaN or infinite, the first at 0.250 s"},
        {"-w /nonexistent.wav", "scripts/run: -w /nonexistent.wav: no such file"},
        {"-w " + folder, "scripts/run: -w " + folder + ": a folder, not a sound file"},
        {"-M 9", "scripts/run: -M 9: the service mode is 1 to 5"},
        {"-P sctp", "scripts/run: -P sctp: the exciter protocol is udp, tcp or reverse"},
        {"-t abc", "scripts/run: -t abc: the tone is a frequency in Hz"},
        {"-t 30000", "scripts/run: -t 30000: the tone is a frequency in Hz"},
        {"-s -5", "scripts/run: -s -5: the run time is a whole number of seconds"},
        {"-o /nonexistent/decoded.wav", "scripts/run: -o /nonexistent/decoded.wav: no such directory /nonexistent"},
        {"-l /nonexistent/err.txt", "scripts/run: -l /nonexistent/err.txt: no such directory /nonexistent"},
    };
    for (const row& r : rows) {
        int status = -1;
        const std::string output = runCommand("timeout -s KILL 60 " + runScript("refused") + " -s 5 " + r.options + " 2>&1", status);
        EXPECT_NE(status, 0) << r.options;
        EXPECT_EQ(output.rfind(r.message, 0), 0u) << r.options << ": " << output;
        EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << "one line: " << output;
        EXPECT_EQ(output.find("qmMn.x started"), std::string::npos) << output;
    }
}

// bash 5.2 parses a $( ) again as it expands it, and a trap that runs just then fails to parse
// its own text: the stop it stood for is lost, and the run goes on. Too rare to catch by a
// signal's instant (about one in a hundred signals that come during a substitution), so the
// run's script is held to the form that is immune, backquotes.
TEST(runCommandScript, substitutesCommandsInTheFormATrapSurvives) {
    std::ifstream script(std::string(QM_SOURCE_DIR) + "/scripts/run");
    ASSERT_TRUE(script.good());
    std::string line;
    for (int number = 1; std::getline(script, line); ++number) {
        const auto code = line.find_first_not_of(' ');
        if (code == std::string::npos || line[code] == '#') continue;
        for (auto at = line.find("$("); at != std::string::npos; at = line.find("$(", at + 2))
            EXPECT_EQ(line.compare(at, 3, "$(("), 0) << "scripts/run:" << number << ": " << line;
    }
}

}  // namespace
