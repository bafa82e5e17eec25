// The data link manager: pool, queues, link threads, refresh from the configuration and
// the status text.
#include "links/dataLinkManager.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "config/exporterPorts.h"
#include "config/videvi_config.h"
#include "hdpLib/hdpPacket.h"
#include "coreLink/eexCoreLib.h"
#include "links/cardAudioSource.h"
#include "links/dlmReport.h"
#include "links/e2xLink.h"
#include "links/importerLink.h"
#include "links/networkManager.h"
#include "links/psdPort.h"
#include "osAbstraction/systemActions.h"
#include "services/clock.h"
#include "services/faultReporter.h"

// Moves a fixed pool of packets between the core's routing and the link threads: a packet leaves
// the free queue, is filled, goes on a link's queue with a wake-up for that link's thread, and
// comes back through returnHdpPacket. Packets received by the links go to the core through the
// forward methods. The main loop's updateDlmConfig copies the configuration into fields the
// threads read under dlmMutex_, and turns the state and counters they report there into fault
// flags. initDataLinkManager has to run before the rest, as it creates the mutex, queues and
// services; termination sets a flag, wakes the threads, and closes each socket after joining its
// thread.
dataLinkManager* globalDlm = nullptr;

namespace {

// Configuration items the refresh reads.
constexpr int32_t itemExciterProtocol = 5;
constexpr int32_t itemExciterAddress = 6;
constexpr int32_t itemExciterPort = 7;
constexpr int32_t itemExciterMac = 8;
constexpr int32_t itemExciterMacEnable = 9;
constexpr int32_t itemRouteAnalogToDigital = 30;
constexpr int32_t itemEth0Mode = 41;
constexpr int32_t itemEth0Address = 42;
constexpr int32_t itemEth0Netmask = 43;
constexpr int32_t itemEth1Mode = 44;
constexpr int32_t itemEth1Address = 45;
constexpr int32_t itemEth1Netmask = 46;
constexpr int32_t itemDefaultGateway = 47;
constexpr int32_t itemEnableIpForward = 48;
constexpr int32_t itemPsdInterval = 82;
constexpr int32_t itemPacketHoldoff = 309;
constexpr int32_t itemDnsServer = 318;

// Fault items the refresh sets.
constexpr int32_t faultCantSendToOstrel = 8;
constexpr int32_t faultImporterStopped = 32;
constexpr int32_t faultPsdDiscarded = 34;
constexpr int32_t faultImporterSocket = 36;

constexpr int64_t quarterStepUs = 250000;
constexpr int64_t secondStepUs = 1000000;
constexpr int32_t importerSocketGraceSeconds = 16;

const char* e2xStateName(uint32_t state) {
    switch (state) {
    case E2X_DISCONNECTED: return "E2X_DISCONNECTED";
    case E2X_OPEN_CONNECTION: return "E2X_OPEN_CONNECTION";
    case E2X_SOCKET_CONNECT: return "E2X_SOCKET_CONNECT";
    case E2X_INSERT_LINK_REQ: return "E2X_INSERT_LINK_REQ";
    case E2X_WAIT_LINK_RESP: return "E2X_WAIT_LINK_RESP";
    case E2X_OPERATIONAL: return "E2X_OPERATIONAL";
    default: return "UNKNOWN";
    }
}

// Copies a configured address into four bytes; a missing item leaves zeros.
void readIp(generic_cfg& config, int32_t id, uint8_t (&out)[4]) {
    ip_addr_s value{};
    // The output is written only when the lookup succeeds, so after a failed read the field keeps
    // what it held before: zeros at first, later the address of an earlier refresh.
    if (config.getIpValue(id, &value) == 0) memcpy(out, value.addr, sizeof out);
}

int32_t readInt(generic_cfg& config, int32_t id) { return config.registry().intValueOr(id, 0); }

// Appends one formatted line while room is left; the characters now in the buffer.
int appendLine(char* buffer, int size, int used, const char* format, ...) __attribute__((format(printf, 4, 5)));
int appendLine(char* buffer, int size, int used, const char* format, ...) {
    if (used >= size - 1) return used;
    va_list args;
    va_start(args, format);
    const int n = vsnprintf(buffer + used, static_cast<size_t>(size - used), format, args);
    va_end(args);
    if (n < 0) return used;
    // vsnprintf returns the length it wanted, not what it wrote, hence the cap. With size 100 and
    // used 90, a 36-character line is cut to 9 characters and the result is 99, the index of the
    // terminator; the next call then sees a full buffer and adds nothing.
    return std::min(used + n, size - 1);
}

}  // namespace

dataLinkManager::dataLinkManager() { osaSockInit(); }

dataLinkManager::~dataLinkManager() {
    // Without the mutex the manager was never initialised and has nothing to stop; after an
    // earlier terminateDataLinkManager the flag is already set and the work is not repeated.
    if (!terminate_ && mutexCreated_) terminateDataLinkManager();
    // terminateDataLinkManager does not join the network thread, so it is joined here, before the
    // mutex it may still take is deleted.
    joinThread(networkThread_);
    if (mutexCreated_) osaDeleteMutex(&dlmMutex_);
    osaSockCleanup();
}

osaStatus dataLinkManager::initDataLinkManager(const subsystemHandles& handles, cardAudioSource* card,
                                               eexCoreLib* core, faultReporter* faults, traceLevel* level,
                                               bool startThreads) {
    // A null level keeps the manager's own trace level, so pTraceLevel_ is never null.
    if (level) pTraceLevel_ = level;
    config_ = handles.config;
    card_ = card;
    core_ = core;
    faults_ = faults;
    mutexCreated_ = osaCreateMutex(&dlmMutex_) == 0;

    freeQueue_ = std::make_unique<hdpPacketQueue>(&dlmMutex_, dlmFreeQueueSlots);
    for (int i = 0; i < dlmPoolPackets; ++i) {
        pool_.push_back(std::make_unique<hdpPacket>(dlmPacketBytes));
        // pool_ owns the packets for the manager's whole life, while the queues pass plain
        // pointers. The 128 free slots exceed the 100 packets, so the free queue has room for the
        // entire pool.
        freeQueue_->put(pool_.back().get(), true);
    }

    importerSocket_ = sockObject{};
    importerSocket_.type = OSA_TCP_SERVER;
    importerSocket_.localPort = dlmImporterPort;
    adminQueue_ = std::make_unique<hdpPacketQueue>(&dlmMutex_, dlmSmallQueueSlots);
    importerDataQueue_ = std::make_unique<hdpPacketQueue>(&dlmMutex_, dlmSmallQueueSlots);
    easQueue_ = std::make_unique<hdpPacketQueue>(&dlmMutex_, dlmSmallQueueSlots);
    rccQueue_ = std::make_unique<hdpPacketQueue>(&dlmMutex_, dlmSmallQueueSlots);
    importerLinkUp_ = false;
    // Before the importer thread starts: it owns the sequence from then on.
    importerSequence_ = 0;
    // The services must exist before any thread starts, because the thread entries dereference
    // these pointers without a check.
    importerService_ = std::make_unique<importerLink>(*this);
    psdService_ = std::make_unique<psdPort>(*this);
    networkService_ = std::make_unique<networkManager>(*this);

    e2xSocket_ = sockObject{};
    e2xSocket_.type = OSA_UDP_TRANSMIT;
    e2xSocket_.broadcast = 1;
    e2xInUse_ = e2xSettings{};
    e2xQueue_ = std::make_unique<hdpPacketQueue>(&dlmMutex_, dlmE2xQueueSlots);

    psdSocket_ = -1;
    psdQueue_ = std::make_unique<hdpPacketQueue>(nullptr, dlmSmallQueueSlots);
    // With no threads started, every threadFunc stays null, and the joins at termination do
    // nothing.
    if (!startThreads) return OSA_OK;
    // The links work together or not at all: the first thread refused ends the start, and
    // those started already end with the manager.
    const struct {
        threadObject* thread;
        void* (*entry)(void*);
        const char* name;
        const char* link;
        const wakeSignal* wake;
    } threads[] = {{&importerThread_, importerThreadEntry, "dlmImpThread", "importer", &importerWake_},
                   {&e2xThread_, e2xThreadEntry, "dlmE2xThread", "E2X", &e2xWake_},
                   {&psdThread_, psdThreadEntry, "dlmPsdThread", "PSD", &psdWake_},
                   {&networkThread_, networkThreadEntry, "networkManagerThread", "network", nullptr}};
    for (const auto& t : threads) {
        const osaStatus status = startThread(*t.thread, t.entry, t.name, t.link, t.wake);
        if (status != OSA_OK) return status;
    }
    return OSA_OK;
}

osaStatus dataLinkManager::startThread(threadObject& thread, void* (*entry)(void*), const char* name,
                                       const char* link, const wakeSignal* wake) {
    thread.threadFunc = entry;
    thread.arg = this;
    thread.name = name;
    // A thread with a wake signal is started through startThreadWaitingOn, which ties the signal
    // to it; the network thread passes none and is created plainly.
    const osaStatus status = wake ? startThreadWaitingOn(&thread, {wake}) : osaCreateThread(&thread);
    if (status != OSA_OK) {
        // errno is saved first, since later library calls may overwrite it before the message is
        // built.
        const int reason = errno;
        thread.threadFunc = nullptr;  // nothing to join
        dlmReportError("initDataLinkManager", __LINE__, "Could not start the %s thread: %s\n", link,
                       strerror(reason));
    }
    return status;
}

// A non-null threadFunc marks a thread that was started and not yet joined. Clearing it after the
// join makes a second call harmless, and a thread that was refused or never started is passed
// over.
void dataLinkManager::joinThread(threadObject& thread) {
    if (thread.threadFunc == nullptr) return;
    osaDeleteThread(&thread);
    thread.threadFunc = nullptr;
}

// The service type, its loop and the manager's pointer to it are template arguments, so one body
// serves the importer, PSD and network threads. The thread lasts as long as the loop does, and the
// loop's int result is dropped.
template <typename service, int (service::*loop)(), std::unique_ptr<service> dataLinkManager::*member>
void* dataLinkManager::runService(void* argument, const char* entryName) {
    if (!argument) {
        dlmReportError(entryName, __LINE__, "no data link manager object\n");
        return nullptr;
    }
    auto* dlm = static_cast<dataLinkManager*>(argument);
    ((*(dlm->*member)).*loop)();
    return nullptr;
}

void* dataLinkManager::importerThreadEntry(void* argument) {
    return runService<importerLink, &importerLink::serviceImpConnection, &dataLinkManager::importerService_>(
        argument, "dataLinkManagerImpThread");
}

void* dataLinkManager::e2xThreadEntry(void* argument) {
    if (!argument) {
        dlmReportError("dataLinkManagerE2xThread", __LINE__, "no data link manager object\n");
        return nullptr;
    }
    auto* dlm = static_cast<dataLinkManager*>(argument);
    // The release of a timing message is held to a few samples only when this thread's
    // wake-ups are not queued behind other work on a busy machine.
    const int refused = machine().useRealTimePolicy(e2xRealTimePriority);
    // A refusal is only traced: the link runs all the same, with less exact timing.
    if (refused != 0) {
        QM_TRACE(dlm->pTraceLevel_, -1, "E2X pacing without the real-time policy (%s): timing messages may leave late\n",
                 strerror(refused));
    }
    // The link object lives on this thread's stack, so it is gone once the loop returns and the
    // thread can be joined.
    e2xLink link(*dlm);
    link.serviceE2xConnection();
    return nullptr;
}

void* dataLinkManager::psdThreadEntry(void* argument) {
    return runService<psdPort, &psdPort::servicePsdLoop, &dataLinkManager::psdService_>(
        argument, "dataLinkManagerPsdThread");
}

void* dataLinkManager::networkThreadEntry(void* argument) {
    return runService<networkManager, &networkManager::serviceNetworkConfig, &dataLinkManager::networkService_>(
        argument, "networkManagerThreadStart");
}

bool dataLinkManager::isDlmTerminating() {
    osaMutexGuard held(dlmMutex_);
    return terminate_;
}

// Takes no lock itself: refreshPsdPort calls it with dlmMutex_ held, and terminateDataLinkManager
// after the PSD thread has been joined. The descriptor becomes -1 even when close fails, so the
// same number is not closed twice, when it might already belong to another file.
void dataLinkManager::closePsdSocket() {
    if (psdSocket_ == -1) return;
    if (close(psdSocket_) != 0) dlmReportError("closePsdSocket", __LINE__, "unable to close PSD socket (%d)\n", errno);
    psdSocket_ = -1;
}

int dataLinkManager::terminateDataLinkManager() {
    {
        // The lock is held only while the flag is set. A thread has to take it in isDlmTerminating
        // to see the flag, so holding it across the joins below would leave both sides waiting for
        // each other.
        osaMutexGuard held(dlmMutex_);
        terminate_ = true;
    }
    // The wake-ups follow the flag, so that a thread woken by one finds the flag already set
    // rather than going back to wait.
    importerWake_.notify();
    e2xWake_.notify();
    psdWake_.notify();
    // Each thread is joined before its socket is closed, so no descriptor disappears under a
    // thread still using it.
    joinThread(psdThread_);
    closePsdSocket();
    joinThread(importerThread_);
    if (importerSocket_.isOpen) {
        const osaStatus closed = osaSockClose(&importerSocket_);
        if (closed != 0) dlmReportError("terminateDataLinkManager", __LINE__, "unable to close importer socket (%d)\n", closed);
    }
    joinThread(e2xThread_);
    int result = 0;
    if (e2xSocket_.isOpen) {
        result = osaSockClose(&e2xSocket_);
        if (result != 0) dlmReportError("terminateDataLinkManager", __LINE__, "unable to close E2X socket (%d)\n", result);
    }
    osaMutexGuard held(dlmMutex_);
    // With the pointers null, getFreeHdpPacket returns null, returnHdpPacket does nothing and
    // queueE2xPacket returns -1. The packets themselves stay in pool_ until the manager is
    // destroyed.
    psdQueue_.reset();
    e2xQueue_.reset();
    freeQueue_.reset();
    return result;
}

hdpPacket* dataLinkManager::getFreeHdpPacket(bool lock) { return freeQueue_ ? freeQueue_->get(lock) : nullptr; }

void dataLinkManager::returnHdpPacket(hdpPacket* packet, bool lock) {
    if (!packet || !freeQueue_) return;
    // The reset comes before the put, because once the packet is in the free queue another thread
    // may take it at once.
    packet->resetHdpPacket();
    freeQueue_->put(packet, lock);
}

int32_t dataLinkManager::populateFromBufferCl(hdpPacket* packet, const uint8_t* clMessage, uint32_t length) {
    return packet->populateFromBufferCl(clMessage, length);
}

void dataLinkManager::setCoreGeneration(hdpPacket* packet, uint32_t generation) {
    if (packet) packet->setCoreGeneration(generation);
}

int32_t dataLinkManager::forwardAdminToCore(hdpPacket& packet) {
    // The message is a member refilled for each packet without a lock, so only one thread may call
    // this; the importer-data and PSD messages are used the same way. A packet that does not fit
    // ends with -1 before the core is reached.
    if (adminMessage_.fillFromImporterPacket(EEXPX_TO_IMPORTER_ADMIN, packet) != 0) return -1;
    return handToCore(adminMessage_);
}

int32_t dataLinkManager::forwardImporterDataToCore(hdpPacket& packet) {
    if (importerDataMessage_.fillFromImporterPacket(EEXPX_TO_IMPORTER_DATA, packet) != 0) return -1;
    return handToCore(importerDataMessage_);
}

int32_t dataLinkManager::forwardPsdToCore(hdpPacket& packet) {
    if (psdMessage_.fillFromPsdPacket(packet) != 0) return -1;
    return handToCore(psdMessage_);
}

// Never under dlmMutex: the core library takes its own lock here, and that lock is never
// taken inside dlmMutex.
int32_t dataLinkManager::handToCore(const coreInputMessage& message) {
    if (core_ == nullptr) return -1;
    return core_->putInputMsg(message.record(), true);
}

int32_t dataLinkManager::queuePacket(hdpPacketQueue* queue, hdpPacket* packet, const wakeSignal& sender) {
    if (!packet || !queue) return -1;
    const int32_t result = queue->put(packet, true);
    // The wake-up comes after the put, so the woken thread finds the packet, and is left out when
    // the put failed. On a nonzero result the packet is in no queue, and it has to go back to the
    // pool, as dropRefused does, or the pool shrinks by one.
    if (result == 0) sender.notify();
    return result;
}

int32_t dataLinkManager::queueE2xPacket(hdpPacket* packet) {
    // The exciter link's late line tells how late a message reached it from this instant.
    if (packet) packet->setQueuedUs(monotonicUs());
    return queuePacket(e2xQueue_.get(), packet, e2xWake_);
}

int32_t dataLinkManager::queueImporterData(hdpPacket* packet) {
    // Importer data and admin answers have separate queues but leave through one thread, so both
    // give importerWake_; EAS and RCC answers likewise share psdWake_.
    return queuePacket(importerDataQueue_.get(), packet, importerWake_);
}
int32_t dataLinkManager::queueAdminCoreResponse(hdpPacket* packet) {
    return queuePacket(adminQueue_.get(), packet, importerWake_);
}
int32_t dataLinkManager::queueEasResponse(hdpPacket* packet) { return queuePacket(easQueue_.get(), packet, psdWake_); }
int32_t dataLinkManager::queueRccResponse(hdpPacket* packet) { return queuePacket(rccQueue_.get(), packet, psdWake_); }

void dataLinkManager::dropRefused(hdpPacket* packet, uint32_t outputTo) {
    if (!packet) return;
    // The id is read before the packet is returned, since from then on it is reset and may be in
    // use for another message.
    const uint32_t id = packet->getClMsg();
    returnHdpPacket(packet, true);
    char detail[80];
    switch (outputTo) {
    case EEXPX_TO_EAS:
    case EEXPX_TO_RCC:
        snprintf(detail, sizeof detail, "%s answer 0x%08x, its queue is full", outputTo == EEXPX_TO_RCC ? "RCC" : "EAS",
                 id);
        countDroppedAnswer(detail);
        break;
    default:
        snprintf(detail, sizeof detail, "%s 0x%08x, its queue is full",
                 outputTo == EEXPX_TO_IMPORTER_ADMIN ? "admin answer" : "data", id);
        // Packets for the importer are reported through their episode only; unlike RCC and EAS
        // answers, they have no counter in the status text.
        droppedImporterPackets_.occurred(detail);
        break;
    }
}

void dataLinkManager::countDroppedAnswer(const char* detail) {
    {
        // The lock covers the counter alone and is released before the episode is told, so that
        // reporting does not hold up the link threads.
        osaMutexGuard held(dlmMutex_);
        ++answersDropped_;
    }
    droppedAnswers_.occurred(detail);
}

void dataLinkManager::forceE2xDisconnect() {
    osaMutexGuard held(dlmMutex_);
    forceDisconnect_ = true;
}

bool dataLinkManager::isImporterLinkUp(bool lock) {
    // Passing false is for a caller that already holds dlmMutex_; others must pass true.
    if (!lock) return importerLinkUp_;
    osaMutexGuard held(dlmMutex_);
    return importerLinkUp_;
}

void dataLinkManager::setE2xDropCount(int32_t count) {
    osaMutexGuard held(dlmMutex_);
    dataDropCount_ = count;
}

void dataLinkManager::setLpDataFlag(bool enabled) {
    osaMutexGuard held(dlmMutex_);
    lpDataFlag_ = enabled;
}

void dataLinkManager::setE2xLinkOk(bool ok) {
    osaMutexGuard held(dlmMutex_);
    e2xLinkOk_ = ok;
}

void dataLinkManager::countE2xPacketSent() { lockedIncrement(e2xPacketsSent_); }
void dataLinkManager::countPsdDiscarded() { lockedIncrement(psdPacketsDiscarded_); }

void dataLinkManager::countPsdReceived(bool queued) {
    // Both counters change under one lock, so the status text cannot show a refused packet as
    // received but not yet discarded.
    osaMutexGuard held(dlmMutex_);
    ++psdPacketsReceived_;
    if (!queued) ++psdPacketsDiscarded_;
}

void dataLinkManager::countPsdCrcError() { lockedIncrement(psdCrcErrors_); }
void dataLinkManager::countPsdSenderRefused() { lockedIncrement(psdSendersRefused_); }
void dataLinkManager::countRequestRefused() { lockedIncrement(answerRequestsRefused_); }

uint32_t dataLinkManager::refreshCount() { return lockedRead(refreshCount_); }
uint32_t dataLinkManager::quarterRefreshCount() { return lockedRead(quarterRefreshCount_); }
uint32_t dataLinkManager::psdPortInUse() { return lockedRead(psdPort_); }
int32_t dataLinkManager::configuredPsdInterval() { return lockedRead(psdInterval_); }
int dataLinkManager::psdSocketDescriptor() { return lockedRead(psdSocket_); }
// lockedRead returns a copy made under the lock, so the address, port and MAC all come from the
// same refresh, and the caller can use them without holding the lock.
e2xSettings dataLinkManager::configuredE2xSettings() { return lockedRead(e2xConfigured_); }
networkSettings dataLinkManager::configuredNetworkSettings() { return lockedRead(netConfigured_); }
int32_t dataLinkManager::e2xDropCount() { return lockedRead(dataDropCount_); }
uint32_t dataLinkManager::e2xState() { return lockedRead(e2xState_); }
int32_t dataLinkManager::e2xPacketsSent() { return lockedRead(e2xPacketsSent_); }
int dataLinkManager::e2xSocketDescriptor() { return e2xSocket_.isOpen ? osaGetFileDescriptor(&e2xSocket_) : -1; }
bool dataLinkManager::lpDataFlag() { return lockedRead(lpDataFlag_); }

void dataLinkManager::updateDlmConfig() {
    timeStamp now{};
    getTimeStamp(&now);
    const int64_t nowUs = timeStampToUs(now);
    // The first call runs both steps whatever the clock reads. After that a step needs strictly
    // more than its interval since the last one: at exactly 250000 us the quarter step still waits
    // for the next pass.
    if (firstRefresh_ || nowUs - timeStampToUs(lastQuarterStep_) > quarterStepUs) {
        lastQuarterStep_ = now;
        // Called outside the lock, as it takes dlmMutex_ itself for the final copy.
        refreshHostBlocks();
    }
    if (!firstRefresh_ && nowUs - timeStampToUs(lastSecondStep_) <= secondStepUs) return;
    firstRefresh_ = false;
    lastSecondStep_ = now;
    droppedAnswers_.expire();
    droppedImporterPackets_.expire();
    // One lock spans the five steps, which rely on it and take none themselves. The episodes are
    // expired before it, so their reporting stays outside.
    osaMutexGuard held(dlmMutex_);
    refreshE2xSettings();
    refreshImporterFaults();
    refreshNetworkSettings();
    refreshSendAndPsdFaults();
    refreshPsdPort();
}

// The fault level, the bypass and the local time are read before the lock is taken: the
// card and the fault table have locks of their own.
void dataLinkManager::refreshHostBlocks() {
    hostStatusInputs inputs{};
    // Without a fault reporter the level given is 3, and without a card the bypass counts as
    // active.
    inputs.statusGroupLevel = faults_ ? faults_->groupFaultLevel(0) : 3;
    inputs.bypassActive = card_ == nullptr || card_->isBypassActive();
    uint8_t route = 0;
    if (config_) config_->getBoolValue(itemRouteAnalogToDigital, &route);
    inputs.routeAnalogToDigital = route != 0;
    // Importers want the date of the day: the wall clock, not the time since start.
    const time_t seconds = activeClock().wall().tv_sec;
    tm local{};
    localtime_r(&seconds, &local);
    const hostStatusBlock status = hostStatusFrom(inputs);
    const localTimeBlock time = localTimeFrom(local);
    osaMutexGuard held(dlmMutex_);
    // The finished blocks are stored together with the count under one lock, so a reader holding
    // it sees the status, time and count of the same refresh.
    hostStatus_ = status;
    localTime_ = time;
    ++quarterRefreshCount_;
}

void dataLinkManager::refreshE2xSettings() {
    if (config_) {
        e2xConfigured_.protocol = static_cast<uint32_t>(readInt(*config_, itemExciterProtocol));
        readIp(*config_, itemExciterAddress, e2xConfigured_.address);
        e2xConfigured_.port = static_cast<uint32_t>(readInt(*config_, itemExciterPort));
        mac_addr_s mac{};
        // A failed MAC read keeps the previous MAC, whereas the integer items fall back to 0
        // through readInt.
        if (config_->getMacValue(itemExciterMac, &mac) == 0) memcpy(e2xConfigured_.mac, mac.addr, sizeof mac.addr);
        config_->getBoolValue(itemExciterMacEnable, &e2xConfigured_.macEnabled);
        packetHoldoff_ = static_cast<uint32_t>(readInt(*config_, itemPacketHoldoff));
    }
    ++refreshCount_;
}

void dataLinkManager::refreshImporterFaults() {
    const int32_t second = lastSecondStep_.sec;
    const bool connected = importerConnected_;
    if (faults_) {
        if (connected) {
            // The stopped fault is raised only on the step where a connection is found lost, so an
            // importer that has never connected does not raise it. Any step that finds a
            // connection clears it.
            faults_->setFaultFlag(faultImporterStopped, 0);
        } else if (importerWasConnected_) {
            faults_->setFaultFlag(faultImporterStopped, 1);
        }
    }
    importerWasConnected_ = connected;

    // This tests the state seen at the previous step, which starts as true, so the first step sets
    // the last open second to the present instead of leaving it 0 and raising the fault at once.
    // If the socket is open at second 100 and closed at 101, the last open second stays 101 and
    // the fault comes at 117.
    if (importerWasOpen_) importerLastOpenSecond_ = second;
    importerWasOpen_ = importerOpen_;
    if (faults_) {
        faults_->setFaultFlag(faultImporterSocket, second - importerLastOpenSecond_ >= importerSocketGraceSeconds ? 1 : 0);
    }
}

void dataLinkManager::refreshNetworkSettings() {
    if (!config_) return;
    static constexpr int32_t interfaceItems[2][3] = {{itemEth0Mode, itemEth0Address, itemEth0Netmask},
                                                     {itemEth1Mode, itemEth1Address, itemEth1Netmask}};
    for (int i = 0; i < 2; ++i) {
        netInterfaceSettings& interface = netConfigured_.interfaces[i];
        snprintf(interface.name, sizeof interface.name, "eth%d", i);
        interface.mode = readInt(*config_, interfaceItems[i][0]);
        readIp(*config_, interfaceItems[i][1], interface.address);
        readIp(*config_, interfaceItems[i][2], interface.netmask);
    }
    readIp(*config_, itemDefaultGateway, netConfigured_.gateway);
    readIp(*config_, itemDnsServer, netConfigured_.dnsServer);
    uint8_t forward = 0;
    config_->getBoolValue(itemEnableIpForward, &forward);
    // The field is the inverse of the item: a configured 0 gives forwardingOff 1.
    netConfigured_.forwardingOff = forward ? 0 : 1;
}

void dataLinkManager::refreshSendAndPsdFaults() {
    const int32_t second = lastSecondStep_.sec;
    if (faults_) {
        // An operational link is not enough; the sent count must also have moved since the last
        // step. With 500 packets sent then and 500 now, the fault is set.
        const bool sending = e2xLinkOk_ && e2xPacketsSent_ != sentAtLastStep_;
        faults_->setFaultFlag(faultCantSendToOstrel, sending ? 0 : 1);
    }
    sentAtLastStep_ = e2xPacketsSent_;

    if (config_) psdInterval_ = readInt(*config_, itemPsdInterval);
    if (psdPacketsDiscarded_ != discardedAtLastStep_) lastDiscardSecond_ = second;
    discardedAtLastStep_ = psdPacketsDiscarded_;
    // The fault outlasts the discard by the configured interval: with an interval of 10 and a
    // discard noticed at second 100, it stays set through 110 and clears at 111. The interval is
    // read just above, so a change counts in the same step.
    if (faults_) faults_->setFaultFlag(faultPsdDiscarded, second - lastDiscardSecond_ > psdInterval_ ? 0 : 1);
}

void dataLinkManager::refreshPsdPort() {
    if (!config_) return;
    const auto port = static_cast<uint32_t>(readInt(*config_, exporterPorts::psdPortItem));
    // psdPort_ starts at dlmDefaultPsdPort, so a configured 11000 changes nothing on the first
    // refresh and the socket is left alone.
    if (port == psdPort_) return;
    QM_TRACE(pTraceLevel_, 0, "PSD receiv port change detected %u=>%u\n", psdPort_, port);
    closePsdSocket();
    // Stored before the wake-up, so the PSD thread reads the new number. The caller still holds
    // dlmMutex_, so a locked read by that thread waits until the refresh is over.
    psdPort_ = port;
    psdWake_.notify();  // the PSD thread opens the new port at once
}

int dataLinkManager::dlmStatusReport(char* buffer, int size) {
    if (!buffer || size <= 0) return 0;
    // Terminated at once, so that even a buffer of one byte, which has no room for a line, ends up
    // as a valid empty string.
    buffer[0] = '\0';
    int used = appendLine(buffer, size, 0, "Data Link Manager\n");
    used = appendLine(buffer, size, used, "  Free HDP Packets:                   %d\n",
                      freeQueue_ ? static_cast<int>(freeQueue_->count(true)) : 0);
    used = appendLine(buffer, size, used, "  Buffered E2X Packets:               %d\n",
                      e2xQueue_ ? static_cast<int>(e2xQueue_->count(true)) : 0);
    // Taken only after the two queue counts, because those queues lock this same mutex when count
    // is called with true. The remaining lines are then one consistent snapshot.
    osaMutexGuard held(dlmMutex_);
    used = appendLine(buffer, size, used, "  E2X State:                          %s\n", e2xStateName(e2xState_));
    used = appendLine(buffer, size, used, "  E2X Packets Sent:                   %d\n", e2xPacketsSent_);
    used = appendLine(buffer, size, used, "  PSD Packets Received:               %d\n", psdPacketsReceived_);
    used = appendLine(buffer, size, used, "  PSD Packets Discarded:              %d\n", psdPacketsDiscarded_);
    used = appendLine(buffer, size, used, "  PSD Packets CRC Errors:             %d\n", psdCrcErrors_);
    used = appendLine(buffer, size, used, "  PSD Senders Refused:                %d\n", psdSendersRefused_);
    used = appendLine(buffer, size, used, "  RCC/EAS Requests Refused:           %d\n", answerRequestsRefused_);
    used = appendLine(buffer, size, used, "  RCC/EAS Answers Dropped:            %d\n", answersDropped_);
    used = appendLine(buffer, size, used, "  Imp Packets Received:               %d link %s\n", importerPacketsReceived_,
                      importerLinkUp_ ? "CONNECTED" : "DISCONNECTED");
    used = appendLine(buffer, size, used, "  Imp Packets CRC Errors:             %d\n", importerCrcErrors_);
    return used;
}
