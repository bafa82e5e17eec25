// qmCU.x, qmMn and qmUpgrade.x side by side in /mnt/run, as on the unit: qmMn (built with
// the codec doubles) on the simulated card with the simulated board on its
// pseudo-terminal, and the control unit's terminal form in a tmux pane over the real
// queues and shared status memory. Items the test changes come from a configuration
// client of its own; the board's power contact from the simulated board.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "config/cfgQueueLink.h"
#include "config/videvi_config.h"
#include "exporterRig.h"
#include "forkedPeer.h"
#include "sandbox.h"
#include "tmuxPane.h"
#include "workingDir.h"

namespace {

using screenRows = std::vector<std::string>;

// A configuration client of the run directory in a process of its own: "set <id> <value>",
// "get <id>" (the client's value once its queue is drained).
class cfgClientPeer {
public:
    cfgClientPeer()
        : peer_([] {
              auto state = std::make_shared<clientState>();
              return [state](const std::string& command) -> std::string {
                  const std::vector<std::string> w = words(command);
                  if (!state->ready) return "not ready";
                  for (int i = 0; i < 50 && state->cfg.serviceCfg(0, 0.0f) != 0; ++i) {
                  }
                  const int32_t id = w.size() >= 2 ? std::atoi(w[1].c_str()) : -1;
                  if (w.size() == 3 && w[0] == "set") return std::to_string(state->cfg.setIntValue(id, std::atoi(w[2].c_str())));
                  if (w.size() == 3 && w[0] == "text") return std::to_string(state->cfg.changeValue(id, w[2].c_str()));
                  char text[300] = {};
                  state->cfg.getItemText(id, text, sizeof text);
                  return text;
              };
          }) {}
    bool ready() { return peer_.ask("get 0") != "not ready"; }
    void set(int32_t id, int32_t value) { peer_.ask("set " + std::to_string(id) + " " + std::to_string(value)); }
    void setText(int32_t id, const std::string& value) { peer_.ask("text " + std::to_string(id) + " " + value); }
    std::string get(int32_t id) { return peer_.ask("get " + std::to_string(id)); }

private:
    struct clientState {
        clientState() {
            errTrcSetName(&log, (runDir + "/qmTest.x").c_str());
            setCfgLinkOpener(openCfgQueueLink);
            if (cfg.activateItemsAll(&level, &log, generic_cfg::clientMode, "qmTest.x", nullptr, -1) != 0) return;
            cfg.addAllConfigItems();
            ready = cfg.subscribeListSend() == 0;
        }
        ErrTrcLog log;
        traceLevel level{0};
        videvi_config cfg;
        bool ready = false;
    };
    forkedPeer peer_;
};

// The simulated board on the card's pseudo-terminal, driven through its standard input.
class boardPeer {
public:
    explicit boardPeer(const std::string& pty) {
        int input[2];
        if (pipe(input) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(input[0], STDIN_FILENO);
            const int out = open((runDir + "/board.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(out, STDOUT_FILENO);
            execl(QM_SIMBOARD, QM_SIMBOARD, pty.c_str(), "--version", "3", "--shutdown-ms", "500", nullptr);
            _exit(121);
        }
        close(input[0]);
        input_ = input[1];
    }
    ~boardPeer() {
        close(input_);
        kill(pid_, SIGKILL);
        awaitChildEnd(pid_, 5000);
    }
    void say(const std::string& line) { (void)!write(input_, (line + "\n").data(), line.size() + 1); }
    std::string said() const { return fileText(runDir + "/board.txt"); }

private:
    pid_t pid_ = -1;
    int input_ = -1;
};

// An exciter on loopback that takes the packets.
struct quietExciter {
    quietExciter() : fd(socket(AF_INET, SOCK_DGRAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(9000);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        (void)!bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    ~quietExciter() { close(fd); }
    int fd;
};

std::string boardPty(const exporterRun& run) {
    const std::string marker = "card model: interface board port ";
    std::string pty;
    waitFor(
        [&] {
            const std::string err = run.err();
            const size_t at = err.find(marker);
            if (at == std::string::npos) return false;
            pty = err.substr(at + marker.size(), err.find('\n', at) - at - marker.size());
            return true;
        },
        startDeadlineMs);
    return pty;
}

bool anyRowHas(const screenRows& rows, const std::string& text) {
    for (const std::string& row : rows)
        if (row.find(text) != std::string::npos) return true;
    return false;
}

class unitWithExporter : public testing::Test {
protected:
    void SetUp() override {
        QM_REQUIRE_SANDBOX();
        startExporter();
        ASSERT_TRUE(started) << run.err();
        for (const char* name : {"qmCU.x", "qmUpgrade.x"})
            std::filesystem::copy_file(name[2] == 'C' ? QM_CU_PROGRAM : QM_UPGRADE_PROGRAM, runDir + "/" + name,
                                       std::filesystem::copy_options::overwrite_existing);
        // The real killall for the maintenance tool: the sandbox's process ids confine it to
        // the programs of this test.
        std::filesystem::create_directory(runDir + "/bin");
        std::filesystem::create_symlink("/usr/bin/killall", runDir + "/bin/killall");
        pane = std::make_unique<tmuxPane>(
            runDir + "/tmux.sock",
            "cd " + runDir + " && env PATH=" + runDir + "/bin:$PATH TERM=xterm ESCDELAY=25 ./qmCU.x -mc 4 20", 80, 24);
        ASSERT_TRUE(pane->started());
        ASSERT_TRUE(pane->waitForText(0, 6, "MAIN MENU")) << testing::PrintToString(pane->screen());
        clientPeer = std::make_unique<cfgClientPeer>();
        ASSERT_TRUE(client().ready());
    }
    cfgClientPeer& client() { return *clientPeer; }
    void startExporter() {
        run.start({"-fg"});
        const std::string pty = boardPty(run);
        if (pty.empty()) return;
        board = std::make_unique<boardPeer>(pty);
        started = run.inLoop();
    }
    // The machine's shutdown as the maintenance tool asks for it ("shutdown -h now").
    static size_t shutdownCalls() {
        size_t n = 0;
        for (const std::string& line : stubCalls()) n += line.rfind("shutdown", 0) == 0;
        return n;
    }
    bool shows(const std::string& text) {
        return pane->waitFor([&](const screenRows& rows) { return anyRowHas(rows, text); });
    }
    std::string screenText() const { return testing::PrintToString(pane->screen()); }

    quietExciter exciter;
    exporterRun run{"interface.board = pty\n"};
    std::unique_ptr<boardPeer> board;
    bool started = false;
    std::unique_ptr<tmuxPane> pane;
    std::unique_ptr<cfgClientPeer> clientPeer;  // once the master is up
};

TEST_F(unitWithExporter, theStatusColumnFollowsTheExportersGroupItems) {
    // The exporter rewrites its group items from its own faults, so the column is checked
    // against what the master holds, row by row, until they agree.
    constexpr int32_t rowItems[4] = {55, 57, 60, 61};
    constexpr const char* words[3] = {" ok", "Warn", "Err!"};
    for (int row = 0; row < 4; ++row) {
        SCOPED_TRACE(row);
        EXPECT_TRUE(pane->waitFor([&](const screenRows& rows) {
            const int level = std::atoi(client().get(rowItems[row]).c_str());
            return level >= 0 && level <= 2 && static_cast<int>(rows.size()) > row &&
                   rows[static_cast<size_t>(row)].substr(0, 5).find(words[level]) != std::string::npos;
        })) << screenText();
    }
    client().set(57, 2);
    EXPECT_TRUE(pane->waitFor([&](const screenRows& rows) { return rows.size() > 1 && rows[1].substr(0, 5) == " Err!"; }))
        << screenText();
}

TEST_F(unitWithExporter, aModeChangeRestartsAndTheFallBackRunsTheToolEveryTenSeconds) {
    client().set(77, 2);
    // The exporter answers the change with a restart command in the same breath; of the
    // two pop-ups due, the first (by item) is shown.
    EXPECT_TRUE(shows("Restart")) << screenText();
    // The restart command stays set while the exporter sits in its halt path.
    EXPECT_TRUE(waitFor([&] { return shutdownCalls() >= 1; }, 30000)) << screenText();
    const auto first = std::chrono::steady_clock::now();
    EXPECT_TRUE(waitFor([&] { return shutdownCalls() >= 2; }, 30000));
    EXPECT_GE(std::chrono::steady_clock::now() - first, std::chrono::seconds(9));
    EXPECT_TRUE(shows("Forcing restart ...")) << screenText();
}

TEST_F(unitWithExporter, thePowerContactAsksAndEnterPowersDown) {
    const size_t haltsBefore = callsOf("halt");
    board->say("power-request");
    ASSERT_TRUE(shows("Power Down Request")) << screenText();
    EXPECT_TRUE(shows("V to continue")) << screenText();
    pane->sendKeys({"Enter"});
    EXPECT_TRUE(waitFor([&] { return client().get(50) == "1"; }, 10000)) << "the master holds the command";
    EXPECT_EQ(client().get(49), "0");
    EXPECT_TRUE(shows("Power Down")) << screenText();
    EXPECT_TRUE(shows("to power down")) << screenText();
    EXPECT_TRUE(waitFor([&] { return contains(board->said(), "power off"); }, 10000)) << board->said();
    EXPECT_TRUE(waitFor([&] { return callsOf("halt") > haltsBefore; }, 10000)) << "qmMn halts";
}

TEST_F(unitWithExporter, factoryDefaultsEraseTheConfigurationAndRestart) {
    client().setText(313, "Custom7");
    ASSERT_TRUE(waitFor([&] { return client().get(313) == "Custom7"; }, 5000));
    // The exporter writes its configuration to flash two seconds after a change.
    ASSERT_TRUE(waitFor([&] { return contains(fileText(runDir + "/flash.bin"), "Custom7"); }, 10000));
    const size_t shutdownsBefore = shutdownCalls();
    client().set(319, 1);
    EXPECT_TRUE(shows("system to restart")) << screenText();
    EXPECT_TRUE(waitFor([&] { return exporterPids().empty(); }, 20000))
        << "qmUpgrade.x -d kills the exporter " << screenText();
    EXPECT_TRUE(waitFor([&] { return shutdownCalls() > shutdownsBefore; }, 30000))
        << "then -r " << screenText() << testing::PrintToString(stubCalls());
    EXPECT_FALSE(contains(fileText(runDir + "/flash.bin"), "Custom7"));

    run.exitStatus(1000);
    std::filesystem::remove(runDir + "/err.txt");
    startExporter();
    ASSERT_TRUE(started) << run.err();
    cfgClientPeer after;
    ASSERT_TRUE(after.ready());
    EXPECT_NE(after.get(313), "Custom7") << "the next start runs on the defaults";
}

}  // namespace
