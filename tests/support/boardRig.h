// The interface board link on the simulated card with the simulated board on UART 1, in
// simulated time: the exporter's configuration and fault table, and optionally the
// shared status memory and an error log (without one the link reports on standard output).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "config/videvi_config.h"
#include "fakeClock.h"
#include "hardware/exporterPciInterface.h"
#include "hardware/interfaceBoard.h"
#include "hardware/sim/simInterfaceBoardPeer.h"
#include "hardware/sim/simPciKit.h"
#include "qmMn/exporterFaults.h"

class ErrTrcLog;
class sharedStatusMem;

struct boardRig {
    explicit boardRig(sharedStatusMem* shared = nullptr, ErrTrcLog* log = nullptr);
    ~boardRig();

    // One millisecond of the exporter: the clock and the card move on, the board looks
    // at its time, then the link's main-loop pass (its printing kept in printed).
    void step();
    void runUs(int64_t microseconds);
    int32_t item(int32_t id) const;
    float floatItem(int32_t id) const;
    simInterfaceBoard& board() { return peer.board(); }
    // Types the board heard since the last call.
    std::vector<int> newTypes();

    fakeClock clock{1000000, 1781000000};
    simCard model;
    simPciKit kit{{&model}};
    simInterfaceBoardPeer peer{model};
    std::unique_ptr<exporterPciInterface> card;
    std::unique_ptr<videvi_config> config;
    exporterFaults faults;
    traceLevel trace{0};
    interfaceBoard link;
    std::string printed;

private:
    size_t typesSeen_ = 0;
    int64_t samplesDue_ = 0;  // in hundredths of a sample
};
