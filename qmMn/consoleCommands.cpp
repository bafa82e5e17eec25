// What each console command does.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <vector>

#include "config/videvi_config.h"
#include "radioCore/coreHost.h"
#include "hardware/audioControl.h"
#include "hardware/exporterAbstractLib.h"
#include "hardware/interfaceBoard.h"
#include "timeKeeper/timeKeeperItems.h"
#include "coreLink/coreGlue.h"
#include "links/dataLinkManager.h"
#include "coreLink/eexCore.h"
#include "messageProcessor/eexProc.h"
#include "osAbstraction/uniqueFd.h"
#include "qmMn/audioStatusPrints.h"
#include "qmMn/configReactions.h"
#include "qmMn/consoleCommandTable.h"
#include "qmMn/consoleOutputRelay.h"
#include "qmMn/exporterConsole.h"
#include "qmMn/exporterFaults.h"
#include "qmMn/exporterSwitches.h"
#include "services/audioUtils.h"
#include "services/errTrcLog.h"
#include "services/memManagerBase.h"
#include "services/nameTables.h"

namespace {

constexpr int statusTextSize = 4096;
constexpr int faultTextSize = 2048;
constexpr int defaultTestSamples = 2048;
constexpr float testToneHz = 45.0f;
constexpr float testToneAmplitude = 0.5f;
constexpr int32_t itemDriveInternalPps = 130;  // SYNC_DRIVE_INT_1PPS
constexpr int dacScale = 4096;
constexpr const char* stdoutFifo = "/mnt/run/stdout";

}  // namespace

void exporterConsole::scanInt(unsigned index, int* value) const {
    const char* text = level_->argStr(index);
    char* end = nullptr;
    errno = 0;
    const long parsed = std::strtol(text, &end, 10);
    if (end == text) return;
    if (parsed > INT_MAX || (errno == ERANGE && parsed > 0)) {
        *value = INT_MAX;
    } else if (parsed < INT_MIN || (errno == ERANGE && parsed < 0)) {
        *value = INT_MIN;
    } else {
        *value = static_cast<int>(parsed);
    }
}

bool exporterConsole::lineFitsItem(int32_t item) const {
    if (level_->lineWhole()) return true;
    const char* name = t_.cfg->getItemName(item);
    std::cout << level_->notWholeRefusal(name ? name : "");
    return false;
}

int exporterConsole::runCommand(int id) {
    if (id == consoleCmd::exit) return -1;
    if (id == consoleCmd::redirectStdout) return redirectStdout();
    using console = exporterConsole;
    struct commandAction {
        int id;
        void (*run)(exporterConsole& console);
    };
    // What each of the other commands does, by its id in the console's command table.
    static const commandAction actions[] = {
        {consoleCmd::getMessage, [](console& self) { self.getMessage(); }},
        {consoleCmd::sendAll, [](console& self) { self.sendAll(); }},
        {consoleCmd::messageList,
         [](console& self) {
             const char* selector = self.level_->argStr(1);
             self.t_.processor->printHandlerTable(std::cout, self.level_->argCount() > 0 ? selector[0] : 'a');
         }},
        {consoleCmd::disable, [](console& self) { *self.t_.consoleEnabled = false; }},
        {consoleCmd::dumpData, [](console& self) { self.t_.processor->dumpEexData(std::cout); }},
        {consoleCmd::audioTest, [](console& self) { self.audioTest(); }},
        {consoleCmd::consoleLevels,
         [](console& self) { self.setDisplayLevels(&self.requestLevel_, &self.responseLevel_, "Console"); }},
        {consoleCmd::mainLevels,
         [](console& self) { self.setDisplayLevels(self.t_.mainRequestLevel, self.t_.mainResponseLevel, "Main"); }},
        {consoleCmd::messageStatus,
         [](console& self) { self.t_.processor->printMessageStats(std::cout, self.level_->argStr(1), 3); }},
        {consoleCmd::volume,
         [](console& self) {
             if (self.level_->argCount() > 0) self.t_.processor->setVolumeAdjust(self.level_->argInt(1));
         }},
        {consoleCmd::blend,
         [](console& self) {
             if (self.level_->argCount() > 0) self.t_.processor->setBlendControl(self.level_->argInt(1));
         }},
        {consoleCmd::getConfig, [](console& self) { self.getConfig(); }},
        {consoleCmd::writeConfig, [](console& self) { self.t_.cfg->writeAllFiles(); }},
        {consoleCmd::digitalMode, [](console& self) { self.digitalMode(); }},
        {consoleCmd::faultStatus, [](console& self) { self.faultStatus(); }},
        {consoleCmd::forceFault, [](console& self) { self.forceFault(); }},
        {consoleCmd::faultTrackPrint, [](console&) {}},
        {consoleCmd::faultTrackTest,
         [](console& self) { self.t_.faults->testFaultTracker(std::cout, self.level_->argInt(1), 0); }},
        {consoleCmd::systemStatus,
         [](console& self) {
             self.t_.processor->printDirtyList(std::cout);
             self.t_.eexIO->printPacketStats(std::cout);
         }},
        {consoleCmd::memoryStatus, [](console& self) { self.t_.memory->memMgrPrint(std::cout); }},
        {consoleCmd::writeFlash, [](console& self) { self.t_.cfg->initFlashWrite(1); }},
        {consoleCmd::boardInputs, [](console&) {}},
        {consoleCmd::tee, [](console& self) { self.tee(); }},
        {consoleCmd::halt,
         [](console& self) {
             log_message(self.t_.log, 6, "Initiating shutddown from command line");
             self.t_.reactions->initiateShutdown(0, false);
         }},
        {consoleCmd::coreDumpFilter, [](console& self) { self.coreDumpFilter(); }},
        {consoleCmd::audioStatus,
         [](console& self) { audioStatusStructPrint(*self.t_.eexIO, self.t_.log, std::cout); }},
        {consoleCmd::audioStatusText,
         [](console& self) { printAudioStatusText(*self.t_.eexIO, self.t_.log, std::cout); }},
        {consoleCmd::help, [](console& self) { self.level_->printHelp(); }},
        {consoleCmd::trace, [](console& self) { self.setTrace(); }},
        {consoleCmd::traceItem, [](console& self) { self.traceItem(); }},
        {consoleCmd::status, [](console& self) { self.statusReport(); }},
        {consoleCmd::pciStatus, [](console& self) { self.pciStatus(); }},
        {consoleCmd::resetDma,
         [](console& self) {
             std::cout << "Resetting DMA master reset\n";
             self.t_.eexIO->resetDmaMaster();
         }},
        {consoleCmd::e2xDrop,
         [](console& self) {
             int value = 0;
             self.scanInt(1, &value);
             self.t_.dataLinks->setE2xDropCount(value);
         }},
        {consoleCmd::coreTrace,
         [](console& self) {
             int value = 0;
             self.scanInt(1, &value);
             coreTraceFlag.store(value);
         }},
        {consoleCmd::lpIndications,
         [](console& self) {
             int value = 1;
             self.scanInt(1, &value);
             self.t_.dataLinks->setLpDataFlag(value != 0);
         }},
        {consoleCmd::smxShow,
         [](console& self) {
             std::vector<char> text(statusTextSize);
             self.t_.core->smxConfigPrint(text.data(), statusTextSize);
             std::cout << text.data();
             self.t_.core->smxStatusRequest();
         }},
        {consoleCmd::smxStatus, [](console& self) { self.t_.core->smxStatusRequest(); }},
        {consoleCmd::e2xDisconnect, [](console& self) { self.t_.dataLinks->forceE2xDisconnect(); }},
        {consoleCmd::setDac, [](console& self) { self.setDac(); }},
        {consoleCmd::smxConfig, [](console& self) { self.t_.core->smxConfigRequest(); }},
        {consoleCmd::gpsReset, [](console&) {}},
        {consoleCmd::timeAnnounce, [](console& self) { self.timeAnnounce(); }},
        {consoleCmd::internalPps, [](console& self) { self.internalPps(); }},
        {consoleCmd::schedule, [](console& self) { self.t_.processor->validateSisSchedule(); }},
        {consoleCmd::testDsp, [](console& self) { self.dspTest_.start(); }},
        {consoleCmd::dmaTimeout, [](console& self) { self.dmaTimeout(); }},
        {consoleCmd::outputTest, [](console& self) { self.outputTest(); }},
    };
    for (const commandAction& action : actions) {
        if (action.id == id) {
            action.run(*this);
            return 1;
        }
    }
    std::cout << "unknown command\n";
    return 1;
}

void exporterConsole::getMessage() {
    eexMsgHndl_Base* handler = t_.processor->findHandlerByName(level_->argStr(1));
    if (sendConsoleRequest(handler, &request_, nullptr, 0) != 0) cnslProcessingState_ = waitingForCore;
}

void exporterConsole::sendAll() {
    eexMsgHndl_Base* handler = t_.processor->nextHandler(true, 1, true);
    if (sendConsoleRequest(handler, &request_, nullptr, 0) == 0) return;
    cnslProcessingState_ = waitingForCore;
    sendAll_ = true;
}

void exporterConsole::audioTest() {
    int count = defaultTestSamples;
    if (level_->argCount() == 2) count = level_->argInt(2);
    if (count < 0) count = 0;
    const uint32_t size = static_cast<uint32_t>(count) * 4 + eexMsgHndl_Base::headerSize;
    std::vector<uint8_t> buffer(size);
    uint8_t* samples = t_.processor->fillAudioMsgHeader(buffer.data(), static_cast<uint32_t>(count));
    std::vector<int16_t> pairs(static_cast<size_t>(count) * 2);
    toneFill16(pairs.data(), testToneHz, testToneAmplitude, count);
    std::memcpy(samples, pairs.data(), pairs.size() * sizeof(int16_t));
    eexMsgHndl_Base* handler = t_.processor->findHandlerByName(level_->argStr(1));
    if (sendConsoleRequest(handler, &request_, buffer.data(), size) == 0) return;
    QM_TRACE(t_.globalTrace, 2, "md ID for 'ta': req=%i resp=%i\n", static_cast<int>(request_->memDescGetId()),
             request_->partner ? static_cast<int>(request_->partner->memDescGetId()) : 0);
    cnslProcessingState_ = waitingForCore;
}

void exporterConsole::setDisplayLevels(int* request, int* response, const char* title) {
    if (level_->argCount() > 0) {
        *request = clamp0to4(level_->argInt(1));
        *response = level_->argCount() > 1 ? clamp0to4(level_->argInt(2)) : *request;
    }
    std::cout << title << " display levels: Request=" << *request << " Response=" << *response << '\n';
}

void exporterConsole::getConfig() {
    configCountAtRequest_ = t_.cfg->cfgRxCount();
    t_.cfg->sendRequest(level_->argStr(1));
    cnslProcessingState_ = waitingForConfig;
}

void exporterConsole::digitalMode() {
    if (level_->argCount() == 4) {
        t_.eexIO->setDigitalMode(level_->argInt(1), level_->argFloat(2), level_->argFloat(3), level_->argInt(4));
    } else {
        exporterAbstractLib::printDigModeOptions(std::cout);
    }
    t_.eexIO->printDigMode(std::cout);
}

void exporterConsole::faultStatus() {
    std::vector<char> text(faultTextSize);
    t_.faults->faultStatusText(text.data(), faultTextSize, 0);
    std::cout << "Fault status: " << text.data() << '\n';
}

void exporterConsole::forceFault() {
    const int32_t item = level_->argInt(1);
    const bool active = level_->argCount() < 2 || level_->argInt(2) != 0;
    t_.faults->setFaultFlag(item, active ? 1 : 0, &std::cout);
    t_.faults->printFaultItem(std::cout, item);
}

void exporterConsole::tee() {
    if (teeChannelFromLetter(level_->argStr(1)[0]) > 2) QM_TRACE(t_.globalTrace, -1, "Invalid channel\n");
}

void exporterConsole::coreDumpFilter() {
    const uint32_t id = static_cast<uint32_t>(level_->argHex(1));
    std::printf("Detailed packet print on packet id 0x%08x\n", id);
    setCoreDumpFilter(id);
}

void exporterConsole::setTrace() {
    int level = level_->argCount() > 0 ? level_->argInt(1) : 0;
    limitInt(&level, 0, 9);
    t_.globalTrace->store(level);
    for (moduleTraceRow& row : moduleTraceTable) row.level.store(level);
}

void exporterConsole::traceItem() {
    const int row = level_->argInt(1);
    if (level_->argCount() < 2 || row < 0 || row >= moduleTraceRows) {
        for (int i = 0; i < moduleTraceRows; ++i) {
            QM_TRACE(t_.globalTrace, -1, " %02i: %s %i\n", i, moduleTraceTable[i].name,
                     static_cast<int>(moduleTraceTable[i].level.load()));
        }
        return;
    }
    const int level = level_->argInt(2);
    if (level >= 0 && level <= 9) moduleTraceTable[row].level.store(level);
}

void exporterConsole::statusReport() {
    std::cout << "System Status\n-------------\n";
    std::vector<char> text(statusTextSize);
    int used = t_.dataLinks->dlmStatusReport(text.data(), statusTextSize);
    used += t_.board->ifbPrintStats(text.data() + used, statusTextSize - used);
    t_.audio->audioCtlStatus(text.data() + used, statusTextSize - used);
    std::cout << text.data();
}

void exporterConsole::pciStatus() {
    std::cout << "PCI Card Status\n---------------\n";
    std::vector<char> text(statusTextSize);
    t_.eexIO->formatRegisterDump(text.data(), statusTextSize);
    std::cout << text.data();
}

int exporterConsole::redirectStdout() {
    int value = 1;
    scanInt(1, &value);
    uniqueFd devNull;
    int target = -1;
    if (value != 0) {
        if (!outputRelay_) outputRelay_ = std::make_unique<consoleOutputRelay>(stdoutFifo);
        if (outputRelay_->running()) target = outputRelay_->input();
    } else {
        devNull.reset(open("/dev/null", O_WRONLY | O_CLOEXEC));
        target = devNull.get();
    }
    if (pointStandardOutputAt(target)) {
        if (value != 0) std::printf("Console output dropped: %" PRIu64 " bytes\n", outputRelay_->droppedBytes());
        return 1;
    }
    reportErrorIn("qmMn", "console_service", __LINE__, "Could not redirect STDOUT\n");
    return -1;
}

void exporterConsole::setDac() {
    if (!lineFitsItem(timeKeeperItems::storedIntegrator)) return;
    int value = 0;
    scanInt(1, &value);
    t_.cfg->setIntValue(timeKeeperItems::storedIntegrator, static_cast<int32_t>(static_cast<int64_t>(value) * dacScale));
}

void exporterConsole::internalPps() {
    if (!lineFitsItem(itemDriveInternalPps)) return;
    int value = 0;
    scanInt(1, &value);
    t_.cfg->setIntValue(itemDriveInternalPps, value != 0 ? 1 : 0);
    t_.eexIO->setDriveInternalPps(value != 0 ? 1 : 0);
}

void exporterConsole::timeAnnounce() {
    if (!lineFitsItem(timeKeeperItems::timeAnnounce)) return;
    int value = 0;
    scanInt(1, &value);
    t_.cfg->setIntValue(timeKeeperItems::timeAnnounce, value != 0 ? 1 : 0);
}

void exporterConsole::dmaTimeout() {
    int value = 0;
    scanInt(1, &value);
    t_.eexIO->setDmaTimeoutCycles(static_cast<uint8_t>(value & 0xFF));
}

void exporterConsole::outputTest() {
    int value = 0;
    scanInt(1, &value);
    t_.board->setOutputTest(value != 0);
    t_.processor->validateSisSchedule();
}
