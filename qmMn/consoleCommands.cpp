// What each console command does.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "config/cfgText.h"
#include "config/data_itm_Base.h"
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
#include "messageProcessor/msgHandlerNames.h"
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

// Carries out one console command at a time: runCommand takes the id from the command table and
// calls the matching action, which reads its parameters from level_ and works on the objects
// reached through t_. Numbers are checked before use, and a refused one ends its command with
// nothing changed. Commands that need an answer do not wait for it here; they set
// cnslProcessingState_ and return, so the main loop goes on. Prints go to standard output, which
// the "stdout" command can point elsewhere.
constexpr int statusTextSize = 4096;
constexpr int faultTextSize = 2048;
constexpr int defaultTestSamples = 2048;
constexpr float testToneHz = 45.0f;
constexpr float testToneAmplitude = 0.5f;
constexpr int32_t itemDriveInternalPps = 130;  // SYNC_DRIVE_INT_1PPS
constexpr int dacScale = 4096;
constexpr const char* stdoutFifo = "/mnt/run/stdout";
// What a command takes that reads a plain int: the whole range.
constexpr int64_t intLowest = INT32_MIN;
// Kept in 64 bits like the ranges numberArg takes, though both ends are those of a 32-bit integer.
constexpr int64_t intHighest = INT32_MAX;
constexpr const char* flagNote = "0 off, any other on";
constexpr int64_t dmaCyclesHighest = 0xF;  // the card's time-out field holds 4 bits
constexpr const char* messageNote = "a message's number or name, as ml lists them";

// The numbers n whose n * scale the item's limits hold.
void scaledRange(const data_itm_Base& item, int64_t scale, int64_t* lowest, int64_t* highest) {
    // Both ends are rounded inwards, in 64 bits so that adding scale - 1 cannot overflow. With
    // scale 4096, limits of 5000 and 65535 give 2 to 15, since 1 * 4096 is below 5000 and 16 *
    // 4096 is above 65535. Division cuts towards zero, which already rounds a negative low end up:
    // -5000 gives -1. A negative high end needs the correction instead: -5000 gives -9095 / 4096 =
    // -2.
    const int64_t low = limitToInt32(static_cast<double>(item.itmMinLimit()));
    const int64_t high = limitToInt32(static_cast<double>(item.itmMaxLimit()));
    *lowest = low >= 0 ? (low + scale - 1) / scale : low / scale;
    *highest = high >= 0 ? high / scale : (high - scale + 1) / scale;
}

}  // namespace

// A parameter that was not typed is no error: the value keeps what the caller put there, which is
// how each command states its default. On a refusal the value is untouched as well. The range must
// lie within that of an int, since the number is narrowed to one after the check.
bool exporterConsole::numberArg(unsigned index, int64_t lowest, int64_t highest, int* value, const char* note) const {
    if (index > static_cast<unsigned>(level_->argCount())) return true;
    int64_t read = 0;
    if (!level_->argNumber(index, lowest, highest, &read, note)) return false;
    *value = static_cast<int>(read);
    return true;
}

// For commands that store a setting: a line that did not arrive whole is refused before its number
// is read, as a number cut short could still look valid. The item's name goes into the refusal, or
// an empty text when it has none.
bool exporterConsole::lineFitsItem(int32_t item) const {
    if (level_->lineWhole()) return true;
    const char* name = t_.cfg->getItemName(item);
    std::cout << level_->notWholeRefusal(name ? name : "");
    return false;
}

// Returns -1 for "x" and 1 for the table's actions and for an unknown id; "stdout" returns its own
// result, which is why it is handled ahead of the table.
int exporterConsole::runCommand(int id) {
    if (id == consoleCmd::exit) {
        logStopAsked("Exiting");
        return -1;
    }
    if (id == consoleCmd::redirectStdout) return redirectStdout();
    using console = exporterConsole;
    // The actions are lambdas without captures, so they convert to plain function pointers and the
    // static table is built once for all consoles; the console they act on is handed in as the
    // parameter. Being written inside a member function, they may use private members.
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
             // The first letter alone selects the list; without a parameter it is 'a'.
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
        {consoleCmd::messageStatus, [](console& self) { self.messageStatus(); }},
        {consoleCmd::volume, [](console& self) { self.volume(); }},
        {consoleCmd::blend, [](console& self) { self.blend(); }},
        {consoleCmd::getConfig, [](console& self) { self.getConfig(); }},
        {consoleCmd::writeConfig, [](console& self) { self.t_.cfg->writeAllFiles(); }},
        {consoleCmd::digitalMode, [](console& self) { self.digitalMode(); }},
        {consoleCmd::faultStatus, [](console& self) { self.faultStatus(); }},
        {consoleCmd::forceFault, [](console& self) { self.forceFault(); }},
        {consoleCmd::faultTrackPrint, [](console&) {}},
        {consoleCmd::faultTrackTest,
         [](console& self) {
             // The 0 stands only until the number is read, as the command table requires this
             // parameter.
             int increment = 0;
             if (self.numberArg(1, intLowest, intHighest, &increment))
                 self.t_.faults->testFaultTracker(std::cout, increment, 0);
         }},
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
             // Logged before the shutdown begins, so the log names the command as its cause. The
             // delay of 0 leaves the timer expired at once, and false asks for a restart unless
             // the power-off item is already set.
             self.logStopAsked("Initiating shutddown");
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
             // The reset leaves both captures off and every engine in reset: the programme
             // comes back only with the captures started again.
             if (self.t_.audio) self.t_.audio->restartCaptures();
         }},
        {consoleCmd::e2xDrop,
         [](console& self) {
             // Without a parameter the count is set to 0.
             int count = 0;
             if (self.numberArg(1, 0, intHighest, &count, "data packets")) self.t_.dataLinks->setE2xDropCount(count);
         }},
        {consoleCmd::coreTrace,
         [](console& self) {
             // The number is stored as typed, not reduced to 0 or 1.
             int value = 0;
             if (self.numberArg(1, intLowest, intHighest, &value, flagNote)) coreTraceFlag.store(value);
         }},
        {consoleCmd::lpIndications,
         [](console& self) {
             // A bare "lp" turns the indications on; turning them off takes an explicit 0.
             int value = 1;
             if (self.numberArg(1, intLowest, intHighest, &value, flagNote))
                 self.t_.dataLinks->setLpDataFlag(value != 0);
         }},
        {consoleCmd::smxShow,
         [](console& self) {
             // The text is printed first and the status asked for afterwards, so what is shown
             // does not include the answer to this request.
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
    // A plain search by id: the order of the actions does not matter, and if an id stood twice the
    // first would run.
    for (const commandAction& action : actions) {
        if (action.id == id) {
            action.run(*this);
            return 1;
        }
    }
    std::cout << "unknown command\n";
    return 1;
}

void exporterConsole::logStopAsked(const char* what) const {
    log_message(t_.log, 5, "%s from command line: %s", what, level_->argStr(0));
}

// The processor finds the number by the reader the console's hex reader uses.
eexMsgHndl_Base* exporterConsole::messageArg(unsigned index) const {
    // A name is tried first, so a text that is both a name and a hex number counts as a name. Only
    // a text that is no name has to pass as a hex number, and the null returned otherwise means
    // that it was neither.
    uint32_t number = 0;
    if (!t_.processor->isMessageName(level_->argStr(index)) && !level_->argHex(index, &number, messageNote))
        return nullptr;
    // The lookup gets the text as typed for both forms; the number read above serves only as the
    // check. It can still find no handler, so callers that use the result themselves test it for
    // null.
    return t_.processor->findHandlerByName(level_->argStr(index));
}

void exporterConsole::getMessage() {
    eexMsgHndl_Base* handler = messageArg(1);
    // The state changes only when the request went out; after a failed send the console stays
    // ready for the next command.
    if (sendConsoleRequest(handler, &request_, nullptr, 0) != 0) cnslProcessingState_ = waitingForCore;
}

void exporterConsole::sendAll() {
    // Only one request is sent here. sendAll_ is set after that send succeeded, so a failure
    // leaves no run of messages marked as under way.
    eexMsgHndl_Base* handler = t_.processor->nextHandler(true, 1, true);
    if (sendConsoleRequest(handler, &request_, nullptr, 0) == 0) return;
    cnslProcessingState_ = waitingForCore;
    sendAll_ = true;
}

// The count is bounded by what one message holds and the handler found before anything
// is built: the tone is computed within one pass of the main loop.
void exporterConsole::audioTest() {
    // The count is in stereo pairs, of 2048 when none is typed.
    int count = defaultTestSamples;
    if (!numberArg(2, 0, eexProc::maxAudioSamples, &count, "stereo pairs of one audio message")) return;
    eexMsgHndl_Base* handler = messageArg(1);
    if (!handler) return;
    const size_t pairCount = static_cast<size_t>(count);
    // A pair is two 16-bit samples, 4 bytes, so the default makes 8192 bytes behind the header.
    std::vector<uint8_t> buffer(eexProc::audioHeaderSize + pairCount * 4);
    uint8_t* samples = t_.processor->fillAudioMsgHeader(buffer.data(), static_cast<uint32_t>(count));
    // The tone is computed in an array of its own and then copied, because the place behind the
    // header is a byte pointer that need not be aligned for 16-bit samples. For 2048 pairs the
    // array holds 4096 samples, whose 8192 bytes fill exactly the room left behind the header.
    std::vector<int16_t> pairs(pairCount * 2);
    toneFill16(pairs.data(), testToneHz, testToneAmplitude, count);
    std::memcpy(samples, pairs.data(), pairs.size() * sizeof(int16_t));
    if (sendConsoleRequest(handler, &request_, buffer.data(), static_cast<uint32_t>(buffer.size())) == 0) return;
    // request_ is read only after a successful send; its partner may be null, which is traced as
    // 0.
    QM_TRACE(t_.globalTrace, 2, "md ID for 'ta': req=%i resp=%i\n", static_cast<int>(request_->memDescGetId()),
             request_->partner ? static_cast<int>(request_->partner->memDescGetId()) : 0);
    cnslProcessingState_ = waitingForCore;
}

void exporterConsole::messageStatus() {
    // The check is skipped without a parameter, since the statistics of all messages are then
    // asked for; a typed name or number must belong to a handler.
    if (level_->argCount() > 0 && !messageArg(1)) return;
    t_.processor->printMessageStats(std::cout, level_->argStr(1), 3);
}

void exporterConsole::volume() {
    // Holds the present value for the print; in the other branch the typed number replaces it
    // before it is used.
    int value = t_.processor->volumeAdjust();
    if (level_->argCount() == 0) {
        std::cout << "Volume adjust = " << value << '\n';
    } else if (numberArg(1, eexProc::volumeAdjustLowest, eexProc::volumeAdjustHighest, &value, "dB")) {
        t_.processor->setVolumeAdjust(value);
    }
}

void exporterConsole::blend() {
    int value = t_.processor->blendControl();
    if (level_->argCount() == 0) {
        std::cout << "Blend = " << value << enableStateName(value) << '\n';
    } else if (numberArg(1, eexProc::blendControlLowest, eexProc::blendControlHighest, &value,
                         "0 disabled, 1 select, 2 enabled")) {
        t_.processor->setBlendControl(value);
    }
}

// The levels are limited to 0-4 as they are set.
void exporterConsole::setDisplayLevels(int* request, int* response, const char* title) {
    if (level_->argCount() > 0) {
        int newRequest = 0;
        if (!numberArg(1, intLowest, intHighest, &newRequest)) return;
        // One number sets both levels: "dlc 3" gives 3 and 3, "dlc 3 1" gives 3 and 1. Both are
        // read before either is stored, so a refused second number leaves the first level as it
        // was too. Numbers outside the range are not refused but limited, so 9 becomes 4.
        int newResponse = newRequest;
        if (!numberArg(2, intLowest, intHighest, &newResponse)) return;
        *request = clamp0to4(newRequest);
        *response = clamp0to4(newResponse);
    }
    // Printed in either case, so the command without parameters shows the levels in force.
    std::cout << title << " display levels: Request=" << *request << " Response=" << *response << '\n';
}

void exporterConsole::getConfig() {
    // The count is noted before the request goes out; taken afterwards, it could already include
    // the answer and hide its arrival.
    configCountAtRequest_ = t_.cfg->cfgRxCount();
    t_.cfg->sendRequest(level_->argStr(1));
    cnslProcessingState_ = waitingForConfig;
}

// Only what the test mode applies as typed is taken: a mode its options list, the
// frequency and scale within the ranges it holds them to, and a count of test samples.
void exporterConsole::digitalMode() {
    // The four values are taken together or not at all: with one to three parameters nothing is
    // set and the options are printed, as without parameters.
    if (level_->argCount() == 4) {
        using eexIO = exporterAbstractLib;
        std::string modes;
        // Builds the list of modes shown with a refusal, numbers and names parted by commas, from
        // the same bound that the check below uses.
        for (int mode = 0; mode <= eexIO::lastDigitalMode; ++mode)
            modes += (mode > 0 ? ", " : "") + std::to_string(mode) + " " + digitalModeName(mode);
        int mode = 0;
        float frequency = 0;
        float scale = 0;
        int samples = 0;
        // The checks stop at the first refusal, so one message is given at most and the card keeps
        // its mode.
        if (!numberArg(1, 0, eexIO::lastDigitalMode, &mode, modes.c_str()) ||
            !level_->argFraction(2, eexIO::digFreqLowest, eexIO::digFreqHighest, &frequency, "Hz") ||
            !level_->argFraction(3, eexIO::digScaleLowest, eexIO::digScaleHighest, &scale, "of full scale") ||
            !numberArg(4, 0, intHighest, &samples, "stereo pairs"))
            return;
        t_.eexIO->setDigitalMode(mode, frequency, scale, samples);
    } else {
        exporterAbstractLib::printDigModeOptions(std::cout);
    }
    // Read back from the card object, so it shows the mode now held, whether or not this command
    // changed it.
    t_.eexIO->printDigMode(std::cout);
}

void exporterConsole::faultStatus() {
    std::vector<char> text(faultTextSize);
    t_.faults->faultStatusText(text.data(), faultTextSize, 0);
    std::cout << "Fault status: " << text.data() << '\n';
}

void exporterConsole::forceFault() {
    int item = 0;
    // The state may be left out: "ff 5" forces item 5 to true, as "ff 5 1" does.
    int active = 1;
    if (!numberArg(1, intLowest, intHighest, &item) || !numberArg(2, intLowest, intHighest, &active, flagNote)) return;
    t_.faults->setFaultFlag(item, active != 0 ? 1 : 0, &std::cout);
    // Printed after the change, so the operator sees the state the item really has.
    t_.faults->printFaultItem(std::cout, item);
}

void exporterConsole::tee() {
    if (teeChannelFromLetter(level_->argStr(1)[0]) > 2) QM_TRACE(t_.globalTrace, -1, "Invalid channel\n");
}

void exporterConsole::coreDumpFilter() {
    // Without a parameter the id stays 0, and the filter is set to that.
    uint32_t id = 0;
    if (level_->argCount() > 0 && !level_->argHex(1, &id)) return;
    std::printf("Detailed packet print on packet id 0x%08x\n", id);
    setCoreDumpFilter(id);
}

void exporterConsole::setTrace() {
    // A bare "t" means level 0.
    int level = 0;
    if (!numberArg(1, intLowest, intHighest, &level)) return;
    // Limited rather than refused: 12 becomes 9 and -3 becomes 0.
    limitInt(&level, 0, 9);
    t_.globalTrace->store(level);
    // Every module gets the level as well, so this overwrites the levels set one by one with "tx";
    // set the general level first and single modules after it.
    for (moduleTraceRow& row : moduleTraceTable) row.level.store(level);
}

void exporterConsole::traceItem() {
    // These starting values lie outside both valid ranges, so anything but two parameters falls
    // through to the list below.
    int row = -1;
    int level = -1;
    if (level_->argCount() == 2 &&
        (!numberArg(1, intLowest, intHighest, &row) || !numberArg(2, intLowest, intHighest, &level)))
        return;
    // The range check must come before the table is indexed; a row number outside it prints the
    // rows with their levels, which shows the numbers that can be used.
    if (row < 0 || row >= moduleTraceRows) {
        for (int i = 0; i < moduleTraceRows; ++i) {
            QM_TRACE(t_.globalTrace, -1, " %02i: %s %i\n", i, moduleTraceTable[i].name,
                     static_cast<int>(moduleTraceTable[i].level.load()));
        }
        return;
    }
    // A level outside 0 to 9 is passed over without a word, and the module keeps its own.
    if (level >= 0 && level <= 9) moduleTraceTable[row].level.store(level);
}

void exporterConsole::statusReport() {
    std::cout << "System Status\n-------------\n";
    std::vector<char> text(statusTextSize);
    // The reports share one buffer: the lengths returned are added up, so each report begins where
    // the one before ended, over its closing zero, and is told only the room left. After 1000
    // characters the next one gets 3096.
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
    // A bare "stdout" turns the redirection on.
    int value = 1;
    if (!numberArg(1, intLowest, intHighest, &value, flagNote)) return 1;
    uniqueFd devNull;
    int target = -1;
    int reason = 0;
    if (value != 0) {
        // The relay is made on first use and kept as a member, so turning the output off does not
        // end it and turning it on again reuses it, with its count of dropped bytes.
        if (!outputRelay_) outputRelay_ = std::make_unique<consoleOutputRelay>(stdoutFifo);
        if (!outputRelay_->running()) {
            // Standard output stays where it is, and the console goes on; a later "stdout"
            // tries again.
            reportErrorIn("qmMn", "console_service", __LINE__, "Could not redirect STDOUT: no output relay (%s)\n",
                          strerror(outputRelay_->startError()));
            // Dropped only after its error has been reported, as the text comes from the relay
            // itself; with the pointer empty, a later command makes a new one.
            outputRelay_.reset();
            return 1;
        }
        target = outputRelay_->input();
    } else {
        devNull.reset(open("/dev/null", O_WRONLY | O_CLOEXEC));
        // errno is saved at once, before another call can change it. The target is then no valid
        // descriptor, but the reason, no longer 0, keeps it from being used.
        if (!devNull.valid()) reason = errno;
        target = devNull.get();
    }
    if (reason == 0) reason = pointStandardOutputAt(target);
    if (reason == 0) {
        if (value != 0) {
            // Printed after the switch, so these lines already go through the relay to whoever
            // reads the console.
            std::printf("Console output dropped: %" PRIu64 " bytes\n", outputRelay_->droppedBytes());
            // A log that could not be written before the console had an output is said now.
            const std::string failure = t_.log ? t_.log->copyFailure() : std::string();
            if (!failure.empty()) std::printf("%s\n", failure.c_str());
        }
        return 1;
    }
    reportErrorIn("qmMn", "console_service", __LINE__, "Could not redirect STDOUT: %s\n", strerror(reason));
    // The same value that "x" returns, unlike a relay that did not start, after which the console
    // goes on.
    return -1;
}

// The item holds 4096 times the number typed: only a number whose product lies within the
// item's limits is taken, as a setting by name takes only what the item holds.
void exporterConsole::setDac() {
    const int32_t item = timeKeeperItems::storedIntegrator;
    const data_itm_Base* stored = t_.cfg->getItem(item);
    // A missing item ends the command quietly, and the check also guards the limits and the name
    // read from it below.
    if (!stored || !lineFitsItem(item)) return;
    int64_t lowest = 0;
    int64_t highest = 0;
    scaledRange(*stored, dacScale, &lowest, &highest);
    // Shown with a refusal, since the range allowed is that of the typed number and not of the
    // item's own value.
    const std::string note = std::string(stored->itmName()) + " holds " + std::to_string(dacScale) + " times it";
    int value = 0;
    if (!numberArg(1, lowest, highest, &value, note.c_str())) return;
    // The range computed above keeps the product within the item's limits and so within 32 bits:
    // 10 is stored as 40960.
    t_.cfg->setIntValue(item, value * dacScale);
}

void exporterConsole::internalPps() {
    int value = 0;
    if (!lineFitsItem(itemDriveInternalPps) || !numberArg(1, intLowest, intHighest, &value, flagNote)) return;
    // Any number but 0 is stored as 1. The setting and the card are both written, so that the
    // change takes effect at once and the configuration agrees with it.
    t_.cfg->setIntValue(itemDriveInternalPps, value != 0 ? 1 : 0);
    t_.eexIO->setDriveInternalPps(value != 0 ? 1 : 0);
}

void exporterConsole::timeAnnounce() {
    int value = 0;
    if (!lineFitsItem(timeKeeperItems::timeAnnounce) || !numberArg(1, intLowest, intHighest, &value, flagNote)) return;
    // Only the setting is written here; unlike the command above, nothing is told to the card.
    t_.cfg->setIntValue(timeKeeperItems::timeAnnounce, value != 0 ? 1 : 0);
}

void exporterConsole::dmaTimeout() {
    int value = 0;
    // The upper bound of 15 also makes the narrowing to 8 bits below lossless.
    if (!numberArg(1, 0, dmaCyclesHighest, &value)) return;
    t_.eexIO->setDmaTimeoutCycles(static_cast<uint8_t>(value));
}

void exporterConsole::outputTest() {
    int value = 0;
    if (!numberArg(1, intLowest, intHighest, &value, flagNote)) return;
    t_.board->setOutputTest(value != 0);
    // The schedule is validated with either state of the test, on or off, and after the board has
    // been told.
    t_.processor->validateSisSchedule();
}
