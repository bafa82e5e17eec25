// qmMn as a process, each case in a fresh run directory of the sandbox: the program (built
// with the codec doubles), the simulated card with its receiver and board, a flash image
// and the console FIFOs. The process runs without the capabilities to set the clock or to
// reboot; its peers are real: a configuration client on the message queues, a reader of
// the shared status memory and the simulated interface board on its pseudo-terminal.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "config/cfgQueueLink.h"
#include "config/videvi_config.h"
#include "forkedPeer.h"
#include "sandbox.h"
#include "services/errTrcLog.h"
#include "services/qmSharedMem.h"
#include "workingDir.h"

namespace {

const std::string runDir = "/mnt/run";
constexpr int startDeadlineMs = 20000;

bool waitFor(const std::function<bool()>& condition, int deadlineMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadlineMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

bool fileExists(const std::string& path) {
    struct stat s {};
    return stat(path.c_str(), &s) == 0;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

size_t countOf(const std::vector<std::string>& lines, const std::string& line) {
    size_t n = 0;
    for (const std::string& l : lines) n += l == line;
    return n;
}

// Process ids of the running programs named qmMn.x (the sandbox has its own process ids).
std::vector<pid_t> exporterPids() {
    std::vector<pid_t> pids;
    DIR* proc = opendir("/proc");
    if (!proc) return pids;
    while (dirent* entry = readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (pid <= 0) continue;
        std::string comm = fileText("/proc/" + std::string(entry->d_name) + "/comm");
        std::string stat = fileText("/proc/" + std::string(entry->d_name) + "/stat");
        const size_t close = stat.rfind(')');
        const bool zombie = close != std::string::npos && stat.size() > close + 2 && stat[close + 2] == 'Z';
        if (comm == "qmMn.x\n" && !zombie) pids.push_back(pid);
    }
    closedir(proc);
    return pids;
}

// One run directory and one qmMn started in it.
class exporterRun {
public:
    // cardLines go into "cardsim.cfg" after the defaults.
    explicit exporterRun(const std::string& cardLines = "") {
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(runDir))
            std::filesystem::remove_all(entry.path(), ignored);
        unlink("/dev/shm/qmMainStatusShare");
        std::filesystem::copy_file(std::string(QM_TEST_BIN_DIR) + "/qmMn_exporterProgram_helper", runDir + "/qmMn.x");
        mkfifo((runDir + "/stdin").c_str(), 0600);
        mkfifo((runDir + "/stdout").c_str(), 0600);
        std::ofstream(runDir + "/cardsim.cfg") << "cards = 1\nflash.image = flash.bin\ngps.receiver = internal\n"
                                                   "interface.board = internal\nrealtime = 1\n"
                                                   "analog.source = tone 1000 -20\ndigital.source = tone 400 -20\n"
                                               << cardLines;
        // The exciter on loopback, over UDP.
        std::ofstream(runDir + "/qmPrimeConfig.cfg") << "Excter_Prtcl: 1\nExctr_IP_Addr: 127.0.0.1\nEXCITER_PORT: 9000\n";
    }
    ~exporterRun() {
        if (pid_ > 0 && running()) {
            kill(pid_, SIGKILL);
            awaitChildEnd(pid_, 5000);
        }
        for (pid_t other : exporterPids()) kill(other, SIGKILL);
    }

    // Starts "./qmMn.x" with the arguments in the run directory, without the clock and
    // reboot capabilities; standard output and error go to files.
    void start(const std::vector<std::string>& args, bool stdinClosed = false) {
        unlink((runDir + "/version.txt").c_str());  // written again once the loop runs
        pid_ = fork();
        if (pid_ != 0) return;
        if (chdir(runDir.c_str()) != 0) _exit(120);
        const int out = open("out.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open("err.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        if (stdinClosed) close(STDIN_FILENO);
        std::vector<std::string> all = {"setpriv", "--bounding-set", "-sys_time,-sys_boot", "./qmMn.x"};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(121);
    }
    bool running() { return pid_ > 0 && waitpid(pid_, &status_, WNOHANG) == 0; }
    // The exit status, or -1 when it did not end in time (then it is killed).
    int exitStatus(int deadlineMs = 20000) {
        if (!waitFor([&] { return !running(); }, deadlineMs)) return -1;
        pid_ = -1;
        return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
    }
    bool inLoop() {
        return waitFor([] { return fileExists(runDir + "/version.txt"); }, startDeadlineMs);
    }
    void signal(int number) { kill(pid_, number); }
    pid_t pid() const { return pid_; }
    std::string err() const { return fileText(runDir + "/err.txt"); }
    std::string out() const { return fileText(runDir + "/out.txt"); }

private:
    pid_t pid_ = -1;
    int status_ = 0;
};

// A configuration client in a process of its own, as the control unit is one: "item <id>"
// answers the item's value, "set <name> <value>" the change request's result.
struct configClient {
    configClient()
        : peer([] {
              auto state = std::make_shared<clientState>();
              return [state](const std::string& command) -> std::string {
                  const std::vector<std::string> w = words(command);
                  if (!state->ready) return "not ready";
                  if (w.size() == 2 && w[0] == "item") {
                      for (int i = 0; i < 50 && state->cfg.serviceCfg(0, 0.0f) != 0; ++i) {
                      }
                      int32_t value = -1;
                      state->cfg.getIntValue(std::atoi(w[1].c_str()), &value);
                      return std::to_string(value);
                  }
                  if (w.size() == 3 && w[0] == "set")
                      return std::to_string(state->cfg.sendChangeRequest(w[1].c_str(), w[2].c_str(), false));
                  return "bad command";
              };
          }) {}
    struct clientState {
        clientState() {
            errTrcSetName(&log, (runDir + "/qmCU.x").c_str());
            setCfgLinkOpener(openCfgQueueLink);
            if (cfg.activateItemsAll(&level, &log, generic_cfg::clientMode, "qmCU.x", nullptr, -1) != 0) return;
            cfg.addAllConfigItems();
            ready = cfg.subscribeListSend() == 0;
        }
        ErrTrcLog log;
        traceLevel level{0};
        videvi_config cfg;
        bool ready = false;
    };
    bool ready() { return peer.ask("item 0") != "not ready"; }
    int32_t item(int32_t id) { return std::atoi(peer.ask("item " + std::to_string(id)).c_str()); }
    bool set(const std::string& name, const std::string& value) { return peer.ask("set " + name + " " + value) == "0"; }

    forkedPeer peer;
};

// An exciter on loopback that takes the packets and does nothing with them.
struct quietExciter {
    quietExciter() : fd(socket(AF_INET, SOCK_DGRAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(9000);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~quietExciter() { close(fd); }
    int fd;
    bool bound = false;
};

// The newest record of a channel, as the control unit's reader sees it.
struct statusReader {
    statusReader() { opened = shared.initSharedMem(nullptr, false) == 0; }
    ~statusReader() {
        if (opened) shared.closeSharedMem();
    }
    // A new record within the deadline; the first read of a channel gives the slot as it
    // stands, so a record of zeros is not taken for one.
    bool read(int channel, void* record, uint32_t size) {
        return waitFor([&] { return shared.shmReadNew(channel, record, size) == 1 && *static_cast<char*>(record); },
                       5000);
    }
    sharedStatusMem shared;
    bool opened = false;
};

TEST(exporterProcess, switchesHelpAndBadLinesEndAtOnce) {
    QM_REQUIRE_SANDBOX();
    const struct {
        std::vector<std::string> args;
        const char* inOutput;
        const char* inErrors;
    } cases[] = {
        {{"-h"}, "Core Velmor Zovaravu Vuvedoda Software Process.", ""},
        {{"-fg", "-zz"}, "", "Err #10008 in qmMn::main() - line "},
        {{"-fg", "-FG"}, "", "Command line process error: Duplicated switch"},
        {{"-fg", "-T"}, "", "Command line process error: Parameter quantity error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        exporterRun run;
        run.start(c.args);
        EXPECT_EQ(run.exitStatus(), 0);
        EXPECT_TRUE(contains(run.out(), c.inOutput)) << run.out();
        EXPECT_TRUE(contains(run.err(), c.inErrors)) << run.err();
        EXPECT_FALSE(fileExists("/dev/shm/qmMainStatusShare"));
    }
}

TEST(exporterProcess, inTheBackgroundTheParentEndsAtOnceAndTheChildRuns) {
    QM_REQUIRE_SANDBOX();
    exporterRun run;
    run.start({"-T", "5", "-t3", "7"});
    EXPECT_EQ(run.exitStatus(3000), 0);
    ASSERT_TRUE(run.inLoop()) << run.err();
    const std::vector<pid_t> children = exporterPids();
    ASSERT_EQ(children.size(), 1u);
    kill(children.front(), SIGTERM);
    EXPECT_TRUE(waitFor([] { return exporterPids().empty(); }, 10000));
}

TEST(exporterProcess, withoutACardTheStartFails) {
    QM_REQUIRE_SANDBOX();
    exporterRun run("cards = 0\n");
    run.start({"-fg"});
    EXPECT_EQ(run.exitStatus(), 1);
    EXPECT_TRUE(contains(run.err(), "Err #16002 in exporterAbstractLib::initPciStage1()")) << run.err();
    EXPECT_TRUE(contains(run.err(), "Err #10010 in qmMn::main() - line ")) << run.err();
}

TEST(exporterProcess, publishesVersionAndFaultsAndEndsCleanOnSigterm) {
    QM_REQUIRE_SANDBOX();
    quietExciter exciter;
    ASSERT_TRUE(exciter.bound);
    exporterRun run;
    run.start({"-fg"});
    ASSERT_TRUE(run.inLoop()) << run.err();
    {
        statusReader reader;
        ASSERT_TRUE(reader.opened);
        char faultText[4097] = {};
        ASSERT_TRUE(reader.read(7, faultText, sizeof faultText));
        EXPECT_TRUE(contains(faultText, "== Status ")) << faultText;
        uint8_t version[288] = {};
        ASSERT_TRUE(reader.read(5, version, sizeof version));
        EXPECT_STREQ(reinterpret_cast<const char*>(version), "WOBR:     4. 4. 7. 0");
        EXPECT_STREQ(reinterpret_cast<const char*>(version + 96), "Marovane:  1. 8. 0. 3");

        // No version of the control unit yet: the block and the file are rewritten every
        // second until both versions are known.
        configClient client;
        ASSERT_TRUE(client.ready());
        // The audio and importer groups are healthy from the start, and their items say so
        // rather than holding their defaults (the importer's is a warning) until a fault
        // changes.
        for (int32_t level : {57, 61}) EXPECT_EQ(client.item(level), 0) << "group level item " << level << "\n" << faultText;
        EXPECT_TRUE(reader.read(5, version, sizeof version)) << "rewritten while incomplete";
        ASSERT_TRUE(client.set("USER_IF_VERSION", "16909060"));
        ASSERT_TRUE(client.set("HEADPHONE_VOL", "17"));  // a setting kept in the flash
        EXPECT_TRUE(waitFor([] { return contains(fileText(runDir + "/version.txt"), "User If:  1. 2. 3. 4"); }, 5000));
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        std::vector<std::string> lines;
        std::ifstream file(runDir + "/version.txt");
        for (std::string line; std::getline(file, line);) lines.push_back(line);
        ASSERT_EQ(lines.size(), 9u);
        EXPECT_EQ(lines[0], "Marovane:  1. 8. 0. 3");
        EXPECT_EQ(lines[3], "User If:  1. 2. 3. 4");
        EXPECT_NE(lines[4], "Ext If:   0. 0") << "the simulated board told its version";
        reader.read(5, version, sizeof version);
        EXPECT_FALSE(reader.shared.shmReadNew(5, version, sizeof version) == 1 &&
                     reader.read(5, version, sizeof version))
            << "complete: no more rewrites";
    }
    run.signal(SIGTERM);
    EXPECT_EQ(run.exitStatus(), 0) << run.err();
    EXPECT_TRUE(contains(run.err(), "SIGTERM event received"));
    EXPECT_FALSE(fileExists("/dev/shm/qmMainStatusShare")) << "unlinked on the way out";
    EXPECT_TRUE(stubCalls().empty() || countOf(stubCalls(), "halt") == 0);

    // The flushed record is applied at the next start.
    run.start({"-fg"});
    ASSERT_TRUE(run.inLoop()) << run.err();
    configClient again;
    ASSERT_TRUE(again.ready());
    EXPECT_EQ(again.item(40), 17);
    run.signal(SIGTERM);
    EXPECT_EQ(run.exitStatus(), 0);
}

TEST(exporterProcess, theConsoleFifoStaysOpenWhenStartedWithoutStandardInput) {
    QM_REQUIRE_SANDBOX();
    exporterRun run;
    run.start({"-fg"}, true);
    ASSERT_TRUE(run.inLoop()) << run.err();
    bool fifoAboveStreams = false;
    const std::string fds = "/proc/" + std::to_string(run.pid()) + "/fd";
    for (const auto& entry : std::filesystem::directory_iterator(fds)) {
        std::error_code e;
        const std::string target = std::filesystem::read_symlink(entry.path(), e).string();
        const int fd = std::atoi(entry.path().filename().c_str());
        if (target == runDir + "/stdin") fifoAboveStreams = fd > 2;
    }
    EXPECT_TRUE(fifoAboveStreams);
    run.signal(SIGTERM);
    EXPECT_EQ(run.exitStatus(), 0);
}

}  // namespace
