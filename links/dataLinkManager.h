// The data link manager: the pool of link packets and the queues between the core
// library's routing and the link threads, the four link threads, the refresh of the link
// settings and link faults from the configuration, and the console status text.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "coreLink/coreInputMessage.h"
#include "coreLink/coreOutputLinks.h"
#include "hardware/subsystemHandles.h"
#include "links/hdpPacketQueue.h"
#include "links/importerHostBlocks.h"
#include "osAbstraction/osaMutex.h"
#include "osAbstraction/osaSocket.h"
#include "osAbstraction/osaThread.h"
#include "services/faultEpisode.h"
#include "services/timeStamp.h"
#include "services/trace.h"
#include "services/wakeSignal.h"

class cardAudioSource;
class eexCoreLib;
class faultReporter;
class generic_cfg;
class hdpPacket;
class importerLink;
class networkManager;
class psdPort;

// States of the exciter link, as the status text names them.
enum e2xLinkState : uint32_t {
    E2X_DISCONNECTED = 1,
    E2X_OPEN_CONNECTION = 2,
    E2X_SOCKET_CONNECT = 3,
    E2X_INSERT_LINK_REQ = 4,
    E2X_WAIT_LINK_RESP = 5,
    E2X_OPERATIONAL = 0x1000000,
};

// The exciter link's settings: as configured, and as in use by the link.
struct e2xSettings {
    uint32_t protocol = 0;
    uint8_t address[4] = {};
    uint32_t port = 0;
    uint8_t macEnabled = 0;
    uint8_t mac[6] = {};
};

// One interface of the network settings.
struct netInterfaceSettings {
    char name[8] = {};
    int32_t mode = 0;
    uint8_t address[4] = {};
    uint8_t netmask[4] = {};
};

// The network settings the network manager applies.
struct networkSettings {
    netInterfaceSettings interfaces[2];
    uint8_t gateway[4] = {};
    uint8_t dnsServer[4] = {};
    uint8_t forwardingOff = 0;
};

constexpr int dlmPoolPackets = 100;
constexpr int32_t dlmPacketBytes = 30000;
constexpr uint32_t dlmFreeQueueSlots = 128;
constexpr uint32_t dlmE2xQueueSlots = 256;
constexpr uint32_t dlmSmallQueueSlots = 8;
constexpr uint16_t dlmImporterPort = 10000;
constexpr uint32_t dlmDefaultPsdPort = 11000;

class dataLinkManager final : public coreOutputLinks {
    // The link services work on the manager's sockets, queues and counters under its lock.
    friend class importerLink;
    friend class networkManager;
    friend class psdPort;

public:
    dataLinkManager();
    ~dataLinkManager() override;
    dataLinkManager(const dataLinkManager&) = delete;
    dataLinkManager& operator=(const dataLinkManager&) = delete;

    // Binds the manager to the configuration of the shared handles and creates the pool
    // and queues; starts the four link threads unless told not to (tests of the refresh).
    // The card and the core come as the links see them: the card's audio status and the
    // core library with its input. Returns 0, or the status of the first thread start
    // refused (reported with its reason); the threads started before it run until the
    // manager is terminated or destroyed.
    osaStatus initDataLinkManager(const subsystemHandles& handles, cardAudioSource* card, eexCoreLib* core,
                                  faultReporter* faults, traceLevel* level, bool startThreads = true);
    // Main loop, every pass: the quarter-second and one-second refresh steps.
    void updateDlmConfig();
    // Stops and joins the PSD, importer and exciter threads and closes their sockets;
    // the result of closing the exciter socket.
    int terminateDataLinkManager();
    bool isDlmTerminating();

    hdpPacket* getFreeHdpPacket(bool lock) override;
    void returnHdpPacket(hdpPacket* packet, bool lock) override;
    int32_t populateFromBufferCl(hdpPacket* packet, const uint8_t* clMessage, uint32_t length) override;
    int32_t queueE2xPacket(hdpPacket* packet) override;
    int32_t queueImporterData(hdpPacket* packet) override;
    int32_t queueAdminCoreResponse(hdpPacket* packet) override;
    int32_t queueEasResponse(hdpPacket* packet) override;
    int32_t queueRccResponse(hdpPacket* packet) override;
    void dropRefused(hdpPacket* packet, uint32_t outputTo) override;
    void setCoreGeneration(hdpPacket* packet, uint32_t generation) override;

    // Hand a received packet to the core as the admin, importer-data or PSD-port message
    // (the importer thread the first two, the PSD thread the last). The lock is not held
    // while the core library takes the message under its own. The put's result, or -1
    // when the packet does not fit the message.
    int32_t forwardAdminToCore(hdpPacket& packet);
    int32_t forwardImporterDataToCore(hdpPacket& packet);
    int32_t forwardPsdToCore(hdpPacket& packet);

    void forceE2xDisconnect();
    bool isImporterLinkUp(bool lock);
    // Writes the status text into the buffer; the characters written.
    int dlmStatusReport(char* buffer, int size);

    // Field writes of the main module and its console.
    // The coming data packets the exciter link spoils; none at 0 or below.
    void setE2xDropCount(int32_t count);
    void requestImporterReset() { importerResetRequest_.store(true); }
    void setLpDataFlag(bool enabled);

    // What the link threads report, under the manager's lock.
    void setE2xLinkOk(bool ok);
    void countE2xPacketSent();
    void countPsdDiscarded();
    // A PSD packet taken in: received, and also discarded when its queue had no room.
    void countPsdReceived(bool queued);
    void countPsdCrcError();
    // A datagram or packet from a sender the PSD port does not take.
    void countPsdSenderRefused();
    // An RCC or EAS request the PSD port did not hand to the core, for its answer could not
    // have been paired with it.
    void countRequestRefused();
    // An RCC or EAS answer that goes to no one (its queue was full, or no request awaits
    // it): counted in the status text, and reported once per episode.
    void countDroppedAnswer(const char* detail);

    // Read-outs for the link threads and the console.
    uint32_t refreshCount();
    uint32_t quarterRefreshCount();
    uint32_t psdPortInUse();
    int32_t configuredPsdInterval();
    int psdSocketDescriptor();
    e2xSettings configuredE2xSettings();
    networkSettings configuredNetworkSettings();
    int32_t e2xDropCount();
    uint32_t e2xState();
    int32_t e2xPacketsSent();
    // The exciter link socket's descriptor, or a negative status when it is not open.
    int e2xSocketDescriptor();
    bool lpDataFlag();
    // Takes the importer reset request (the importer thread acts on it once).
    bool takeImporterResetRequest() { return importerResetRequest_.exchange(false); }
    hdpPacketQueue* freePacketQueue() { return freeQueue_.get(); }
    // The link services that the threads run (made by initDataLinkManager).
    importerLink& importerService() { return *importerService_; }
    psdPort& psdService() { return *psdService_; }
    networkManager& networkService() { return *networkService_; }
    hdpPacketQueue* e2xQueue() { return e2xQueue_.get(); }

private:
    // The exciter link runs on the E2X thread over the manager's state and lock.
    friend class e2xLink;

    template <typename T>
    T lockedRead(const T& field) {
        osaMutexGuard held(dlmMutex_);
        return field;
    }
    void lockedIncrement(int32_t& counter) {
        osaMutexGuard held(dlmMutex_);
        ++counter;
    }
    void refreshHostBlocks();
    void refreshE2xSettings();
    void refreshImporterFaults();
    void refreshNetworkSettings();
    void refreshSendAndPsdFaults();
    void refreshPsdPort();
    // Puts the packet and wakes the thread that sends it.
    int32_t queuePacket(hdpPacketQueue* queue, hdpPacket* packet, const wakeSignal& sender);
    int32_t handToCore(const coreInputMessage& message);
    void closePsdSocket();
    // Starts one link's thread, which waits on its wake-up (none for a thread that only
    // sleeps); a refusal is reported with its reason.
    osaStatus startThread(threadObject& thread, void* (*entry)(void*), const char* name, const char* link,
                          const wakeSignal* wake);
    void joinThread(threadObject& thread);

    // Runs one link service's loop on its thread.
    template <typename service, int (service::*loop)(), std::unique_ptr<service> dataLinkManager::*member>
    static void* runService(void* argument, const char* entryName);
    static void* importerThreadEntry(void* argument);
    static void* e2xThreadEntry(void* argument);
    static void* psdThreadEntry(void* argument);
    static void* networkThreadEntry(void* argument);

    traceLevel ownTraceLevel_{1};
    traceLevel* pTraceLevel_ = &ownTraceLevel_;

    coreInputMessage psdMessage_{EEXPX_TO_EXCITER, 1040, EEXPX_MPS_MSG_ID3_PSD_ID, coreInputMessage::psdBodyBytes,
                                 coreInputMessage::psdBodyBytes};
    coreInputMessage adminMessage_{EEXPX_TO_IMPORTER_ADMIN, 32780, 0, 0, coreInputMessage::importerBodyBytes};
    coreInputMessage importerDataMessage_{EEXPX_TO_IMPORTER_DATA, 0, 0, 0, coreInputMessage::importerBodyBytes};

    generic_cfg* config_ = nullptr;
    cardAudioSource* card_ = nullptr;
    eexCoreLib* core_ = nullptr;
    faultReporter* faults_ = nullptr;

    e2xSettings e2xInUse_;
    uint32_t packetHoldoff_ = 0;
    e2xSettings e2xConfigured_;
    uint32_t refreshCount_ = 0;
    uint32_t quarterRefreshCount_ = 0;
    timeStamp lastSecondStep_{0, 0};
    timeStamp lastQuarterStep_{0, 0};
    bool firstRefresh_ = true;

    bool forceDisconnect_ = false;
    uint32_t e2xState_ = E2X_DISCONNECTED;
    bool terminate_ = false;
    // Given when packets are queued for the thread, and at termination.
    wakeSignal importerWake_;
    wakeSignal e2xWake_;
    wakeSignal psdWake_;
    mutexObject dlmMutex_{};
    bool mutexCreated_ = false;

    std::vector<std::unique_ptr<hdpPacket>> pool_;
    std::unique_ptr<hdpPacketQueue> freeQueue_;

    threadObject psdThread_{};
    int psdSocket_ = -1;
    uint32_t psdPort_ = dlmDefaultPsdPort;
    int32_t psdInterval_ = 0;
    std::unique_ptr<hdpPacketQueue> psdQueue_;

    threadObject e2xThread_{};
    sockObject e2xSocket_{};
    std::unique_ptr<hdpPacketQueue> e2xQueue_;

    threadObject importerThread_{};
    sockObject importerSocket_{};
    uint16_t importerSequence_ = 0;
    bool importerLinkUp_ = false;
    // The importer socket as its thread last left it: the socket is that thread's alone.
    bool importerConnected_ = false;
    bool importerOpen_ = false;
    bool lpDataFlag_ = true;
    std::atomic<bool> importerResetRequest_{false};
    std::unique_ptr<hdpPacketQueue> adminQueue_;
    std::unique_ptr<hdpPacketQueue> importerDataQueue_;
    std::unique_ptr<hdpPacketQueue> easQueue_;
    std::unique_ptr<hdpPacketQueue> rccQueue_;

    int32_t dataDropCount_ = 0;
    // Host-control answers refreshed every quarter second.
    hostStatusBlock hostStatus_ = initialHostStatus();
    localTimeBlock localTime_ = initialLocalTime();

    threadObject networkThread_{};
    networkSettings netConfigured_{};

    bool e2xLinkOk_ = false;
    int32_t e2xPacketsSent_ = 0;
    int32_t psdPacketsReceived_ = 0;
    int32_t psdPacketsDiscarded_ = 0;
    int32_t psdCrcErrors_ = 0;
    int32_t psdSendersRefused_ = 0;  // datagrams from senders the port does not take
    int32_t answerRequestsRefused_ = 0;  // RCC and EAS requests the port could not pair with an answer
    int32_t answersDropped_ = 0;         // RCC and EAS answers that went to no one
    int32_t importerPacketsReceived_ = 0;
    int32_t importerCrcErrors_ = 0;

    // What the one-second step saw last time.
    bool importerWasConnected_ = false;
    bool importerWasOpen_ = true;
    int32_t importerLastOpenSecond_ = 0;
    int32_t sentAtLastStep_ = 0;
    int32_t discardedAtLastStep_ = 0;
    int32_t lastDiscardSecond_ = 0;

    faultEpisode droppedAnswers_{"RCC/EAS answers dropped", faultEpisode::quietPeriodSeconds};
    faultEpisode droppedImporterPackets_{"importer packets dropped", faultEpisode::quietPeriodSeconds};

    std::unique_ptr<importerLink> importerService_;
    std::unique_ptr<psdPort> psdService_;
    std::unique_ptr<networkManager> networkService_;
};

// The process's data link manager; null until the main module creates it.
extern dataLinkManager* globalDlm;
