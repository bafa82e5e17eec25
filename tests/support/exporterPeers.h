// The peers of a running qmMn for the process tests: a configuration client in a process
// of its own, a loopback exciter that takes the packets, a reader of the shared status
// memory, and the simulated interface board as a process on the card's pseudo-terminal.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "config/cfgQueueLink.h"
#include "config/videvi_config.h"
#include "exporterRig.h"
#include "forkedPeer.h"
#include "services/errTrcLog.h"
#include "services/qmSharedMem.h"
#include "workingDir.h"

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

// The simulated board as a process of its own on the card's pseudo-terminal, acting on a
// power request half a second after it heard it; what it heard and did, line by line.
class boardProcess {
public:
    explicit boardProcess(const std::string& pty) {
        pid_ = fork();
        if (pid_ != 0) return;
        const int out = open((runDir + "/board.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, STDOUT_FILENO);
        execl(QM_SIMBOARD, QM_SIMBOARD, pty.c_str(), "--version", "3", "--shutdown-ms", "500", nullptr);
        _exit(121);
    }
    ~boardProcess() {
        kill(pid_, SIGKILL);
        awaitChildEnd(pid_, 5000);
    }
    std::string said() const { return fileText(runDir + "/board.txt"); }

private:
    pid_t pid_ = -1;
};

inline std::string boardPty(const exporterRun& run) {
    const std::string marker = "card model: interface board port ";
    std::string pty;
    waitFor([&] {
        const std::string err = run.err();
        const size_t at = err.find(marker);
        if (at == std::string::npos) return false;
        pty = err.substr(at + marker.size(), err.find('\n', at) - at - marker.size());
        return true;
    }, startDeadlineMs);
    return pty;
}

// qmMn running with the loopback exciter and the simulated board on its pseudo-terminal.
struct boardedRun {
    boardedRun() {
        run.start({"-fg"});
        const std::string pty = boardPty(run);
        if (pty.empty()) return;
        board = std::make_unique<boardProcess>(pty);
        started = run.inLoop();
    }
    quietExciter exciter;
    exporterRun run{"interface.board = pty\n"};
    const size_t haltsBefore = callsOf("halt");
    std::unique_ptr<boardProcess> board;
    bool started = false;
};
