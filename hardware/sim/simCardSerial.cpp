// The simulated card's serial control engine (converters, oscillator DAC, set-up words,
// the flash chip), its three UARTs and the 1PPS with the 10 MHz measurement.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "hardware/serialEngine.h"
#include "hardware/serialFlashCommands.h"
#include "hardware/sim/simCard.h"

namespace {

constexpr uint8_t converterReadBit = 0x80;
constexpr uint8_t rateRegisterHigh = 0x32;  // measured rate, read-only
constexpr uint8_t rateRegisterLow = 0x33;
constexpr int dacDevice = 2;
constexpr int firstSetupDevice = 3;
constexpr int lastSetupDevice = 4;
constexpr double tenMhzModulus = 10000000.0;
constexpr size_t ptyLineBytes = 256;  // a pseudo-terminal peer's bytes taken onto the line at a time

// Whole bytes a line carries in one more sample while it has bytes to carry; the fraction
// stays in credit, and a line that has nothing to carry starts afresh.
size_t lineBytesThisSample(double& credit, double bytesPerSample, bool carrying) {
    if (!carrying) {
        credit = 0.0;
        return 0;
    }
    credit += bytesPerSample;
    const double whole = std::floor(credit);
    credit -= whole;
    return static_cast<size_t>(whole);
}

}  // namespace

void simCard::startSerialTransfer(uint32_t control) {
    boardControl_ = control & ~cardBit::serialBusy;
    const int device = static_cast<int>(control >> cardBit::serialDeviceShift & cardBit::serialDeviceMask);
    const uint32_t count = control >> cardBit::serialCountShift & cardBit::serialCountMask;
    // The log's oldest entry is reused with its buffers, so that a transfer allocates
    // nothing once the log is full; its latest entry is the transfer's working space.
    const size_t kept = std::max<size_t>(1, config_.serialLogTransfers);
    if (serialLog_.size() < kept) serialLog_.emplace_back();
    simSerialTransfer& transfer = serialLog_[serialLogNext_];
    serialLogNext_ = (serialLogNext_ + 1) % kept;
    transfer.device = device;
    transfer.sent.assign(count, 0);
    transfer.received.assign(count, 0xFF);
    for (uint32_t k = 0; k < count; ++k) {
        transfer.sent[k] = static_cast<uint8_t>(serialBuffer_[k / 4] >> 8 * (k % 4));
    }
    std::vector<uint8_t>& in = transfer.received;
    const std::vector<uint8_t>& out = transfer.sent;
    transferStuck_ = flashReadsStuck_ && device == serialFlashDevice && count >= 1 && out[0] == serialFlash::cmdRead;
    if (transferStuck_) return;
    if ((device == 0 || device == 1) && count >= 1) {
        // Register byte (bit 7: read), a spare byte, then the registers from there on.
        auto& registers = converters_[static_cast<size_t>(device)];
        const bool read = (out[0] & converterReadBit) != 0;
        for (uint32_t k = 0; k < count && k < 2; ++k) in[k] = 0;
        for (uint32_t k = 2; k < count; ++k) {
            const uint8_t reg = static_cast<uint8_t>((out[0] + k - 2) & 0x7F);
            in[k] = registers[reg];
            if (!read && reg != rateRegisterHigh && reg != rateRegisterLow) registers[reg] = out[k];
        }
    } else if (device == dacDevice && count >= 3) {
        dac_ = static_cast<uint16_t>(out[1] << 8 | out[2]);
    } else if (device >= firstSetupDevice && device <= lastSetupDevice) {
        setupWords_[static_cast<size_t>(device - firstSetupDevice)] = out;
    } else if (device == serialFlashDevice) {
        flash_.transfer(out.data(), in.data(), static_cast<int>(count));
    }
    for (uint32_t k = 0; k < count; ++k) {
        uint32_t& word = serialBuffer_[k / 4];
        const uint32_t shift = 8 * (k % 4);
        word = (word & ~(0xFFu << shift)) | static_cast<uint32_t>(in[k]) << shift;
    }
    serialBusyLeft_ = serialBusyReads_;
}

uint32_t simCard::readBoardControl() {
    uint32_t value = boardControl_;
    if (serialStuck_ || transferStuck_) return value | cardBit::serialBusy;
    if (serialBusyLeft_ > 0) {
        --serialBusyLeft_;
        value |= cardBit::serialBusy;
    }
    return value;
}

void simCard::uartTxWritten(uint32_t value) {
    uartTxLast_ = value & 0x00FFFFFF;
    for (uint32_t p = 0; p < uarts_.size(); ++p) {
        if ((value & cardBit::uartFlag(p)) == 0) continue;
        if (uarts_[p].tx.size() >= config_.uartTxFifoBytes) {
            modelError("UART " + std::to_string(p) + ": byte written while the transmitter is busy");
            continue;
        }
        uarts_[p].tx.push_back(static_cast<uint8_t>(value >> 8 * p));
    }
}

uint32_t simCard::uartTxValue() const {
    uint32_t value = uartTxLast_;
    for (uint32_t p = 0; p < uarts_.size(); ++p) {
        if (uarts_[p].tx.size() >= config_.uartTxFifoBytes) value |= cardBit::uartFlag(p);
    }
    return value;
}

uint32_t simCard::uartRxValue() {
    pollPtys();
    uint32_t value = 0;
    for (uint32_t p = 0; p < uarts_.size(); ++p) {
        if (uarts_[p].rx.empty()) continue;
        value |= static_cast<uint32_t>(uarts_[p].rx.front()) << 8 * p | cardBit::uartFlag(p);
    }
    return value;
}

void simCard::uartRxWritten(uint32_t value) {
    for (uint32_t p = 0; p < uarts_.size(); ++p) {
        if ((value & cardBit::uartFlag(p)) && !uarts_[p].rx.empty()) uarts_[p].rx.pop_front();
    }
}

void simCard::toCard(int port, const uint8_t* bytes, size_t count) {
    std::lock_guard<std::mutex> hold(lock_);
    syncLocked();
    uart& u = uarts_[static_cast<size_t>(port) % 3];
    for (size_t i = 0; i < count; ++i) {
        if (u.rx.size() >= config_.uartRxFifoBytes) {
            // The receiver overran: group A of that port.
            raise(cardBit::uartReceiveError(0, static_cast<uint32_t>(port) % 3));
            return;
        }
        u.rx.push_back(bytes[i]);
    }
}

void simCard::attachPeer(int port, simUartPeer* peer) {
    std::lock_guard<std::mutex> hold(lock_);
    uarts_[static_cast<size_t>(port) % 3].peer = peer;
}

std::string simCard::attachPty(int port) {
    uniqueFd master(posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK));
    if (!master.valid() || grantpt(master.get()) != 0 || unlockpt(master.get()) != 0) return {};
    char name[128];
    if (ptsname_r(master.get(), name, sizeof name) != 0) return {};
    // Raw, without echo, whatever the peer does: the card must not hear its own bytes.
    uniqueFd slave(open(name, O_RDWR | O_NOCTTY));
    if (!slave.valid()) return {};
    termios settings{};
    if (tcgetattr(slave.get(), &settings) == 0) {
        cfmakeraw(&settings);
        tcsetattr(slave.get(), TCSANOW, &settings);
    }
    std::lock_guard<std::mutex> hold(lock_);
    uart& u = uarts_[static_cast<size_t>(port) % 3];
    u.pty = std::move(master);
    u.ptySlave = std::move(slave);
    return name;
}

void simCard::pollPtys() {
    for (uart& u : uarts_) {
        if (!u.pty.valid() || u.line.size() >= ptyLineBytes) continue;
        uint8_t bytes[ptyLineBytes];
        const ssize_t got = ::read(u.pty.get(), bytes, ptyLineBytes - u.line.size());
        for (ssize_t i = 0; i < got; ++i) u.line.push_back(bytes[i]);
    }
}

void simCard::carryUartLines() {
    const double bytesPerSample = static_cast<double>(config_.uartBytesPerSecond) / cardAudio::sampleRate;
    for (uart& u : uarts_) {
        for (size_t n = lineBytesThisSample(u.txCredit, bytesPerSample, !u.tx.empty()); n > 0 && !u.tx.empty(); --n) {
            const uint8_t byte = u.tx.front();
            u.tx.pop_front();
            if (u.pty.valid()) {
                if (::write(u.pty.get(), &byte, 1) != 1) modelError("UART pseudo-terminal write failed");
            } else if (u.peer) {
                u.outgoing.push_back(byte);
            }
        }
        // A full receive FIFO holds the line up, as the pseudo-terminal holds up its writer.
        const auto roomIn = [&] { return u.rx.size() < config_.uartRxFifoBytes; };
        for (size_t n = lineBytesThisSample(u.rxCredit, bytesPerSample, !u.line.empty() && roomIn());
             n > 0 && !u.line.empty() && roomIn(); --n) {
            u.rx.push_back(u.line.front());
            u.line.pop_front();
        }
    }
}

void simCard::ppsPulse() {
    if ((tenMhz_ & cardBit::driveInternalPps) == 0 && !externalPps_) return;
    ++ppsSeconds_;
    ++ppsToDeliver_;
    // The measurement counts the oscillator's cycles modulo ten million: at each PPS it
    // shows the oscillator's phase against the 1PPS, which moves by the oscillator's
    // error each second.
    const double errorHz = config_.oscillatorOffsetHz +
                           config_.oscillatorHzPerDacStep * (static_cast<double>(dac_) - 0x7FFF);
    tenMhzPhase_ = std::fmod(tenMhzPhase_ + errorHz + tenMhzModulus, tenMhzModulus);
    if ((tenMhz_ & cardBit::tenMhzMeasure) == 0) return;
    const uint32_t count = static_cast<uint32_t>(tenMhzPhase_) & cardBit::tenMhzCountMask;
    tenMhz_ = (tenMhz_ & ~cardBit::tenMhzCountMask) | count;
    raise(cardBit::tenMhzReady);
}
