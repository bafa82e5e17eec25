// qmMn's start-up: switches, the start in the background, the standard streams and the
// console FIFO, then every object brought up in its fixed order with its waits and errors.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>

#include "config/cfgQueueLink.h"
#include "config/exporterConfigFlash.h"
#include "osAbstraction/stopSignals.h"
#include "osAbstraction/systemActions.h"
#include "qmMn/audioBlockSizes.h"
#include "qmMn/exporterMainModule.h"
#include "qmMn/exporterSignals.h"
#include "qmMn/exporterSwitches.h"
#include "qmMn/locationNotice.h"
#include "services/clock.h"
#include "services/errTrcLog.h"

namespace {

// Error reports carry this name together with the function name "main" and the line of the call.
constexpr const char* sourceName = "qmMn";
constexpr const char* consoleFifo = "/mnt/run/stdin";
constexpr int versionMajor = 1;
constexpr int versionMinor = 8;
constexpr int versionBuild = 0;
constexpr int commandLineMax = 299;  // characters of the logged command line
// The wait for the answer to this request is counted in microseconds: 2000000 is 2 s, polled every
// 2000, or 2 ms, so the loop in startCoreInit makes at most about 1000 passes.
constexpr uint32_t coreInitMessage = 0x01010002;
constexpr int64_t coreInitWaitUs = 2000000;
constexpr int64_t coreInitPollUs = 2000;
constexpr int64_t childStartDelayUs = 200000;
// Item numbers passed to the configuration's getIntValue and setIntValue. Item 76 is read and then
// cleared, 130 and 77 are only read here, and 309 is overwritten with packetHoldoff at each
// complete start.
constexpr int32_t itemSetDefaultSmx = 76;
constexpr int32_t itemDriveInternalPps = 130;
constexpr int32_t itemOperatingMode = 77;
constexpr int32_t itemPacketHoldoff = 309;
constexpr int32_t amAllDigitalMode = 4;
constexpr int32_t packetHoldoff = 16;

// A macro rather than a function, so that __LINE__ expands to the line of the failing step.
#define MAIN_ERROR(log, level, number, ...) reportError((log), (level), (number), sourceName, "main", __LINE__, __VA_ARGS__)

// A stream failure, printed on standard output since it concerns the streams themselves.
void printStreamError(int line, const char* text) { reportErrorIn(sourceName, "main", line, "%s", text); }

// A part the exporter cannot run without did not start; the part has said why. The exit
// status of the start.
int partNotStarted(int line, const char* part) {
    // Callers pass their own __LINE__ and return the result directly, so the report points at the
    // failed part and the 1 becomes the status of startUp.
    reportErrorIn(sourceName, "main", line, "Could not start %s\n", part);
    return 1;
}

// Moves a descriptor above the standard streams, so that closing standard input can never
// close it. The descriptor itself, or -1.
int aboveStandardStreams(int fd) {
    // A failed open (-1) and a descriptor already above 2 pass through unchanged.
    if (fd < 0 || fd > 2) return fd;
    // F_DUPFD takes the lowest free number from 3 upwards. If descriptor 0 was closed when the
    // process started, the open returned 0, and this gives for example 3; the old number is closed
    // even when the duplication fails.
    const int moved = fcntl(fd, F_DUPFD, 3);
    close(fd);
    return moved;
}

}  // namespace

// Sets ended to true when the process is to finish here: after help, a command line error, a
// failed fork, or in the parent of a background start. The return value is then the exit status.
// The foreground process and the background child leave ended alone and go on to startStreams.
int exporterMainModule::startCommandLine(bool* ended) {
    ErrTrcLog* log = &o_.errorLog;
    switches_ = std::make_unique<cmdLine>();
    log_message(log, 5, "Starting Zovaravu Vuvedoda Version %d.%d.%d compiled on %s at %s\n", versionMajor,
                versionMinor, versionBuild, __DATE__, __TIME__);
    log_message(log, 6, "System start");
    std::string commandLine = "Command Line:";
    // The inner += returns the string itself, so each argument is appended after one space:
    // "Command Line: qmMn -fg".
    for (int i = 0; i < argc_; ++i) (commandLine += " ") += argv_[i];
    log_message(log, 6, "%s", commandLine.substr(0, commandLineMax).c_str());

    if (errTrcSetName(log, argv_[0]) != 0) {
        MAIN_ERROR(log, 3, 10029, "Could not set the system path variable");
        *ended = true;
        return 0;
    }
    // Filled afresh for this parse; the child of a background start builds its own below.
    exporterSwitchTable table;
    if (switches_->absorb(argc_, argv_, table.rows, log) != 0) {
        QM_TRACE(mainTrace_, 0, "%s\n", switches_->errorText());
        switches_->printUsage(exporterUsage);
        MAIN_ERROR(log, 3, 10008, "Command line process error: %s", switches_->errorText());
        *ended = true;
        return 0;
    }
    QM_TRACE(mainTrace_, 7, "Before Help\n");
    if (switches_->switchUsed(exporterSwitch::help)) {
        QM_TRACE(mainTrace_, 7, "Printing Help\n");
        switches_->printUsage(exporterUsage);
        log_message(log, 6, "Terminated");
        *ended = true;
        return 0;
    }
    // globalTrace_ is stored before the fork, so the child inherits the level, as it does
    // background_ and loadDefaults_.
    if (switches_->switchUsed(exporterSwitch::globalTrace)) {
        globalTrace_.store(static_cast<int>(switches_->switchParamInt(exporterSwitch::globalTrace, 0)));
        switches_->pTraceLevel = mainTrace_;
    }
    // These two switches only move a flag away from its preset value; without them the flags stay
    // as they were.
    if (switches_->switchUsed(exporterSwitch::foreground)) background_ = false;
    if (switches_->switchUsed(exporterSwitch::loadDefaults)) loadDefaults_ = true;

    if (background_) {
        // Both processes continue from here: the parent sees the child's process id and ends with
        // status 0, the child sees 0 and carries on with the start. Everything opened or created
        // by the later steps therefore belongs to the child alone.
        const pid_t child = fork();
        QM_TRACE(mainTrace_, 0, "Fork value return = %i\n", static_cast<int>(child));
        if (child < 0) {
            MAIN_ERROR(log, 3, 10024, "Could not start child process");
            *ended = true;
            return 1;
        }
        if (child > 0) {
            log_message(log, 6, "Child process launched with PID=%i", static_cast<int>(child));
            log_message(log, 6, "Parent processing exiting now.\n");
            *ended = true;
            return 0;
        }
        // The child pauses for 200 ms before it goes on.
        activeClock().sleepUs(childStartDelayUs);
        log_message(log, 6, "Child process startup: %s\n", argv_[0]);
        // The child parses the same arguments again into a new object and a new table.
        // startStreams still asks this object for the interactive and module trace switches, so it
        // has to be filled before returning.
        switches_ = std::make_unique<cmdLine>();
        exporterSwitchTable again;
        switches_->absorb(argc_, argv_, again.rows, log);
    }
    return 0;
}

// Rearranges the standard descriptors, then creates the objects that later steps hand to each
// other. Only a failed redirection of standard output stops the start here; a missing FIFO or
// console does not.
int exporterMainModule::startStreams() {
    // O_NONBLOCK lets the open of the FIFO return at once even when no writer has it open. The
    // descriptor must be out of the range 0 to 2 before standard input is closed below.
    fifoFd_ = aboveStandardStreams(open(consoleFifo, O_RDONLY | O_NONBLOCK));
    if (fifoFd_ < 0) printStreamError(__LINE__, "Could not open pipe input\n");
    // The order matters: open returns the lowest free descriptor, which is now 0, so /dev/null
    // takes the place of standard input, and dup2 then puts it on standard output too. It is
    // opened for writing only, so reads from standard input fail.
    close(STDIN_FILENO);
    const int devNull = open("/dev/null", O_WRONLY);
    if (dup2(devNull, STDOUT_FILENO) < 0) {
        printStreamError(__LINE__, "Could not redirect STDOUT\n");
        return 255;
    }

    dataLinks_ = std::make_unique<dataLinkManager>();
    machine().changePriority(-20);
    // Comes before the card audio source and the pump, which are both built on this object; the
    // pump keeps a reference to it, so it must outlive the pump.
    eexIO_ = std::make_unique<exporterAbstractLib>();
    eexIO_->log = &o_.errorLog;
    cardAudio_ = std::make_unique<pciCardAudioSource>(*eexIO_);
    // The pump gets the address of the processor's trace row, not its value, so the level that
    // fillModuleTraceTable stores a few lines below, and later changes, reach it.
    pump_ = std::make_unique<requestPump>(
        o_.processor, *eexIO_, o_.memoryManager,
        requestPump::queues{o_.coreRequestQueue, o_.qConsoleMDs, o_.exciterOutQueue}, mainTrace_,
        &moduleTraceTable[traceProcessor].level, &o_.errorLog);
    tmrStart(&o_.inputsTimer, 1.0f);
    takeStopSignals(wakeMainLoop);
    installSigpipeHandler();
    publication_.stampStart();
    // The module levels and the interactive switch are the last things read from the command line;
    // both reads must stay ahead of the reset of switches_.
    fillModuleTraceTable(*switches_, globalTrace_.load());
    if (switches_->switchUsed(exporterSwitch::interactive)) consoleEnabled_ = true;
    switches_.reset();
    if (consoleEnabled_) {
        // The targets are not filled yet: fillConsoleTargets does that at the end of
        // startServices, once the objects they point to exist.
        console_ = std::make_unique<exporterConsole>(consoleTargets_);
        if (console_->createConsole(fifoFd_) != 0) consoleEnabled_ = false;
    }
    return 0;
}

// Brings up the core library, the data links, the first stage of the card and the shared status
// memory. The faults object and the core library are created first because the data link manager
// receives pointers to both.
int exporterMainModule::startCore() {
    ErrTrcLog* log = &o_.errorLog;
    log_message(log, 6, "Shared memory init");
    faults_ = std::make_unique<exporterFaults>();
    coreLib_ = std::make_unique<eexCoreLib>();
    if (coreLib_->init(eexIO_.get(), &o_.eexCfg, dataLinks_.get(), eexIO_.get(), log,
                       &moduleTraceTable[traceCore].level) != 0)
        return partNotStarted(__LINE__, "the core library");
    if (dataLinks_->initDataLinkManager(handles(), cardAudio_.get(), coreLib_.get(), faults_.get(),
                                        &moduleTraceTable[traceDataLinks].level) != OSA_OK)
        return partNotStarted(__LINE__, "the data link manager");
    // The memory manager gets its card interface and log before initPciStage1 is handed the
    // manager.
    o_.memoryManager.memMgrSetPci(eexIO_.get());
    o_.memoryManager.memMgrSetLog(&moduleTraceTable[traceMemory].level, log);

    // The card is the gate that lets one exporter alone run: a start beside a running one
    // ends here, before it has made or removed anything under a fixed name, the status
    // memory first of all, which the running one goes on writing.
    log_message(log, 6, "PCI stage 1 init");
    QM_TRACE(mainTrace_, 2, "Before eexIO->initPciStage1\n");
    if (eexIO_->initPciStage1(&o_.memoryManager, &moduleTraceTable[tracePci].level, log) != 0) {
        MAIN_ERROR(log, 3, 10010, "Error in initPciStage1");
        return 1;
    }
    if (o_.sharedStatus.initSharedMem(log, true) != 0) {
        MAIN_ERROR(log, 3, 10001, "Could not initialize shared memory");
        return 1;
    }
    QM_TRACE(mainTrace_, 1, "Shared memory is initialzed\n");
    return 0;
}

// The flash comes first because it supplies flashArea_, which both the activation of the
// configuration items and the loading of stored values need. The fault handling starts last, on
// the configuration as it then stands.
int exporterMainModule::startFlashAndConfig() {
    ErrTrcLog* log = &o_.errorLog;
    traceLevel* flashTrace = &moduleTraceTable[traceFlash].level;
    log_message(log, 6, "Flash init");
    QM_TRACE(mainTrace_, 2, "Before qmFlashMgrInit\n");
    if (startConfigFlash(o_.flashManager, eexIO_.get(), flashTrace, mainTrace_, log, &flashArea_) != 0) return 1;

    log_message(log, 6, "Config init");
    QM_TRACE(mainTrace_, 2, "Before eexCfg.activateItemsAll\n");
    // The link opener is set before the items are activated.
    setCfgLinkOpener(openCfgQueueLink);
    if (o_.eexCfg.activateItemsAll(&moduleTraceTable[traceConfig].level, log, generic_cfg::masterMode, "qmMn.x",
                                   &o_.flashManager, flashArea_) != 0) {
        MAIN_ERROR(log, 3, 10015, "Configuration initialization failure");
        return 1;
    }
    applyStoredConfig(o_.eexCfg, o_.flashManager, flashArea_, loadDefaults_, mainTrace_, flashTrace, log);
    faults_->initExporterFaults(&o_.eexCfg, log);
    // The group items hold their table defaults (an error among them) until the first
    // fault change; a healthy unit shows its true levels from the start.
    faults_->updateStatusItems();
    return 0;
}

// Bundles borrowed pointers for the subsystems' set-up; ownership stays with this object. eexIO_
// exists from startStreams and coreLib_ from startCore, so an earlier call would hand out null for
// them.
subsystemHandles exporterMainModule::handles() {
    return {&o_.eexCfg, eexIO_.get(), coreLib_.get(), &o_.sharedStatus, &o_.errorLog, &o_.memoryManager};
}

int exporterMainModule::startBoardCardAndProcessor() {
    ErrTrcLog* log = &o_.errorLog;
    QM_TRACE(mainTrace_, 1, "Interface board init\n");
    board_ = std::make_unique<interfaceBoard>();
    board_->ifbInit(handles(), faults_.get(), &moduleTraceTable[traceBoard].level);

    log_message(log, 6, "PCI stage 2 init");
    QM_TRACE(mainTrace_, 7, "Before eexIO->initPciStage2\n");
    if (eexIO_->initPciStage2() != 0) {
        MAIN_ERROR(log, 3, 10017, "Error in initPciStage2");
        return 1;
    }
    // A one-time request: a nonzero item resets the bandwidth allocations and is then set back to
    // 0, so the same setting does not trigger a second reset. The variable starts at 0, so no
    // reset happens unless the read delivers another value.
    int32_t setDefaultSmx = 0;
    o_.eexCfg.getIntValue(itemSetDefaultSmx, &setDefaultSmx);
    if (setDefaultSmx != 0) {
        coreLib_->resetSmxBandwidthAllocations();
        o_.eexCfg.setIntValue(itemSetDefaultSmx, 0);
    }

    traceLevel* processorTrace = &moduleTraceTable[traceProcessor].level;
    QM_TRACE(mainTrace_, 2, "Before eexProc.init\n");
    log_message(log, 6, "Msg processor init");
    o_.processor.initEexProc(handles(), nullptr, processorTrace);
    if (traceOn(processorTrace, 3)) o_.processor.dumpEexData(std::cout);
    QM_TRACE(mainTrace_, 2, "eexProc.init done.\n");
    // The second test comes after the first, so when both hold the levels end at 3. They control
    // how startCoreInit prints the request and its response.
    if (traceOn(mainTrace_, 2)) requestLevel_ = responseLevel_ = 2;
    if (traceOn(mainTrace_, 3)) requestLevel_ = responseLevel_ = 3;
    return 0;
}

// Sends one initialization request and waits for its answer. It talks to eexIO_ directly instead
// of through the pump, so the request has to be finished and released here, before the main loop
// starts pumping.
int exporterMainModule::startCoreInit() {
    ErrTrcLog* log = &o_.errorLog;
    log_message(log, 6, "Solvanta library init");
    QM_TRACE(mainTrace_, 2, "Before eexProc initialization\n");
    memDescriptor* request = nullptr;
    if (o_.processor.createRequestByType(coreInitMessage, &request, nullptr, 0, 0) != 0 || !request) {
        MAIN_ERROR(log, 3, 10019, "Could not build eex processor initialization message");
        return 1;
    }
    if (eexIO_->eexSubmitRequest(request) != 0) {
        MAIN_ERROR(log, 3, 10020, "Failure in initialization message submit");
        return 1;
    }
    while (!eexIO_->eexRequestDone()) {
        activeClock().sleepUs(coreInitPollUs);
        // The core library is serviced on every pass, because the main loop that would otherwise
        // be running has not started.
        coreLib_->service();
        if (eexIO_->eexElapsed() > coreInitWaitUs) {
            MAIN_ERROR(log, 3, 10021, "Timeout processing initialization message");
            return 1;
        }
    }
    o_.processor.evaluateResponse(std::cout, requestLevel_, responseLevel_, request, nullptr);
    // Only status 1 counts as success; a request that finished with another code ends the start
    // with 1.
    const int status = eexIO_->eexMsgProcessStatus();
    if (status != 1) {
        MAIN_ERROR(log, 3, 10022, "QM process initialization failure. Code = %i", status);
        return 1;
    }
    // Releases the request together with its response partner, as the pump does for answers it
    // discards.
    o_.memoryManager.memDescReleasePair(&request);
    QM_TRACE(mainTrace_, 0, "EEX Processor initialization successful.\n");
    return 0;
}

// Starts timekeeping and audio, then sets the state the main loop begins with. Unusable block
// sizes only leave audio disabled, while a failure of the audio control itself ends the start.
int exporterMainModule::startServices() {
    ErrTrcLog* log = &o_.errorLog;
    o_.timeKeeper.timeKeeperInit(handles(), faults_.get(), &moduleTraceTable[traceGps].level);
    if (o_.timeKeeper.antennaPositionUnset()) log_message(log, 4, "%s", builtInLocationNotice().c_str());
    int32_t drivePps = 0;
    o_.eexCfg.getIntValue(itemDriveInternalPps, &drivePps);
    eexIO_->setDriveInternalPps(drivePps);
    if (o_.audio.audioCtlInit(handles(), faults_.get(), &moduleTraceTable[traceAudio].level) != 0)
        return partNotStarted(__LINE__, "the audio control");

    const int32_t transfer = o_.processor.getAudioSamplesPerXfer();
    // The same transfer size serves for both block sizes. The first configuration pass, which
    // enables audio, runs only when they are accepted.
    if (setBlockSizes(eexIO_.get(), transfer, transfer) != 0) {
        MAIN_ERROR(log, 4, 10025, "Invalid audio sample rate (%i).  Audio is disabled", static_cast<int>(transfer));
    } else {
        log_message(log, 6, "Initial audio enable");
        reactions_.processConfigChange(true);
    }
    // In the background all trace levels drop to 0 here, so "-T 5" or "-t3 5" affects only the
    // start-up; in the foreground they stay in force.
    if (background_) {
        globalTrace_.store(0);
        for (moduleTraceRow& row : moduleTraceTable) row.level.store(0);
    }
    log_message(log, 6, "Main loop");
    secondReference_ = timeStamp{};
    int32_t mode = 0;
    o_.eexCfg.getIntValue(itemOperatingMode, &mode);
    // Mode 4 skips this request; mode starts at 0, so a read that delivers nothing leads to the
    // request being made.
    if (mode != amAllDigitalMode) coreLib_->smxConfigRequest();
    // Written on every start, so a stored value for this item does not survive one.
    o_.eexCfg.setIntValue(itemPacketHoldoff, packetHoldoff);
    reactions_.clearShutdownInitiated();
    fillConsoleTargets();
    return 0;
}

// Must run after all the objects exist, since get() on one not yet created would store null. The
// trace levels and consoleEnabled_ are passed by address, so the console works on the live values
// and not on copies.
void exporterMainModule::fillConsoleTargets() {
    consoleTargets& t = consoleTargets_;
    t.processor = &o_.processor;
    t.cfg = &o_.eexCfg;
    t.memory = &o_.memoryManager;
    t.coreRequests = &o_.coreRequestQueue;
    t.consoleRequests = &o_.qConsoleMDs;
    t.eexIO = eexIO_.get();
    t.faults = faults_.get();
    t.core = coreLib_.get();
    t.board = board_.get();
    t.dataLinks = dataLinks_.get();
    t.audio = &o_.audio;
    t.reactions = &reactions_;
    t.log = &o_.errorLog;
    t.globalTrace = &globalTrace_;
    t.mainRequestLevel = &requestLevel_;
    t.mainResponseLevel = &responseLevel_;
    t.consoleEnabled = &consoleEnabled_;
}

// Runs the steps in their dependency order and stops at the first nonzero status. The caller must
// set ended to false beforehand, because the steps only ever write true; it tells a finished
// process with status 0 from a start that succeeded.
int exporterMainModule::startUp(bool* ended) {
    int status = startCommandLine(ended);
    if (*ended) return status;
    if ((status = startStreams()) != 0) return status;
    if ((status = startCore()) != 0) return status;
    if ((status = startFlashAndConfig()) != 0) return status;
    if ((status = startBoardCardAndProcessor()) != 0) return status;
    if ((status = startCoreInit()) != 0) return status;
    return startServices();
}
