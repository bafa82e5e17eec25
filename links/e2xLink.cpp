// The exciter link: its states, opening and closing, pacing, the send and receive steps.
#include "links/e2xLink.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "hdpLib/hdpPacket.h"
#include "links/dataLinkManager.h"
#include "osAbstraction/byteOrder.h"
#include "osAbstraction/osaSocket.h"
#include "services/clock.h"
#include "services/errTrcLog.h"
#include "services/wakeSignal.h"

namespace {

// Keeps the exciter link open and carries the manager's queued packets over it by TCP, UDP or
// reverse UDP. Each pass applies settings and timers, opens or connects the socket if needed,
// paces and sends one queued packet, gives it back, and then reads what a TCP exciter has
// answered. The state lives in the manager under dlmMutex_ and decides what each step may do. TCP
// has to pass through connect, link request and grant before data flows, while UDP is operational
// once opened. Failures end in the disconnected state, which the next pass turns into a new
// opening.
constexpr const char* sourceName = "dataLinkManager";
constexpr uint32_t dataMsgIdFm = 4;
constexpr uint32_t dataMsgIdAm = 6;
constexpr uint16_t spoiledCrcOffset = 0x1234;
constexpr uint32_t linkRequestPayload = 32;
constexpr uint32_t grantReasonEnd = 1027;  // payload byte at which a reason text ends
constexpr uint8_t aflArWithCrc = 0x90;
static_assert(e2xNumberingGap == dlmE2xQueueSlots / 2, "a numbering's gap is at most the blocks the queue holds");

int64_t nowSecond() { return static_cast<int64_t>(activeClock().monotonic().tv_sec); }

// Every transition of the link's table; any state may be left for a reopening or for
// the disconnected state.
[[maybe_unused]] bool transitionAllowed(uint32_t from, uint32_t to) {
    // Staying in a state is allowed too, so repeating an event does no harm.
    if (from == to || to == E2X_DISCONNECTED || to == E2X_OPEN_CONNECTION) return true;
    switch (to) {
    case E2X_SOCKET_CONNECT: return from == E2X_OPEN_CONNECTION;
    case E2X_INSERT_LINK_REQ: return from == E2X_SOCKET_CONNECT;
    case E2X_WAIT_LINK_RESP: return from == E2X_INSERT_LINK_REQ;
    // UDP comes here straight from the opening, TCP by way of the exciter's grant.
    case E2X_OPERATIONAL: return from == E2X_OPEN_CONNECTION || from == E2X_WAIT_LINK_RESP;
    default: return false;
    }
}

bool sameSettings(const e2xSettings& a, const e2xSettings& b) {
    return a.protocol == b.protocol && memcmp(a.address, b.address, sizeof a.address) == 0 && a.port == b.port &&
           a.macEnabled == b.macEnabled && memcmp(a.mac, b.mac, sizeof a.mac) == 0;
}

}  // namespace

// The manager's mutex and state must already exist, since enter() locks the one and writes the
// other. Starting the ARP timer at the present time puts the first check a full interval later.
e2xLink::e2xLink(dataLinkManager& manager, const char* arpTablePath)
    : dlm_(manager),
      arpTablePath_(arpTablePath),
      reverse_(manager.pTraceLevel_),
      pacer_(manager.card_),
      lastArpCheckUs_(monotonicUs()) {
    enter(E2X_DISCONNECTED);
}

e2xLink::~e2xLink() {
    // The second argument is true where the caller does not hold dlmMutex_, as here, and false
    // where it does, as in giveBack().
    if (held_) dlm_.returnHdpPacket(held_, true);
    if (received_) dlm_.returnHdpPacket(received_, true);
    reverse_.closeReverseUdpSocket();
}

// Termination is looked at between passes; a pass that is waiting in the pacer is cut short
// through stopRequested().
int e2xLink::serviceE2xConnection() {
    while (!dlm_.isDlmTerminating()) servicePass();
    return 0;
}

// Takes dlmMutex_ itself, so it is called without it. applySettingsAndTimers() already holds the
// mutex and writes the state directly, past this check.
void e2xLink::enter(uint32_t state) {
    osaMutexGuard held(dlm_.dlmMutex_);
    assert(transitionAllowed(dlm_.e2xState_, state));
    dlm_.e2xState_ = state;
}

uint32_t e2xLink::state() { return dlm_.lockedRead(dlm_.e2xState_); }

void e2xLink::settingsChanged() { enter(E2X_OPEN_CONNECTION); }
void e2xLink::setupTimedOut() { enter(E2X_DISCONNECTED); }
void e2xLink::forcedDisconnect() { enter(E2X_DISCONNECTED); }
void e2xLink::socketNotOpen() { enter(E2X_OPEN_CONNECTION); }
// The failure events change just the state; their callers run closeLink() first, so that no socket
// stays open behind a disconnected state.
void e2xLink::openFailed() { enter(E2X_DISCONNECTED); }
void e2xLink::connectCompleted() { enter(E2X_INSERT_LINK_REQ); }
void e2xLink::connectFailed() { enter(E2X_DISCONNECTED); }
void e2xLink::linkRequestSent() { enter(E2X_WAIT_LINK_RESP); }
void e2xLink::linkRequestFailed() { enter(E2X_DISCONNECTED); }
void e2xLink::linkGranted() { enter(E2X_OPERATIONAL); }
void e2xLink::linkDenied() { enter(E2X_DISCONNECTED); }

void e2xLink::opened(uint32_t protocol) {
    enter(protocol == e2xProtocolTcp ? E2X_SOCKET_CONNECT : E2X_OPERATIONAL);
}

// The refusal lasts for this pass: the next applySettingsAndTimers() asks for an opening again.
// Until one succeeds, queued packets are still taken and given back without being sent, so the
// queue does not fill up behind a disabled link.
void e2xLink::openingRefused(const char* why, int level) {
    closeLink();
    QM_TRACE(dlm_.pTraceLevel_, level, "%s\n", why);
    enter(E2X_DISCONNECTED);
}

// A null trace means that the caller has already noted the fault, as transmit() does, and keeps it
// from being noted twice.
void e2xLink::linkLost(const char* trace) {
    closeLink();
    if (trace) {
        QM_TRACE(dlm_.pTraceLevel_, 0, "%s\n", trace);
        noteLinkFault(trace);
    }
    enter(E2X_DISCONNECTED);
}

// An error of 0 leaves out the number and its text. Details longer than 159 characters are cut.
void e2xLink::noteLinkFault(const char* what, int error) {
    char detail[160];
    if (error != 0) {
        snprintf(detail, sizeof detail, "%s (%d: %s)", what, error, strerror(error));
    } else {
        snprintf(detail, sizeof detail, "%s", what);
    }
    linkFault_.occurred(detail);
}

// Leaves the state alone, which the caller sets afterwards. The open checks allow calling it on a
// link that is already closed.
void e2xLink::closeLink() {
    if (dlm_.e2xSocket_.isOpen) osaSockClose(&dlm_.e2xSocket_);
    if (reverse_.isOpen()) reverse_.closeReverseUdpSocket();
    // A packet the closed connection cut short would take the next connection's first
    // bytes as its rest: every connection starts reading at a packet's first byte.
    if (received_) received_->resetHdpPacket();
}

// The pacer calls this during its wait, so dlmMutex_ must not be held around pace().
bool e2xLink::stopRequested() {
    osaMutexGuard held(dlm_.dlmMutex_);
    return dlm_.terminate_ || dlm_.forceDisconnect_;
}

// The order matters: new settings ask for an opening, a setup that ran out or a forced disconnect
// overrides that, and the last line turns the result into an opening again. The mutex is held
// throughout, so other threads that take it see just the final state.
void e2xLink::applySettingsAndTimers() {
    osaMutexGuard held(dlm_.dlmMutex_);
    uint32_t& current = dlm_.e2xState_;
    // Configured settings are ignored while refreshCount_ is 0. The old socket stays open here;
    // openLink() or openingRefused() closes it later in the pass.
    if (dlm_.refreshCount_ != 0 && !sameSettings(dlm_.e2xConfigured_, dlm_.e2xInUse_)) {
        dlm_.e2xInUse_ = dlm_.e2xConfigured_;
        current = E2X_OPEN_CONNECTION;
    }
    // Whole seconds are compared: a link opened in second 100 runs out in second 103, a little
    // over 2 s later at the earliest. The state must also be unchanged since the last pass, so a
    // setup that has just moved on gets another pass.
    if (current != E2X_OPERATIONAL && current != E2X_DISCONNECTED && current == previousState_ &&
        nowSecond() > lastOpenSecond_ + 2) {
        closeLink();
        current = E2X_DISCONNECTED;
        noteLinkFault("no link grant within 3 s of the opening");
    }
    previousState_ = current;
    if (dlm_.forceDisconnect_) {
        closeLink();
        QM_TRACE(dlm_.pTraceLevel_, 0, "forceE2xDisconnect_dlmMutex\n");
        current = E2X_DISCONNECTED;
        // Cleared under the same lock that read it, so one request causes one disconnect.
        dlm_.forceDisconnect_ = false;
    }
    // An operational link whose socket is no longer open is reopened here as well.
    if (current == E2X_DISCONNECTED || !dlm_.e2xSocket_.isOpen) current = E2X_OPEN_CONNECTION;
}

void e2xLink::servicePass() {
    applySettingsAndTimers();
    // A copy taken under the lock, so that address and protocol belong together even if the
    // settings change during the pass.
    const e2xSettings inUse = dlm_.lockedRead(dlm_.e2xInUse_);
    static constexpr uint8_t noAddress[4] = {};
    if (memcmp(inUse.address, noAddress, sizeof noAddress) == 0) {
        openingRefused("IP Address is 0 => disabling interface", 0);
    }
    // Allows one opening per clock second, failed ones included: after a failure at 100.2 s the
    // next try comes at 101.0 s or later. Without it a refusing exciter would be tried again on
    // every pass.
    if (state() == E2X_OPEN_CONNECTION && lastOpenSecond_ == nowSecond()) {
        openingRefused("Delaying E2X socket opening", 1);
    }
    if (state() == E2X_OPEN_CONNECTION) openLink();
    connectStep();
    // Fixed after the connect step, so a connection completed just now can send its link request
    // in this same pass. That request is sent by sendStep(), which runs just when a packet is in
    // hand, so with an empty queue it waits.
    const uint32_t passState = state();

    if (!held_) {
        osaMutexGuard held(dlm_.dlmMutex_);
        // The mutex is already held, hence the false.
        if (dlm_.e2xQueue_) held_ = dlm_.e2xQueue_->get(false);
    }
    if (!held_) {
        activeClock().waitForWork(dlm_.e2xWake_, e2xIdleSleepUs, e2xIdleSleepUs);
    } else if (const e2xPaceResult paced = pace(*held_); paced == e2xPaceResult::interrupted) {
        // A packet whose pacing was interrupted is given back unsent and counts as a failed send.
        sentFlag_ = false;
        giveBack();
    } else {
        const bool timing = held_->getClMsg() == e2xTimingMsgId;
        sendStep(*held_, passState);
        // The pacer hears of timing messages that were paced on time; late or other packets are
        // left out.
        if (timing && paced == e2xPaceResult::onTime) pacer_.sent();
        giveBack();
    }
    // The state as the send step left it: a grant that answers the link request sent a
    // moment ago may already be waiting, and belongs to the state that request entered.
    receiveStep(state());
}

// Starts a connection from scratch: packet numbering and the holdoff count begin again. The second
// is noted before the attempt, so that a failed one also delays the next.
void e2xLink::openLink() {
    const e2xSettings inUse = dlm_.lockedRead(dlm_.e2xInUse_);
    lastOpenSecond_ = nowSecond();
    aflSeq_ = 0;
    timingCount_ = 0;
    // Must come before the socket object is overwritten below, or the old connection's handle
    // would be lost while still open.
    closeLink();
    sockObject& socket = dlm_.e2xSocket_;
    socket = sockObject{};
    socket.remotePort = static_cast<uint16_t>(inUse.port);
    memcpy(socket.ipAddr, inUse.address, sizeof socket.ipAddr);
    snprintf(dottedAddress_, sizeof dottedAddress_, "%u.%u.%u.%u", inUse.address[0], inUse.address[1],
             inUse.address[2], inUse.address[3]);
    // A TCP link ignores the MAC; the setting in use stays as configured, so that the
    // next comparison does not take it for a change.
    if (inUse.macEnabled && inUse.protocol != e2xProtocolTcp) memcpy(socket.destMac, inUse.mac, sizeof socket.destMac);

    const uint8_t* a = inUse.address;
    switch (inUse.protocol) {
    case e2xProtocolTcp:
        socket.type = OSA_TCP_CLIENT;
        socket.selectMode = 0;
        socket.broadcast = 0;
        QM_TRACE(dlm_.pTraceLevel_, 0, "Opening UDP TCP connection to %u.%u.%u.%u\n", a[0], a[1], a[2], a[3]);
        if (osaSockOpen(&socket) == OSA_OK) {
            // The socket exists but is not connected yet; connectStep() does that later in the
            // same pass.
            opened(e2xProtocolTcp);
        } else {
            QM_TRACE(dlm_.pTraceLevel_, -1, "unable to open E2X socket (%d: %s)\n", socket.error, strerror(socket.error));
            noteLinkFault("cannot open the socket", socket.error);
            closeLink();
            openFailed();
        }
        return;
    case e2xProtocolUdpReverse:
        // Reverse UDP sends through its own socket, yet the plain UDP socket is opened as well:
        // applySettingsAndTimers() and sendStep() judge the link by that one, and would reopen or
        // drop it if it were closed.
        reverse_.openReverseUdpSocket(a[0], a[1], a[2], a[3], static_cast<uint16_t>(inUse.port));
        [[fallthrough]];
    case e2xProtocolUdp: {
        socket.type = OSA_UDP_TRANSMIT;
        socket.selectMode = 1;
        socket.broadcast = 1;
        QM_TRACE(dlm_.pTraceLevel_, 0, "Opening UDP E2X connection to %u.%u.%u.%u\n", a[0], a[1], a[2], a[3]);
        const osaStatus status = osaSockOpen(&socket);
        if (status == OSA_OK) {
            opened(inUse.protocol);
        } else {
            QM_TRACE(dlm_.pTraceLevel_, -1, "unable to open E2X socket (%d)\n", status);
            noteLinkFault("cannot open the socket", socket.error);
            closeLink();
            openFailed();
        }
        return;
    }
    default:
        reportErrorIn(sourceName, "serviceE2xConnection", __LINE__, "Unsupported exciter protocol(%d)\n",
                      static_cast<int>(inUse.protocol));
        closeLink();
        openFailed();
        return;
    }
}

// A connection in progress leaves the state as it is, so each following pass asks again until it
// completes, fails or the setup time runs out.
void e2xLink::connectStep() {
    if (state() != E2X_SOCKET_CONNECT) return;
    sockObject& socket = dlm_.e2xSocket_;
    const osaStatus status = osaSockConnect(&socket);
    if (status == OSA_IN_PROGRESS) {
        QM_TRACE(dlm_.pTraceLevel_, 1, "OSA_IN_PROGRESS\n");
    } else if (status == OSA_OK) {
        QM_TRACE(dlm_.pTraceLevel_, 0, "Inserting Link Request\n");
        connectCompleted();
    } else {
        QM_TRACE(dlm_.pTraceLevel_, -1, "unable to connect E2X socket (%d: %s)\n", socket.error, strerror(socket.error));
        noteLinkFault("cannot connect", socket.error);
        closeLink();
        connectFailed();
    }
}

// Holds back timing messages until the pacer releases them; other messages return onTime at once
// and follow in queue order.
e2xPaceResult e2xLink::pace(hdpPacket& packet) {
    const uint32_t msg = packet.getClMsg();
    const uint16_t seq = packet.getClSeq();
    e2xPaceResult result = e2xPaceResult::onTime;
    if (msg == e2xTimingMsgId) {
        ++timingHandled_;
        pacer_.fromCore(packet.coreGeneration());
        pacer_.reachedLink(packet.queuedUs());
        result = pacer_.paceTimingMessage(seq, [this] { return stopRequested(); });
        if (seq % 16 == 0) {
            QM_TRACE(dlm_.pTraceLevel_, 1, "d(%5d, %4x, %6d, %6d, %6d) FIFO: %3d %d %d\n", pacer_.pollReads(), seq,
                     pacer_.target(), pacer_.counterAtTarget(), pacer_.lastDiff(),
                     static_cast<int>(dlm_.e2xQueue_ ? dlm_.e2xQueue_->count(true) : 0), seq, seq);
        }
    } else if (msg == dataMsgIdAm) {
        ++dataHandled_;
    }
    QM_TRACE(dlm_.pTraceLevel_, 7, "%8d %8d/ %2d -> %6d %6d (%d pkts, %d pkts)\n", pacer_.counter(), pacer_.counter(),
             msg, seq, packet.getClLen(), timingHandled_, dataHandled_);
    return result;
}

// Acts on the state the pass had after connecting. The packet itself goes out just in the
// operational state; while a link request is due, the request is sent in its place.
void e2xLink::sendStep(hdpPacket& packet, uint32_t passState) {
    packet.fillHdpCrc();
    const uint32_t msg = packet.getClMsg();
    uint32_t holdoff = 0;
    uint32_t protocol = 0;
    bool spoil = false;
    {
        osaMutexGuard held(dlm_.dlmMutex_);
        holdoff = dlm_.packetHoldoff_;
        protocol = dlm_.e2xInUse_.protocol;
        // The count is used up by data packets in whatever state the link is. Despite the trace
        // below, an operational link still sends the packet, but with a wrong CRC.
        if ((msg == dataMsgIdAm || msg == dataMsgIdFm) && dlm_.dataDropCount_ > 0) {
            --dlm_.dataDropCount_;
            spoil = true;
        }
    }
    // The count stops at holdoff + 1. With a holdoff of 3, the packets up to the third timing
    // message are withheld; that message is the first sent, and the count stays equal to the
    // holdoff until the fourth. After that it rests at 4.
    if (msg == e2xTimingMsgId && timingCount_ <= holdoff) ++timingCount_;
    if (spoil) QM_TRACE(dlm_.pTraceLevel_, -1, "Dropping data packet %d\n", packet.getClSeq());

    sockObject& socket = dlm_.e2xSocket_;
    if (!socket.isConnected) {
        // Without a connection these two states are normal; in the others it means that the link
        // was lost.
        if (passState != E2X_DISCONNECTED && passState != E2X_SOCKET_CONNECT) linkLost("socket not open->E2X_DISCONNECTED");
        sentFlag_ = false;
    } else if (passState == E2X_OPERATIONAL) {
        // Withheld packets use up numbers too, so after a holdoff the first number sent is above
        // 1.
        packet.setAflSeq(++aflSeq_);
        packet.setAflAr(aflArWithCrc);
        packet.setAflPt(hdpPtValue);
        packet.setCrcField(0);
        // Reverse UDP sends both sequence numbers as 0 while the count equals the holdoff, so not
        // just the first timing message but also the packets before the next one carry 0.
        if (timingCount_ == holdoff && protocol == e2xProtocolUdpReverse) {
            packet.setClSeq(0);
            packet.setAflSeq(0);
        }
        packet.setRxComplete();
        // The CRC covers the fields set above, so it is filled after them, and spoiling it has to
        // come last. The sum wraps at 16 bits: 0xF000 + 0x1234 gives 0x0234, which always differs
        // from the true value.
        packet.fillHdpCrc();
        if (spoil) packet.setCrcField(static_cast<uint16_t>(packet.getCrcField() + spoiledCrcOffset));
        if (timingCount_ < holdoff) {
            // A withheld packet counts as sent, so the link is not shown as failed during the
            // holdoff.
            sentFlag_ = true;
        } else {
            transmit(packet, protocol);
        }
    } else if (passState == E2X_INSERT_LINK_REQ) {
        if (sendDlmxLinkRequest(&socket, true) == 0) {
            linkRequestSent();
        } else {
            closeLink();
            QM_TRACE(dlm_.pTraceLevel_, -1, "E2X_INSERT_LINK_REQ not OK\n");
            linkRequestFailed();
        }
    }
    arpStep();
    // Overrides even a successful send: the socket may accept packets for an exciter that the ARP
    // table shows as unresolved. The result of the last check holds until the next one.
    if (!arpFlag_) sentFlag_ = false;
}

void e2xLink::transmit(hdpPacket& packet, uint32_t protocol) {
    bool sent = false;
    bool busy = false;
    if (protocol == e2xProtocolUdpReverse) {
        const auto length = static_cast<int32_t>(packet.getPacketLength());
        // A partial send counts as a failure.
        sent = reverse_.sendReverseUdp(packet.getPacketStart(), length) == length;
    } else {
        // A busy link is tried again; one that failed outright is already closed.
        int32_t result = hdpSendBusy;
        // Starting from busy gets the loop into its first try. The pause comes before a repeat, so
        // there is none after the last try.
        for (int attempt = 0; attempt < e2xSendTries && result == hdpSendBusy; ++attempt) {
            if (attempt > 0) activeClock().sleepUs(e2xSendRetryUs);
            result = packet.sendHdpPacket(&dlm_.e2xSocket_, e2xSendRoomWaitMs);
        }
        sent = result == 0;
        busy = result == hdpSendBusy;
    }
    sentFlag_ = sent;
    if (sent) {
        linkFault_.cleared("sending again");
        return;
    }
    const int error = dlm_.e2xSocket_.error;
    QM_TRACE(dlm_.pTraceLevel_, -1, "Unable to send HDP packet (%d: %s)\n", error, strerror(error));
    noteLinkFault(busy ? "exciter takes no packets" : "send failed", error);
    // Only a dead peer closes the link: a busy one loses this packet and keeps its link.
    if (!busy) linkLost(nullptr);
}

// Runs from sendStep(), so the table is read just in passes that have a packet, and no more often
// than the interval allows.
void e2xLink::arpStep() {
    const int64_t now = monotonicUs();
    if (now - lastArpCheckUs_ <= e2xArpCheckSeconds * 1000000) return;
    lastArpCheckUs_ = now;
    arpFlag_ = e2xArpCheck(arpTablePath_, dottedAddress_, arpBuffer_);
}

// Link status, count and the packet's return change under one lock, so readers that take it see
// them agree. Clearing held_ lets the next pass take a new packet.
void e2xLink::giveBack() {
    osaMutexGuard held(dlm_.dlmMutex_);
    dlm_.e2xLinkOk_ = sentFlag_;
    if (sentFlag_) ++dlm_.e2xPacketsSent_;
    dlm_.returnHdpPacket(held_, false);
    held_ = nullptr;
}

// Returns 0 when the request was sent, otherwise -1. The lock argument must be true unless the
// caller holds dlmMutex_.
int e2xLink::sendDlmxLinkRequest(sockObject* socket, bool lock) {
    hdpPacket* request = dlm_.getFreeHdpPacket(lock);
    if (!request) {
        reportErrorIn(sourceName, "sendDlmxLinkRequest", __LINE__, "no available HDP packet\n");
        return -1;
    }
    request->resizeHdpBuffer(linkRequestPayload, 0);
    request->setAflSeq(0);
    request->setAflAr(aflArWithCrc);
    request->setAflPt(hdpPtValue);
    request->setTalVer(hdpVersion);
    request->setTalSrc(hdpEndpointLinkControl);
    request->setTalDst(hdpEndpointLinkControl);
    request->setClVer(hdpVersion);
    request->setClRsr(0);
    request->setClSeq(0);
    request->setClMsg(e2xLinkControlMsgId);
    // The 9 characters are followed by 23 zero bytes, which fill the 32-byte payload exactly, so
    // no stale buffer content is sent.
    static constexpr char linkName[linkRequestPayload] = "E2XDataIn";
    memcpy(request->getPayload(), linkName, sizeof linkName);
    request->setRxComplete();
    request->fillHdpCrc();
    int result = -1;
    if (socket && socket->isConnected && socket->type == OSA_TCP_CLIENT) {
        // One try, unlike transmit(): a busy socket counts as a failure here, and sendStep() then
        // closes the link.
        if (request->sendHdpPacket(socket) == 0) {
            result = 0;
        } else {
            reportErrorIn(sourceName, "sendDlmxLinkRequest", __LINE__, "unable to send link request (%d: %s)\n",
                          socket->error, strerror(socket->error));
        }
    }
    dlm_.returnHdpPacket(request, lock);
    return result;
}

void e2xLink::receiveStep(uint32_t passState) {
    sockObject& socket = dlm_.e2xSocket_;
    if (socket.type != OSA_TCP_CLIENT || !socket.isConnected) return;
    const e2xByteReader fromSocket = [&socket](uint8_t* where, int32_t n) { return osaSockRead(&socket, where, n); };
    int32_t last = 0;
    do {
        // Tested before each read, because handling a packet can close the socket.
        if (!socket.isConnected) {
            linkLost("data socket closed");
            return;
        }
        last = receiveOnce(passState, fromSocket);
    } while (last > 0);
}

// Reads one piece of a packet. received_ outlives the call, so a packet that arrives in pieces is
// continued in a later pass. A positive result makes receiveStep() read on; 0 or an error ends the
// pass's reading.
int32_t e2xLink::receiveOnce(uint32_t passState, const e2xByteReader& read) {
    if (!received_) received_ = dlm_.getFreeHdpPacket(true);
    // With no free packet the bytes stay in the socket for a later pass.
    if (!received_) return 0;
    uint8_t* where = nullptr;
    int32_t wanted = 0;
    if (received_->reqHdpData(&where, &wanted) != 0) {
        received_->resetHdpPacket();
        return 0;
    }
    const int32_t got = read(where, wanted);
    // Every read of the link, even an empty one: a trace for a link under study.
    QM_TRACE(dlm_.pTraceLevel_, 2, "ret=%d\n", got);
    if (got < 0) {
        // A closed exciter is noticed here at once, not at the next send; the link's loss
        // is its report.
        if (got == OSA_TCP_CLOSED) {
            linkLost("data socket closed");
        } else {
            // Other read errors are reported but leave the link open.
            reportErrorIn(sourceName, "serviceE2xConnection", __LINE__, "Socket receive ERR %d/%d\n", got,
                          dlm_.e2xSocket_.error);
        }
        return got;
    }
    if (got == 0) return 0;
    received_->newHdpData(got);
    if (received_->isRxComplete()) {
        handleReceived(*received_, passState);
        dlm_.returnHdpPacket(received_, true);
        received_ = nullptr;
    }
    return got;
}

// The CRC is checked before any field is trusted. Apart from an answer to a pending link request,
// valid packets are ignored.
void e2xLink::handleReceived(hdpPacket& packet, uint32_t passState) {
    const bool dumps = traceOn(dlm_.pTraceLevel_, 1);
    if (!packet.checkHdpCrc()) {
        QM_TRACE(dlm_.pTraceLevel_, -1, "Bad CRC\n");
        if (dumps) packet.dumpHdpPacket(64);
        return;
    }
    if (packet.getClMsg() != e2xLinkControlMsgId || passState != E2X_WAIT_LINK_RESP) return;
    // Only what the payload holds is read: the word when its 4 bytes are there, the reason
    // up to its zero byte, the payload's end or byte 1027.
    const uint32_t payloadBytes = packet.getClLen();
    const uint8_t* payload = packet.getPayload();
    // A payload too short for the word reads as 0 and so counts as a denial.
    const uint32_t word = payloadBytes >= 4 ? loadLe32(payload) : 0;  // link-control words are little-endian
    if (word == 1) {
        QM_TRACE(dlm_.pTraceLevel_, 0, "E2X link granted\n");
        if (dumps) packet.dumpHdpPacket(64);
        linkGranted();
        return;
    }
    // A 40-byte payload gives up to 36 characters of reason, a 2000-byte one up to 1023, from byte
    // 4 to byte 1026. The text is copied into a string, so it outlives closeLink().
    const uint32_t reasonEnd = std::min(payloadBytes, grantReasonEnd);
    const char* reason = reinterpret_cast<const char*>(payload) + 4;
    const std::string text = reasonEnd > 4 ? std::string(reason, strnlen(reason, reasonEnd - 4)) : std::string();
    QM_TRACE(dlm_.pTraceLevel_, -1, "E2X link denied. Reason: %s\n", text.c_str());
    // The prefix takes 13 characters, so noteLinkFault() keeps at most 146 of the reason; the
    // trace above has it whole.
    noteLinkFault(("link denied: " + text).c_str());
    // Dumped before the close, which empties the packet being read.
    if (dumps) packet.dumpHdpPacket(100);
    closeLink();
    linkDenied();
}
