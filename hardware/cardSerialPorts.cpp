// The card's three serial ports: the receive register drained into a software ring per
// port, reads with their error codes, and byte-at-a-time writes while the transmitter
// is free.
#include <algorithm>
#include <cstring>
#include <mutex>

#include "hardware/cardReport.h"
#include "hardware/exporterPciInterface.h"

namespace {

// Moves bytes between the card's shared UART registers and the callers, one byte lane and one flag
// per port. serialReadPort first drains the receive register for all ports into their rings, then
// serves its own port from the ring, so a read on one port also rescues the bytes of the others.
// Errors are kept per port and kind until a read on that port reports them. Writes go straight to
// the transmit register with no ring and stop at a busy transmitter. The device mutex covers each
// call.
constexpr int overrunKind = 0;
// Result codes by kind: ring overrun, receive error groups A, B, C.
constexpr int kindCodes[4] = {-12, -13, -15, -14};
// Bits 11 to 19: nine bits, one for each of three error groups on three ports.
constexpr uint32_t receiveErrorBits = 0xFF800;
constexpr int port0BusyTries = 20;

}  // namespace

// The caller holds the device mutex. The loop ends with the first word that carries no port's
// flag.
void exporterPciInterface::serviceSerialReceive() {
    EE_DEVICE* dev = device_;
    bool full[serialPorts] = {};
    uint32_t word = 0;
    do {
        word = eeReadUartRx(dev);
        for (int p = 0; p < serialPorts; ++p) {
            if ((word & cardBit::uartFlag(static_cast<uint32_t>(p))) == 0 || full[p]) continue;
            const auto next = static_cast<uint16_t>((rxHead_[p] + 1) % serialRingBytes);
            // One slot stays empty, since head equal to tail means an empty ring; a ring therefore
            // holds serialRingBytes - 1 bytes.
            if (next == rxTail_[p]) {
                if (!serialErrors_[overrunKind][p]) {
                    cardError("exporterPciInterface", "serviceSerialReceive", "Serial software buffer overrun on port %d.\n", p);
                }
                serialErrors_[overrunKind][p] = 1;
                // For the rest of this call the port's bytes are dropped, while the other ports go
                // on filling their rings.
                full[p] = true;
                continue;
            }
            rxRing_[p][rxHead_[p]] = static_cast<uint8_t>(word >> (8 * p));
            rxHead_[p] = next;
        }
        eeWriteUartRx(dev, word);
    } while (word & (cardBit::uartFlag(0) | cardBit::uartFlag(1) | cardBit::uartFlag(2)));
    const uint32_t errors = eeReadIntStatus(dev) & receiveErrorBits;
    for (uint32_t p = 0; p < serialPorts; ++p) {
        for (uint32_t group = 0; group < 3; ++group) {
            if (errors & cardBit::uartReceiveError(group, p)) serialErrors_[1 + group][p] = 1;
        }
    }
    // Only the error bits just recorded are written; other interrupt bits go out as 0.
    eeWriteIntStatus(dev, errors);
}

int exporterPciInterface::serialReadPort(int port, uint8_t* destination, int maximum) {
    if (!device_) return 0;
    std::lock_guard<pciKit::kitMutex> hold(device_->mutex);
    serviceSerialReceive();
    for (int kind = 0; kind < 4; ++kind) {
        // Errors come before data, one per call and in the order of the kinds. With an overrun and
        // a group B error pending, three reads give -12, -15 and then the bytes, which stay in the
        // ring meanwhile.
        if (serialErrors_[kind][port]) {
            serialErrors_[kind][port] = 0;
            return kindCodes[kind];
        }
    }
    const int head = rxHead_[port];
    const int tail = rxTail_[port];
    // Only the stretch up to the ring's end is offered: with the tail 5 slots before the end and
    // the head at 3, this read gets at most 5 bytes and the next one the other 3.
    const int available = head >= tail ? head - tail : serialRingBytes - tail;
    const int n = std::min(available, std::max(maximum, 0));
    std::memcpy(destination, rxRing_[port].get() + tail, static_cast<size_t>(n));
    rxTail_[port] = static_cast<uint16_t>((tail + n) % serialRingBytes);
    return n;
}

int exporterPciInterface::serialWritePort0(const uint8_t* bytes, int length) {
    if (!device_) return 0;
    std::lock_guard<pciKit::kitMutex> hold(device_->mutex);
    const uint32_t busy = cardBit::uartFlag(0);
    for (int i = 0; i < length; ++i) {
        uint32_t value = 0;
        int reads = 0;
        do {
            value = eeReadUartTx(device_);
        } while ((value & busy) && ++reads < port0BusyTries);
        // The count of bytes already handed over, so the caller can resume at bytes[i].
        if (value & busy) return i;
        eeWriteUartTx(device_, (value & 0xF8FFFF00) | bytes[i] | busy);
    }
    return length;
}

int exporterPciInterface::serialWritePort(int port, const uint8_t* bytes, int length) {
    if (!device_) return 0;
    std::lock_guard<pciKit::kitMutex> hold(device_->mutex);
    const auto p = static_cast<uint32_t>(port);
    const uint32_t busy = cardBit::uartFlag(p);
    // Keeps the other ports' data bytes and clears this port's byte and bits 24 to 26: for port 1
    // the mask is 0xF8FF00FF.
    const uint32_t keep = 0xF8FFFFFF & ~(0xFFu << (8 * p));
    for (int i = 0; i < length; ++i) {
        const uint32_t value = eeReadUartTx(device_);
        // Unlike port 0, a busy transmitter is not read again; the call returns at once.
        if (value & busy) return i;
        eeWriteUartTx(device_, (value & keep) | uint32_t{bytes[i]} << (8 * p) | busy);
    }
    return length;
}
