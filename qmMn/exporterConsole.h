// The console of qmMn on its input FIFO, prompt "eex->": the main loop serves it when the
// flash has nothing to write. Most commands print or change something at once; a few send
// a request to the core, or ask the configuration master for data, and the console waits
// for the answer (at most 2 s) while the loop keeps running. It also starts the DSP
// self-test, which the loop steps.
#pragma once

#include <cstdint>
#include <memory>

#include "qmMn/dspSelfTest.h"
#include "qmMn/requestPump.h"
#include "services/cmdConsole.h"
#include "services/cppTimer.h"
#include "services/trace.h"

class ErrTrcLog;
class audioControl;
class configReactions;
class consoleOutputRelay;
class dataLinkManager;
class eexCore;
class eexMsgHndl_Base;
class eexProc;
class exporterAbstractLib;
class exporterFaults;
class interfaceBoard;
class memManagerBase;
class videvi_config;

// What the commands act on; the main module fills it before its loop begins.
struct consoleTargets {
    eexProc* processor = nullptr;
    videvi_config* cfg = nullptr;
    memManagerBase* memory = nullptr;
    descriptorQueue* coreRequests = nullptr;  // coreRequestQueue
    descriptorQueue* consoleRequests = nullptr;  // qConsoleMDs
    exporterAbstractLib* eexIO = nullptr;
    exporterFaults* faults = nullptr;
    eexCore* core = nullptr;
    interfaceBoard* board = nullptr;
    dataLinkManager* dataLinks = nullptr;
    audioControl* audio = nullptr;
    configReactions* reactions = nullptr;
    ErrTrcLog* log = nullptr;
    traceLevel* globalTrace = nullptr;
    int* mainRequestLevel = nullptr;   // the main display levels ("dlm")
    int* mainResponseLevel = nullptr;
    bool* consoleEnabled = nullptr;    // cleared by "dsbl"
};

class exporterConsole {
public:
    // Processing states of console_service.
    static constexpr int idle = 0;
    static constexpr int waitingForCore = 1;
    static constexpr int waitingForConfig = 2;
    static constexpr float commandTimeoutSeconds = 2.0f;
    static constexpr int32_t queuedStatus = 204;
    static constexpr int32_t responseAllowance = 1024;

    // The targets are read at each use, so the main module may fill them after this; they
    // must outlive the console.
    explicit exporterConsole(const consoleTargets& targets);
    ~exporterConsole();
    exporterConsole(const exporterConsole&) = delete;
    exporterConsole& operator=(const exporterConsole&) = delete;

    // Makes the command level on the descriptor. 0, or non-zero when it cannot be made.
    int createConsole(int fd);
    // One pass: 0 when nothing was read and nothing completed, 1 when a command ran or a
    // waiting command completed, -1 when the process is to stop.
    int console_service();
    // Builds a core request for the handler and queues it for the request pump and for
    // the console: 1 when queued, else 0.
    int sendConsoleRequest(eexMsgHndl_Base* handler, memDescriptor** request, const uint8_t* data,
                           uint32_t size);

    int processingState() const { return cnslProcessingState_; }
    int requestLevel() const { return requestLevel_; }
    int responseLevel() const { return responseLevel_; }

    // The DSP self-test: its state (0 when not running), one step, its failure code, and
    // whether it is loading its program, which has more to do on every pass.
    int dspTestState() const { return dspTest_.dspTestState(); }
    void dspTestStep();
    int dspFailureCode() const { return dspTest_.failureCode(); }
    bool dspProgramLoading() const { return dspTest_.current() == dspSelfTest::state::programming; }

private:
    // Runs the command of the last line read; the result of console_service.
    int runCommand(int id);
    void takeCoreAnswer();
    void sendNextOfAll();
    // Argument index as a whole number from lowest to highest, the console's one reader
    // of numbers (cmdConsole::argNumber); an optional argument not given keeps *value.
    // False, with the line that refuses it printed, for anything else.
    bool numberArg(unsigned index, int64_t lowest, int64_t highest, int* value, const char* note = nullptr) const;
    // Whether the last line may set the stored item: one the console did not take whole
    // is refused with a line naming the item, and nothing changes.
    bool lineFitsItem(int32_t item) const;

    // The message named by argument index: its quick name, or its quick-reference number
    // through the console's hex reader, which refuses anything else in one line. Null when
    // refused or when no message has that number.
    eexMsgHndl_Base* messageArg(unsigned index) const;
    // The error log's line of a stop the console asked for, naming the command, so that it
    // is told apart from a signal, a fault or a restart for a configuration change.
    void logStopAsked(const char* what) const;

    void getMessage();
    void sendAll();
    void audioTest();
    void messageStatus();
    // "vol" and "blnd": with no argument each prints the setting it holds.
    void volume();
    void blend();
    void setDisplayLevels(int* request, int* response, const char* title);
    void getConfig();
    void digitalMode();
    void faultStatus();
    void forceFault();
    void systemStatus();
    void tee();
    void coreDumpFilter();
    void setTrace();
    void traceItem();
    void statusReport();
    void pciStatus();
    // "stdout": standard output to the relay of the output FIFO (made at the first use),
    // or to /dev/null; with the relay, prints how much output readers did not take. A
    // relay that cannot start refuses the command; a failed redirection stops the process.
    int redirectStdout();
    // Flushes what the process has printed and points standard output at the descriptor:
    // 0, or the error number of the duplication.
    static int pointStandardOutputAt(int fd);
    void setDac();
    void internalPps();
    void timeAnnounce();
    void dmaTimeout();
    void outputTest();

    const consoleTargets& t_;
    std::unique_ptr<cmdConsole> level_;
    std::unique_ptr<consoleOutputRelay> outputRelay_;
    dspSelfTest dspTest_;
    int cnslProcessingState_ = idle;
    bool firstCall_ = true;
    cppTimer commandTimer_{};
    bool sendAll_ = false;
    memDescriptor* request_ = nullptr;
    int32_t configCountAtRequest_ = 0;
    int requestLevel_ = 2;
    int responseLevel_ = 2;
};
