// qmMn's main loop: one thread, no fixed period, every service of the process in a fixed
// order, each pass ending in a wait for the next thing to do, until a stop.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "config/exporterConfigFlash.h"
#include "osAbstraction/stopSignals.h"
#include "qmMn/exporterMainModule.h"
#include "qmMn/exporterSignals.h"
#include "qmMn/exporterSwitches.h"
#include "qmMn/locationNotice.h"
#include "services/clock.h"
#include "services/timeStamp.h"
#include "services/wakeSignal.h"

namespace {

constexpr int64_t passSleepUs = 500;
// The card raises no interrupt for its serial ports and the configuration clients'
// message queues cannot be waited on, so an idle loop still looks at them this often:
// the card's receive FIFOs hold a quarter of a second of the GPS receiver's bytes, and a
// client's request waits at most this long for its answer to start. Everything else
// wakes the loop at once. While the interface board link has an exchange under way, and
// while the console has commands to run, the loop passes as often as a byte moves, and
// while the DSP self-test loads its program, as often as it can take the next slice. Each
// pass costs a thread switch, which on a virtual machine weighs more than the pass itself.
constexpr int64_t idleBoundUs = 20000;
constexpr int64_t secondUs = 1000000;
constexpr int32_t faultDspHardware = 2;
constexpr int32_t itemDspHwFault = 53;
constexpr int32_t itemRestart = 51;
constexpr int masterShutdownKind = 5;

}  // namespace

void exporterMainModule::waitForWork() {
    const bool busy = board_->busy() || consoleServed_ || (console_ && console_->dspProgramLoading());
    activeClock().waitForWork(mainLoopWake(), busy ? passSleepUs : idleBoundUs, passSleepUs);
}

void exporterMainModule::onceASecond() {
    timeStamp now{};
    getTimeStamp(&now);
    if (usBetween(now, secondReference_) <= secondUs) return;
    secondReference_ = now;
    publication_.publishFaultText(*faults_, o_.timeKeeper.antennaPositionUnset() ? builtInLocationNotice() : "");
    if (!publication_.versionIncomplete()) return;
    versionInputs inputs;
    int32_t userIf = 0;
    o_.eexCfg.getIntValue(0, &userIf);
    inputs.userIfVersion = static_cast<uint32_t>(userIf);
    eexIO_->getFpgaRevision(&inputs.fpgaMajor, &inputs.fpgaMinor, &inputs.fpgaBuild, &inputs.pcbRevision);
    inputs.boardVersion = board_->ifbGetVersion();
    publication_.publishVersion(inputs);
}

void exporterMainModule::watchDsp() {
    const int failure = console_ ? console_->dspFailureCode() : 0;
    if (failure != 0 && lastDspFailure_ == 0) {
        faults_->setFaultFlag(faultDspHardware, 1);
        o_.eexCfg.setIntValue(itemDspHwFault, 1);
    }
    lastDspFailure_ = failure;
    if (console_ && console_->dspTestState() != 0) console_->dspTestStep();
}

void exporterMainModule::checkFatalDma() {
    if (eexIO_->getFatalDmaFlag() == 0) return;
    log_message(&o_.errorLog, 0, "Fatal PCI Interrupt detected ... issuing system restart!");
    o_.eexCfg.setIntValue(itemRestart, 1);
    board_->ifbRequestShutdown(true, false);
}

void exporterMainModule::checkMasterShutdown() {
    if (o_.eexCfg.serviceCfg(0, 0.0f) == masterShutdownKind) QM_TRACE(mainTrace_, 0, "Shutdown request from master.\n");
}

// A SIGPIPE from outside (the console's output relay takes its own): the loop says so;
// when standard output itself fails, it goes back to /dev/null, so that later prints
// neither fail nor stop the loop. The importer's connection is not concerned: its sockets
// never raise SIGPIPE.
void exporterMainModule::handleSigpipe() {
    if (!takeSigpipe()) return;
    std::clearerr(stdout);
    std::printf("Detected SIGPIPE\n");
    std::fflush(stdout);
    if (!takeSigpipe() && !std::ferror(stdout)) return;
    const int devNull = open("/dev/null", O_WRONLY);
    if (devNull < 0) return;
    dup2(devNull, STDOUT_FILENO);
    close(devNull);
    std::clearerr(stdout);
}

void exporterMainModule::serviceIdle(bool* stop) {
    const int flash = serviceConfigFlash(o_.eexCfg, &o_.errorLog);
    // The console is served whatever the flash is doing, so that every request is answered
    // within its wait however long a write keeps the flash busy.
    consoleServed_ = false;
    if (consoleEnabled_ && console_) {
        const int served = console_->console_service();
        if (served < 0) *stop = true;
        consoleServed_ = served > 0;
    }
    if (flash != 0) return;
    if (tmrRestartIfExpired(&o_.inputsTimer)) {
        QM_TRACE(mainTrace_, 3, "MAIN: queue read inputs\n");
        board_->ifbRequestInputs();
    }
}

int exporterMainModule::mainLoop() {
    ErrTrcLog* log = &o_.errorLog;
    traceLevel* configTrace = &moduleTraceTable[traceConfig].level;
    while (!stop_) {
        onceASecond();
        watchDsp();
        if (pump_->collect() != 0) return 1;
        pump_->submit();
        pump_->evaluate(requestLevel_, responseLevel_);

        board_->ifbService();
        o_.audio.service();
        o_.timeKeeper.timeKeeperService();
        coreLib_->service();
        o_.eexCfg.serviceCfg(0, 0.0f);
        dataLinks_->updateDlmConfig();
        checkFatalDma();
        serviceTimingAndBoard();
        waitForWork();
        pump_->dropExciterDescriptor();
        checkMasterShutdown();
        handleSigpipe();

        if (stopSignalSeen()) {
            log_message(log, 5, "%s event received", stopSignalName());
            log_message(log, 4, "NOTE: Interface watchdog NOT disabled!");
            stop_ = true;
        } else if (o_.eexCfg.registry().isDataChanged()) {
            QM_TRACE(configTrace, 1, "Data change detected.  Processing...\n");
            o_.processor.pollChangedItems();
            reactions_.processConfigChange(false);
            QM_TRACE(configTrace, 1, "Data change processing complete.\n");
        } else {
            serviceIdle(&stop_);
        }
        if (reactions_.shutdownDue()) {
            QM_TRACE(mainTrace_, -1, "Shutdown timer has expired\n");
            stop_ = true;
        }
        if (log->fatal.load()) {
            QM_TRACE(mainTrace_, -1, "Fatal error.  Shutting down immediately\n");
            stop_ = true;
        }
    }
    return 0;
}
