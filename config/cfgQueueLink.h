// The configuration's link to the other processes over the message queues: the master
// registers its clients, takes their subscriptions, change requests, data requests, log
// texts, configuration texts and file-write requests, and exports every change to the
// subscribers. Once a second, and before a send finds no room, it forgets a client whose
// process has ended or that left a message unread for 10 s, with all it left behind. A
// client registers, subscribes, takes the master's binary item records and sends its
// changes, and registers anew when a request of its goes unanswered: the master it knew
// may have been killed and another started, which knows nothing of it.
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
    static constexpr float clientCheckSeconds = 1.0f;  // the master looks for ended clients this often
    static constexpr int subscribeAttempts = 4;      // a list the queue would not take goes again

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
    bool registered() const override { return registered_; }

    bool registrationEnded() const { return registrationEnded_; }
    bool shutdownSeen() const { return shutdownSeen_; }
    // Master: the registered clients, by id, with the names they registered under.
    const std::map<int32_t, std::string>& clients() const { return clients_; }

    // ---- master ----------------------------------------------------------------------------
    int processMasterRx(int32_t kind);
    void registerClient(int32_t client, const char* name);
    // Drops the client's subscriptions, its export set and its record.
    void unsubscribeClient(int32_t client);
    void removeClient(int32_t client);
    // Forgets the client whole: what waits for it on the sending queue, its export set,
    // its subscriptions and its record.
    void dropClient(int32_t client);
    // Drops every client whose process has ended, or that has left a message unread for
    // staleSeconds.
    void forgetGoneClients();
    // Sends the client the records of its subscribed items among the ids of the id list
    // (length bytes, text[length] a zero byte), or of the id set, or of every item when
    // neither is given (an empty list counts as none). Returns the ids without an item.
    // A client sends the records to the master instead; its items have no subscribers,
    // so it passes client -1, which takes every item.
    int binOutList(int32_t client, char* idList, int length, const std::set<int32_t>* ids);
    // Returns the clients served or dropped.
    int exportUpdates();
    void clearExports(int32_t client);
    void broadcastToClients(int32_t kind, int32_t value);

    // ---- client ----------------------------------------------------------------------------
    // 1 when the binary data had an error, else 0.
    int processClientRx(int32_t kind);

private:
    // Master: sends to the client. A queue with no room is first rid of the messages of
    // gone clients and tried once more; still full, that is told once an episode in the
    // error log. 0 sent, else 1.
    int sendToClient(int32_t client, int32_t kind, int32_t value, uint8_t* message, int32_t length);
    int sendToClient(int32_t client, int32_t kind, int32_t value);
    // Master: an export to the client that had to wait ends, sent or dropped: told with
    // the passes it waited.
    void endExportEpisode(int32_t client, const char* outcome);
    // Sends the subscription list ("Config list") without waiting for its answer; the
    // result of the send.
    int sendSubscriptionList();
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
    bool sendFailed_ = false;  // a send of the last binOutList failed
    bool subscribed_ = false;  // client: the subscription list has gone out
    bool requestUnanswered_ = false;  // client: no binary data since the request of requestTimer_
    cppTimer requestTimer_{};
    std::map<int32_t, std::string> clients_;
    // Master: per client, the monotonic microseconds since which a message sent to it may
    // have waited unread; gone once the queue holds nothing of it.
    std::map<int32_t, int64_t> unreadSince_;
    cppTimer clientCheckTimer_{};
    faultEpisode queueFull_{"configuration queue to the clients full", faultEpisode::quietPeriodSeconds};
};
