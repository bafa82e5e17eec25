// The configuration's link to the other processes over the message queues: the master
// registers its clients (a bounded table: one past it is refused with the reason), takes
// their subscriptions, change requests, data requests, log texts, configuration texts and
// file-write requests, and exports every change to the subscribers. Once a second it
// forgets a client whose process has ended or that left a message unread for 10 s, with all
// it left behind; when a send finds no room it does the same for a client that has left a
// message unread for a second, so that a client that stands still shuts no other out. A
// client forgotten while it stood still is told so ("Registration Terminated"). A client
// registers, subscribes, takes the master's binary item records and sends its changes; it
// registers anew, and subscribes again, when the master tells it that it was forgotten or
// leaves a request of its unanswered: the master it knew may have been killed and another
// started, which knows nothing of it.
// The programs install openCfgQueueLink as the link opener of their configuration.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "config/cfgLink.h"
#include "services/cppTimer.h"
#include "services/faultEpisode.h"
#include "services/ipcMsgQ_Mstr_Clnt.h"

class generic_cfg;

// Opens the queues of the configuration and attaches the link; a client then waits up to
// 3 s for the grant of its registration. 0, or 1 for a client without the grant or one
// that was denied.
int openCfgQueueLink(generic_cfg& cfg, const cfgLinkSetup& setup);

class cfgQueueLink final : public cfgLink {
public:
    // The reasons a service call may wait for.
    static constexpr int registrationGranted = 1;
    static constexpr int binaryDataReceived = 3;
    static constexpr float responseWait = 3.0f;     // seconds
    static constexpr int32_t staleSeconds = 10;     // a message unread this long drops its client
    // While the queue to the clients has no room, a message unread this long blocks the
    // others: its client is forgotten. A live client reads within milliseconds, and one
    // waiting for an answer waits responseWait.
    static constexpr int32_t blockingSeconds = 1;
    static constexpr float clientCheckSeconds = 1.0f;  // the master looks for ended clients this often
    static constexpr int subscribeAttempts = 4;      // a list the queue would not take goes again
    // Clients registered at once; a registration past them is refused with the reason.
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
    // Waiting (reason 1 or 3, timeout above 0) polls every 5 ms until the reason is met
    // or the time is up. A client first registers anew when the master has left a request
    // unanswered for the response wait.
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
    // Master: the registered clients, by id, with the names they registered under.
    const std::map<int32_t, std::string>& clients() const { return clients_; }

    // ---- master ----------------------------------------------------------------------------
    int processMasterRx(int32_t kind);
    // A registration request: what the master held of an earlier link of the client goes,
    // and the client is granted, or refused with the reason when the table is full of
    // clients whose processes run.
    void admitClient(int32_t client, const char* name);
    void registerClient(int32_t client, const char* name);
    // Drops the client's subscriptions, its export set and its record.
    void unsubscribeClient(int32_t client);
    void removeClient(int32_t client);
    // Forgets the client whole: what waits for it on the sending queue, its export set,
    // its subscriptions and its record. A registered client told (tell) hears that it was
    // forgotten, "Registration Terminated", when it reads again.
    void dropClient(int32_t client, bool tell);
    // Drops every client whose process has ended, and drops and tells every one that has
    // left a message unread for staleSeconds; ends the error log's episodes that have been
    // quiet long enough.
    void forgetGoneClients();
    // Sends the client the records of its subscribed items among the ids of the id list
    // (length bytes, text[length] a zero byte), or of the id set, or of every item when
    // neither is given (an empty list counts as none). Returns the ids without an item.
    // A client sends the records to the master instead; its items have no subscribers,
    // so it passes client -1, which takes every item.
    int binOutList(int32_t client, char* idList, int length, const std::set<int32_t>* ids);
    // Sends each client with changes its update, unless one it has not read waits. Returns
    // the clients served.
    int exportUpdates();
    void clearExports(int32_t client);
    void broadcastToClients(int32_t kind, int32_t value);

    // ---- client ----------------------------------------------------------------------------
    // 1 when the binary data had an error, else 0.
    int processClientRx(int32_t kind);

private:
    // Master: sends to the client. A queue with no room is first rid of the messages of
    // the other clients that are gone or block it, and tried once more; still full, that
    // is told once an episode in the error log. 0 sent, else 1.
    int sendToClient(int32_t client, int32_t kind, int32_t value, uint8_t* message, int32_t length);
    int sendToClient(int32_t client, int32_t kind, int32_t value);
    // Master: the one rule for clients that are gone or stand still. A client whose process
    // has ended is dropped with all it left; one that has left a message unread for
    // unreadLimitUs is dropped and told. roomFor, when not 0, is the client a send found no
    // room for: it is spared, and a note of being forgotten that still lies unread that long
    // goes too.
    void forgetClients(int64_t unreadLimitUs, int32_t roomFor);
    // Master: "Registration Terminated" to a registered client just forgotten.
    void tellForgotten(int32_t client);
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
    std::map<int32_t, std::string> clients_;
    // Master: per client, the monotonic microseconds since which a message sent to it may
    // have waited unread; gone once the queue holds nothing of it.
    std::map<int32_t, int64_t> unreadSince_;
    // Master: clients forgotten while they stood still, whose note of it waits for them.
    std::set<int32_t> told_;
    cppTimer clientCheckTimer_{};
    faultEpisode queueFull_{"configuration queue to the clients full", faultEpisode::quietPeriodSeconds};
    faultEpisode refused_{"configuration clients refused", faultEpisode::quietPeriodSeconds};
    faultEpisode exported_{"configuration exports to the clients", faultEpisode::quietPeriodSeconds};
};
