// The PSD, RCC and EAS port's passes: opening, answers, datagrams, the PSD hand-over.
#include "links/psdPort.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "hdpLib/hdpPacket.h"
#include "links/dataLinkManager.h"
#include "links/datagramSender.h"
#include "links/dlmReport.h"
#include "radioCore/eexpc.h"
#include "services/clock.h"
#include "services/wakeSignal.h"

namespace {

constexpr uint8_t aflArWithCrc = 0x90;
constexpr uint32_t psdLeadBytes = 12;  // replaced by the length word in the core's message
static_assert(psdAwaitedAnswers == dlmSmallQueueSlots, "as many requests await answers as the answer queue holds");

struct addressText {
    explicit addressText(const sockaddr_in& address) { inet_ntop(AF_INET, &address.sin_addr, text, sizeof text); }
    char text[INET_ADDRSTRLEN] = {};
};

int64_t monotonicSecond() {
    timeStamp now{};
    getTimeStamp(&now);
    return now.sec;
}

const char* kindName(psdPort::senderKind kind) {
    switch (kind) {
    case psdPort::senderKind::rcc: return "RCC";
    case psdPort::senderKind::eas: return "EAS";
    default: return "PSD";
    }
}

psdPort::senderKind kindOf(const hdpPacket& packet) {
    switch (packet.getTalSrc()) {
    case hdpEndpointRcc: return psdPort::senderKind::rcc;
    case hdpEndpointEas: return psdPort::senderKind::eas;
    default: return psdPort::senderKind::psd;
    }
}

}  // namespace

psdPort::psdPort(dataLinkManager& dlm) : dlm_(dlm), buffer_(std::make_unique<uint8_t[]>(psdReceiveBufferBytes)) {}

int psdPort::servicePsdLoop() {
    while (!dlm_.isDlmTerminating()) {
        const int64_t sleepUs = serviceUdpDlmConnections();
        if (sleepUs == psdIdleSleepUs) {
            // A datagram or an answer to send ends the wait; a PSD waiting for its hand-over
            // keeps the pass's period.
            const int64_t boundUs = dlm_.psdQueue_->isEmpty(false) ? psdIdleBoundUs : sleepUs;
            activeClock().waitForWork(dlm_.psdWake_, boundUs, sleepUs, &dlm_.psdSocket_, 1);
        } else if (sleepUs > 0) {
            activeClock().sleepUs(sleepUs);
        }
    }
    return 0;
}

void psdPort::setAllowedSenders(senderKind kind, std::vector<in_addr_t> addresses) {
    osaMutexGuard held(dlm_.dlmMutex_);
    allowedSenders_[static_cast<int>(kind)] = std::move(addresses);
}

int psdPort::openUdpDlmxSocket(uint32_t port, const char** failure) {
    dlm_.closePsdSocket();
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd < 0) {
        *failure = strerror(errno);
        return -1;
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(static_cast<uint16_t>(port));
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    const int flags = fcntl(fd, F_GETFL);
    int granted = 0;
    socklen_t grantedLength = sizeof granted;
    if (port == 0 || port > 65535) {
        *failure = strerror(EINVAL);
    } else if (bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        *failure = strerror(errno);
    } else if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
        *failure = strerror(errno);
    } else if (setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &psdSocketBufferBytes, sizeof psdSocketBufferBytes) != 0 ||
               getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &granted, &grantedLength) != 0) {
        *failure = "Could not query SO_RCVBUF.";
    } else {
        QM_TRACE(dlm_.pTraceLevel_, 3, "Set receive buffer to %d bytes\n", granted);
        dlm_.psdSocket_ = fd;
        return 0;
    }
    close(fd);
    return -1;
}

int64_t psdPort::serviceUdpDlmConnections() {
    if (!receivePacket_) receivePacket_ = dlm_.getFreeHdpPacket(true);
    if (dlm_.psdSocketDescriptor() == -1) return openPort();
    bool busy = sendOneAnswer();
    bool completed = false;
    dropStalePartialPackets();
    if (receivePacket_) {
        busy = receiveDatagram() || busy;
        if (readIndex_ < fillCount_) {
            feedParser();
            busy = true;
        }
        if (receivePacket_->isRxComplete()) {
            completed = true;
            readIndex_ = fillCount_ = 0;  // the rest of the datagram is not part of the packet
            packetComplete();
        } else if (readIndex_ == fillCount_ && receivePacket_->isRxPartial()) {
            parkPartialPacket();
        }
    }
    handOverPsd();
    closeQuietEpisodes();
    return completed || busy ? 0 : psdIdleSleepUs;
}

// A port that cannot be opened is one episode in the error log, from the first failure to
// the opening, however often it is retried.
int64_t psdPort::openPort() {
    const uint32_t port = dlm_.psdPortInUse();
    QM_TRACE(dlm_.pTraceLevel_, 0, "Opening PSD port on port %u\n", port);
    const char* failure = "";
    int opened = 0;
    {
        osaMutexGuard held(dlm_.dlmMutex_);
        opened = openUdpDlmxSocket(port, &failure);
    }
    char detail[128];
    if (opened == 0) {
        snprintf(detail, sizeof detail, "port %u open", port);
        portClosed_.cleared(detail);
        return 0;
    }
    snprintf(detail, sizeof detail, "port %u cannot be opened (%s), retried every %d s", port, failure,
             static_cast<int>(psdOpenRetryUs / 1000000));
    portClosed_.occurred(detail);
    return psdOpenRetryUs;
}

// One answer per pass, EAS first; it goes to the sender of the request it answers, and
// nowhere when no request awaits it.
bool psdPort::sendOneAnswer() {
    char dropped[64] = "";
    {
        osaMutexGuard held(dlm_.dlmMutex_);
        const int socket = dlm_.psdSocket_;
        if (socket == -1) return false;
        senderKind kind = senderKind::eas;
        hdpPacket* answer = dlm_.easQueue_->get(false);
        if (!answer) {
            kind = senderKind::rcc;
            answer = dlm_.rccQueue_->get(false);
        }
        if (!answer) return false;
        QM_TRACE(dlm_.pTraceLevel_, 1, "Sending RCC/EAS response\n");
        answer->setAflSeq(0);
        answer->setAflAr(aflArWithCrc);
        answer->setAflPt(hdpPtValue);
        answer->setTalVer(hdpVersion);
        answer->setTalMtp(0);
        answer->setTalMln(0);
        answer->setTalSrc(hdpEndpointCore);
        answer->setTalDst(kind == senderKind::rcc ? hdpEndpointRcc : hdpEndpointEas);
        answer->setClVer(hdpVersion);
        answer->setClRsr(0);
        answer->setClSeq(0);
        answer->fillHdpCrc();
        const uint32_t id = answer->getClMsg();
        sockaddr_in to{};
        if (!pairing(kind).take(id, &to)) {
            snprintf(dropped, sizeof dropped, "%s answer 0x%08x, no request awaits it", kindName(kind), id);
        } else {
            const uint32_t length = answer->getPacketLength();
            const ssize_t n = sendto(socket, answer->getPacketStart(), length, MSG_NOSIGNAL,
                                     reinterpret_cast<const sockaddr*>(&to), sizeof to);
            if (n != static_cast<ssize_t>(length)) {
                dlmReportError("serviceUdpDlmConnections", __LINE__, "Could not send %s answer to %s:%u (%s)\n",
                               kindName(kind), addressText(to).text, ntohs(to.sin_port),
                               n < 0 ? strerror(errno) : "cut short");
            }
        }
        dlm_.returnHdpPacket(answer, false);
    }
    if (dropped[0] != '\0') dlm_.countDroppedAnswer(dropped);
    return true;
}

// A datagram is taken only when the last one is used up. One from a sender that no kind
// is taken from is dropped before any of its bytes reach the parser; one from an allowed
// sender goes on with the packet that sender left partial, if any: a packet never joins
// the bytes of two senders, so no sender can finish another's.
bool psdPort::receiveDatagram() {
    sockaddr_in from{};
    ssize_t n = 0;
    bool admitted = false;
    {
        osaMutexGuard held(dlm_.dlmMutex_);
        const int socket = dlm_.psdSocket_;
        if (socket == -1 || readIndex_ != fillCount_) return false;
        socklen_t fromLength = sizeof from;
        n = recvfrom(socket, buffer_.get(), psdReceiveBufferBytes, 0, reinterpret_cast<sockaddr*>(&from),
                     &fromLength);
        if (n <= 0) return false;
        admitted = admitsAnyKind(from.sin_addr.s_addr);
    }
    const addressText host(from);
    QM_TRACE(dlm_.pTraceLevel_, 1, "Datagram size: %d.\n", static_cast<int>(n));
    QM_TRACE(dlm_.pTraceLevel_, 1, "Datagram's IP address is: %s\n", host.text);
    QM_TRACE(dlm_.pTraceLevel_, 1, "Datagram's port is: %d\n", ntohs(from.sin_port));
    if (!admitted) {
        dlm_.countPsdSenderRefused();
        ++dropped_;
        char detail[64];
        snprintf(detail, sizeof detail, "datagram from %s is not allowed", host.text);
        refusedSenders_.occurred(detail);
        return true;
    }
    sender_ = from;
    readIndex_ = 0;
    fillCount_ = static_cast<uint32_t>(n);
    resumeSendersPacket();
    return true;
}

// The datagram goes on with the packet its sender left partial where it can be that
// packet's rest and does not begin a packet of its own; else the partial packet is dropped
// (the bytes of two packets are never joined), and the datagram is taken only where it
// begins a packet, by the same rule that tells a rest from a start.
void psdPort::resumeSendersPacket() {
    const partialPacketTable::entry left = partials_.resume(sender_);
    packetSinceUs_ = monotonicUs();
    const uint8_t* bytes = buffer_.get();
    const bool begins = hdpPacket::beginsPacket(bytes, fillCount_, left.packet);
    if (left.packet && !begins && left.packet->takesAsRest(bytes, fillCount_)) {
        dlm_.returnHdpPacket(receivePacket_, true);
        receivePacket_ = left.packet;
        packetSinceUs_ = left.sinceUs;
        return;
    }
    if (left.packet) {
        dropPartialPacket(left, begins ? "cut short by its sender's next packet"
                                       : "cut short by its sender's next datagram, not its rest");
    }
    if (begins) return;
    // Bytes that are no packet at all, such as stray bytes of a sender, are dropped unsaid.
    const hdpPacket::bytesFit fit = hdpPacket::fitOf(bytes, fillCount_);
    if (fit == hdpPacket::bytesFit::notAPacket) {
        readIndex_ = fillCount_ = 0;
    } else {
        dropDatagram(fit == hdpPacket::bytesFit::beyondItsLengths ? "does not agree with its packet's lengths"
                                                                  : "ends inside a packet");
    }
}

// The datagram is used up and its sender's packet wants more: it waits for the sender's
// next datagram while other senders' datagrams come in.
void psdPort::parkPartialPacket() {
    const partialPacketTable::entry gaveWay = partials_.park(sender_, receivePacket_, packetSinceUs_);
    if (gaveWay.packet) {
        dropPartialPacket(gaveWay, sameHost(gaveWay.sender, sender_) ? "given up for a newer one of its host"
                                                                      : "given up for a newer sender's");
    }
    receivePacket_ = nullptr;
}

void psdPort::dropStalePartialPackets() {
    for (partialPacketTable::entry stale = partials_.expire(); stale.packet; stale = partials_.expire()) {
        dropPartialPacket(stale, "not completed in time");
    }
}

void psdPort::dropPartialPacket(const partialPacketTable::entry& partial, const char* what) {
    reportIncomplete(partial.sender, what);
    dlm_.returnHdpPacket(partial.packet, true);
}

void psdPort::reportIncomplete(const sockaddr_in& from, const char* what) {
    char detail[96];
    snprintf(detail, sizeof detail, "packet from %s:%u %s", addressText(from).text, ntohs(from.sin_port), what);
    incompletePackets_.occurred(detail);
}

// The datagram is used up unread, and the incomplete packets' episode says why.
void psdPort::dropDatagram(const char* why) {
    char detail[112];
    snprintf(detail, sizeof detail, "datagram of %u bytes from %s:%u %s", fillCount_, addressText(sender_).text,
             ntohs(sender_.sin_port), why);
    incompletePackets_.occurred(detail);
    readIndex_ = fillCount_ = 0;
}

void psdPort::feedParser() {
    uint8_t* at = nullptr;
    int32_t wanted = 0;
    if (receivePacket_->reqHdpData(&at, &wanted) != 0) return;
    const uint32_t left = fillCount_ - readIndex_;
    if (wanted < 0 || left < static_cast<uint32_t>(wanted)) {
        receivePacket_->resetHdpPacket();
        dropDatagram("ends inside a packet");
        return;
    }
    memcpy(at, buffer_.get() + readIndex_, static_cast<size_t>(wanted));
    readIndex_ += static_cast<uint32_t>(wanted);
    receivePacket_->newHdpData(wanted);
}

bool psdPort::admits(senderKind kind, in_addr_t sender) {
    const std::vector<in_addr_t>& list = allowedSenders_[static_cast<int>(kind)];
    if (list.empty()) return admitsByDefault(sender);
    return std::find(list.begin(), list.end(), sender) != list.end();
}

bool psdPort::admitsAnyKind(in_addr_t sender) {
    bool anyByDefault = false;
    for (const std::vector<in_addr_t>& list : allowedSenders_) {
        if (list.empty()) {
            anyByDefault = true;
        } else if (std::find(list.begin(), list.end(), sender) != list.end()) {
            return true;
        }
    }
    return anyByDefault && admitsByDefault(sender);
}

bool psdPort::admitsByDefault(in_addr_t sender) {
    in_addr_t exciter = 0;
    memcpy(&exciter, dlm_.e2xConfigured_.address, sizeof exciter);
    senders_.setNamedSenders({exciter});
    return senders_.admits(sender);
}

void psdPort::closeQuietEpisodes() {
    refusedSenders_.expire();
    oversized_.expire();
    incompletePackets_.expire();
    refusedRequests_.expire();
}

// The body area of the core's message holds 1028 bytes; a PSD's lead of 12 bytes becomes
// a 4-byte length word.
bool psdPort::fitsCoreMessage(senderKind kind, uint32_t length) {
    const uint32_t bodyBytes = coreInputMessage::psdBodyBytes;
    if (kind == senderKind::psd) return length >= psdLeadBytes && length - psdLeadBytes + 4 <= bodyBytes;
    return length <= bodyBytes;
}

void psdPort::dropReceivePacket() {
    ++dropped_;
    receivePacket_->resetHdpPacket();
}

void psdPort::packetComplete() {
    hdpPacket& packet = *receivePacket_;
    if (!packet.checkHdpCrc()) {
        dlm_.countPsdCrcError();
        packet.resetHdpPacket();
        return;
    }
    const senderKind kind = kindOf(packet);
    const uint32_t length = packet.getClLen();
    const addressText host(sender_);
    bool admitted = false;
    {
        osaMutexGuard held(dlm_.dlmMutex_);
        admitted = admits(kind, sender_.sin_addr.s_addr);
    }
    char detail[96];
    if (!admitted) {
        dlm_.countPsdSenderRefused();
        snprintf(detail, sizeof detail, "%s from %s is not allowed", kindName(kind), host.text);
        refusedSenders_.occurred(detail);
        dropReceivePacket();
        return;
    }
    if (!fitsCoreMessage(kind, length)) {
        snprintf(detail, sizeof detail, "%s of %u bytes from %s does not fit the core's message", kindName(kind),
                 length, host.text);
        oversized_.occurred(detail);
        if (kind == senderKind::psd) dlm_.countPsdDiscarded();
        dropReceivePacket();
        return;
    }
    if (kind == senderKind::psd) {
        const bool queued = dlm_.psdQueue_->put(receivePacket_, false) == 0;  // the PSD thread's alone
        if (!queued) dlm_.returnHdpPacket(receivePacket_, true);
        dlm_.countPsdReceived(queued);
        const int32_t interval = dlm_.configuredPsdInterval();
        if (interval > 0) intervalInEffect_ = interval;
        receivePacket_ = nullptr;
        return;
    }
    QM_TRACE(dlm_.pTraceLevel_, 0, kind == senderKind::rcc ? "Got RCC %x\n" : "Got EAS %x\n", packet.getClMsg());
    handRequestToCore(kind);
    dlm_.returnHdpPacket(receivePacket_, true);
    receivePacket_ = nullptr;
}

// An RCC or EAS request goes to the core only when its answer can find the way back to
// its sender, or, of an id the core never answers, within the allowance for such ids
// (answerPairing); the rest are refused and counted.
void psdPort::handRequestToCore(senderKind kind) {
    const uint32_t id = receivePacket_->getClMsg();
    answerPairing& answers = pairing(kind);
    const answerPairing::verdict verdict = answers.admit(id, sender_, eexpc_answersRequest(id));
    if (verdict != answerPairing::verdict::admitted) {
        refuseRequest(kind, id, verdict);
        return;
    }
    if (dlm_.forwardPsdToCore(*receivePacket_) != 0) answers.forget(id, sender_);
    lastHandOverSecond_ = monotonicSecond();
}

void psdPort::refuseRequest(senderKind kind, uint32_t msgId, answerPairing::verdict why) {
    dlm_.countRequestRefused();
    const int allowanceMs = static_cast<int>(psdUnansweredHoldUs / 1000);
    char reason[72] = "one of that id awaits its answer";
    switch (why) {
    case answerPairing::verdict::hostFull:
        snprintf(reason, sizeof reason, "its host's share of %zu is taken", psdHostShare);
        break;
    case answerPairing::verdict::tableFull:
        snprintf(reason, sizeof reason, "all %zu places of this kind are taken", psdAwaitedAnswers);
        break;
    case answerPairing::verdict::hostAllowanceUsed:
        snprintf(reason, sizeof reason, "its host's share of %zu unanswered ids per %d ms is used", psdHostShare,
                 allowanceMs);
        break;
    case answerPairing::verdict::allowanceUsed:
        snprintf(reason, sizeof reason, "all %zu unanswered ids per %d ms are used", psdUnansweredAllowance,
                 allowanceMs);
        break;
    default: break;
    }
    char detail[136];
    snprintf(detail, sizeof detail, "%s 0x%08x from %s:%u, %s", kindName(kind), msgId, addressText(sender_).text,
             ntohs(sender_.sin_port), reason);
    refusedRequests_.occurred(detail);
}

void psdPort::handOverPsd() {
    const int64_t now = monotonicSecond();
    if (now - lastHandOverSecond_ <= intervalInEffect_ || dlm_.psdQueue_->isEmpty(false)) return;
    hdpPacket* psd = dlm_.psdQueue_->get(false);
    dlm_.forwardPsdToCore(*psd);
    dlm_.returnHdpPacket(psd, true);
    lastHandOverSecond_ = now;
}
