// The control unit's line console and the "Console to Host" link's message wait.
#include "qmCU/cuConsole.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "config/cfgChangeRequest.h"
#include "config/cfgValueCheck.h"
#include "config/data_itm.h"
#include "qmCU/cuConsoleTables.h"
#include "qmCU/cuRefusalLines.h"
#include "qmCU/cuState.h"
#include "services/clock.h"
#include "services/ipcMsgNames.h"
#include "services/ipcMsgQ_Mstr_Clnt.h"

namespace {

constexpr int waitMaxSeconds = 20;
constexpr int64_t waitPassUs = 5000;
constexpr float configRequestSeconds = 3.0f;
constexpr float allDataRequestSeconds = 4.0f;
constexpr int traceMax = 9;
constexpr int32_t lastItemId = 319;

// Traces a received message by kind; a ping is answered and then counts as no message.
int32_t traceReceived(msgQ_IO& link, int32_t kind, traceLevel* trace) {
    const char* payload = reinterpret_cast<const char*>(link.ipcRxPayload());
    switch (kind) {
        case IPC_REGISTRATION_GRANT: QM_TRACE(trace, 0, "CONSOLE: Register Grant"); break;
        case IPC_REGISTRATION_DENY: QM_TRACE(trace, -1, "Console: Deny Register"); break;
        case IPC_DATA_MESSAGE:
        case IPC_GROUP_LIST_RESP:
        case IPC_GROUP_DATA_RESP:
        case IPC_ALL_DATA_RESP:
        case IPC_DATA_CHANGE_OK:
        case IPC_ERROR_SETTING_DATA:
            QM_TRACE(trace, -1, "Console: Data message '%s':\n%s\n", ipcMsgName(kind), payload);
            break;
        case IPC_PING_REQUEST:
            QM_TRACE(trace, 3, "Console: Ping Request Rxd");
            link.ipcSendMsgConst(IPC_PING_RESPONSE, 0);
            return IPC_NO_MESSAGE;
        case IPC_PING_RESPONSE: QM_TRACE(trace, 0, "Console: Ping Resp Rxd"); break;
        default: QM_TRACE(trace, -1, "Console: message type %i received:\n%s\n", static_cast<int>(kind), payload); break;
    }
    return kind;
}

// An item given by its number becomes its name, which is all the master knows items by.
std::string itemNameOf(const generic_cfg& cfg, const char* given) {
    const std::string text = given;
    if (text.empty() || text.size() > 3) return text;
    for (char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c))) return text;
    const int id = std::atoi(given);
    const char* name = id <= lastItemId ? cfg.getItemName(id) : nullptr;
    return name ? name : text;
}

// Whether a copy of the item, holding its value now, is left as it is by the text, as the
// master takes a change; none when the item is not of the type.
template <typename T>
std::optional<bool> copyKeepsValue(const data_itm_Base& item, const char* text) {
    const auto* typed = dynamic_cast<const data_itm<T>*>(&item);
    if (!typed) return std::nullopt;
    data_itm<T> copy({nullptr, 0, item.itmId(), item.itmFormat(), item.itmName(), nullptr, nullptr, nullptr},
                     typed->itmValue(), item.itmMinLimit(), item.itmMaxLimit());
    copy.fromString(text);
    return copy.itmChangeCount() == 0;
}

// Whether the item holds the value the text gives it.
bool holdsValueOf(const data_itm_Base& item, const char* text) {
    for (const auto keeps : {copyKeepsValue<int32_t>, copyKeepsValue<float>, copyKeepsValue<bool>,
                             copyKeepsValue<ip_addr_s>, copyKeepsValue<mac_addr_s>, copyKeepsValue<qmtime_s>,
                             copyKeepsValue<string_wrapper_s>})
        if (const std::optional<bool> kept = keeps(item, text)) return *kept;
    return true;
}

}  // namespace

int waitConsoleMsg(msgQ_IO& link, int seconds, int wanted, traceLevel* trace) {
    if (seconds > waitMaxSeconds) seconds = waitMaxSeconds;
    if (seconds < 0) seconds = 1;
    const time_t deadline = activeClock().wall().tv_sec + seconds;
    int32_t kind = IPC_NO_MESSAGE;
    for (;;) {
        const int32_t received = link.cfgQueueGetMsg();
        if (received != IPC_NO_MESSAGE) {
            kind = traceReceived(link, received, trace);
            if (received == IPC_REGISTRATION_DENY && wanted == IPC_REGISTRATION_GRANT) return received;
            if ((kind != IPC_NO_MESSAGE && wanted == 0) || kind == wanted) return kind;
        }
        if (activeClock().wall().tv_sec >= deadline) return kind;
        activeClock().sleepUs(waitPassUs);
    }
}

void cuConsole::createCmdConsole() { stack_.pushCommandLevel(cuCmdTable, cuCommonCmdTable, 0, "cfg->"); }

int cuConsole::commandLevel() const { return stack_.current() ? stack_.current()->level() : -1; }

bool cuConsole::consoleAvailable() const {
    if (state_.consoleLink) return true;
    QM_TRACE(&state_.trace, -1, "Console function not available");
    return false;
}

cuConsoleResult cuConsole::servicePending() {
    if (pending_ == pending::config) return serviceChange();
    if (state_.consoleLink && waitConsoleMsg(*state_.consoleLink, 1, 0, &state_.trace) != 0) return requestDone();
    if (tmrExpired(&requestTimer_)) requestTimedOut();
    return cuConsoleResult::idle;
}

cuConsoleResult cuConsole::serviceChange() {
    generic_cfg& cfg = *state_.cfgClient;
    const cfgChangeOutcome outcome = change_.poll(cfg);
    if (outcome == cfgChangeOutcome::waiting) return cuConsoleResult::idle;
    if (outcome != cfgChangeOutcome::confirmed) {
        requestTimedOut();
        std::fputs(notConfirmedLine(changedName_.c_str(), changedValue_.c_str()).c_str(), stdout);
        std::fflush(stdout);
        return cuConsoleResult::idle;
    }
    // The exporter's reactions to a change may keep another value (a channel table its core
    // cannot serve goes back): the value it holds is printed as "-s" prints it.
    const data_itm_Base* item = cfg.getItem(changedId_);
    if (item && !holdsValueOf(*item, changedValue_.c_str())) {
        char held[cfgChangeRequestSize] = {};
        cfg.getItemText(changedId_, held, sizeof held);
        std::printf("%s=%s\n", changedName_.c_str(), held);
        std::fflush(stdout);
    }
    return requestDone();
}

cuConsoleResult cuConsole::requestDone() {
    QM_TRACE(&state_.trace, 1, "cmd done: time = %f\n", static_cast<double>(tmrElapsedSec(&requestTimer_)));
    pending_ = pending::none;
    return cuConsoleResult::handled;
}

void cuConsole::requestTimedOut() {
    QM_TRACE(&state_.trace, 0, "timeout after %f seconds.\n", static_cast<double>(tmrElapsedSec(&requestTimer_)));
    pending_ = pending::none;
}

cuConsoleResult cuConsole::consoleService() {
    if (pending_ != pending::none) return servicePending();
    if (state_.consoleLink) waitConsoleMsg(*state_.consoleLink, 0, 0, &state_.trace);
    state_.cfgClient->serviceCfg(0, 0.0f);
    cmdConsole& level = *stack_.current();
    const int id = level.readCommand();
    if (id < 0) return level.inputEnded() ? cuConsoleResult::exit : cuConsoleResult::idle;
    return runCommand(id);
}

cuConsoleResult cuConsole::runCommand(int id) {
    cmdConsole& level = *stack_.current();
    bool timerStarted = false;
    switch (id) {
        case cuCmd::dataMode: stack_.pushCommandLevel(cuDataCmdTable, cuCommonCmdTable, 1, "dta->"); break;
        case cuCmd::testMode: stack_.pushCommandLevel(cuTestCmdTable, cuCommonCmdTable, 2, "tst->"); break;
        case cuCmd::up: stack_.popCommandLevel(); break;
        case cuCmd::setValue: {
            const std::string name = itemNameOf(*state_.cfgClient, level.argStr(1));
            if (!level.lineWhole()) {
                std::fputs(level.notWholeRefusal(name.c_str()).c_str(), stdout);
                std::fflush(stdout);
                break;
            }
            // An unknown item and what an item would clamp, cut or replace are refused here,
            // in the words of "-s", and not sent.
            const data_itm_Base* item = state_.cfgClient->registry().findItem(name.c_str());
            const std::string refusal = item ? cfgValueRefusal(*item, level.argStr(2)) : std::string();
            if (!item || !refusal.empty()) {
                const std::string line = item ? valueRefusedLine(name.c_str(), refusal, level.argStr(2))
                                              : itemNotFoundLine(name.c_str());
                std::fputs(line.c_str(), stdout);
                std::fflush(stdout);
                break;
            }
            // The value as the item reads it ("yes" a yes/no item's 1), which the master's
            // answer is held against. A text goes quoted, so that a value the command line
            // held in quotes reaches the master as one field, commas, quotes and all.
            const std::string value = cfgValueAsRead(*item, level.argStr(2));
            const cfgChangeOutcome sent = change_.send(*state_.cfgClient, item->itmId(), value.c_str());
            if (sent == cfgChangeOutcome::notSent) {
                std::fputs(notStoredLine(name.c_str(), value.c_str()).c_str(), stdout);
                std::fflush(stdout);
            } else if (sent == cfgChangeOutcome::waiting) {
                changedId_ = item->itmId();
                changedName_ = name;
                changedValue_ = value;
                pending_ = pending::config;
            }
            break;
        }
        case cuCmd::getAll:
            if (consoleAvailable()) {
                state_.consoleLink->ipcSendMsgConst(IPC_ALL_DATA_REQ, 0);
                tmrStart(&requestTimer_, allDataRequestSeconds);
                timerStarted = true;
                pending_ = pending::console;
            }
            break;
        case cuCmd::help: level.printHelp(); break;
        case cuCmd::trace: {
            // A number read whole; beyond the levels it is taken as the nearest one.
            int64_t value = 0;
            if (level.argNumber(1, INT32_MIN, INT32_MAX, &value))
                state_.trace.store(static_cast<int>(std::clamp<int64_t>(value, 0, traceMax)));
            break;
        }
        case cuCmd::cursorCode: sendCursorCode(level); break;
        case cuCmd::editWindow: {
            // Each number read whole; the window's geometry is limited where it is built.
            int64_t rows = state_.displayRows;
            int64_t cols = state_.displayCols;
            if (level.argCount() >= 1 && !level.argNumber(1, INT32_MIN, INT32_MAX, &rows)) break;
            if (level.argCount() >= 2 && !level.argNumber(2, INT32_MIN, INT32_MAX, &cols)) break;
            state_.displayRows = static_cast<int>(rows);
            state_.displayCols = static_cast<int>(cols);
            state_.panelMode = false;
            return cuConsoleResult::displayMode;
        }
        case cuCmd::editModule:
            state_.panelMode = true;
            return cuConsoleResult::displayMode;
        case cuCmd::kill:
            state_.killRequested = true;
            return cuConsoleResult::kill;
        case cuCmd::exit: return cuConsoleResult::exit;
        default: break;  // "gv" and "scrpt" do nothing
    }
    if (pending_ != pending::none && !timerStarted) tmrStart(&requestTimer_, configRequestSeconds);
    return cuConsoleResult::handled;
}

void cuConsole::sendCursorCode(cmdConsole& level) {
    if (level.argCount() == 0) {
        std::printf("options....\nfor single paramter <esc>+[ will be output followed by the data specified\n");
    } else if (level.argCount() == 1) {
        ++cursorCodes_;
        std::printf("\x1b[%s<here now%d>\n", level.argStr(1), cursorCodes_);
    }
    std::fflush(stdout);
}
