// The peers of a qmMn process test: a configuration client in a process of its own (as
// the control unit is one), an exciter on loopback that takes the packets, and the
// pseudo-terminal the simulated card offers for the interface board.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "exporterRig.h"
#include "forkedPeer.h"
#include "osAbstraction/uniqueFd.h"

// A configuration client of the run directory under the control unit's name: "item <id>"
// answers the item's integer value, "text <id>" its text, "set <name> <value>" the change
// request's result, "setItem <id> <value>" and "textItem <id> <value>" change the item by
// id. Every command first drains the client's queue, which the client also reads between
// commands, as the control unit does.
class configClient {
public:
    configClient();
    bool ready();
    int32_t item(int32_t id);
    std::string text(int32_t id);
    bool set(const std::string& name, const std::string& value);
    void setItem(int32_t id, int32_t value);
    void setText(int32_t id, const std::string& value);

private:
    forkedPeer peer_;
};

// An exciter on loopback (UDP port 9000) that takes the packets and does nothing with them.
struct quietExciter {
    quietExciter();
    ~quietExciter();
    quietExciter(const quietExciter&) = delete;
    quietExciter& operator=(const quietExciter&) = delete;
    int fd;
    bool bound = false;
};

// The board's pseudo-terminal as the run's card model reports it; "" when it did not in time.
std::string boardPty(const exporterRun& run);

// The simulated board as a process of its own on the card's pseudo-terminal, by default
// acting on a power request half a second after it heard it; commands to it
// ("power-request", see simboard) on its standard input; what it heard and did, line by line.
class boardProcess {
public:
    // The options are simboard's.
    explicit boardProcess(const std::string& pty,
                          const std::vector<std::string>& options = {"--version", "3", "--shutdown-ms", "500"});
    ~boardProcess();
    boardProcess(const boardProcess&) = delete;
    boardProcess& operator=(const boardProcess&) = delete;
    void say(const std::string& command);
    std::string said() const;

private:
    pid_t pid_ = -1;
    uniqueFd input_;
};

// qmMn running with the loopback exciter and the simulated board on its pseudo-terminal;
// the card lines are the card model's beyond the board's.
struct boardedRun {
    explicit boardedRun(const std::string& cardLines = "");
    // Starts qmMn, and the board once the card offers its pseudo-terminal; so again after
    // qmMn has ended.
    void start();
    quietExciter exciter;
    exporterRun run;
    const size_t haltsBefore = callsOf("halt");
    std::unique_ptr<boardProcess> board;
    bool started = false;  // qmMn came into its loop
};
