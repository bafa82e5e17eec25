// The in-process interface board on a card's UART.
#include "hardware/sim/simInterfaceBoardPeer.h"

simInterfaceBoardPeer::simInterfaceBoardPeer(simCard& card)
    : card_(card), board_([&card](const uint8_t* bytes, size_t count) { card.toCard(port, bytes, count); }) {
    card_.attachPeer(port, this);
}

simInterfaceBoardPeer::~simInterfaceBoardPeer() { card_.attachPeer(port, nullptr); }
