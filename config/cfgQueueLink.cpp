// The configuration's master/client link over the message queues.
#include "config/cfgQueueLink.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "config/cfgChangeRequest.h"
#include "config/cfgIdList.h"
#include "config/cfgLogRecord.h"
#include "config/cfgPieceWriter.h"
#include "config/generic_cfg.h"
#include "services/clock.h"
#include "services/cppTimer.h"
#include "services/errTrcLog.h"

namespace {

constexpr const char* sourceName = "genericConfig";
constexpr int64_t waitPollUs = 5000;
// Calls of serviceCfg in a row that found no message, for every configuration of the
// process; the master exports once more than this many went by.
int idlePolls = 0;
// With 2 here the count passes 0, 1, 2, 3 on the first three empty calls, and the fourth exports.
// The export does not reset the count, so each further empty call exports too, until a handled
// message sets it back to 0.
constexpr int idlePollsBeforeExport = 2;

}  // namespace

// A client gets 1 both when it was denied and when no grant came within the wait; a master has
// nothing to wait for and returns 0 at once.
int openCfgQueueLink(generic_cfg& cfg, const cfgLinkSetup& setup) {
    auto owned = std::make_unique<cfgQueueLink>(cfg, setup);
    // Taken before the move, because owned is null afterwards. The link itself does not move, so
    // the reference holds for as long as cfg keeps the link.
    const cfgQueueLink& link = *owned;
    cfg.attachLink(std::move(owned));
    if (cfg.getMode() == generic_cfg::masterMode) return 0;
    cfg.serviceCfg(cfgQueueLink::registrationGranted, cfgQueueLink::responseWait);
    return link.registered() && !link.registrationEnded() ? 0 : 1;
}

// The members are initialized in the order the header declares them, and that order matters:
// queues_ reads master_, pTraceLevel_ and log_, and rxText_ takes its size from queues_. The extra
// byte of rxText_ is for the terminating zero of a payload that fills the whole receive buffer.
cfgQueueLink::cfgQueueLink(generic_cfg& cfg, const cfgLinkSetup& setup)
    : cfg_(cfg),
      master_(cfg.getMode() == generic_cfg::masterMode),
      programName_(setup.programName ? setup.programName : ""),
      pTraceLevel_(cfg.context().traceLevelPointer()),
      log_(cfg.context().log()),
      queues_(setup.programName, setup.keyPath, setup.keyId, setup.rxSize, master_ ? 1 : 0,
              pTraceLevel_, log_),
      rxText_(static_cast<size_t>(queues_.rxQueue().bufferSize()) + 1, '\0') {}

// The sends run here while queues_ and clients_ still exist. A client that saw the shutdown also
// takes the first branch, but only handleMaster registers anyone in the table, so its broadcast
// reaches nobody and it leaves without a goodbye.
cfgQueueLink::~cfgQueueLink() {
    if (master_ || shutdownSeen_)
        broadcastToClients(IPC_REGISTRATION_SHUTDOWN, 0);
    else
        queues_.ipcSendMsgConst(IPC_REGISTRATION_GOODBYE, 0);
}

void cfgQueueLink::reportKind(int errorNumber, const char* function, int32_t kind) {
    if (errorNumber == 13012) {
        reportError(log_, 4, errorNumber, sourceName, function, __LINE__, "Received error status from msg Queue");
    } else if (master_) {
        reportError(log_, 4, errorNumber, sourceName, function, __LINE__,
                    "Invalid message type for config master: %s", ipcMsgName(kind));
    } else {
        reportError(log_, 4, errorNumber, sourceName, function, __LINE__,
                    "Invalid message type for config client: %s", ipcMsgName(kind));
    }
}

// A negative length becomes 0 and one past the buffer is cut, so the zero always has its place.
// Every call returns the same buffer: the text is good only until the next call, and a caller may
// change it without touching the queue's payload.
char* cfgQueueLink::receivedText() {
    const size_t length = std::min(static_cast<size_t>(std::max(queues_.ipcRxLength(), 0)),
                                   rxText_.size() - 1);
    std::memcpy(rxText_.data(), queues_.ipcRxPayload(), length);
    rxText_[length] = '\0';
    return rxText_.data();
}

// ---- service -------------------------------------------------------------------------------

int cfgQueueLink::serviceCfg(int waitReason, float timeout) {
    // The range check also keeps waitReason inside waitDone_. Any other reason, or a timeout of 0,
    // makes this a single look at the queue.
    const bool waiting = waitReason >= registrationGranted && waitReason <= binaryDataReceived &&
                         timeout > 0.0f;
    if (master_) lookAtClients();
    // rejoin() clears the flag when its request went out and restarts the timer when it did not,
    // so this does not fire on every call but at most once per response wait.
    if (!master_ && requestUnanswered_ && tmrExpired(&requestTimer_)) {
        QM_TRACE(pTraceLevel_, 0, "Request unanswered: registering anew with the master\n");
        rejoin();
    }
    cppTimer timer{};
    if (waiting) {
        // Cleared before the first look at the queue, so that a grant or data handled by an
        // earlier call does not end this wait.
        waitDone_[waitReason] = false;
        tmrStart(&timer, timeout);
        QM_TRACE(pTraceLevel_, 2, "Waiting %1.3f seconds for queue response... ", static_cast<double>(timeout));
    }
    int lastKind = 0;
    int rejoins = 0;
    // Without waiting, one message is handled and its kind returned, or 0 when there was none.
    // While waiting, messages of other kinds are handled and the loop goes on; when the time is
    // up, the kind of the last one handled is returned. A result other than 0 therefore does not
    // prove that the reason was met: waitDone_ tells that.
    for (;;) {
        int32_t kind = queues_.cfgQueueGetMsg();
        if (kind == 0) {
            if (!waiting) {
                if (idlePolls <= idlePollsBeforeExport)
                    ++idlePolls;
                else if (master_)
                    exportUpdates();
                return lastKind;
            }
            // The time is looked at only while the queue is empty, so messages already queued are
            // still handled after it has run out.
            while (kind == 0 && !tmrExpired(&timer)) {
                activeClock().sleepUs(waitPollUs);
                kind = queues_.cfgQueueGetMsg();
            }
            QM_TRACE(pTraceLevel_, 2, " finished. Elapsed=%1.3f\n", static_cast<double>(tmrElapsedSec(&timer)));
            if (kind == 0) return lastKind;
        }
        idlePolls = 0;
        ++rxCount_;
        lastKind = kind;
        if (master_)
            handleMaster(kind);
        else
            handleClient(kind);
        if (!waiting || waitDone_[waitReason] || registrationEnded_) return kind;
        // Forgotten while it stood still, perhaps for longer than the wait: it has registered
        // anew, and what it waits for comes from the new registration.
        if (kind == IPC_REGISTRATION_TERMINATED && rejoins < rejoinsInAWait) {
            // With a wait of 3 s and three fresh starts, the client can stay here for about 12 s
            // in all; a fourth notice of this kind no longer extends the time.
            ++rejoins;
            tmrStart(&timer, timeout);
        }
    }
}

// ---- master --------------------------------------------------------------------------------

void cfgQueueLink::handleMaster(int32_t kind) {
    QM_TRACE(pTraceLevel_, 2, "Master Rxd Msg: %s\n", ipcMsgName(kind));
    const int32_t sender = queues_.ipcRxSender();
    switch (kind) {
    case IPC_MESSAGE_ERROR:
        reportKind(13012, "serviceCfg", kind);
        break;
    case IPC_REGISTRATION_REQUEST:
        QM_TRACE(pTraceLevel_, 1, "Registration request received from %i\n", sender);
        // No grant is sent from here. The table decides, and its answer goes out through send() as
        // a grant or denial note.
        clients_.asked(sender, receivedText(), monotonicUs());
        break;
    case IPC_REGISTRATION_GRANT:
    case IPC_REGISTRATION_DENY:
    case IPC_INVALID_MESSAGE:
        reportKind(13009, "serviceCfg", kind);
        break;
    case IPC_REGISTRATION_GOODBYE:
        clients_.left(sender, monotonicUs());
        break;
    case IPC_REGISTRATION_SHUTDOWN:
        clients_.withdrew(sender, monotonicUs());
        // The master goes on serving: the flag only lets the program learn, through
        // shutdownSeen(), that a client asked for the shutdown.
        shutdownSeen_ = true;
        break;
    case IPC_PING_REQUEST:
        sendToClient(sender, IPC_PING_RESPONSE, 0);
        break;
    case IPC_PING_RESPONSE:
        // Nothing is recorded from the answer. What the table sees of a client's reading is
        // holdsMessageFor(), and a ping that was answered has already left the queue.
        break;
    default:
        processMasterRx(kind);
        break;
    }
}

int cfgQueueLink::processMasterRx(int32_t kind) {
    const int32_t sender = queues_.ipcRxSender();
    const int32_t length = queues_.ipcRxLength();
    switch (kind) {
    case IPC_LOG_TEXT:
        processLogMsg();
        break;
    case IPC_CONFIG_LIST:
        // A client whose list is not accepted is handled as if it had said goodbye, and gets no
        // records.
        if (cfg_.subscriptions().subscribeList(sender, receivedText(), length) != 0) {
            clients_.left(sender, monotonicUs());
            break;
        }
        // Neither a list nor a set is passed, so the answer is not limited to the ids of this
        // message. A subscription cut into several messages is answered once for each of them.
        binOutList(sender, nullptr, 0, nullptr);
        // The answer the queue did not take goes as an export once there is room.
        if (sendFailed_) cfg_.subscriptions().exportAllTo(sender);
        break;
    case IPC_NEW_DATA_VALUE:
        cfg_.changeDataItem(receivedText(), length);
        break;
    case IPC_BINARY_DATA_REQ:
        binOutList(sender, receivedText(), length, nullptr);
        break;
    case IPC_WRITE_DATA_FILES:
        // An empty payload stands for all files, which is what sendWriteFiles() sends; otherwise
        // the payload is the index of one file as decimal text.
        if (length == 0) {
            QM_TRACE(pTraceLevel_, 1, "Write to all files");
            cfg_.writeFilesAll();
        } else {
            const int32_t index = cfgDecimal(receivedText());
            QM_TRACE(pTraceLevel_, 1, "Write to file #%i\n", index);
            cfg_.writeFileByIndex(index);
        }
        break;
    case IPC_CONFIG_TEXT:
        QM_TRACE(pTraceLevel_, 1, "Rxd new configuration.  Size=%i\n", length);
        // Parsed straight from the receive buffer and bounded by length, since sendConfigText()
        // sends its pieces without a closing zero.
        cfg_.parseConfigText(reinterpret_cast<const char*>(queues_.ipcRxPayload()), length);
        break;
    default:
        reportKind(13009, "processMasterRx", kind);
        break;
    }
    return 0;
}

void cfgQueueLink::processLogMsg() {
    const cfgLogEntry entry = readLogRecord(queues_.ipcRxPayload(), queues_.ipcRxLength());
    // A record that is not whole is always reported, but only a malformed one is dropped: when
    // merely the lengths disagree, the text that did arrive is still logged.
    if (entry.state != cfgLogEntry::check::whole)
        QM_REPORT(log_, 4, 13027, sourceName, "Specified text length=%i but actual=%i", entry.specified,
                  entry.available);
    if (entry.state == cfgLogEntry::check::malformed || !log_) return;
    // The client's text is passed as an argument, not as the format, so a percent sign in it stays
    // plain text; the precision ends it without relying on a zero.
    log_message(log_, entry.level, "%.*s", static_cast<int>(entry.text.size()), entry.text.data());
}

int cfgQueueLink::binOutList(int32_t client, char* idList, int length, const std::set<int32_t>* ids) {
    std::set<int32_t> listed;
    // The set is declared outside this block because ids points at it until the records are built.
    // A list that is empty leaves ids as the caller gave it, which for a data request is null and
    // so means every item.
    if (idList && idList[0] != '\0') {
        QM_TRACE(pTraceLevel_, 2, "Requested item list: <%s>\n", idList);
        listed = cfgIdList(idList, length);
        ids = &listed;
    }
    sendFailed_ = false;
    // The big buffer is shared with sendRequest(), sendSubscriptionList() and sendConfigText(), so
    // none of them may run while this writer is still building. The sends happen inside commit()
    // and finish(); the table's notes that a send may set off use other memory.
    cfgPieceWriter out(cfg_.context().bigBuffer(), cfgContext::bigBuffSize, cfgMaxPayload, false,
                       [this, client](uint8_t* message, int32_t total) {
                           if (!master_) return queues_.ipcSendMsg(IPC_BINARY_DATA_RESP, 0, message, total);
                           return sendToClient(client, IPC_BINARY_DATA_RESP, 0, message, total);
                       });
    const int missing = cfg_.subscriptions().binOutRecords(out, client, ids);
    // finish() also tells of sends that failed earlier, during binOutRecords(), so the flag covers
    // every message of this answer and not just the last.
    sendFailed_ = out.finish() != 0;
    if (out.units() == 0) return missing;
    if (master_)
        QM_TRACE(pTraceLevel_, 0, "Created binOut with %i items for client %i\n", out.units(), client);
    else
        QM_TRACE(pTraceLevel_, 2, "Created binOut with %i items for master\n", out.units());
    return missing;
}

// A client's set of changes is cleared only after its whole update went out. Of three due clients,
// one with an unread message and one whose send fails, only the third is served: the result is 1,
// and the other two keep their sets for a later pass.
int cfgQueueLink::exportUpdates() {
    cfgExports& exports = cfg_.subscriptions().exports();
    int served = 0;
    for (const int32_t client : exports.takeDue()) {
        // A send on this pass may have made room by forgetting it.
        if (!exports.hasSet(client)) continue;
        // One update of a client's waits at a time: what changes meanwhile goes with the next.
        if (queues_.txQueue().holdsMessageFor(client)) {
            exports.retryLater();
            continue;
        }
        QM_TRACE(pTraceLevel_, 1, "Export update to client %i\n", client);
        binOutList(client, nullptr, 0, &exports.changesOf(client));
        // An update the queue did not take is tried again, not lost.
        if (sendFailed_) {
            // The set stays whole even when only one of several messages failed, so the next try
            // may repeat records the client already has.
            exports.retryLater();
            continue;
        }
        char detail[48];
        std::snprintf(detail, sizeof detail, "Export update to client %i", client);
        exported_.occurred(detail);
        // Only now, because binOutList() was reading this very set.
        exports.clear(client);
        ++served;
    }
    return served;
}

void cfgQueueLink::broadcastToClients(int32_t kind, int32_t value) {
    // A copy of the table's registered: a send that finds no room may forget clients.
    for (const auto& [client, name] : clients_.registered()) sendToClient(client, kind, value);
}

// ---- client --------------------------------------------------------------------------------

void cfgQueueLink::handleClient(int32_t kind) {
    // A forgotten client recovers entirely through this switch: the termination makes it register
    // anew, the grant makes it send its subscriptions, and the data that follows is applied in
    // processClientRx(). All of it can happen within one waiting serviceCfg() call.
    QM_TRACE(pTraceLevel_, 2, "Client Rxd Msg: %s, Length=%i\n", ipcMsgName(kind), queues_.ipcRxLength());
    switch (kind) {
    case IPC_MESSAGE_ERROR:
        reportKind(13012, "serviceCfg", kind);
        break;
    case IPC_REGISTRATION_REQUEST:
    case IPC_REGISTRATION_GOODBYE:
    case IPC_INVALID_MESSAGE:
        reportKind(13008, "serviceCfg", kind);
        break;
    case IPC_REGISTRATION_GRANT:
        waitDone_[registrationGranted] = true;
        registered_ = true;
        // A grant after the subscription is a master's that registered the client anew and
        // holds none of its subscriptions: they go again, and every value comes with the
        // answer.
        if (subscribed_) sendSubscriptionList();
        break;
    case IPC_REGISTRATION_SHUTDOWN:
        QM_TRACE(pTraceLevel_, 0, "System shutdown notification from master");
        // This flag also keeps the destructor from sending a goodbye, while registrationEnded_
        // ends a wait in serviceCfg().
        shutdownSeen_ = true;
        registrationEnded_ = true;
        registered_ = false;
        break;
    case IPC_REGISTRATION_TERMINATED:
        // The master forgot this client while it stood still (a paused terminal, a frozen
        // session), with its subscriptions: it registers anew at once and, once granted,
        // subscribes again, so that every value it holds is the master's.
        QM_TRACE(pTraceLevel_, 0, "Registration terminated: registering anew with the master\n");
        rejoin();
        break;
    case IPC_REGISTRATION_DENY:
        // The reason goes to the error log, never to the standard output, which belongs to
        // a program that prints a value there.
        refusal_ = queues_.ipcRxLength() > 0 && receivedText()[0] != '\0' ? receivedText() : "the master gave no reason";
        if (log_) log_message(log_, 4, "Registration denied: %s", refusal_.c_str());
        // Unlike a shutdown, a denial leaves shutdownSeen_ false, so the destructor still sends
        // the goodbye.
        registrationEnded_ = true;
        registered_ = false;
        break;
    case IPC_PING_REQUEST:
        // The table's check note arrives as this request. It is answered only from within
        // serviceCfg(), so a program that stops calling that also stops answering.
        queues_.ipcSendMsgConst(IPC_PING_RESPONSE, 0);
        break;
    case IPC_PING_RESPONSE:
        QM_TRACE(pTraceLevel_, 0, "Ping response received.");
        break;
    default:
        processClientRx(kind);
        break;
    }
}

int cfgQueueLink::processClientRx(int32_t kind) {
    if (kind != IPC_BINARY_DATA_RESP) {
        reportKind(13008, "processClientRx", kind);
        return 0;
    }
    // Whatever it holds, the master serves this client.
    requestUnanswered_ = false;
    int result = 0;
    const int applied = cfg_.binInList(queues_.ipcRxPayload(), queues_.ipcRxLength(), 0);
    if (applied != 0) {
        QM_REPORT(log_, 4, 13007, sourceName, "Error %i occurred when processing binary data", applied);
        result = 1;
    }
    // Set even when the data had an error: the wait is for the answer, and subscribeListSend()
    // then returns 0 although the error was logged.
    waitDone_[binaryDataReceived] = true;
    return result;
}

// Returns 0 once binary data was handled during the wait, and 2 both when the list never got out
// and when no data came in time.
int cfgQueueLink::subscribeListSend() {
    QM_TRACE(pTraceLevel_, 2, "Subscribing to %i items.\n", cfg_.itemCount());
    serviceCfg(0, 0.0f);
    // Each send waits for room in a full queue; a list that still found none goes again.
    bool sent = false;
    // An attempt counts as sent only when every message of the list went out; otherwise the next
    // one sends the whole list again from its start.
    for (int attempt = 0; attempt < subscribeAttempts && !sent; ++attempt) sent = sendSubscriptionList() == 0;
    int kind = 0;
    if (sent) {
        QM_TRACE(pTraceLevel_, 2, "Waiting for activateItem response");
        kind = serviceCfg(binaryDataReceived, responseWait);
        if (waitDone_[binaryDataReceived]) return 0;
    }
    QM_REPORT(log_, 4, 13003, sourceName, "Expected data message from master.  Received %s", ipcMsgName(kind));
    return 2;
}

int cfgQueueLink::sendSubscriptionList() {
    // Set before the send and whatever its result, so that a later grant sends the list again even
    // if this one found no room.
    subscribed_ = true;
    // Every piece ends with a zero that its length counts; the trace below relies on it when it
    // prints the payload as a string.
    cfgPieceWriter out(cfg_.context().bigBuffer(), cfgContext::bigBuffSize, cfgMaxPayload, true,
                       [this](uint8_t* message, int32_t total) {
                           QM_TRACE(pTraceLevel_, 4, "done message build.  Payload=\n%s\n",
                                    reinterpret_cast<const char*>(message) + cfgHeaderRoom);
                           QM_TRACE(pTraceLevel_, 2, "Sending activateItem request.  Length = %i\n", total);
                           return queues_.ipcSendMsg(IPC_CONFIG_LIST, 0, message, total);
                       });
    cfg_.subscriptions().subscriptionLines(out);
    return out.finish();
}

int cfgQueueLink::registerAnew() {
    if (master_) return 1;
    // What the master left unanswered has been acted on: the next request it leaves so
    // registers anew again.
    requestUnanswered_ = false;
    return queues_.ipcRegisterAnew(programName_.c_str());
}

void cfgQueueLink::rejoin() {
    // registerAnew() clears requestUnanswered_, so the flag must be set after it. Flag and timer
    // are those of an unanswered data request: the check at the start of serviceCfg() finds them
    // and calls this again, about every 3 s until the queue takes the request.
    if (registerAnew() == 0) return;
    // The request found no room in the queue to the master: it goes again after the
    // response wait.
    requestUnanswered_ = true;
    tmrStart(&requestTimer_, responseWait);
}

// ---- client requests -------------------------------------------------------------------------

int cfgQueueLink::sendChangeRequest(const char* name, const char* value, bool quote) {
    // Built on the stack rather than in the shared big buffer, so a change request does not
    // disturb a payload being built there.
    uint8_t message[cfgHeaderRoom + cfgChangeRequestSize + cfgSpareBytes] = {};
    char* text = reinterpret_cast<char*>(message + cfgHeaderRoom);
    const int length = formatChangeRequest(name, value, quote, text);
    QM_TRACE(pTraceLevel_, 1, "Sending Request: <%s> \n", text);
    return queues_.ipcSendMsg(IPC_NEW_DATA_VALUE, 0, message, cfgHeaderRoom + length);
}

int cfgQueueLink::sendLogText(int level, const char* text, const timeStamp* stamp) {
    std::deque<cfgLogMessage>& pending = pendingLogTexts();
    // Texts held back earlier go first, which keeps the log in order. Each is removed whether or
    // not its send succeeded, and the result of this method speaks only for the new text.
    for (; !pending.empty(); pending.pop_front())
        queues_.ipcSendMsg(IPC_LOG_TEXT, 0, pending.front().bytes.data(), pending.front().length);
    cfgLogMessage message = makeLogMessage(level, text, stamp);
    return queues_.ipcSendMsg(IPC_LOG_TEXT, 0, message.bytes.data(), message.length);
}

int cfgQueueLink::sendWriteFiles() { return queues_.ipcSendMsgConst(IPC_WRITE_DATA_FILES, 0); }

int cfgQueueLink::sendRequest(const char* idList) {
    char* message = cfg_.context().bigBuffer();
    // idList must not be null. The bound leaves room in the buffer for the header, the zero
    // written below and the spare bytes; a longer list is cut there. The zero is not counted in
    // the length sent, as the master's receivedText() adds its own.
    const size_t length = strnlen(idList, cfgContext::bigBuffSize - cfgHeaderRoom - cfgSpareBytes - 1);
    std::memcpy(message + cfgHeaderRoom, idList, length);
    message[cfgHeaderRoom + length] = '\0';
    QM_TRACE(pTraceLevel_, 1, "Sending Request: <%s> \n", message + cfgHeaderRoom);
    const int result = queues_.ipcSendMsg(IPC_BINARY_DATA_REQ, 0, reinterpret_cast<uint8_t*>(message),
                                          static_cast<int32_t>(cfgHeaderRoom + length));
    // A later request does not restart the timer. With requests at 0 s and 2 s and no data, the
    // client registers anew at 3 s, not at 5 s; any binary data in between clears the flag.
    if (result == 0 && !requestUnanswered_) {
        requestUnanswered_ = true;
        tmrStart(&requestTimer_, responseWait);
    }
    return result;
}

int cfgQueueLink::sendConfigText(const char* text, int length) {
    QM_TRACE(pTraceLevel_, 2, "Sending config blob to %s.  Length = %i\n", "Master", length);
    cfgPieceWriter out(cfg_.context().bigBuffer(), cfgContext::bigBuffSize, cfgMaxPayload, false,
                       [this](uint8_t* message, int32_t total) {
                           return queues_.ipcSendMsg(IPC_CONFIG_TEXT, 0, message, total);
                       });
    // Cut between lines: every message is a configuration text of its own.
    bool fits = true;
    // For the 7 bytes "a=1\nb=2" the first unit is bytes 0 to 3 with the line end, and the second
    // is bytes 4 to 6, since without another line end the rest is taken whole. A null or empty
    // text sends nothing and returns 0.
    for (int start = 0; text && start < length && fits;) {
        const void* lineEnd = std::memchr(text + start, '\n', static_cast<size_t>(length - start));
        const int end = lineEnd ? static_cast<int>(static_cast<const char*>(lineEnd) - text) + 1 : length;
        fits = out.append(text + start, end - start);
        start = end;
    }
    // finish() comes first in the condition so that it runs even after a line did not fit the
    // buffer: the lines before that one are still sent, those after it are not, and the result is
    // 1.
    return out.finish() != 0 || !fits ? 1 : 0;
}
