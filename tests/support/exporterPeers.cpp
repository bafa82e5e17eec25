// The peers of a qmMn process test.
#include "exporterPeers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "config/cfgQueueLink.h"
#include "config/videvi_config.h"
#include "workingDir.h"

namespace {

// Plays the peers of a process test and carries the test's questions to them. A configClient
// method writes its call as a line of text, the closure built in the constructor hands that line
// to answer(), and the text that comes back is converted to the method's result. For the board,
// boardedRun::start() launches the run, boardPty() waits for the pseudo-terminal's name in the
// run's error output, and boardProcess forks the simulated board onto it. The board's output goes
// to board.txt in the run directory, where said() reads it.
struct clientState {
    clientState() {
        errTrcSetName(&log, (runDir + "/qmCU.x").c_str());
        setCfgLinkOpener(openCfgQueueLink);
        // Returning here leaves ready false, and answer() then replies "not ready" to every
        // command.
        if (cfg.activateItemsAll(&level, &log, generic_cfg::clientMode, "qmCU.x", nullptr, -1) != 0) return;
        cfg.addAllConfigItems();
        ready = cfg.subscribeListSend() == 0;
    }
    ErrTrcLog log;
    traceLevel level{0};
    videvi_config cfg;
    bool ready = false;
};

// Takes what the master sent: its updates, and its answers to what the client asked.
void drain(clientState& state) {
    // Stops at the first zero result, and after 50 rounds at the latest, so a queue that keeps
    // filling cannot hold up the answer.
    for (int i = 0; i < 50 && state.cfg.serviceCfg(0, 0.0f) != 0; ++i) {
    }
}

std::string answer(clientState& state, const std::string& command) {
    const std::vector<std::string> w = words(command);
    if (!state.ready) return "not ready";
    drain(state);
    // For "set" the second word is a name; the number made of it here goes unused.
    const int32_t id = w.size() >= 2 ? std::atoi(w[1].c_str()) : -1;
    if (w.size() == 2 && w[0] == "item") {
        int32_t value = -1;
        state.cfg.getIntValue(id, &value);
        return std::to_string(value);
    }
    if (w.size() == 2 && w[0] == "text") {
        char text[300] = {};
        state.cfg.getItemText(id, text, sizeof text);
        return text;
    }
    if (w.size() == 3 && w[0] == "set")
        return std::to_string(state.cfg.sendChangeRequest(w[1].c_str(), w[2].c_str(), false));
    if (w.size() == 3 && w[0] == "setItem") return std::to_string(state.cfg.setIntValue(id, std::atoi(w[2].c_str())));
    if (w.size() == 3 && w[0] == "textItem") return std::to_string(state.cfg.changeValue(id, w[2].c_str()));
    return "bad command";
}

}  // namespace

configClient::configClient()
    : peer_([] {
          // Both closures share the state, so it lives as long as either of them.
          auto state = std::make_shared<clientState>();
          // Read between the test's questions too, as the control unit reads on every
          // poll: the master drops a client that leaves an update unread for 10 s.
          if (state->ready) forkedPeer::serviceBetweenCommands([state] { drain(*state); }, 100);
          return [state](const std::string& command) { return answer(*state, command); };
      }) {}

bool configClient::ready() { return peer_.ask("item 0") != "not ready"; }
// "not ready" would come out of atoi as 0, so ask ready() first to tell it from a real zero.
int32_t configClient::item(int32_t id) { return std::atoi(peer_.ask("item " + std::to_string(id)).c_str()); }
std::string configClient::text(int32_t id) { return peer_.ask("text " + std::to_string(id)); }
bool configClient::set(const std::string& name, const std::string& value) {
    return peer_.ask("set " + name + " " + value) == "0";
}
void configClient::setItem(int32_t id, int32_t value) {
    peer_.ask("setItem " + std::to_string(id) + " " + std::to_string(value));
}
void configClient::setText(int32_t id, const std::string& value) {
    peer_.ask("textItem " + std::to_string(id) + " " + value);
}

quietExciter::quietExciter() : fd(socket(AF_INET, SOCK_DGRAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(9000);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

quietExciter::~quietExciter() { close(fd); }

std::string boardPty(const exporterRun& run) {
    const std::string marker = "card model: interface board port ";
    std::string pty;
    waitFor(
        [&] {
            const std::string err = run.err();
            const size_t at = err.find(marker);
            if (at == std::string::npos) return false;
            // With the marker (33 characters) at 0 and the line's end at 43, the length is 43 - 0
            // - 33 = 10, as for "/dev/pts/7".
            pty = err.substr(at + marker.size(), err.find('\n', at) - at - marker.size());
            return true;
        },
        startDeadlineMs);
    return pty;
}

boardProcess::boardProcess(const std::string& pty, const std::vector<std::string>& options) {
    std::vector<std::string> args = {QM_SIMBOARD, pty};
    args.insert(args.end(), options.begin(), options.end());
    // The pointers lead into the strings of args, which must stay unchanged until execv; the
    // closing null ends the list.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int input[2];
    // Close-on-exec keeps the board from holding the write end of its own input, which would hide
    // the end of input from it. The copy dup2 makes on standard input survives the exec.
    if (pipe2(input, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
        dup2(input[0], STDIN_FILENO);
        const int out = open((runDir + "/board.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        dup2(out, STDOUT_FILENO);
        execv(argv[0], argv.data());
        // Reached only when execv fails; _exit skips the exit handlers the child inherited from
        // the test.
        _exit(121);
    }
    close(input[0]);
    input_ = uniqueFd(input[1]);
}

boardProcess::~boardProcess() {
    input_.reset();
    // Without a child pid_ is -1, and kill(-1) would signal every process the test may signal.
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    awaitChildEnd(pid_, 5000);
}

void boardProcess::say(const std::string& command) {
    const std::string line = command + "\n";
    (void)!write(input_.get(), line.data(), line.size());
}

std::string boardProcess::said() const { return fileText(runDir + "/board.txt"); }

// The exciter is declared before run, so its port is bound and haltsBefore counted before start()
// launches anything.
boardedRun::boardedRun(const std::string& cardLines) : run("interface.board = pty\n" + cardLines) { start(); }

void boardedRun::start() {
    started = false;
    run.start({"-fg"});
    const std::string pty = boardPty(run);
    if (pty.empty()) return;
    board = std::make_unique<boardProcess>(pty);
    started = run.inLoop();
}
