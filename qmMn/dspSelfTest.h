// The DSP self-test that the console's "testdsp" starts and the main loop steps once a
// pass: the internal SRAM in 20 steps with retries, the test program loaded a slice a
// pass, then the program's external SDRAM and FIFO tests, each waited for within a time
// limit.
#pragma once

#include <cstdint>
#include <optional>

#include "hardware/dspProgramLoad.h"
#include "services/trace.h"

class exporterPciInterface;

class dspSelfTest {
public:
    enum class state : int {
        idle = 0,          // not running
        sramTest = 1,      // one internal SRAM step a pass
        programming = 2,   // the test program loaded a slice a pass, then started
        waitReady = 3,     // waiting for the program's ready word
        startSdram = 4,    // SDRAM test asked for
        pollSdram = 5,     // waiting for the SDRAM result
        startFifo = 6,     // FIFO test asked for
        pollFifo = 7,      // waiting for the FIFO result
        report = 8,        // passed: the duration printed
        failed = 100,      // a failure code is set
    };

    // Failure codes, kept until the process ends.
    static constexpr int sramFailure = 1;
    static constexpr int programmingFailure = 2;
    static constexpr int sdramFailure = 3;
    static constexpr int fifoFailure = 4;

    static constexpr int sramSteps = 20;
    static constexpr int maxSramAttempts = 4;
    static constexpr uint32_t commandWord = 0xFF04;  // ready word, then commands to the program
    static constexpr uint32_t resultWord = 0xFF00;
    static constexpr uint32_t programReady = 0xEA470000u;
    static constexpr uint32_t sdramCommand = 1;
    static constexpr uint32_t fifoCommand = 2;
    static constexpr uint32_t resultDone = 0x8;
    static constexpr uint32_t resultPassed = 0x4;
    // Each wait ends by the clock, within the time its announcement gives.
    static constexpr int64_t readyLimitUs = 10000000;
    static constexpr int64_t sdramLimitUs = 60000000;
    static constexpr int64_t fifoLimitUs = 10000000;

    static constexpr const char* programFile = "SystemTest.x0";

    // The card's DSP, and the global trace level: the messages print while it is 0 or
    // above.
    void attach(exporterPciInterface* card, traceLevel* trace) {
        card_ = card;
        trace_ = trace;
    }

    // "testdsp": the test starts on the next pass; a program load under way is dropped.
    void start() {
        program_.reset();
        state_ = state::sramTest;
    }
    // One pass; nothing while idle.
    void step();

    int dspTestState() const { return static_cast<int>(state_); }
    state current() const { return state_; }
    int failureCode() const { return failureCode_; }
    int retryCounter() const { return retryCounter_; }

private:
    void sramStep();
    void programStep();
    void waitReadyStep();
    // Writes a fresh tag with the command; the wait begins now.
    void sendCommand(uint32_t command, state next);
    // A result for the current tag: passed goes on, failed ends with the code; past the
    // limit the wait ends with the time-out message and the code.
    void pollResult(const char* passed, const char* failedText, const char* timeoutText, int code,
                    int64_t limitUs, state next);
    void fail(int code);
    bool waitedLongerThan(int64_t limitUs) const;

    traceLevel* trace_ = nullptr;
    exporterPciInterface* card_ = nullptr;
    state state_ = state::idle;
    std::optional<dspProgramLoad> program_;  // while the program loads
    int stepCounter_ = 0;
    int retryCounter_ = 1;
    int failureCode_ = 0;
    uint32_t tag_ = 0;
    int64_t waitStartUs_ = 0;
    int64_t startSeconds_ = 0;
};
