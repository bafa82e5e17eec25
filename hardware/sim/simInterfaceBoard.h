// A simulated interface board speaking its serial protocol from the board's side, for the
// card's UART 1: it answers the unit's requests (at once, after a delay, or not at all),
// keeps the output word and configuration the unit sends, reports its input word, sends
// its own requests when told, can spoil its frames, runs its watchdog and acts on the
// unit's shutdown command after a delay. Written apart from the exporter's own link code
// so that the two check each other. Time is the installed clock's.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

class simInterfaceBoard {
public:
    using bytes = std::vector<uint8_t>;
    // Where the board's bytes go: the card's UART 1, a pseudo-terminal, a test.
    using sender = std::function<void(const uint8_t*, size_t)>;

    enum class eventKind { watchdogFired, powerOff, restart };
    struct event {
        eventKind kind;
        int64_t atUs;  // monotonic
    };
    // How the next frame the board sends is spoiled.
    enum class spoil { none, checksum, truncated };

    explicit simInterfaceBoard(sender toUnit);

    void setVersion(uint8_t version);
    void setInputs(uint16_t word);       // reported in answer to an input request
    void setAnswerDelayUs(int64_t delay);
    void setSilent(bool silent);         // answers nothing (still listens)
    void setWatchdogPeriodUs(int64_t period);
    void setShutdownDelayUs(int64_t delay);
    void spoilNext(spoil how);

    // Frames of the board's own: a request (0), a power request (8: 1 asks the unit to
    // power off, 0 commands it) and an output readback (3) of the word it holds.
    void sendRequest();
    void sendPowerRequest(bool request);
    void sendReadback();
    void sendRaw(const bytes& data);

    // What the unit sent: scans for whole frames and acts on each.
    void heard(const uint8_t* data, size_t count);
    // Due answers, the watchdog and a pending shutdown, at the clock's present time.
    void poll();

    uint16_t outputWord() const;
    // The last configuration: its three parameters and flags (empty before one arrived).
    bytes configuration() const;
    // The unit's latest whole frames with a good check (framesKept of them at most, so that
    // a board in a program running for days does not grow), in the order they arrived;
    // their types.
    static constexpr size_t framesKept = 1024;
    std::vector<bytes> heardFrames() const;
    std::vector<int> heardTypes() const;
    std::vector<event> events() const;
    int spoiltFramesHeard() const;

private:
    struct dueFrame {
        int64_t atUs;
        bytes frame;
    };
    void takeFrame(const bytes& frame);
    void answer(uint8_t type, const bytes& data);
    void sendNow(uint8_t type, const bytes& data);

    sender toUnit_;
    mutable std::mutex lock_;
    uint8_t version_ = 2;
    uint16_t inputs_ = 0xFFFF;
    int64_t answerDelayUs_ = 0;
    bool silent_ = false;
    int64_t watchdogPeriodUs_ = 5000000;
    int64_t shutdownDelayUs_ = 1000000;
    spoil spoil_ = spoil::none;
    bytes scan_;  // bytes of a frame not yet whole
    std::vector<dueFrame> due_;
    uint16_t outputs_ = 0;
    bytes configuration_;
    std::deque<bytes> heardFrames_;
    std::vector<event> events_;
    int spoiltHeard_ = 0;
    int64_t lastFedUs_ = 0;
    bool watchdogStarved_ = false;
    int64_t shutdownAtUs_ = -1;
    bool shutdownRestart_ = false;
};

// One command line for the board, from the simboard program's input or the control
// socket: "inputs <hex>", "request", "power-request", "power-command", "readback",
// "spoil checksum|truncated", "silent on|off". False when it is not one.
bool runBoardCommand(simInterfaceBoard& board, const std::string& line);
