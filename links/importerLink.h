// The importer link: the TCP server on port 10000 where one importer at a time
// registers, pings, asks the host-control questions and exchanges admin and data
// messages with the core. It runs on the importer thread of the data link manager.
#pragma once

#include <cstdint>

#include "hdpLib/hdpPacket.h"
#include "links/importerPort.h"
#include "services/faultEpisode.h"

class dataLinkManager;
struct sockObject;

constexpr uint32_t importerMaxPingBytes = 30720;
// A ping carries four words; a shorter one has none to echo.
constexpr uint32_t importerPingRequestBytes = 16;
constexpr int64_t importerIdleSleepUs = 500;
constexpr int64_t importerOpenRetryUs = 1000000;
constexpr int importerAdminWaitSteps = 100;
constexpr int64_t importerAdminWaitStepUs = 1000;
// The link's time-out: an importer that takes nothing for this long loses its connection,
// and one that sends nothing for this long gives way to a newcomer.
constexpr int64_t importerSilenceUs = int64_t{hdpSendDeadlineMs} * 1000;

class importerLink {
public:
    explicit importerLink(dataLinkManager& dlm);
    importerLink(const importerLink&) = delete;
    importerLink& operator=(const importerLink&) = delete;

    // The importer thread's loop; 0 once the manager terminates.
    int serviceImpConnection();
    // One pass of the loop; the time to sleep before the next one, in microseconds.
    int64_t servicePass();

    // Each consumes the packet it handles (back to the pool, the reference cleared) and
    // leaves any other alone. lock: whether to take the manager's lock for each step.
    // -1 for an unknown link-control message or an empty pool, else 0.
    int handleDlmx2Dlmx(hdpPacket*& packet, sockObject* socket, bool lock);
    int handleImp2Core(hdpPacket*& packet, sockObject* socket, bool lock);
    int handleImp2Host(hdpPacket*& packet, sockObject* socket, bool lock);

    // Packets dropped because their payload does not fit the core's body area, or a ping
    // too short to answer.
    uint32_t droppedPackets() const { return dropped_; }

private:
    void openServer();
    void newConnection();
    // Under the manager's lock: a connection that came while one is served is held, read
    // and judged; true when it took the port with a whole frame, which the receive packet
    // then holds for handling.
    bool serveNewcomer();
    // A connection waiting is held as the newcomer, in the place of one held before.
    bool holdNewcomer();
    // Reads what the newcomer sent into its packet: true once it holds a whole frame with a
    // right check word; a newcomer that sent anything else, or left, is refused.
    bool readNewcomer();
    void admitNewcomer();
    void refuseNewcomer(const char* reason);
    void reportRefusal(const char* newcomer, const char* reason);
    void dropConnection(int line, const char* what, int32_t result);
    void idlePass();
    // The next packet of the core's data for the importer, its headers filled; what cannot
    // go now (LP data off, or no registered importer) goes back to the pool.
    hdpPacket* nextCoreData();
    void received(int32_t bytes);
    void renewReceivePacket();
    // A whole frame in the receive packet: checked, counted and handed to its handler.
    void handleFrame();
    void emptyImporterQueues();
    // Fills the link headers of an outgoing packet, with the next sequence number, and its CRC.
    void finishReply(hdpPacket& reply, uint8_t source, uint8_t destination, uint16_t clSeq, bool lock);
    // Sends without the manager's lock, which the exciter's link and the core need while a
    // peer that reads nothing keeps a send waiting. A send that fails, or finds no room for
    // the whole wait, closes that connection only: the server takes the next importer.
    bool sendToImporter(hdpPacket& packet, sockObject* socket, bool lock);
    // Under the manager's lock: the data connection closed and the link down.
    void closeConnection(sockObject* socket);
    // Under the manager's lock: the socket's state for the one-second step, which must not
    // read the socket that this thread uses without the lock.
    void publishSocketState();
    void answerPing(hdpPacket& request, sockObject* socket, bool lock, int* result);
    bool forwardToCore(hdpPacket& packet, bool admin);
    void awaitAdminAnswer(sockObject* socket, bool lock);

    dataLinkManager& dlm_;
    importerPort port_{importerSilenceUs};
    hdpPacket* receivePacket_ = nullptr;
    hdpPacket* newcomerPacket_ = nullptr;  // what the newcomer held has sent
    char newcomerFrom_[40] = {};           // its address and port
    uint8_t* readAt_ = nullptr;  // where this pass's bytes went
    int32_t connectionsSeen_ = 0;
    uint32_t dropped_ = 0;
    // Garbage between frames, bad CRCs, payloads too large: one line per flood.
    faultEpisode refused_{"importer input refused", faultEpisode::quietPeriodSeconds};
    // New connections served: one line per burst.
    faultEpisode connections_{"importer connections", faultEpisode::quietPeriodSeconds};
    // Newcomers that showed no frame while an importer was served: one line per burst.
    faultEpisode refusedNewcomers_{"importer newcomers refused", faultEpisode::quietPeriodSeconds};
};
