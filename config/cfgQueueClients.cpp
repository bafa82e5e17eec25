// The configuration master's side of its table of clients: what the table sees of the queue
// to the clients and of the clients' processes, the notes it sends, and the master's sends
// that find no room.
#include <cstdio>

#include "config/cfgQueueLink.h"
#include "config/generic_cfg.h"
#include "services/clock.h"

namespace {

constexpr int64_t usPerSecond = 1000000;

// The message kind of a note of the table.
int32_t kindOf(cfgClientNote note) {
    switch (note) {
        case cfgClientNote::grant: return IPC_REGISTRATION_GRANT;
        case cfgClientNote::denial: return IPC_REGISTRATION_DENY;
        case cfgClientNote::check: return IPC_PING_REQUEST;
        case cfgClientNote::forgotten: return IPC_REGISTRATION_TERMINATED;
    }
    return IPC_INVALID_MESSAGE;
}

}  // namespace

cfgClientTable::limits cfgQueueLink::clientLimits() {
    return {maxClients, int64_t{staleSeconds} * usPerSecond, int64_t{blockingSeconds} * usPerSecond,
            int64_t{clientCheckSeconds} * usPerSecond};
}

void cfgQueueLink::lookAtClients() {
    const int64_t nowUs = monotonicUs();
    if (nowUs < clients_.nextLookUs()) return;
    clients_.look(nowUs);
    queueFull_.expire();
    refused_.expire();
    exported_.expire();
}

bool cfgQueueLink::processEnded(int32_t client) { return ipcTypeProcessEnded(client); }

bool cfgQueueLink::holdsMessageFor(int32_t client) { return queues_.txQueue().holdsMessageFor(client); }

bool cfgQueueLink::send(int32_t client, cfgClientNote note) {
    if (note != cfgClientNote::denial) return queues_.ipcCopySendMsg(kindOf(note), 0, client) == 0;
    // Every holder has shown that it reads: no newcomer displaces one of them.
    char message[ipcHeaderSize + 96 + ipcSpareBytes] = {};
    char* reason = message + ipcHeaderSize;
    const int length = std::snprintf(reason, 96, "the configuration serves %d clients, the most it takes", maxClients);
    char detail[128];
    std::snprintf(detail, sizeof detail, "client %i: %s", client, reason);
    refused_.occurred(detail);
    return queues_.ipcCopySendMsg(IPC_REGISTRATION_DENY, 0, reinterpret_cast<uint8_t*>(message),
                                  static_cast<int32_t>(ipcHeaderSize) + length + 1, client) == 0;
}

void cfgQueueLink::release(int32_t client) {
    queues_.txQueue().ClearQueue(client);
    cfg_.subscriptions().dropSubscriptions(client);
}

void cfgQueueLink::noRoom(int32_t client, cfgClientNote note) { noRoomFor(client, kindOf(note)); }

void cfgQueueLink::noRoomFor(int32_t client, int32_t kind) {
    char detail[96];
    std::snprintf(detail, sizeof detail, "no room for %s to client %i", ipcMsgName(kind), client);
    queueFull_.occurred(detail);
}

int cfgQueueLink::sendToClient(int32_t client, int32_t kind, int32_t value, uint8_t* message, int32_t length) {
    // What waits for the client already keeps the time since which it may have read nothing.
    const bool earlierUnread = queues_.txQueue().holdsMessageFor(client);
    int result = queues_.ipcCopySendMsg(kind, value, message, length, client);
    if (result != 0 && queues_.txQueue().lastSendFoundNoRoom()) {
        clients_.makeRoom(client, monotonicUs());
        result = queues_.ipcCopySendMsg(kind, value, message, length, client);
        if (result != 0 && queues_.txQueue().lastSendFoundNoRoom()) noRoomFor(client, kind);
    }
    if (result == 0) clients_.sent(client, earlierUnread, monotonicUs());
    return result;
}

int cfgQueueLink::sendToClient(int32_t client, int32_t kind, int32_t value) {
    uint8_t header[ipcHeaderSize] = {};
    return sendToClient(client, kind, value, header, ipcHeaderSize);
}
