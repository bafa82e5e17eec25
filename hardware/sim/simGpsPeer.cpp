// The in-process GPS receiver on a card's UART.
#include "hardware/sim/simGpsPeer.h"

#include "services/clock.h"

// The card must outlive this object, since the receiver's sender and the destructor both use it.
simGpsPeer::simGpsPeer(simCard& card)
    : card_(card), receiver_([&card](const uint8_t* bytes, size_t count) { card.toCard(port, bytes, count); }) {
    card_.attachPeer(port, this);
}

simGpsPeer::~simGpsPeer() { card_.attachPeer(port, nullptr); }

void simGpsPeer::pps(uint32_t) {
    // The second comes from the clock; the argument is ignored.
    if (talking_) receiver_.second(activeClock().wall().tv_sec + utcOffset_);
}
