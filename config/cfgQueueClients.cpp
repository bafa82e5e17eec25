// The configuration master's table of clients: registration and its bound, sends that find
// no room, and the one rule by which clients that are gone or stand still are forgotten.
#include <cstdio>
#include <vector>

#include "config/cfgQueueLink.h"
#include "config/generic_cfg.h"
#include "services/clock.h"

namespace {

constexpr int64_t usPerSecond = 1000000;

}  // namespace

void cfgQueueLink::admitClient(int32_t client, const char* name) {
    // A request comes from a link just made: a client restarted under the id of an earlier
    // one (pid reuse, a container), or one that was forgotten, starts afresh, and nothing
    // meant for the earlier link reaches it.
    dropClient(client, false);
    if (clients_.size() >= static_cast<size_t>(maxClients)) forgetGoneClients();
    if (clients_.size() < static_cast<size_t>(maxClients)) {
        sendToClient(client, IPC_REGISTRATION_GRANT, 0);
        registerClient(client, name);
        return;
    }
    // The table holds only clients whose processes run: no newcomer displaces one of them.
    char message[ipcHeaderSize + 96 + ipcSpareBytes] = {};
    char* reason = message + ipcHeaderSize;
    const int length = std::snprintf(reason, 96, "the configuration serves %d clients, the most it takes", maxClients);
    char detail[128];
    std::snprintf(detail, sizeof detail, "client %i: %s", client, reason);
    refused_.occurred(detail);
    sendToClient(client, IPC_REGISTRATION_DENY, 0, reinterpret_cast<uint8_t*>(message),
                 static_cast<int32_t>(ipcHeaderSize) + length + 1);
}

void cfgQueueLink::registerClient(int32_t client, const char* name) {
    clients_.emplace(client, name ? name : "");
}

void cfgQueueLink::unsubscribeClient(int32_t client) {
    cfg_.subscriptions().dropSubscriptions(client);
    removeClient(client);
}

void cfgQueueLink::removeClient(int32_t client) { clients_.erase(client); }

void cfgQueueLink::dropClient(int32_t client, bool tell) {
    const bool registered = clients_.count(client) != 0;
    queues_.txQueue().ClearQueue(client);
    unreadSince_.erase(client);
    told_.erase(client);
    clearExports(client);
    unsubscribeClient(client);
    if (tell && registered) tellForgotten(client);
}

void cfgQueueLink::tellForgotten(int32_t client) {
    // The client's own messages have just left the queue: its note finds room.
    if (queues_.ipcCopySendMsg(IPC_REGISTRATION_TERMINATED, 0, client) != 0) return;
    unreadSince_[client] = monotonicUs();
    told_.insert(client);
}

void cfgQueueLink::forgetGoneClients() {
    forgetClients(int64_t{staleSeconds} * usPerSecond, 0);
    queueFull_.expire();
    refused_.expire();
    exported_.expire();
}

void cfgQueueLink::forgetClients(int64_t unreadLimitUs, int32_t roomFor) {
    const std::vector<int32_t> exported = cfg_.subscriptions().exports().clientIds();
    std::set<int32_t> known(exported.begin(), exported.end());
    for (const auto& client : clients_) known.insert(client.first);
    for (const auto& unread : unreadSince_) known.insert(unread.first);
    const int64_t nowUs = monotonicUs();
    for (const int32_t client : known) {
        if (client == roomFor) continue;
        if (ipcTypeProcessEnded(client)) {
            QM_TRACE(pTraceLevel_, 1, "Config client %d has ended\n", client);
            dropClient(client, false);
            continue;
        }
        const auto unread = unreadSince_.find(client);
        if (unread == unreadSince_.end()) continue;
        if (!queues_.txQueue().holdsMessageFor(client)) {
            unreadSince_.erase(unread);
            told_.erase(client);
        } else if (nowUs - unread->second < unreadLimitUs) {
            continue;
        } else if (told_.count(client) == 0) {
            QM_TRACE(pTraceLevel_, 1, "Detected stale config client (%d)\n", client);
            dropClient(client, true);
        } else if (roomFor != 0) {
            // Told already, and standing still yet: when room is needed its note goes too,
            // and it registers anew once a request of its goes unanswered.
            dropClient(client, false);
        }
    }
}

int cfgQueueLink::sendToClient(int32_t client, int32_t kind, int32_t value, uint8_t* message, int32_t length) {
    // What waits for the client already keeps the time since which it may have read nothing.
    const bool waiting = queues_.txQueue().holdsMessageFor(client);
    int result = queues_.ipcCopySendMsg(kind, value, message, length, client);
    if (result != 0 && queues_.txQueue().lastSendFoundNoRoom()) {
        forgetClients(int64_t{blockingSeconds} * usPerSecond, client);
        result = queues_.ipcCopySendMsg(kind, value, message, length, client);
        if (result != 0 && queues_.txQueue().lastSendFoundNoRoom()) {
            char detail[96];
            std::snprintf(detail, sizeof detail, "no room for %s to client %i", ipcMsgName(kind), client);
            queueFull_.occurred(detail);
        }
    }
    if (result != 0) return result;
    if (waiting)
        unreadSince_.emplace(client, monotonicUs());
    else
        unreadSince_[client] = monotonicUs();
    return 0;
}

int cfgQueueLink::sendToClient(int32_t client, int32_t kind, int32_t value) {
    uint8_t header[ipcHeaderSize] = {};
    return sendToClient(client, kind, value, header, ipcHeaderSize);
}
