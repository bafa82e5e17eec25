// The simulated platform's control socket: a Unix stream socket on which a person or a
// test sends one command a line and reads the reply's lines, ended by a line ".".
// Commands (an optional "card <n>" before them picks the card, 0 by default):
//   counters                               counters, losses, delays, PPS, DAC
//   output analog|digital <n>              the last n recorded output pairs
//   source analog|digital <source>         as in the configuration file
//   unlock analog|digital, lock analog|digital
//   protocol-error analog|digital          bypass-switch on|off
//   receive-error <port> <group 0-2>       dma-timeout, fatal-dma
//   serial-busy <reads>                    serial-stuck on|off
//   errors                                 the model's error log
//   dsp-busy <reads>, dsp-port-stuck on|off     the host port's busy time, or no answer
//   dsp-stuck-bits <high> <low>            internal memory bits that read 1, 0
//   dsp-fail sdram|fifo on|off             the test program's answers
//   dsp-never ready|answers on|off         dsp-delay <ms>   (answer delay)
//   dsp-word <address>                     dsp-writes (its register writes)
//   advance <samples>                      only while time is moved by hand
//   board <command>                        the in-process interface board's commands
//   help
// A reply to a bad command is one line starting "error".
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "hardware/sim/simCard.h"
#include "hardware/sim/simInterfaceBoard.h"
#include "osAbstraction/threadStart.h"
#include "osAbstraction/uniqueFd.h"

// Runs one command line; the reply's lines.
std::vector<std::string> runControlCommand(const std::string& line, const std::vector<simCard*>& cards,
                                           bool manualTime, simInterfaceBoard* board = nullptr);

class simControlServer {
public:
    simControlServer() = default;
    ~simControlServer();
    simControlServer(const simControlServer&) = delete;
    simControlServer& operator=(const simControlServer&) = delete;

    // Listens at path (a stale socket file there is replaced) and serves it on a thread
    // of its own: 0, or the error number of what failed (nothing is left listening then).
    int start(const std::string& path, std::vector<simCard*> cards, bool manualTime,
              simInterfaceBoard* board = nullptr);
    void stop();

private:
    void serve();
    void closeListener();
    void converse(int connection);

    uniqueFd listener_;
    std::string path_;
    std::vector<simCard*> cards_;
    bool manualTime_ = false;
    simInterfaceBoard* board_ = nullptr;
    std::atomic<bool> stop_{false};
    ownedThread thread_;
};
