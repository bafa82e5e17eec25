// The exporter's link to the interface board on the card's serial port 1: the board that
// powers the unit off or restarts it, watches it with a watchdog, reports its contacts as
// an input word and shows the unit's state on an output word. Polled from the main loop:
// one request outstanding at a time, with a response time-out and resends.
#pragma once

#include <cstdint>
#include <deque>

#include "hardware/subsystemHandles.h"
#include "osAbstraction/traceLevel.h"
#include "services/cppTimer.h"
#include "services/faultEpisode.h"
#include "services/timeStamp.h"

class ErrTrcLog;
class exporterPciInterface;
class faultManager;
class sharedStatusMem;
class videvi_config;

class interfaceBoard {
public:
    static constexpr int bufferSize = 1024;
    static constexpr int messageTypes = 11;
    static constexpr int noAnswer = 11;
    static constexpr int acknowledgement = 1;  // the answer to types 0, 6 and 7
    static constexpr int maxDataLength = 5;  // of a frame from the board
    static constexpr uint8_t startFlags = 0x1C;
    static constexpr uint8_t flagRestart = 0x04;
    static constexpr uint8_t flagWatchdog = 0x08;
    static constexpr uint8_t flagGpsTime = 0x10;

    // The receive parser, one state per field of a frame from the board.
    enum class rxState : uint8_t {
        source,        // waiting for 0x01, the board's address
        destination,   // waiting for 0x02, ours
        type,
        length,
        data,
        checksumHigh,
        checksumLow,
    };

    struct statistics {
        int32_t sent = 0;
        int32_t received = 0;
        int32_t src = 0;
        int32_t dst = 0;
        int32_t len = 0;
        int32_t cmd = 0;  // never counted: an unknown type is reported instead
        int32_t csum = 0;
        int32_t timeouts = 0;
    };

    interfaceBoard() = default;
    interfaceBoard(const interfaceBoard&) = delete;
    interfaceBoard& operator=(const interfaceBoard&) = delete;

    // Stores the collaborators (none owned; any may be null, the trace level only when
    // given), queues the version and input requests and starts the link afresh.
    int ifbInit(const subsystemHandles& handles, const faultManager* faults, traceLevel* level);
    // One pass of the main loop.
    void ifbService();

    void ifbQueueMsg(int type);
    void ifbRequestInputs() { ifbQueueMsg(4); }
    // Power off (powerOff) or restart; once marked, a repeat without force only answers
    // the board's power request.
    void ifbRequestShutdown(bool force, bool powerOff);
    void ifbSetOutputBit(int bit, bool value);
    void ifbSetTempWatchdogDisable(bool value);
    // The console's output test: the output word walks one bit a second.
    void setOutputTest(bool on) { testMode_ = on; }

    uint8_t ifbGetVersion() const { return version_; }
    int32_t ifbGetCount() const { return processed_; }
    // The console's status text; its length.
    int ifbPrintStats(char* buffer, int size) const;
    // An answer is awaited or a message waits to be built.
    bool busy() const;
    bool shutdownMarked() const { return shutdownMarked_; }
    // The board took the last shutdown request: its command went out whole, and the board
    // acknowledged a configuration built since the request (the command itself has no
    // answer, the configuration carries the same restart or power-off flag) with an answer
    // that cannot belong to an earlier send: the board answers each frame once and in
    // order, so the acknowledgements still owed to the frames sent before that
    // configuration (a resent frame's second answer among them) are counted off first.
    bool shutdownTaken() const { return shutdownSent_ && shutdownConfigAcknowledged_; }

    // The next frame to send, built into the transmit buffer, or 0 when none is due.
    int getMsgToSend(const uint8_t** frame);
    // Bytes from the board, as the service would have read them from the port.
    void receive(const uint8_t* bytes, int count);

    const statistics& stats() const { return stats_; }
    rxState parserState() const { return state_; }
    uint16_t outputWord() const { return outputWord_; }
    uint16_t outputWordSent() const { return outputSent_; }
    uint8_t configFlags() const { return configFlags_; }
    uint32_t inputWord() const { return previousInputs_; }

private:
    // One parser call over the ring; the number of bytes it consumed.
    int parseBytes();
    // One byte through the parser; false when it was refused (a stray byte, a wrong address,
    // a length or check word), which ends the parser call.
    bool parseByte(uint8_t byte);
    void rescanAfterBadCheck();
    int ringRoom() const;
    // Bytes just placed at the ring's write index: stamped and parsed.
    void takeBytes(int count);
    void resetParser();
    void processMessage(const uint8_t* frame);
    void applyInputs(uint32_t inputs);
    void stepDelay(uint32_t before, uint32_t after, bool increase);
    void publishInputs(uint32_t inputs);
    int buildMessage(int type);
    // Drops the answers owed that are too late to come.
    void forgetLateAnswers(const timeStamp& now);
    // One acknowledgement taken off the answers owed: true when it was owed to a frame sent
    // before the shutdown's configuration.
    bool takeAcknowledgement();
    void writePending();
    void watchConfiguration();
    void walkOutputTest();
    void deriveOutputs();
    int32_t intItem(int32_t id, int32_t fallback) const;

    bool testMode_ = false;
    bool tempWatchdogDisable_ = false;
    bool shutdownMarked_ = false;
    bool powerOff_ = false;
    // How far the last shutdown request came, each cleared by a new one: its command
    // written whole, a configuration built since, and that configuration acknowledged.
    bool shutdownSent_ = false;
    bool shutdownConfigBuilt_ = false;
    bool shutdownConfigAcknowledged_ = false;
    // The answers owed: the send instants of the frames the board acknowledges (sends and
    // resends) whose acknowledgement has not come, oldest first, and how many of them were
    // sent before the shutdown's first configuration. An answer not come within
    // lateAnswerUs of its send is owed no longer: a board that lost it answers on.
    std::deque<timeStamp> owedAnswers_;
    size_t owedBeforeShutdownConfig_ = 0;
    bool configSentAfterReport_ = false;
    exporterPciInterface* card_ = nullptr;
    videvi_config* config_ = nullptr;
    sharedStatusMem* shared_ = nullptr;
    const faultManager* faults_ = nullptr;
    ErrTrcLog* log_ = nullptr;
    traceLevel ownTrace_{2};
    traceLevel* trace_ = &ownTrace_;

    uint8_t ring_[bufferSize] = {};
    int ringRead_ = 0;
    int ringWrite_ = 0;
    uint8_t parse_[bufferSize] = {};
    int parsePos_ = 0;
    rxState state_ = rxState::source;
    uint32_t sum_ = 0;
    int dataLeft_ = 0;
    timeStamp lastArrival_{0, 0};

    int32_t processed_ = 0;
    cppTimer responseTimer_{};
    int sendCount_ = 0;
    uint8_t version_ = 0;
    bool pending_ = false;
    uint16_t outputWord_ = 0;
    uint16_t outputSent_ = 0;
    uint32_t previousInputs_ = 0xFFFFFF;
    uint8_t configParams_[3] = {90, 30, 3 * 10};
    uint8_t configFlags_ = startFlags;
    int lastBuilt_ = noAnswer;
    int awaitedAnswer_ = noAnswer;
    bool awaiting_ = false;
    timeStamp pendingSince_[messageTypes] = {};
    timeStamp lastBuild_{0, 0};
    bool built_ = false;
    uint8_t transmit_[bufferSize] = {};
    int transmitLength_ = 0;  // of the frame being written
    int transmitDone_ = 0;    // its bytes the port has taken
    statistics stats_;
    timeStamp now_{0, 0};
    timeStamp lastTransmission_{0, 0};
    bool transmitted_ = false;
    int previousUseGps_ = -1;

    // A board gone odd repeats its fault at the line's pace or at every request: each kind
    // is reported when it begins and counted until it ends, so that it cannot fill the
    // system log.
    faultEpisode unanswered_{"interface board silent"};
    faultEpisode unknownTypes_{"interface board frames of unknown type", faultEpisode::quietPeriodSeconds};
    faultEpisode readbackDiffers_{"interface board readback differing from the outputs sent",
                                  faultEpisode::quietPeriodSeconds};

    // What the output bits were last derived from; -1 until the first pass.
    int lastRampLevel_ = -1;
    int lastRampState_ = -1;
    int lastStatusLevel_ = -1;
    int lastBypass_ = -1;
    int lastShutdown_ = -1;
    int testBit_ = -1;
    int64_t testSecond_ = -1;
};
