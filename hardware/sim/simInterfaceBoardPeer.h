// The simulated interface board on a simulated card's UART 1, in the same process: it
// hears the card and answers through it. It looks at its time (delayed answers, watchdog,
// shutdown) whenever the card hands it bytes or a 1PPS; a test that wants it sooner calls
// board().poll().
#pragma once

#include "hardware/sim/simCard.h"
#include "hardware/sim/simInterfaceBoard.h"

class simInterfaceBoardPeer final : public simUartPeer {
public:
    static constexpr int port = 1;

    // Attaches itself to the card's port; detaches when destroyed.
    explicit simInterfaceBoardPeer(simCard& card);
    ~simInterfaceBoardPeer() override;
    simInterfaceBoardPeer(const simInterfaceBoardPeer&) = delete;
    simInterfaceBoardPeer& operator=(const simInterfaceBoardPeer&) = delete;

    simInterfaceBoard& board() { return board_; }
    void fromCard(int, const uint8_t* bytes, size_t count) override {
        board_.heard(bytes, count);
        board_.poll();
    }
    void pps(uint32_t) override { board_.poll(); }

private:
    simCard& card_;
    simInterfaceBoard board_;
};
