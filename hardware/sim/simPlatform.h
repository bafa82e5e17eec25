// The simulated platform of a program linked with the card model: its start state comes
// from "cardsim.cfg" beside the program (one card in real time when there is none), and
// it owns the cards, the kit over them and the control socket.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "hardware/sim/simCardConfigFile.h"
#include "hardware/sim/simCardControl.h"
#include "hardware/sim/simGpsPeer.h"
#include "hardware/sim/simInterfaceBoardPeer.h"
#include "hardware/sim/simPciKit.h"

class simPlatform {
public:
    explicit simPlatform(const simPlatformConfig& config);
    ~simPlatform();
    simPlatform(const simPlatform&) = delete;
    simPlatform& operator=(const simPlatform&) = delete;

    // The platform of this process, made at first use from the file beside the program.
    static simPlatform& instance();

    simPciKit& kit() { return kit_; }
    std::vector<simCard*> cards();

private:
    std::vector<std::unique_ptr<simCard>> cards_;
    std::unique_ptr<simGpsPeer> gps_;  // the in-process receiver, when configured
    std::unique_ptr<simInterfaceBoardPeer> board_;  // the in-process board, when configured
    simPciKit kit_;
    simControlServer control_;
};
