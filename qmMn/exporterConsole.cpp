// The console's processing: reading a command while idle, and the waits for a core
// answer or for configuration data, each given up after 2 s.
#include "qmMn/exporterConsole.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>

#include "config/videvi_config.h"
#include "hardware/exporterAbstractLib.h"
#include "messageProcessor/eexProc.h"
#include "osAbstraction/uniqueFd.h"
#include "qmMn/consoleCommandTable.h"
#include "qmMn/consoleOutputRelay.h"
#include "services/errTrcLog.h"
#include "services/memDescriptor.h"
#include "services/memManagerBase.h"

namespace {

constexpr const char* sourceName = "qmMn";
// A newly queued request carries 204, above this limit, so it counts as unfinished until its
// status falls to 200 or lower.
constexpr int32_t lastFinishedStatus = 200;  // above: queued, submitted or in process
constexpr uint32_t sendableMask = 1;

// Raises the level to at least 1 while the object lives.
class traceAtLeastOne {
public:
    // A null level is allowed: nothing is then stored here or in the destructor. Level 0 becomes 1
    // and returns to 0 afterwards, while level 3 stays at 3.
    explicit traceAtLeastOne(traceLevel* level) : level_(level), saved_(level ? level->load() : 1) {
        if (level_ && saved_ <= 0) level_->store(1);
    }
    ~traceAtLeastOne() {
        if (level_) level_->store(saved_);
    }
    traceAtLeastOne(const traceAtLeastOne&) = delete;
    traceAtLeastOne& operator=(const traceAtLeastOne&) = delete;

private:
    traceLevel* level_;
    int saved_;
};

}  // namespace

exporterConsole::exporterConsole(const consoleTargets& targets) : t_(targets) {}

// Standard output leaves the relay before the relay goes, so that later prints of the
// process find no pipe without a reader.
exporterConsole::~exporterConsole() {
    if (!outputRelay_) return;
    const uniqueFd devNull(open("/dev/null", O_WRONLY | O_CLOEXEC));
    pointStandardOutputAt(devNull.get());
}

int exporterConsole::pointStandardOutputAt(int fd) {
    // Both buffers are emptied before the descriptor changes; text still held in them would
    // otherwise come out at the new destination.
    std::cout.flush();
    std::fflush(stdout);
    return dup2(fd, STDOUT_FILENO) >= 0 ? 0 : errno;
}

// An int thrown while the console is being made becomes the result 1. On a first call level_ then
// stays null, and console_service returns 0 on every pass.
int exporterConsole::createConsole(int fd) {
    try {
        level_ = std::make_unique<cmdConsole>(consoleCommands, nullptr, 0, "eex->", fd);
    } catch (int) {
        return 1;
    }
    return 0;
}

void exporterConsole::dspTestStep() {
    dspTest_.attach(t_.eexIO, t_.globalTrace);
    dspTest_.step();
}

// Nothing here blocks on an answer: each pass either checks the wait under way or, when idle,
// reads one command. No new command is read during a wait, so the timer and the state belong to
// one command at a time.
int exporterConsole::console_service() {
    if (!level_) return 0;
    if (firstCall_) {
        firstCall_ = false;
        tmrSet(&commandTimer_, 0.0f);
    }
    if (cnslProcessingState_ != idle) {
        bool taken = false;
        if (cnslProcessingState_ == waitingForCore) {
            if (t_.consoleRequests->empty()) {
                QM_REPORT(t_.log, 4, 10007, sourceName,
                          "cnslProcessingState is non-zero AND the qConsoleMDs queue is empty");
                cnslProcessingState_ = idle;
            } else if (t_.consoleRequests->front()->status <= lastFinishedStatus) {
                takeCoreAnswer();
                taken = true;
            }
        } else if (t_.cfg->cfgRxCount() != configCountAtRequest_) {
            QM_TRACE(t_.globalTrace, 0, "cmd done: time = %f\n", static_cast<double>(tmrElapsedSec(&commandTimer_)));
            cnslProcessingState_ = idle;
        }
        // This runs after the answer was taken, because "sendall" may already wait for its next
        // request with a restarted timer. A timeout resets only the state: the descriptor stays in
        // consoleRequests, and a later wait meets it first if it is still there.
        if (cnslProcessingState_ != idle && tmrExpired(&commandTimer_)) {
            QM_TRACE(t_.globalTrace, 0, "timeout after %f seconds.\n", static_cast<double>(tmrElapsedSec(&commandTimer_)));
            cnslProcessingState_ = idle;
        }
        return taken ? 1 : 0;
    }

    const int id = level_->readCommand();
    if (id == -1) return 0;
    if (id == -2) return 1;  // a line refused: the console has said why
    tmrSetFired(&commandTimer_, false);
    const int result = runCommand(id);
    // The fired flag was cleared before the command ran, so the timer starts only if the command
    // left a wait behind and the flag is still clear.
    if (cnslProcessingState_ != idle && !tmrGetFired(&commandTimer_)) tmrStart(&commandTimer_, commandTimeoutSeconds);
    std::cout.flush();
    fflush(stdout);
    return result;
}

void exporterConsole::takeCoreAnswer() {
    memDescriptor* done = t_.consoleRequests->front();
    t_.consoleRequests->pop_front();
    QM_TRACE(t_.globalTrace, 0, "cmd done: time=%f release mD # %i\n", static_cast<double>(tmrElapsedSec(&commandTimer_)),
             static_cast<int>(done->memDescGetId()));
    t_.processor->evaluateResponse(std::cout, requestLevel_, responseLevel_, done, nullptr);
    t_.memory->memDescReleasePair(&done);
    cnslProcessingState_ = idle;
    // The next request goes out only once the queue is empty, which keeps "sendall" to one
    // outstanding request. When no handler is left nothing is queued, and the line below sets the
    // state to idle.
    if (sendAll_ && t_.consoleRequests->empty()) sendNextOfAll();
    cnslProcessingState_ = t_.consoleRequests->empty() ? idle : waitingForCore;
}

// The handlers that would end the core are left out of "sendall".
void exporterConsole::sendNextOfAll() {
    eexMsgHndl_Base* handler = t_.processor->nextHandler(false, sendableMask, true);
    while (handler && handler->closesCore()) handler = t_.processor->nextHandler(false, sendableMask, true);
    // Restarting the timer for each queued request makes the limit apply to each answer, not to
    // the whole series.
    if (handler && sendConsoleRequest(handler, &request_, nullptr, 0) != 0) tmrRestart(&commandTimer_);
}

int exporterConsole::sendConsoleRequest(eexMsgHndl_Base* handler, memDescriptor** request, const uint8_t* data,
                                        uint32_t size) {
    if (!handler) return 0;
    // The raised level lasts until this method returns, so it covers the building of the request
    // but not the later answer.
    traceAtLeastOne raised(t_.globalTrace);
    std::cout << "\nSending request for " << std::hex << handler->msgHandlerLastError() << std::dec << " / "
              << handler->msgHandlerNameString() << '\n';
    *request = nullptr;
    // A failed build may still have left a descriptor, so whatever *request holds is released
    // before giving up.
    if (t_.processor->createRequest(handler, request, data, size, 0) != 0 || !*request) {
        t_.memory->memDescReleasePair(request);
        return 0;
    }
    memDescriptor* built = *request;
    built->responseSize = responseAllowance;
    // The status must be above 200 before the descriptor is queued, or console_service would take
    // the request as already answered.
    built->status = queuedStatus;
    built->ownerID = requestPump::consoleOwner;
    // Both queues hold the same pointer, not copies. The console's entry is the one through which
    // takeCoreAnswer later releases the descriptor.
    t_.coreRequests->push_back(built);
    t_.consoleRequests->push_back(built);
    return 1;
}
