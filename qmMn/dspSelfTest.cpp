// The DSP self-test, one step a main-loop pass.
#include "qmMn/dspSelfTest.h"

#include <cstdlib>

#include "hardware/exporterPciInterface.h"
#include "services/clock.h"

namespace {

constexpr int sramTextSize = 20;

int64_t wallSeconds() { return activeClock().wall().tv_sec; }

// Clears the low 16 bits so that a command can be ORed in beside the tag: tag 0x12340000 with
// command 1 is written as 0x12340001.
uint32_t randomTag() { return static_cast<uint32_t>(std::rand()) & 0xFFFF0000u; }

}  // namespace

// Runs the handler of the current state and returns, so a change of state takes effect on the next
// pass and no pass waits for the DSP.
void dspSelfTest::step() {
    switch (state_) {
        case state::idle:
            return;
        case state::sramTest:
            sramStep();
            return;
        case state::programming:
            programStep();
            return;
        case state::waitReady:
            waitReadyStep();
            return;
        case state::startSdram:
            sendCommand(sdramCommand, state::pollSdram);
            return;
        case state::pollSdram:
            pollResult("DSP External SDRAM OK\n", "DSP External SDRAM FAILED <*****************\n",
                       "Time out waiting for DSP External SDRAM Test\n", sdramFailure, sdramLimitUs, state::startFifo);
            return;
        case state::startFifo:
            QM_TRACE(trace_, -1, "Start DSP FIFO Test\n");
            sendCommand(fifoCommand, state::pollFifo);
            return;
        case state::pollFifo:
            pollResult("DSP FIFO OK\n", "DSP FIFO FAILED\n", "Time out waiting for DSP FIFO Test\n", fifoFailure,
                       fifoLimitUs, state::report);
            return;
        case state::report:
            QM_TRACE(trace_, -1, "DSP Test took %d seconds\n", static_cast<int>(wallSeconds() - startSeconds_));
            state_ = state::idle;
            return;
        case state::failed:
            state_ = state::idle;
            return;
    }
    // Every case above returns, so only a value outside the enumeration gets here, and it ends the
    // test.
    state_ = state::idle;
}

// Runs one of the sramSteps steps a pass. A failed step sends the test back to step 0, so the SRAM
// passes only when steps 0 to 19 succeed in a row.
void dspSelfTest::sramStep() {
    startSeconds_ = wallSeconds();
    if (stepCounter_ == 0) QM_TRACE(trace_, -1, "Start DSP internal SRAM test\n");
    char text[sramTextSize] = {};
    if (card_->dspMemoryTest(text, sizeof text, sramSteps, stepCounter_) == 0) {
        if (stepCounter_ == sramSteps - 1) {
            QM_TRACE(trace_, -1, "DSP passes internal SRAM test\n");
            state_ = state::programming;
            stepCounter_ = 0;
        } else {
            ++stepCounter_;
        }
        return;
    }
    stepCounter_ = 0;
    // The counter starts at 1 and grows with each retry: failures at 1, 2 and 3 start again, and
    // the one at 4 gives up and sets the counter back to 1.
    if (retryCounter_ == maxSramAttempts) {
        QM_TRACE(trace_, -1, "DSP Failed %d Times.... giving up\n", retryCounter_ - 1);
        QM_TRACE(trace_, -1, "DSP Fails internal SRAM test <**************\n");
        retryCounter_ = 1;
        fail(sramFailure);
        return;
    }
    QM_TRACE(trace_, -1, "DSP SRAM Test Retry attempt %d\n", retryCounter_);
    ++retryCounter_;
}

// The first pass only opens the load with begin(), and each later pass calls its step(). A
// positive result means more is to come, 0 means loaded and a negative one means failed.
void dspSelfTest::programStep() {
    int loaded = 1;
    if (!program_) {
        QM_TRACE(trace_, -1, "Start DSP Programming\n");
        program_.emplace(*card_);
        if (program_->begin(programFile) != 0) loaded = -1;
    } else {
        loaded = program_->step();
    }
    if (loaded > 0) return;
    // The loader is dropped on success and failure alike, because an empty program_ is what makes
    // the next run call begin() again.
    program_.reset();
    if (loaded != 0) {
        QM_TRACE(trace_, -1, "DSP Programming Fails <*************************\n");
        fail(programmingFailure);
        return;
    }
    QM_TRACE(trace_, -1, "DSP Programming Succeeds\n");
    state_ = state::waitReady;
    waitStartUs_ = monotonicUs();
}

void dspSelfTest::waitReadyStep() {
    uint32_t word = 0;
    card_->dspReadWord(0, commandWord, &word);
    // The ready word is looked for before the time limit, so one found on a late pass still
    // counts. It shares its address with the commands, so it must be seen before sendCommand()
    // overwrites it.
    if (word == programReady) {
        QM_TRACE(trace_, -1, "Start DSP SDRAM Test (This step will take 35s)\n");
        state_ = state::startSdram;
        return;
    }
    // A program that never starts is a programming failure, not a silent hang.
    if (waitedLongerThan(readyLimitUs)) {
        QM_TRACE(trace_, -1, "Time out waiting for DSP Test Program\n");
        fail(programmingFailure);
    }
}

void dspSelfTest::sendCommand(uint32_t command, state next) {
    // pollResult() compares against this tag, so a result left from an earlier command is not
    // taken for the answer to this one.
    tag_ = randomTag();
    card_->dspWriteWord(0, commandWord, tag_ | command);
    waitStartUs_ = monotonicUs();
    state_ = next;
}

void dspSelfTest::pollResult(const char* passed, const char* failedText, const char* timeoutText, int code,
                             int64_t limitUs, state next) {
    uint32_t word = 0;
    card_->dspReadWord(0, resultWord, &word);
    // Without the current tag and the done bit the state stays as it is and the next pass reads
    // again. With tag 0x12340000, 0x1234000C is a pass and 0x12340008 a failure.
    if ((word & 0xFFFF0000u) == tag_ && (word & resultDone) != 0) {
        if ((word & resultPassed) != 0) {
            QM_TRACE(trace_, -1, "%s", passed);
            state_ = next;
        } else {
            QM_TRACE(trace_, -1, "%s", failedText);
            fail(code);
        }
        return;
    }
    if (waitedLongerThan(limitUs)) {
        QM_TRACE(trace_, -1, "%s", timeoutText);
        fail(code);
    }
}

// The failed state lasts one pass before step() returns to idle, while the code stays readable
// through failureCode().
void dspSelfTest::fail(int code) {
    failureCode_ = code;
    state_ = state::failed;
}

bool dspSelfTest::waitedLongerThan(int64_t limitUs) const { return monotonicUs() - waitStartUs_ > limitUs; }
