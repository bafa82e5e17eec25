// The importer link's passes and its three packet handlers.
#include "links/importerLink.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "hdpLib/hdpPacket.h"
#include "links/dataLinkManager.h"
#include "links/dlmReport.h"
#include "links/importerHostBlocks.h"
#include "osAbstraction/byteOrder.h"
#include "osAbstraction/hexDump.h"
#include "osAbstraction/osaSocket.h"
#include "services/clock.h"
#include "services/wakeSignal.h"

namespace {

// Serves the importer's TCP link in repeated passes. Under the manager's mutex a pass opens or
// drops the socket, judges a newcomer and reads what the current packet still wants; a completed
// frame is handled after the mutex is released. The frame is offered to three handlers in turn,
// and one that has finished with it returns it to the pool and nulls the caller's pointer, so the
// later ones pass it by. Replies share one sequence counter and one send path, and frames reach
// the core only once the importer has registered.
constexpr uint32_t linkControlBit = 0x10000000;
constexpr uint32_t registrationId = 0x10000000;
constexpr uint32_t pingId = 0x11000000;
constexpr uint32_t pingAnswerId = 0x11000001;
constexpr uint32_t registrationReplyBytes = 1028;
constexpr uint32_t pingAnswerHeadBytes = 12;
constexpr uint8_t aflArWithCrc = 0x90;

// A fresh packet's payload of the given size, all zero, ready for its headers.
void shapeReply(hdpPacket& reply, uint32_t payloadBytes, uint32_t optionBytes) {
    reply.resizeHdpBuffer(payloadBytes, optionBytes);
    memset(reply.getPayload(), 0, payloadBytes);
    reply.setRxComplete();
}

void dumpIfTraced(hdpPacket& packet, const traceLevel* level, int threshold, int32_t payloadBytes) {
    if (traceOn(level, threshold)) packet.dumpHdpPacket(payloadBytes);
}

}  // namespace

// Starts from the socket's present count, so that connections accepted before this object existed
// are not taken for new ones.
importerLink::importerLink(dataLinkManager& dlm) : dlm_(dlm) { connectionsSeen_ = dlm_.importerSocket_.acceptCount; }

// The result of a pass sets the pace: 0 runs the next pass at once, the idle value waits on the
// descriptors and the wake signal, and another positive value, such as the retry time after a
// failed open, is a plain sleep.
int importerLink::serviceImpConnection() {
    while (!dlm_.isDlmTerminating()) {
        const int64_t sleepUs = servicePass();
        if (sleepUs == importerIdleSleepUs) {
            // Nothing arrived: wait for the importer or for packets routed to it.
            int descriptors[osaReadDescriptorCount];
            int64_t boundUs = -1;
            {
                // The mutex covers only the look at the socket and port_. It is released before
                // the wait, which would otherwise block the manager's other threads.
                osaMutexGuard held(dlm_.dlmMutex_);
                osaSockReadDescriptors(&dlm_.importerSocket_, descriptors);
                boundUs = port_.usUntilDecision(monotonicUs());
            }
            // An open episode ends when its quiet time is up, not at the next connection,
            // and a silent newcomer is judged when its time is up.
            const int64_t quietUs = usUntilFirstQuiet({&refused_, &connections_, &refusedNewcomers_});
            // A negative time means that nothing is due. With -1 and 5000 the bound becomes 5000;
            // with 2000 and 5000 it stays 2000.
            if (boundUs < 0 || (quietUs >= 0 && quietUs < boundUs)) boundUs = quietUs;
            activeClock().waitForWork(dlm_.importerWake_, boundUs, sleepUs, descriptors, osaReadDescriptorCount);
        } else if (sleepUs > 0) {
            activeClock().sleepUs(sleepUs);
        }
    }
    return 0;
}

// The caller holds the mutex, hence the false arguments. The pool may have no packet to give,
// leaving receivePacket_ null; servicePass then asks again on its next pass.
void importerLink::renewReceivePacket() {
    dlm_.returnHdpPacket(receivePacket_, false);
    receivePacket_ = dlm_.getFreeHdpPacket(false);
}

// Under the manager's lock.
void importerLink::emptyImporterQueues() {
    while (hdpPacket* p = dlm_.adminQueue_->get(false)) dlm_.returnHdpPacket(p, false);
    while (hdpPacket* p = dlm_.importerDataQueue_->get(false)) dlm_.returnHdpPacket(p, false);
}

// Under the manager's lock.
void importerLink::openServer() {
    sockObject& socket = dlm_.importerSocket_;
    dlm_.importerSequence_ = 0;
    const osaStatus status = osaSockOpen(&socket);
    if (status != OSA_OK) {
        dlmReportError("serviceImpConnection", __LINE__, "Could not open TCP/IP socket %d (%s)", socket.error,
                       strerror(socket.error));
    } else if (!socket.isOpen) {
        dlmReportError("serviceImpConnection", __LINE__, "osaSock not open after open call\n");
    }
    // This cleanup also runs after a failed open, so each retry starts with empty queues, no
    // half-received frame and no newcomer's packet.
    emptyImporterQueues();
    renewReceivePacket();
    port_.closed();
    dlm_.returnHdpPacket(newcomerPacket_, false);
    newcomerPacket_ = nullptr;
}

// Under the manager's lock. Every connection registers for itself: what an earlier
// importer registered gives a new peer nothing.
void importerLink::newConnection() {
    QM_TRACE(dlm_.pTraceLevel_, 0, "Importer TCP/IP connection count (%d/%d)\n", connectionsSeen_,
             dlm_.importerSocket_.acceptCount);
    dlm_.importerSequence_ = 0;
    dlm_.importerLinkUp_ = false;
    // What is queued was meant for the earlier peer, and the old receive packet may hold part of
    // its frame; neither may run on into the new connection.
    emptyImporterQueues();
    renewReceivePacket();
    // A pass may have taken more than one connection: each counts.
    const int32_t accepted = dlm_.importerSocket_.acceptCount - connectionsSeen_;
    connectionsSeen_ = dlm_.importerSocket_.acceptCount;
    sockaddr_in peer{};
    // The longest text is 20 characters of prefix, 15 of address, a colon and 5 of port. These 41
    // characters fit the 56 bytes.
    char detail[INET_ADDRSTRLEN + 40] = "new connection";
    if (osaSockConnectionPeer(&dlm_.importerSocket_, &peer) == 0) {
        char host[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &peer.sin_addr, host, sizeof host);
        snprintf(detail, sizeof detail, "new connection from %s:%u", host, static_cast<unsigned>(ntohs(peer.sin_port)));
    }
    // With 3 connections seen and 5 accepted, two occurrences are recorded, both with the same
    // text, as only the present peer can be looked up.
    for (int32_t i = 0; i < accepted; ++i) connections_.occurred(detail);
}

// Under the manager's lock. An importer that closes its connection is no error: its
// connections are counted as an episode of their own; any other failure is reported.
void importerLink::dropConnection(int line, const char* what, int32_t result) {
    sockObject& socket = dlm_.importerSocket_;
    if (result == OSA_TCP_CLOSED) {
        QM_TRACE(dlm_.pTraceLevel_, 0, "%s %d/%d: closed by the importer\n", what, result, socket.error);
    } else {
        // The line is the caller's, so the report points at the peek or the read that failed.
        dlmReportError("serviceImpConnection", line, "%s %d/%d\n", what, result, socket.error);
    }
    closeConnection(&socket);
}

// Under the manager's lock. A newcomer held takes the port of a connection gone.
void importerLink::closeConnection(sockObject* socket) {
    osaCloseDataSocket(socket);
    dlm_.importerLinkUp_ = false;
    // The old data socket must be closed before this, as admitting the newcomer makes it the
    // connection served. The state is published last, so that it describes whichever connection is
    // left.
    if (port_.ended(monotonicUs()) == newcomerVerdict::admit) admitNewcomer();
    publishSocketState();
}

// Under the manager's lock.
bool importerLink::serveNewcomer() {
    // The newcomer held is read first: an importer that came back and sent its frame at
    // once is not displaced by one that came after it.
    const bool framed = (port_.state() == importerPortState::contested && readNewcomer()) ||
                        (port_.state() != importerPortState::idle && holdNewcomer() && readNewcomer());
    if (framed) {
        admitNewcomer();
        return true;
    }
    // Without a whole frame from the newcomer, time decides: port_ may admit it, refuse it or
    // leave matters as they are.
    const newcomerVerdict verdict = port_.tick(monotonicUs());
    if (verdict == newcomerVerdict::admit) admitNewcomer();
    if (verdict == newcomerVerdict::refuse) refuseNewcomer("no frame within the link's time-out while the importer was live");
    // This is also the result after an admission by time, since no frame is ready yet. servicePass
    // then goes on to read from the connection just admitted.
    return false;
}

// Under the manager's lock.
bool importerLink::holdNewcomer() {
    sockObject& socket = dlm_.importerSocket_;
    if (osaSockHoldNewcomer(&socket) <= 0) return false;
    // Copied before newcomerFrom_ is overwritten, because the refusal below must name the
    // connection displaced, not the one that displaced it.
    const std::string displaced = newcomerFrom_;
    sockaddr_in peer{};
    snprintf(newcomerFrom_, sizeof newcomerFrom_, "a connection");
    if (osaSockNewcomerPeer(&socket, &peer) == 0) {
        char host[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &peer.sin_addr, host, sizeof host);
        snprintf(newcomerFrom_, sizeof newcomerFrom_, "%s:%u", host, static_cast<unsigned>(ntohs(peer.sin_port)));
    }
    if (port_.arrived(monotonicUs()) == newcomerVerdict::refuse)
        reportRefusal(displaced.c_str(), "a newer connection came before it sent a frame");
    // The packet may hold the start of the displaced newcomer's frame, which must not be joined to
    // the bytes of the new one.
    if (newcomerPacket_) newcomerPacket_->resetHdpPacket();
    return true;
}

// Under the manager's lock.
bool importerLink::readNewcomer() {
    // The packet is taken when there is first something to read into it. If the pool has none,
    // nothing is read and a later pass can try again.
    if (!newcomerPacket_) newcomerPacket_ = dlm_.getFreeHdpPacket(false);
    if (!newcomerPacket_) return false;
    hdpPacket& packet = *newcomerPacket_;
    // Reads piece by piece, asking the packet each time where the next bytes go and how many it
    // wants. The loop ends on a whole frame with a good CRC, on a refusal, or when nothing more
    // can be read for now.
    for (;;) {
        uint8_t* at = nullptr;
        int32_t wanted = 0;
        if (packet.reqHdpData(&at, &wanted) != 0 || wanted <= 0) return false;
        const int32_t got = osaSockNewcomerRead(&dlm_.importerSocket_, at, wanted);
        // The bytes so far stay in newcomerPacket_, and a later pass continues the same frame from
        // there.
        if (got == 0) return false;
        const char* refusal = got < 0 ? "it left before it sent a frame" : nullptr;
        if (got > 0) {
            packet.newHdpData(got);
            if (packet.rxState() == hdpPacket::rxSearching) refusal = "bytes outside any frame";
            if (packet.isRxComplete()) {
                if (packet.checkHdpCrc()) {
                    port_.framed(monotonicUs());
                    return true;
                }
                refusal = "a frame with a bad CRC";
            }
        }
        if (refusal) {
            port_.misbehaved();
            refuseNewcomer(refusal);
            return false;
        }
    }
}

// Under the manager's lock: the newcomer is the connection served, with what it has sent.
void importerLink::admitNewcomer() {
    // The socket must change over first: newConnection reads the accept count and the peer's
    // address from it.
    osaSockAdmitNewcomer(&dlm_.importerSocket_);
    newConnection();
    // newConnection has just taken an empty receive packet. It goes back to the pool, because the
    // newcomer's bytes have already left the socket and exist only in newcomerPacket_. That one
    // may be null if nothing was read yet, and the next pass then takes a fresh packet.
    dlm_.returnHdpPacket(receivePacket_, false);
    receivePacket_ = newcomerPacket_;
    newcomerPacket_ = nullptr;
}

// Under the manager's lock.
void importerLink::refuseNewcomer(const char* reason) {
    osaSockRefuseNewcomer(&dlm_.importerSocket_);
    // The packet is kept and cleared for the next newcomer instead of going back to the pool.
    if (newcomerPacket_) newcomerPacket_->resetHdpPacket();
    reportRefusal(newcomerFrom_, reason);
}

void importerLink::reportRefusal(const char* newcomer, const char* reason) {
    char detail[160];
    snprintf(detail, sizeof detail, "%s: %s", newcomer, reason);
    refusedNewcomers_.occurred(detail);
}

// Under the manager's lock.
void importerLink::publishSocketState() {
    // Must follow whatever opens, closes or swaps the connection, or the manager's two flags lag
    // behind the socket.
    dlm_.importerConnected_ = dlm_.importerSocket_.isConnected != 0;
    dlm_.importerOpen_ = dlm_.importerSocket_.isOpen != 0;
}

// Runs one pass and returns the microseconds to wait before the next. The order under the mutex is
// reset request, open, peek, newcomer, read. Frames are handled outside that block because the
// handlers are called with lock set and take the mutex themselves.
int64_t importerLink::servicePass() {
    sockObject& socket = dlm_.importerSocket_;
    int32_t readResult = 0;
    bool newcomerFramed = false;
    {
        osaMutexGuard held(dlm_.dlmMutex_);
        if (!receivePacket_) receivePacket_ = dlm_.getFreeHdpPacket(false);
        if (dlm_.takeImporterResetRequest()) {
            dlm_.importerLinkUp_ = false;
            renewReceivePacket();
            if (socket.isOpen) closeConnection(&socket);
        }
        if (!socket.isOpen) {
            openServer();
            publishSocketState();
            // A successful open is followed at once by a pass that peeks at the socket; a failed
            // one is tried again after the retry time.
            return socket.isOpen ? 0 : importerOpenRetryUs;
        }
        const int32_t peeked = osaSockPeek(&socket);
        if (peeked < 0) dropConnection(__LINE__, "Socket peek ERR", peeked);
        // A changed count is how a new connection shows itself. It is compared before the newcomer
        // is served and before the read, so that the old peer's state is gone by then.
        if (socket.acceptCount != connectionsSeen_) {
            port_.accepted(monotonicUs());
            newConnection();
        }
        newcomerFramed = serveNewcomer();
        // Only a connection served and counted is read: one that comes meanwhile is taken by
        // the next pass's peek, which counts it before its first bytes are read.
        int32_t wanted = 0;
        // If the newcomer's frame was complete, receivePacket_ already holds it and must be
        // handled before more is read. Otherwise the read is limited to what the packet still
        // wants.
        if (!newcomerFramed && socket.isConnected && receivePacket_ &&
            receivePacket_->reqHdpData(&readAt_, &wanted) == 0 && wanted > 0) {
            readResult = osaSockRead(&socket, readAt_, wanted);
            if (readResult < 0) dropConnection(__LINE__, "Socket receive ERR", readResult);
            if (readResult > 0) port_.heard(monotonicUs());
        }
        publishSocketState();
    }
    if (newcomerFramed) {
        handleFrame();
        return 0;
    }
    // The failed read has already dropped the connection, so the next pass can start at once.
    if (readResult < 0) return 0;
    // Zero also stands for a read that was not tried, for want of a connection or of a packet.
    if (readResult == 0) {
        idlePass();
        return importerIdleSleepUs;
    }
    received(readResult);
    return 0;
}

// Core data goes out only on a pass that read nothing, so incoming bytes come first. The episodes
// are given their chance to end here as well.
void importerLink::idlePass() {
    refused_.expire();
    connections_.expire();
    refusedNewcomers_.expire();
    // The mutex is held while a packet is fetched but not while it is sent, since a send may wait
    // for room.
    while (hdpPacket* p = nextCoreData()) {
        sendToImporter(*p, &dlm_.importerSocket_, true);
        dlm_.returnHdpPacket(p, true);
    }
}

hdpPacket* importerLink::nextCoreData() {
    // Returns the next data packet with its headers and CRC filled in, or null when none is left.
    // Data is discarded while the link is down or lpDataFlag_ is off, so that it does not pile up
    // in the queue.
    osaMutexGuard held(dlm_.dlmMutex_);
    if (!dlm_.importerLinkUp_) {
        while (hdpPacket* p = dlm_.adminQueue_->get(false)) dlm_.returnHdpPacket(p, false);
    }
    while (hdpPacket* p = dlm_.importerDataQueue_->get(false)) {
        if (dlm_.lpDataFlag_ && dlm_.importerLinkUp_) {
            // Passes false for lock because this method already holds the mutex.
            finishReply(*p, hdpEndpointCore, hdpEndpointImporterData, 0, false);
            QM_TRACE(dlm_.pTraceLevel_, 1, "Sending packet type 0x%08x to importer data\n", p->getClMsg());
            dumpIfTraced(*p, dlm_.pTraceLevel_, 5, static_cast<int32_t>(p->getClLen()));
            return p;
        }
        dlm_.returnHdpPacket(p, false);
    }
    return nullptr;
}

void importerLink::received(int32_t bytes) {
    hdpPacket& packet = *receivePacket_;
    if (traceOn(dlm_.pTraceLevel_, 7)) {
        tracePrint(dlm_.pTraceLevel_, "Received importer data of (impPkt 0x%08x):\n",
                   static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&packet)));
        osaHexDump(readAt_, bytes);
    }
    packet.newHdpData(bytes);
    if (packet.rxState() == hdpPacket::rxSearching) refused_.occurred("bytes outside any frame");
    // A frame may take many passes. Until it is complete, receivePacket_ keeps the part that has
    // arrived.
    if (packet.isRxComplete()) handleFrame();
}

void importerLink::handleFrame() {
    hdpPacket& packet = *receivePacket_;
    if (!packet.checkHdpCrc()) {
        QM_TRACE(dlm_.pTraceLevel_, -1, "Importer packet CRC failed\n");
        refused_.occurred("frame with a bad CRC");
        // The dump must come before renewReceivePacket, which gives this very packet back to the
        // pool.
        dumpIfTraced(packet, dlm_.pTraceLevel_, -1, 8192);
        osaMutexGuard held(dlm_.dlmMutex_);
        ++dlm_.importerCrcErrors_;
        renewReceivePacket();
        return;
    }
    QM_TRACE(dlm_.pTraceLevel_, 0, "Importer RX: 0x%08x %u->%u AFL SEQ: %8d CL SEQ: %8d\n", packet.getClMsg(),
             packet.getTalSrc(), packet.getTalDst(), packet.getAflSeq(), packet.getClSeq());
    {
        osaMutexGuard held(dlm_.dlmMutex_);
        ++dlm_.importerPacketsReceived_;
    }
    hdpPacket* p = receivePacket_;
    // Detached before the handlers run: a failed send in one of them closes the connection and may
    // admit a newcomer, which returns receivePacket_ to the pool and replaces it. The frame being
    // handled must not be that packet.
    receivePacket_ = nullptr;
    sockObject* socket = &dlm_.importerSocket_;
    handleDlmx2Dlmx(p, socket, true);
    // Until the importer has registered, a frame for the core falls through to the unknown case
    // below. Host-control requests are answered without registration.
    if (p && dlm_.isImporterLinkUp(true)) handleImp2Core(p, socket, true);
    if (p) handleImp2Host(p, socket, true);
    if (p) {
        QM_TRACE(dlm_.pTraceLevel_, -1, "unknown importer packet\n");
        refused_.occurred("frame for no known endpoint");
        dumpIfTraced(*p, dlm_.pTraceLevel_, -1, 256);
        dlm_.returnHdpPacket(p, true);
    }
}

// The payload and message id must be in place before this call, because it ends by computing the
// CRC.
void importerLink::finishReply(hdpPacket& reply, uint8_t source, uint8_t destination, uint16_t clSeq, bool lock) {
    {
        osaMutexGuardIf held(&dlm_.dlmMutex_, lock);
        // The number is taken and advanced under the mutex. The first frame finished after a new
        // connection carries 0.
        reply.setAflSeq(dlm_.importerSequence_++);
    }
    reply.setAflAr(aflArWithCrc);
    reply.setAflPt(hdpPtValue);
    reply.setTalVer(hdpVersion);
    reply.setTalMtp(0);
    reply.setTalMln(0);
    reply.setTalSrc(source);
    reply.setTalDst(destination);
    reply.setClVer(hdpVersion);
    reply.setClRsr(0);
    reply.setClSeq(clSeq);
    // A header changed after this needs the CRC filled in again, as answerPing does.
    reply.fillHdpCrc();
}

// The packet stays the caller's whatever the result, and the caller returns it to the pool.
bool importerLink::sendToImporter(hdpPacket& packet, sockObject* socket, bool lock) {
    if (!socket->isConnected) return false;
    QM_TRACE(dlm_.pTraceLevel_, 0, "Importer TX: 0x%08x %u->%u AFL SEQ: %8d CL SEQ: %8d\n", packet.getClMsg(),
             packet.getTalSrc(), packet.getTalDst(), packet.getAflSeq(), packet.getClSeq());
    // The wait for room holds this thread alone; a packet begun and not finished within it
    // has already closed the connection, as half a packet would put the importer out of step.
    const int32_t result = packet.sendHdpPacket(socket);
    if (result == 0) return true;
    // The mutex is taken only after the send, for closeConnection, which changes state shared with
    // the manager and may admit a waiting newcomer.
    osaMutexGuardIf held(&dlm_.dlmMutex_, lock);
    if (result == hdpSendBusy) {
        dlmReportError("sendToImporter", __LINE__, "Importer took nothing for %d ms: its connection is dropped\n",
                       hdpSendDeadlineMs);
    } else {
        QM_TRACE(dlm_.pTraceLevel_, 0, "Importer send failed (%d: %s)\n", socket->error, strerror(socket->error));
    }
    closeConnection(socket);
    return false;
}

// Takes frames from link control to link control whose id has the 0x10000000 bit, as 0x11000000
// does. Others are left as they are for the next handler.
int importerLink::handleDlmx2Dlmx(hdpPacket*& packet, sockObject* socket, bool lock) {
    if (!packet || packet->getTalSrc() != hdpEndpointLinkControl || packet->getTalDst() != hdpEndpointLinkControl ||
        (packet->getClMsg() & linkControlBit) == 0) {
        return 0;
    }
    const traceLevel* level = dlm_.pTraceLevel_;
    int result = 0;
    switch (packet->getClMsg()) {
    case registrationId: {
        // The importer's name is not terminated on the wire: no more than the payload is printed.
        QM_TRACE(level, 1, "TCP/IP Registration request for %.*s:\n", static_cast<int>(packet->getClLen()),
                 reinterpret_cast<const char*>(packet->getPayload()));
        dumpIfTraced(*packet, level, 5, 128);
        if (!socket) break;
        hdpPacket* reply = dlm_.getFreeHdpPacket(lock);
        if (!reply) {
            dlmReportError("handleDlmx2Dlmx", __LINE__, "out of memory\n");
            return -1;
        }
        shapeReply(*reply, registrationReplyBytes, 0);
        storeLe32(reply->getPayload(), 1);
        reply->setClMsg(registrationId);
        finishReply(*reply, hdpEndpointLinkControl, hdpEndpointLinkControl, 0, lock);
        QM_TRACE(level, 2, "Registration response\n");
        dumpIfTraced(*reply, level, 5, static_cast<int32_t>(registrationReplyBytes));
        // The link counts as up only once the answer is out. A failed send has closed the
        // connection and may have admitted a newcomer, which has not registered and must not
        // inherit the flag.
        if (sendToImporter(*reply, socket, lock)) {
            osaMutexGuardIf held(&dlm_.dlmMutex_, lock);
            dlm_.importerLinkUp_ = true;
        }
        dlm_.returnHdpPacket(reply, lock);
        break;
    }
    case pingId:
        QM_TRACE(level, 1, "DLM ping request\n");
        dumpIfTraced(*packet, level, 5, static_cast<int32_t>(packet->getClLen()));
        // A ping that comes before registration is dropped without an answer and without being
        // counted as refused.
        if (socket && dlm_.isImporterLinkUp(lock) && socket->isOpen) answerPing(*packet, socket, lock, &result);
        if (result < 0) return result;
        break;
    default: {
        char detail[64];
        snprintf(detail, sizeof detail, "unrecognized link-control message 0x%08x", packet->getClMsg());
        refused_.occurred(detail);
        dumpIfTraced(*packet, level, -1, 128);
        // The packet is still returned and nulled below, so an unrecognized link-control message
        // is not reported a second time as a frame for no known endpoint.
        result = -1;
        break;
    }
    }
    dlm_.returnHdpPacket(packet, lock);
    packet = nullptr;
    return result;
}

void importerLink::answerPing(hdpPacket& request, sockObject* socket, bool lock, int* result) {
    // The reads below reach 16 bytes into the payload, so the length is checked before them.
    if (request.getClLen() < importerPingRequestBytes) {
        ++dropped_;
        char detail[64];
        snprintf(detail, sizeof detail, "ping of %u bytes, too short to answer", request.getClLen());
        refused_.occurred(detail);
        return;
    }
    hdpPacket* reply = dlm_.getFreeHdpPacket(lock);
    if (!reply) {
        dlmReportError("handleDlmx2Dlmx", __LINE__, "out of memory\n");
        *result = -1;
        return;
    }
    const uint8_t* words = request.getPayload();
    const uint32_t asked = loadLe32(words + 8);
    QM_TRACE(dlm_.pTraceLevel_, 1, "Incoming ping: %d Outgoing ping: %d\n", static_cast<int32_t>(loadLe32(words + 12)),
             static_cast<int32_t>(asked));
    // The size comes from the peer and is tested on its own, before the head is added: 12 +
    // 0xFFFFFFFF would wrap to 11 in 32 bits. A request for 100 bytes gives a payload of 112.
    if (asked <= importerMaxPingBytes) {
        const uint8_t mtp = request.getTalMtp();
        const uint8_t mln = request.getTalMln();
        shapeReply(*reply, pingAnswerHeadBytes + asked, mln);
        // The first 8 bytes are echoed, the size asked for follows, and the rest stays zero from
        // shapeReply.
        memcpy(reply->getPayload(), words, 8);
        storeLe32(reply->getPayload() + 8, asked);
        reply->setClMsg(pingAnswerId);
        finishReply(*reply, hdpEndpointLinkControl, hdpEndpointLinkControl, 0, lock);
        // finishReply has set both fields to 0. The request's values are put back, which makes the
        // CRC out of date, so it is computed again.
        reply->setTalMtp(mtp);
        reply->setTalMln(mln);
        reply->fillHdpCrc();
        QM_TRACE(dlm_.pTraceLevel_, 1, "Ping response\n");
        dumpIfTraced(*reply, dlm_.pTraceLevel_, 5, static_cast<int32_t>(reply->getClLen()));
        sendToImporter(*reply, socket, lock);
    } else {
        char detail[64];
        snprintf(detail, sizeof detail, "ping asking for %u bytes, more than %u", asked, importerMaxPingBytes);
        refused_.occurred(detail);
    }
    dlm_.returnHdpPacket(reply, lock);
}

// Refuses a payload that the core's body area cannot hold: reported, counted, dropped.
bool importerLink::forwardToCore(hdpPacket& packet, bool admin) {
    const uint32_t length = packet.getClLen();
    // A payload of exactly importerBodyBytes is still forwarded. The caller returns the packet to
    // the pool in either case.
    if (length > coreInputMessage::importerBodyBytes) {
        ++dropped_;
        char detail[80];
        snprintf(detail, sizeof detail, "payload of %u bytes, more than the %u the core takes", length,
                 static_cast<unsigned>(coreInputMessage::importerBodyBytes));
        refused_.occurred(detail);
        return false;
    }
    if (admin) {
        dlm_.forwardAdminToCore(packet);
    } else {
        dlm_.forwardImporterDataToCore(packet);
    }
    return true;
}

int importerLink::handleImp2Core(hdpPacket*& packet, sockObject* socket, bool lock) {
    if (!packet || packet->getTalDst() != hdpEndpointCore) return 0;
    const uint8_t source = packet->getTalSrc();
    // A frame for the core from another endpoint is left unclaimed, and handleFrame then reports
    // it as unknown.
    if (source != hdpEndpointImporterAdmin && source != hdpEndpointImporterData) return 0;
    const bool admin = source == hdpEndpointImporterAdmin;
    QM_TRACE(dlm_.pTraceLevel_, 1,
             admin ? "Importer 2 Core: 0x%08x SRC: %d DST: %d\n" : "Importer Data 2 Core: 0x%08x SRC: %d DST: %d\n",
             packet->getClMsg(), source, packet->getTalDst());
    dumpIfTraced(*packet, dlm_.pTraceLevel_, 5, 256);
    if (admin) {
        // An answer left over from an earlier message is not this message's answer.
        osaMutexGuardIf held(&dlm_.dlmMutex_, lock);
        while (hdpPacket* stale = dlm_.adminQueue_->get(false)) dlm_.returnHdpPacket(stale, false);
    }
    const bool forwarded = forwardToCore(*packet, admin);
    dlm_.returnHdpPacket(packet, lock);
    packet = nullptr;
    // Only an admin message that was forwarded is waited for; after a refused one the wait could
    // only run into its time-out.
    if (admin && forwarded) awaitAdminAnswer(socket, lock);
    return 0;
}

void importerLink::awaitAdminAnswer(sockObject* socket, bool lock) {
    // Polls for at most importerAdminWaitSteps sleeps. With lock set, the mutex is taken for each
    // check and not held during the sleep, so an answer can be queued meanwhile.
    for (int step = 0; step < importerAdminWaitSteps && dlm_.adminQueue_->isEmpty(lock); ++step) {
        activeClock().sleepUs(importerAdminWaitStepUs);
    }
    hdpPacket* answer = nullptr;
    {
        osaMutexGuardIf held(&dlm_.dlmMutex_, lock);
        // The queue is read once more after the last sleep, so an answer that came during it is
        // still sent.
        answer = dlm_.adminQueue_->get(false);
    }
    if (!answer) {
        dlmReportError("handleImp2Core", __LINE__, "TIMEOUT: no admin 2 core response detected.\n");
    } else {
        finishReply(*answer, hdpEndpointCore, hdpEndpointImporterAdmin, 0, lock);
        sendToImporter(*answer, socket, lock);
        dlm_.returnHdpPacket(answer, lock);
    }
    // One request gets at most one answer. Further packets are dropped so that they are not taken
    // for the answer to a later request.
    osaMutexGuardIf held(&dlm_.dlmMutex_, lock);
    while (hdpPacket* late = dlm_.adminQueue_->get(false)) dlm_.returnHdpPacket(late, false);
}

// Each known request only picks a block and its size; the shared code below wraps it in a reply. A
// null block means that nothing is sent.
int importerLink::handleImp2Host(hdpPacket*& packet, sockObject* socket, bool lock) {
    if (!packet || packet->getTalDst() != hdpEndpointHostControl) return 0;
    const traceLevel* level = dlm_.pTraceLevel_;
    const uint32_t id = packet->getClMsg();
    QM_TRACE(level, 2, "Importer 2 Host: 0x%08x SRC: %d DST: %d\n", id, packet->getTalSrc(), packet->getTalDst());
    const uint8_t* block = nullptr;
    uint32_t blockBytes = 0;
    hostStatusBlock status{};
    uint8_t localTime[localTimeReplyBytes] = {};
    switch (id) {
    case EXPH_CTRL_SUITX_STATUS_ID:
        QM_TRACE(level, 2, "0x%08x: EXPH_CTRL_SUITX_STATUS_ID\n", id);
        {
            osaMutexGuardIf held(&dlm_.dlmMutex_, lock);
            // Copied under the mutex, so the reply is built and sent without holding it and a
            // later refresh cannot alter it halfway.
            status = dlm_.hostStatus_;
        }
        block = status.data();
        blockBytes = hostStatusReplyBytes;
        break;
    case EXPH_CTRL_CMTX_STATUS_ID:
        QM_TRACE(level, 2, "0x%08x: EXPH_CTRL_CMTX_STATUS_ID\n", id);
        // The reply is a static object, so the pointer stays valid after the call and no copy is
        // needed.
        block = controllerStatusReply().data();
        blockBytes = controllerStatusReplyBytes;
        break;
    case EXPH_CTRL_VERX_VERSION_ID:
        QM_TRACE(level, 2, "EXPH_CTRL_VERX_VERSION_ID\n");
        block = versionReply().data();
        blockBytes = versionReplyBytes;
        break;
    case EXPH_CTRL_TSMX_GET_LOCAL_TIME_ID:
        QM_TRACE(level, 1, " EXPH_CTRL_TSMX_GET_LOCAL_TIME_ID\n");
        storeLe32(localTime, 1);
        {
            osaMutexGuardIf held(&dlm_.dlmMutex_, lock);
            // The block follows the leading word, which makes 4 + 60 = 64 bytes in all.
            memcpy(localTime + 4, dlm_.localTime_.data(), localTimeBlockBytes);
        }
        block = localTime;
        blockBytes = localTimeReplyBytes;
        break;
    // This request and the shutdown one are traced and then dropped without a reply.
    case EXPH_CTRL_CMTX_USE_DEFAULT_CFG_ID: QM_TRACE(level, -1, "0x%08x: EXPH_CTRL_CMTX_USE_DEFAULT_CFG_ID\n", id); break;
    case EXPH_CTRL_SYSMSG_SHUTDOWN_ID: QM_TRACE(level, -1, "0x%08x: EXPH_CTRL_SYSMSG_SHUTDOWN_ID\n", id); break;
    default: QM_TRACE(level, -1, "Unrecognized message ID(%d)\n", static_cast<int32_t>(id)); break;
    }
    if (block) {
        hdpPacket* reply = dlm_.getFreeHdpPacket(lock);
        if (!reply) {
            dlmReportError("handleImp2Host", __LINE__, "out of memory\n");
            return -1;
        }
        shapeReply(*reply, blockBytes, 0);
        memcpy(reply->getPayload(), block, blockBytes);
        reply->setClMsg(id);
        // The answer goes back to whichever endpoint asked and repeats the request's CL sequence
        // number, where the other replies send 0. The request must therefore stay out of the pool
        // until this is done.
        finishReply(*reply, hdpEndpointHostControl, packet->getTalSrc(), packet->getClSeq(), lock);
        dumpIfTraced(*reply, level, 5, 512);
        sendToImporter(*reply, socket, lock);
        dlm_.returnHdpPacket(reply, lock);
    }
    dlm_.returnHdpPacket(packet, lock);
    packet = nullptr;
    return 0;
}
