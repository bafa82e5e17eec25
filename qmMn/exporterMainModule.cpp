// qmMn's main module: its run from start-up to the way out, the shutdown sequence, the
// halt path, and what the configuration reactions act on.
#include "qmMn/exporterMainModule.h"

#include <cstdio>

#include "config/exporterConfigFlash.h"
#include "osAbstraction/stopSignals.h"
#include "osAbstraction/systemActions.h"
#include "services/clock.h"

namespace {

constexpr float haltRepeatSeconds = 2.0f;
constexpr int64_t haltWaitSleepUs = 20000;

// Built before main runs and destroyed after it returns.
processObjects processWide;

}  // namespace

exporterMainModule::exporterMainModule(processObjects& objects, int argc, char** argv)
    : o_(objects),
      argc_(argc),
      argv_(argv),
      publication_(objects.sharedStatus, &objects.errorLog),
      reactions_(objects.eexCfg, *this, objects.shutdownTimer, &objects.errorLog, &globalTrace_) {}

// On every way out: the RTP threads end before the objects they use, and the memory
// manager, which outlives the card, no longer hands buffers back to it.
exporterMainModule::~exporterMainModule() {
    o_.audio.stopStreams();
    o_.memoryManager.memMgrSetPci(nullptr);
}

int exporterMainModule::run() {
    bool ended = false;
    const int status = startUp(&ended);
    if (ended) return status;
    if (status != 0) {
        // A start that did not reach the loop leaves no status memory behind for a control
        // unit to read as an exporter's; its threads end with their owners.
        o_.sharedStatus.closeSharedMem();
        return status;
    }
    if (mainLoop() != 0) return 1;
    return shutdownSequence();
}

int exporterMainModule::shutdownSequence() {
    eexIO_->setBypass(1);
    dataLinks_->terminateDataLinkManager();
    // Nothing takes the captured blocks any more: the card stops capturing rather than
    // report every block it then loses. The exciter links, which pace on its counter,
    // have already stopped.
    eexIO_->configureCapture(0, 0, 0, 0);
    flushConfigFlash(o_.eexCfg, mainTrace_, &o_.errorLog);
    QM_TRACE(mainTrace_, -1, "Final shutdown process.\n");
    if (reactions_.processInitiated()) awaitHalt();
    o_.sharedStatus.closeSharedMem();
    // No thread of the process outlives the card.
    o_.audio.stopStreams();
    coreLib_->stopCoreThread();
    o_.memoryManager.memMgrSetPci(nullptr);
    eexIO_.reset();
    return 0;
}

// The machine's own halt ends every process with SIGTERM, and so may the operator or
// whatever started the exporter (with SIGTERM, Ctrl-C or a hang-up): either ends the
// wait, and the process closes down as after any other stop. Until then the board is
// served and "halt" asked again.
void exporterMainModule::awaitHalt() {
    const bool stoppedBySignal = stopSignalSeen();  // the loop has said so already
    log_message(&o_.errorLog, 6, "Issuing shutdown command");
    QM_TRACE(mainTrace_, -1, "Issuing shutdown command\n");
    QM_TRACE(mainTrace_, -1, "Calling halt\n");
    machine().runCommand({"halt"});
    cppTimer repeat{};
    tmrStart(&repeat, haltRepeatSeconds);
    while (!stopSignalSeen()) {
        if (tmrRestartIfExpired(&repeat)) {
            QM_TRACE(mainTrace_, -1, "MAIN: Resetting Restart timer\n");
            tmrStart(&repeat, haltRepeatSeconds);
            machine().runCommand({"halt"});
        }
        serviceTimingAndBoard();
        activeClock().sleepUs(haltWaitSleepUs);
    }
    if (!stoppedBySignal) log_message(&o_.errorLog, 5, "%s event received", stopSignalName());
}

void exporterMainModule::setAnalogToDigitalRouting(bool on) { eexIO_->setAnalogToDigitalRouting(on ? 1 : 0); }

void exporterMainModule::setBypass(bool on) { eexIO_->setBypass(on ? 1 : 0); }

void exporterMainModule::requestBoardShutdown(bool powerOff) { board_->ifbRequestShutdown(true, powerOff); }

void exporterMainModule::setFaultActive(int32_t item) { faults_->setFaultFlag(item, 1); }

void exporterMainModule::serviceTimingAndBoard() {
    o_.timeKeeper.timeKeeperService();
    board_->ifbService();
}

void exporterMainModule::publishShutdown() {
    publication_.stampShutdown();
    publication_.publishShutdownState();
}

int exporterMain(int argc, char** argv) {
    holdStopSignals();
    // Wherever standard output leads (a file, a pipe, the console's relay), each line goes
    // out when it is printed, so that what the console shows is shown when it happens, not
    // when a buffer has filled.
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
    exporterMainModule module(processWide, argc, argv);
    return module.run();
}
