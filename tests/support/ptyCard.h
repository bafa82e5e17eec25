// A simulated card in real time with one UART on a pseudo-terminal, and the exporter's
// card object over it: where a peer program (simgps, simboard) meets the exporter's code.
#pragma once

#include <memory>
#include <string>

#include "hardware/exporterPciInterface.h"
#include "hardware/sim/simPciKit.h"

struct ptyCard {
    ptyCard(int port, const simCardConfig& config = {});
    ~ptyCard();
    ptyCard(const ptyCard&) = delete;
    ptyCard& operator=(const ptyCard&) = delete;

    simCard model;
    std::string pty;  // empty when none could be had
    simPciKit kit{{&model}};
    std::unique_ptr<exporterPciInterface> card;
};
