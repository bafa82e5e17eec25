// qmMn's main module: the process-wide objects, the start-up in its fixed order, the
// single polling main loop that drives every service of the process, and the way out
// (flush, then halt or exit).
#pragma once

#include <memory>

#include "config/qmFlashManager.h"
#include "config/videvi_config.h"
#include "hardware/audioControl.h"
#include "hardware/exporterAbstractLib.h"
#include "timeKeeper/gpsTimeKeeper.h"
#include "hardware/interfaceBoard.h"
#include "hardware/subsystemHandles.h"
#include "links/dataLinkManager.h"
#include "coreLink/eexCoreLib.h"
#include "messageProcessor/eexProc.h"
#include "links/pciCardAudioSource.h"
#include "qmMn/configReactions.h"
#include "qmMn/exporterConsole.h"
#include "qmMn/exporterFaults.h"
#include "qmMn/requestPump.h"
#include "qmMn/statusPublication.h"
#include "services/cmdLine.h"
#include "services/cppTimer.h"
#include "services/errTrcLog.h"
#include "services/memMgrQM.h"
#include "services/qmSharedMem.h"

// The objects that exist before main runs, constructed in this order and destroyed in the
// reverse order when the process ends.
struct processObjects {
    cppTimer shutdownTimer{};
    audioControl audio;
    videvi_config eexCfg;
    memMgrQM memoryManager;
    eexProc processor;
    qmFlashManager flashManager;
    ErrTrcLog errorLog;
    // Every report of the process, from any thread, goes to the log above while it lives.
    processLogScope errorLogInstalled{errorLog};
    sharedStatusMem sharedStatus;
    gpsTimeKeeper timeKeeper;
    descriptorQueue coreRequestQueue;
    descriptorQueue qConsoleMDs;
    exciterDescriptorQueue exciterOutQueue;
    cppTimer inputsTimer{};
};

class exporterMainModule final : public reactionTargets {
public:
    exporterMainModule(processObjects& objects, int argc, char** argv);
    ~exporterMainModule() override;

    // Start-up, main loop and the way out; the process's exit status.
    int run();

    // reactionTargets
    void setAnalogToDigitalRouting(bool on) override;
    void setBypass(bool on) override;
    void requestBoardShutdown(bool powerOff) override;
    void setFaultActive(int32_t item) override;
    void serviceTimingAndBoard() override;
    void publishShutdown() override;

private:
    // Start-up: 0 when the loop may begin; else, or with *ended, the exit status. A start
    // that fails leaves the status memory in place for run() to remove.
    int startUp(bool* ended);
    int startCommandLine(bool* ended);
    int startStreams();
    int startCore();
    int startFlashAndConfig();
    int startBoardCardAndProcessor();
    int startCoreInit();
    int startServices();
    // The handles every subsystem's init takes; the core's input once the core exists.
    subsystemHandles handles();

    // Main loop: returns 0 at a stop, or 1 after the request pump's fatal error.
    int mainLoop();
    void onceASecond();
    void watchDsp();
    void checkFatalDma();
    void checkMasterShutdown();
    void serviceIdle(bool* stop);
    // The end of a pass: a wait for the next thing to do, bounded by the next deadline.
    void waitForWork();
    void handleSigpipe();
    // What the console's commands act on, once every object exists.
    void fillConsoleTargets();

    // The way out after the loop: 0, after the wait for the halt when the process itself
    // initiated the shutdown.
    int shutdownSequence();
    // Asks the machine to halt and waits for it, serving the board, until a stop signal.
    void awaitHalt();

    processObjects& o_;
    int argc_;
    char** argv_;

    traceLevel globalTrace_{0};
    traceLevel* mainTrace_ = &globalTrace_;
    bool background_ = true;
    bool consoleEnabled_ = true;
    bool loadDefaults_ = false;
    bool stop_ = false;
    int requestLevel_ = 0;
    int responseLevel_ = 0;
    int fifoFd_ = -1;
    int lastDspFailure_ = 0;
    bool consoleServed_ = false;  // the last pass ran a console command
    int32_t flashArea_ = -1;
    timeStamp secondReference_{};

    statusPublication publication_;
    consoleTargets consoleTargets_;
    configReactions reactions_;
    std::unique_ptr<cmdLine> switches_;

    // Owned for the whole run and released in the reverse order, the data link manager
    // first, so that no thread of theirs outlives an object it uses.
    std::unique_ptr<exporterAbstractLib> eexIO_;
    std::unique_ptr<pciCardAudioSource> cardAudio_;
    std::unique_ptr<exporterFaults> faults_;
    std::unique_ptr<eexCoreLib> coreLib_;
    std::unique_ptr<interfaceBoard> board_;
    std::unique_ptr<exporterConsole> console_;
    std::unique_ptr<requestPump> pump_;
    std::unique_ptr<dataLinkManager> dataLinks_;
};

// The program's entry: the process-wide objects and the main module.
int exporterMain(int argc, char** argv);
