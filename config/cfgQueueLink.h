// The configuration's link to the other processes over the message queues: the master
// keeps a bounded table of its clients (cfgClientTable: who is granted, who waits for a
// place, who was forgotten and told), takes their subscriptions, change requests, data
// requests, log texts, configuration texts and file-write requests, and exports every
// change to the subscribers. A client registers, subscribes, takes the master's binary item
// records and sends its changes; it registers anew, and subscribes again, when the master
// tells it that it was forgotten or leaves a request of its unanswered: the master it knew
// may have been killed and another started, which knows nothing of it.
// The programs install openCfgQueueLink as the link opener of their configuration.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "config/cfgClientTable.h"
#include "config/cfgLink.h"
#include "services/cppTimer.h"
#include "services/faultEpisode.h"
#include "services/ipcMsgQ_Mstr_Clnt.h"

class generic_cfg;

// Opens the queues of the configuration and attaches the link; a client then waits up to
// 3 s for the answer to its registration. 0, or 1 for a client without the grant or one
// that was denied.
int openCfgQueueLink(generic_cfg& cfg, const cfgLinkSetup& setup);

class cfgQueueLink final : public cfgLink, private cfgClientWorld {
public:
    // The reasons a service call may wait for.
    static constexpr int registrationGranted = 1;
    static constexpr int binaryDataReceived = 3;
    static constexpr float responseWait = 3.0f;     // seconds
    static constexpr int32_t staleSeconds = 10;     // a message unread this long drops its client
    // While another needs room (a place in the table, room on the queue to the clients), a
    // message unread this long shows that its client stands still: it is forgotten. A live
    // client reads within milliseconds, and one waiting for an answer waits responseWait.
    static constexpr int32_t blockingSeconds = 1;
    static constexpr int32_t clientCheckSeconds = 1;  // the master looks at its clients this often
    static constexpr int subscribeAttempts = 4;      // a list the queue would not take goes again
    // A client's wait begins afresh this many times at most, each time the master says that
    // it forgot the client: it has registered anew, and the answer it waits for comes anew.
    static constexpr int rejoinsInAWait = 3;
    // Clients registered at once; a registration past them waits while the holders are
    // checked, and is refused with the reason when all of them read.
    static constexpr int maxClients = 64;

    // Creates the queues in the configuration's mode; a client's creation sends its
    // registration request.
    cfgQueueLink(generic_cfg& cfg, const cfgLinkSetup& setup);
    // Master: "Registration Shutdown" to every registered client. Client: "Registration
    // Goodbye", unless the master announced its shutdown.
    ~cfgQueueLink() override;
    cfgQueueLink(const cfgQueueLink&) = delete;
    cfgQueueLink& operator=(const cfgQueueLink&) = delete;

    int sendChangeRequest(const char* name, const char* value, bool quote) override;
    int sendLogText(int level, const char* text, const timeStamp* stamp) override;
    int sendWriteFiles() override;
    // Handles at most one message when not waiting; when nothing is waiting and at least
    // three calls before found nothing, the master exports the changes (exportUpdates).
    // Waiting (reason 1 or 3, timeout above 0) polls every 5 ms until the reason is met,
    // the registration has ended (denied, or the master shut down) or the time is up; the
    // time begins afresh when the master says that it forgot the client (rejoinsInAWait).
    // A master first looks at its clients when due; a client first registers anew when the
    // master has left a request unanswered for the response wait.
    int serviceCfg(int waitReason, float timeout) override;
    int subscribeListSend() override;
    // The answer's wait starts with the first request the master has not yet answered.
    int sendRequest(const char* idList) override;
    int registerAnew() override;
    int sendConfigText(const char* text, int length) override;
    int32_t rxCount() const override { return rxCount_; }
    // A client the master forgot while it stood still registers anew at once, and counts as
    // registered meanwhile; a shutdown or a denial ends the registration.
    bool registered() const override { return registered_; }
    std::string refusal() const override { return refusal_; }

    bool registrationEnded() const { return registrationEnded_; }
    bool shutdownSeen() const { return shutdownSeen_; }
    // Master: its clients, each in its state.
    const cfgClientTable& clientTable() const { return clients_; }

    // ---- master ----------------------------------------------------------------------------
    int processMasterRx(int32_t kind);
    // Sends the client the records of its subscribed items among the ids of the id list
    // (length bytes, text[length] a zero byte), or of the id set, or of every item when
    // neither is given (an empty list counts as none). Returns the ids without an item.
    // A client sends the records to the master instead; its items have no subscribers,
    // so it passes client -1, which takes every item.
    int binOutList(int32_t client, char* idList, int length, const std::set<int32_t>* ids);
    // Sends each client with changes its update, unless one it has not read waits. Returns
    // the clients served.
    int exportUpdates();
    void broadcastToClients(int32_t kind, int32_t value);

    // ---- client ----------------------------------------------------------------------------
    // 1 when the binary data had an error, else 0.
    int processClientRx(int32_t kind);

private:
    // Master: sends to the client. A queue with no room is first rid of the messages of
    // the other clients that are gone or stand still (cfgClientTable::makeRoom), and tried
    // once more; still full, that is told once an episode in the error log. 0 sent, else 1.
    int sendToClient(int32_t client, int32_t kind, int32_t value, uint8_t* message, int32_t length);
    int sendToClient(int32_t client, int32_t kind, int32_t value);
    // Master: what the table of clients sees and does (cfgClientWorld).
    bool processEnded(int32_t client) override;
    bool holdsMessageFor(int32_t client) override;
    bool send(int32_t client, cfgClientNote note) override;
    void release(int32_t client) override;
    void noRoom(int32_t client, cfgClientNote note) override;
    // A message of the kind found no room for the client: once an episode in the error log.
    void noRoomFor(int32_t client, int32_t kind);
    static cfgClientTable::limits clientLimits();
    // Master: looks at the clients when the table asks for it, and ends the error log's
    // episodes that have been quiet long enough.
    void lookAtClients();
    // Sends the subscription list ("Config list") without waiting for its answer; the
    // result of the send.
    int sendSubscriptionList();
    // Client: registers anew with the master; a request the queue did not take goes again
    // after the response wait.
    void rejoin();
    void handleMaster(int32_t kind);
    void handleClient(int32_t kind);
    void processLogMsg();
    // The last payload copied into the link's own buffer and terminated there, whatever
    // the sender left behind it.
    char* receivedText();
    // 13012 (an error message), or 13009 / 13008 (a kind the master / client does not take).
    void reportKind(int errorNumber, const char* function, int32_t kind);

    generic_cfg& cfg_;
    bool master_;
    std::string programName_;
    traceLevel* pTraceLevel_;
    ErrTrcLog* log_;
    msgQ_IO queues_;
    std::vector<char> rxText_;
    bool waitDone_[4] = {};  // by wait reason; 0 and 2 are not used
    int32_t rxCount_ = 0;
    bool registered_ = false;
    bool registrationEnded_ = false;
    bool shutdownSeen_ = false;
    std::string refusal_;  // client: the reason of the master's denial
    bool sendFailed_ = false;  // a send of the last binOutList failed
    bool subscribed_ = false;  // client: the subscription list has gone out
    bool requestUnanswered_ = false;  // client: no binary data since the request of requestTimer_
    cppTimer requestTimer_{};
    cfgClientTable clients_{*this, clientLimits()};
    faultEpisode queueFull_{"configuration queue to the clients full", faultEpisode::quietPeriodSeconds};
    faultEpisode refused_{"configuration clients refused", faultEpisode::quietPeriodSeconds};
    faultEpisode exported_{"configuration exports to the clients", faultEpisode::quietPeriodSeconds};
};
